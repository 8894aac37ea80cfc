// Opens a file for an appended update without parsing it whole. The writer's own load reads
// every object of the file, so saving a 600-page document cost ten times what saving a 60-page
// one did for the same few items. Here the cross-reference data already checked says where each
// object lies, and an object is read the first time something asks for it: opening, drawing on
// a few pages and saving then cost what those pages hold, not what the document weighs.

import type * as PdfLibNs from '@cantoo/pdf-lib';
import type { Layout } from './xref';

type PdfLib = typeof PdfLibNs;
type PdfObject = PdfLibNs.PDFObject;
type PdfRef = PdfLibNs.PDFRef;

/** Bounds against hostile files: an object stream holding more is not read. */
const MAX_OBJECTS_IN_STREAM = 1_000_000;

/**
 * The document's objects, read on demand: a Map as the writer's context expects it, whose `get`
 * reads an object from the file the first time it is asked for. Every object read is also put in
 * `holders`, with each dictionary and array inside it, so that a change to any of them marks the
 * object the update has to carry.
 */
class ObjectsOnDemand extends Map<PdfRef, PdfObject> {
  readonly holders = new Map<PdfObject, PdfRef>();
  private readonly missing = new Set<PdfRef>();

  constructor(private readonly read: (ref: PdfRef) => PdfObject | undefined, private readonly lib: PdfLib) {
    super();
  }

  override get(ref: PdfRef): PdfObject | undefined {
    const known = super.get(ref);
    if (known !== undefined || this.missing.has(ref)) return known;
    const object = this.read(ref);
    if (object === undefined) {
      this.missing.add(ref);
      return undefined;
    }
    super.set(ref, object);
    this.index(object, ref);
    return object;
  }

  override has(ref: PdfRef): boolean {
    return this.get(ref) !== undefined;
  }

  override set(ref: PdfRef, object: PdfObject): this {
    this.missing.delete(ref);
    return super.set(ref, object);
  }

  private index(value: PdfObject, ref: PdfRef): void {
    const { PDFArray, PDFDict, PDFStream } = this.lib;
    if (value instanceof PDFDict) {
      this.holders.set(value, ref);
      for (const v of value.values()) this.index(v, ref);
    } else if (value instanceof PDFArray) {
      this.holders.set(value, ref);
      for (const v of value.asArray()) this.index(v, ref);
    } else if (value instanceof PDFStream) {
      this.holders.set(value, ref);
      this.index(value.dict, ref);
    }
  }
}

const SPACE = new Set([0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]);

/** The parsed object whose header `n g obj` is at (or just after whitespace at) `offset`. */
function objectAt(lib: PdfLib, context: PdfLibNs.PDFContext, bytes: Uint8Array, offset: number): PdfObject | undefined {
  let pos = offset;
  while (pos < bytes.length && SPACE.has(bytes[pos]!)) pos++;
  // The header was checked with the cross-reference data; skip to just after "obj".
  const window = new TextDecoder('latin1').decode(bytes.subarray(pos, Math.min(bytes.length, pos + 48)));
  const header = /^\d+\s+\d+\s+obj/.exec(window);
  if (!header) return undefined;
  return lib.PDFObjectParser.forBytes(bytes.subarray(pos + header[0].length), context).parseObject();
}

/**
 * A document over `bytes` whose objects are read as they are needed, opened for an update: its
 * save appends only what was created or changed. Throws when the file's catalog can't be read.
 */
export function openOnDemand(lib: PdfLib, bytes: Uint8Array, layout: Layout, startxref: number, objectStreams: boolean): PdfLibNs.PDFDocument {
  const { context, located, trailer } = layout;
  const streams = new Map<number, { data: Uint8Array; first: number; offsets: number[] } | null>();

  const streamContents = (num: number) => {
    if (streams.has(num)) return streams.get(num)!;
    let entry: { data: Uint8Array; first: number; offsets: number[] } | null = null;
    const where = located.get(num);
    const stream = where && 'offset' in where ? objectAt(lib, context, bytes, where.offset) : undefined;
    if (stream instanceof lib.PDFRawStream) {
      const data = lib.decodePDFRawStream(stream).decode();
      const n = stream.dict.get(lib.PDFName.of('N'));
      const first = stream.dict.get(lib.PDFName.of('First'));
      if (n instanceof lib.PDFNumber && first instanceof lib.PDFNumber && n.asNumber() <= MAX_OBJECTS_IN_STREAM) {
        const head = new TextDecoder('latin1').decode(data.subarray(0, first.asNumber()));
        const numbers = head.trim().split(/\s+/).map(Number);
        const offsets: number[] = [];
        for (let i = 0; i < n.asNumber(); i++) offsets.push(numbers[2 * i + 1] ?? NaN);
        entry = { data, first: first.asNumber(), offsets };
      }
    }
    streams.set(num, entry);
    return entry;
  };

  const read = (ref: PdfRef): PdfObject | undefined => {
    const where = located.get(ref.objectNumber);
    if (!where) return undefined;
    try {
      if ('offset' in where) return where.gen === ref.generationNumber ? objectAt(lib, context, bytes, where.offset) : undefined;
      if (ref.generationNumber !== 0) return undefined;
      const holder = streamContents(where.stream);
      const at = holder?.offsets[where.index];
      if (!holder || at === undefined || !Number.isInteger(at)) return undefined;
      return lib.PDFObjectParser.forBytes(holder.data.subarray(holder.first + at), context).parseObject();
    } catch {
      // An object that can't be read is missing, as readers treat it.
      return undefined;
    }
  };

  const objects = new ObjectsOnDemand(read, lib);
  // The context keeps its objects in a private map; this one reads them from the file on demand.
  (context as unknown as { indirectObjects: Map<PdfRef, PdfObject> }).indirectObjects = objects;
  context.trailerInfo = { ...trailer };
  let largest = Math.max(0, (trailer.Size?.asNumber() ?? 0) - 1);
  for (const num of located.keys()) largest = Math.max(largest, num);
  context.largestObjectNumber = largest;
  context.pdfFileDetails = { pdfSize: bytes.length, prevStartXRef: startxref, useObjectStreams: objectStreams, originalBytes: bytes };

  const root = context.lookup(trailer.Root);
  if (!(root instanceof lib.PDFCatalog)) throw new Error('The document catalog could not be read.');

  // The writer's constructor is private to its own loader; this is that loader's last step.
  const Doc = lib.PDFDocument as unknown as new (context: PdfLibNs.PDFContext, ignoreEncryption: boolean, updateMetadata: boolean, preserveXFA: boolean) => PdfLibNs.PDFDocument;
  const doc = new Doc(context, true, false, false);
  doc.takeSnapshot();

  // A change marks the object that holds what changed. The writer would find it by searching
  // every object for it; the objects read so far are all that can have changed, and they are
  // indexed as they are read. Anything made after opening is either a new object, which the
  // update always carries, or was placed into one of the file's objects, which marked it then.
  context.registerObjectChange = (obj: PdfObject): void => {
    const ref = objects.holders.get(obj);
    if (ref) context.snapshot?.markRefForSave(ref);
  };
  const assign = context.assign.bind(context);
  context.assign = (ref: PdfRef, object: PdfObject): void => {
    assign(ref, object);
    // An object of the file replaced under its own number changed too.
    context.snapshot?.markRefForSave(ref);
  };
  return doc;
}
