// Opens a file for an appended update without parsing it whole. The writer's own load reads
// every object of the file, so saving a 600-page document cost ten times what saving a 60-page
// one did for the same few items. Here the cross-reference data already checked says where each
// object lies, and an object is read the first time something asks for it: opening, drawing on
// a few pages and saving then cost what those pages hold, not what the document weighs.

import type * as PdfLibNs from '@cantoo/pdf-lib';
import type { CrossReferences } from './crossReferences';
import { Name, PdfString, Ref, type PdfValue, type RawPdf } from './rawPdf';
import { Lexer, isDict, objectHeader, skipSpace } from './pdfSyntax';

type PdfLib = typeof PdfLibNs;
type PdfObject = PdfLibNs.PDFObject;
type PdfRef = PdfLibNs.PDFRef;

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

  /** True once `ref` was asked for (read, found missing, or made after opening). */
  asked(ref: PdfRef): boolean {
    return super.get(ref) !== undefined || this.missing.has(ref);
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

/** The parsed object whose header `n g obj` is at (or just after white space at) `offset`. */
function objectAt(lib: PdfLib, context: PdfLibNs.PDFContext, bytes: Uint8Array, offset: number): PdfObject | undefined {
  // The header was checked with the cross-reference data; the writer parses the body alone.
  const header = objectHeader(bytes, skipSpace(bytes, offset));
  if (!header) return undefined;
  return lib.PDFObjectParser.forBytes(bytes.subarray(header.body), context).parseObject();
}

/** What the page tree asks of a node before reading it: whether it is a page, as a full read would say. */
export interface NodeShape {
  readonly leaf: boolean;
}

const shapes = new WeakMap<PdfLibNs.PDFContext, (ref: PdfRef) => NodeShape | undefined>();

/**
 * Whether object `ref` of a document opened on demand is a page (a /Type /Page, or a dictionary
 * without /Kids), told from its bytes without the writer's parse; undefined when it was read
 * already, or is anything but a plain dictionary whose /Type is a name: the caller reads it then.
 * The page tree's walk names every page, and reading each one whole cost the most of a save on
 * a long document.
 */
export function nodeShape(context: PdfLibNs.PDFContext, ref: PdfRef): NodeShape | undefined {
  return shapes.get(context)?.(ref);
}

function shapeAt(b: Uint8Array, pos: number): NodeShape | undefined {
  try {
    const lexer = new Lexer(b, pos);
    lexer.skipSpace();
    if (b[lexer.pos] !== 0x3c || b[lexer.pos + 1] !== 0x3c) return undefined;
    const dict = lexer.value();
    if (!isDict(dict) || lexer.peekWord() === 'stream') return undefined;
    const type = dict.get('Type');
    const kids = dict.get('Kids');
    // A type named by reference, or kids that are null, are left to the writer's own reading.
    if ((type !== undefined && !(type instanceof Name)) || kids === null) return undefined;
    return { leaf: (type instanceof Name && type.name === 'Page') || kids === undefined };
  } catch {
    return undefined;
  }
}

/** A trailer value as the writer holds it: references, numbers, names, strings and their arrays. */
function writerValue(lib: PdfLib, context: PdfLibNs.PDFContext, v: PdfValue | undefined, depth = 0): PdfObject | undefined {
  if (depth > 4) return undefined;
  if (v instanceof Ref) return lib.PDFRef.of(v.num, v.gen);
  if (typeof v === 'number') return lib.PDFNumber.of(v);
  if (v instanceof Name) return lib.PDFName.of(v.name);
  if (v instanceof PdfString) {
    // Written back in the form the file had (an /ID is compared as it stands by some readers).
    if (v.hex) return lib.PDFHexString.of(Array.from(v.bytes, (b) => b.toString(16).padStart(2, '0')).join(''));
    const escaped = Array.from(v.bytes, (b) => (b === 0x5c || b === 0x28 || b === 0x29 ? `\\${String.fromCharCode(b)}` : b === 0x0d ? '\\r' : String.fromCharCode(b))).join('');
    return lib.PDFString.of(escaped);
  }
  if (Array.isArray(v)) {
    const arr = lib.PDFArray.withContext(context);
    for (const item of v.slice(0, 64)) {
      const w = writerValue(lib, context, item, depth + 1);
      if (w) arr.push(w);
    }
    return arr;
  }
  return undefined;
}

/**
 * A document over `bytes` whose objects are read as they are needed, opened for an update: its
 * save appends only what was created or changed. Throws when the file's catalog can't be read.
 */
export function openOnDemand(lib: PdfLib, bytes: Uint8Array, xref: CrossReferences, raw: RawPdf, objectStreams: boolean): PdfLibNs.PDFDocument {
  const { located, startxref } = xref;
  const context = lib.PDFContext.create();

  const read = (ref: PdfRef): PdfObject | undefined => {
    const where = located.get(ref.objectNumber);
    if (!where) return undefined;
    try {
      // A reference whose generation is not the object's names nothing, as readers take it.
      if ('offset' in where) return where.gen === ref.generationNumber ? objectAt(lib, context, bytes, where.offset) : undefined;
      if (ref.generationNumber !== 0) return undefined;
      // The raw reader decodes object streams within its bounds; the writer parses one object.
      const holder = raw.objectStreamContents(where.stream);
      const at = holder?.offsets.get(ref.objectNumber);
      if (!holder || at === undefined) return undefined;
      return lib.PDFObjectParser.forBytes(holder.data.subarray(at), context).parseObject();
    } catch {
      // An object that can't be read is missing, as readers treat it.
      return undefined;
    }
  };

  const objects = new ObjectsOnDemand(read, lib);
  // Both of the page tree's lookups ask of every page before the one drawn on: each is lexed once.
  const known = new Map<number, NodeShape | undefined>();
  const shapeOf = (ref: PdfRef): NodeShape | undefined => {
    const where = located.get(ref.objectNumber);
    if (!where) return undefined;
    if ('offset' in where) {
      if (where.gen !== ref.generationNumber) return undefined;
      const header = objectHeader(bytes, skipSpace(bytes, where.offset));
      return header ? shapeAt(bytes, header.body) : undefined;
    }
    if (ref.generationNumber !== 0) return undefined;
    const holder = raw.objectStreamContents(where.stream);
    const at = holder?.offsets.get(ref.objectNumber);
    return holder && at !== undefined ? shapeAt(holder.data, at) : undefined;
  };
  shapes.set(context, (ref) => {
    if (objects.asked(ref)) return undefined;
    const key = ref.objectNumber * 65536 + ref.generationNumber;
    if (!known.has(key)) known.set(key, shapeOf(ref));
    return known.get(key);
  });
  // The context keeps its objects in a private map; this one reads them from the file on demand.
  (context as unknown as { indirectObjects: Map<PdfRef, PdfObject> }).indirectObjects = objects;
  const trailer = xref.trailer;
  context.trailerInfo = {
    Root: writerValue(lib, context, trailer.get('Root')),
    Info: writerValue(lib, context, trailer.get('Info')),
    ID: writerValue(lib, context, trailer.get('ID')),
    Encrypt: writerValue(lib, context, trailer.get('Encrypt')),
  };
  const size = trailer.get('Size');
  let largest = Math.max(0, (typeof size === 'number' && Number.isInteger(size) && size > 0 && size < 1e9 ? size : 0) - 1);
  for (const num of located.keys()) largest = Math.max(largest, num);
  context.largestObjectNumber = largest;
  context.pdfFileDetails = { pdfSize: bytes.length, prevStartXRef: startxref, useObjectStreams: objectStreams, originalBytes: bytes };

  const root = context.lookup(context.trailerInfo.Root);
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
