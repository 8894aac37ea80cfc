// A small, lazy reader of a PDF's own objects, for the few facts pdf.js does not
// hand to the page: a font descriptor's /Flags, /FontWeight and /ItalicAngle, the
// clear text of a Type 1 program, a page's /Tabs. Where each object lies comes from
// the one cross-reference reader; objects are read only when asked for (the page
// tree, one page's fonts), so it costs little beside pdf.js's own parse. Every file
// is hostile: sizes, depths and counts are bounded, and anything it can't read is
// simply absent. A file whose cross-reference chain is refused gives no reader: its
// fonts are then known by pdf.js's facts alone.

import { MAX_DECODED_STRUCTURE, readCrossReferences, type CrossReferences } from './crossReferences';
import { Lexer, MAX_DEPTH, Name, Ref, indirectObjectAt, isDict, isStream, nameOf, num, type PdfDict, type PdfStream, type PdfValue } from './pdfSyntax';
import { decodeStream, inflate } from './streamFilters';

// The names other modules have always taken from here.
export { Name, PdfString, Ref, isDict, isStream, type PdfDict, type PdfStream, type PdfValue } from './pdfSyntax';
export { inflate };

const MAX_PAGES = 200_000;
const MAX_OBJECTS_IN_STREAM = 1_000_000;

const name = nameOf;

/** An object stream's decoded data and where each of its objects starts in it. */
export interface ObjectStreamContents {
  readonly data: Uint8Array;
  readonly offsets: ReadonlyMap<number, number>;
}

/** A document's objects, read on demand. Build with `RawPdf.open`. */
export class RawPdf {
  private readonly objectStreams = new Map<number, ObjectStreamContents | undefined>();
  private pages: Array<{ page: PdfDict; resources: PdfDict | undefined }> | undefined;
  /** Page tree nodes by object number, parsed once. */
  private readonly nodes = new Map<number, Promise<PdfDict | undefined>>();
  /** True when the file is encrypted: its streams can't be read, only plain values. */
  readonly encrypted: boolean;

  private constructor(
    readonly bytes: Uint8Array,
    /** The file's cross-reference data: revisions, trailers, where each object lies. */
    readonly crossReferences: CrossReferences,
  ) {
    this.encrypted = crossReferences.trailer.has('Encrypt');
  }

  /** Undefined when the file's cross-reference chain is refused (see crossReferences.ts). */
  static async open(bytes: Uint8Array): Promise<RawPdf | undefined> {
    return RawPdf.over(bytes, readCrossReferences(bytes));
  }

  /** A reader over cross-reference data already read from `bytes`. */
  static over(bytes: Uint8Array, xref: ReturnType<typeof readCrossReferences>): RawPdf | undefined {
    if (!xref.sound || !xref.trailer.has('Root')) return undefined;
    return new RawPdf(bytes, xref);
  }

  /** The merged trailer: the newest section's entries first. */
  get trailer(): PdfDict {
    return this.crossReferences.trailer;
  }

  /** The object `ref` as its newest revision has it, read now; undefined when absent or unreadable. */
  objectSync(ref: Ref): PdfValue | undefined {
    const e = this.crossReferences.located.get(ref.num);
    if (!e) return undefined;
    try {
      if ('offset' in e) {
        if (e.gen !== ref.gen) return undefined;
        return this.objectAt(e.offset);
      }
      if (ref.gen !== 0 || this.encrypted) return undefined;
      const stream = this.objectStreamContents(e.stream);
      const at = stream?.offsets.get(ref.num);
      if (!stream || at === undefined) return undefined;
      return new Lexer(stream.data, at).value();
    } catch {
      return undefined;
    }
  }

  /** The value of the object whose header starts at `offset`. */
  private objectAt(offset: number): PdfValue {
    return indirectObjectAt(this.bytes, offset, (ref) => this.plainNumber(ref)).value;
  }

  /** A number stored as an uncompressed object of its own (a stream's /Length). */
  private plainNumber(ref: Ref): number | undefined {
    const e = this.crossReferences.located.get(ref.num);
    if (!e || !('offset' in e)) return undefined;
    try {
      return num(indirectObjectAt(this.bytes, e.offset).value);
    } catch {
      return undefined;
    }
  }

  /** Follows a reference (through any chain of them); other values come back as they are. */
  async resolve(v: PdfValue | undefined): Promise<PdfValue | undefined> {
    return this.resolveSync(v);
  }

  resolveSync(v: PdfValue | undefined): PdfValue | undefined {
    for (let depth = 0; v instanceof Ref; depth++) {
      if (depth > 8) return undefined;
      v = this.objectSync(v);
    }
    return v;
  }

  async dict(v: PdfValue | undefined): Promise<PdfDict | undefined> {
    const r = this.resolveSync(v);
    return isDict(r) ? r : isStream(r) ? r.dict : undefined;
  }

  /** Object stream `n`, decoded once (bounded); undefined when it can't be read. */
  objectStreamContents(n: number): ObjectStreamContents | undefined {
    if (this.objectStreams.has(n)) return this.objectStreams.get(n);
    let contents: ObjectStreamContents | undefined;
    try {
      contents = this.readObjectStream(n);
    } catch {
      contents = undefined;
    }
    this.objectStreams.set(n, contents);
    return contents;
  }

  private readObjectStream(n: number): ObjectStreamContents | undefined {
    const e = this.crossReferences.located.get(n);
    if (!e || !('offset' in e) || this.encrypted) return undefined;
    const s = this.objectAt(e.offset);
    if (!isStream(s)) return undefined;
    const data = decodeStream(s, MAX_DECODED_STRUCTURE);
    if (!data) return undefined;
    const count = num(s.dict.get('N')) ?? 0;
    const first = num(s.dict.get('First')) ?? 0;
    if (count < 0 || count > MAX_OBJECTS_IN_STREAM || first < 0 || first > data.length) return undefined;
    const lx = new Lexer(data.subarray(0, first), 0);
    const offsets = new Map<number, number>();
    for (let i = 0; i < count; i++) {
      const objNum = Number(lx.word());
      const off = Number(lx.word());
      if (!Number.isInteger(objNum) || !Number.isInteger(off) || off < 0) break;
      if (!offsets.has(objNum)) offsets.set(objNum, first + off);
    }
    return { data, offsets };
  }

  /** A stream's data through its filters (none or Flate); undefined for anything else. */
  async decode(s: PdfStream, limit: number, prefix = false): Promise<Uint8Array | undefined> {
    if (this.encrypted) return undefined;
    return decodeStream(s, limit, prefix);
  }

  /** Page `index` (0-based) and its inherited resources, or undefined. */
  async page(index: number): Promise<{ page: PdfDict; resources: PdfDict | undefined } | undefined> {
    if (!Number.isInteger(index) || index < 0) return undefined;
    if (!this.pages) {
      const found = await this.descend(index).catch(() => undefined);
      if (found) return found;
    }
    // A tree whose counts don't add up: walk all of it, once.
    this.pages ??= await this.flattenPages();
    return this.pages[index];
  }

  private node(v: PdfValue | undefined): Promise<PdfDict | undefined> {
    if (!(v instanceof Ref)) return this.dict(v);
    let p = this.nodes.get(v.num);
    if (!p) {
      p = this.dict(v);
      this.nodes.set(v.num, p);
    }
    return p;
  }

  /**
   * Finds a page by the counts of the tree's nodes, reading only the nodes on
   * the way down (and, in a node whose kids are all pages, only the one asked
   * for), so page 1 of a long document costs a few objects. Undefined when the
   * counts can't be trusted.
   */
  private async descend(index: number): Promise<{ page: PdfDict; resources: PdfDict | undefined } | undefined> {
    const root = await this.dict(this.trailer.get('Root'));
    let node = await this.node(root?.get('Pages'));
    let resources: PdfDict | undefined;
    const seen = new Set<PdfDict>();
    const isLeaf = async (d: PdfDict) => name(d.get('Type')) === 'Page' || !Array.isArray(await this.resolve(d.get('Kids')));
    const inherit = async (d: PdfDict) => (await this.dict(d.get('Resources'))) ?? resources;
    for (let depth = 0; node && depth < MAX_DEPTH; depth++) {
      if (seen.has(node)) return undefined;
      seen.add(node);
      resources = await inherit(node);
      if (await isLeaf(node)) return index === 0 ? { page: node, resources } : undefined;
      const kids = (await this.resolve(node.get('Kids'))) as PdfValue[];
      if (num(node.get('Count')) === kids.length && index < kids.length) {
        const kid = await this.node(kids[index]);
        if (kid && (await isLeaf(kid))) return { page: kid, resources: await inherit(kid) };
      }
      let next: PdfDict | undefined;
      for (const k of kids) {
        const kid = await this.node(k);
        if (!kid) continue;
        if (await isLeaf(kid)) {
          if (index === 0) return { page: kid, resources: await inherit(kid) };
          index--;
          continue;
        }
        const count = num(kid.get('Count'));
        if (count === undefined || count < 0 || !Number.isInteger(count)) return undefined;
        if (index < count) {
          next = kid;
          break;
        }
        index -= count;
      }
      if (!next) return undefined;
      node = next;
    }
    return undefined;
  }

  private async flattenPages(): Promise<Array<{ page: PdfDict; resources: PdfDict | undefined }>> {
    const out: Array<{ page: PdfDict; resources: PdfDict | undefined }> = [];
    const root = await this.dict(this.trailer.get('Root'));
    const seen = new Set<number>();
    const walk = async (node: PdfValue | undefined, resources: PdfDict | undefined, depth: number): Promise<void> => {
      if (depth > MAX_DEPTH || out.length >= MAX_PAGES) return;
      if (node instanceof Ref) {
        if (seen.has(node.num)) return;
        seen.add(node.num);
      }
      const d = await this.dict(node);
      if (!d) return;
      const own = await this.dict(d.get('Resources'));
      const res = own ?? resources;
      const kids = await this.resolve(d.get('Kids'));
      if (Array.isArray(kids) && name(d.get('Type')) !== 'Page') {
        for (const kid of kids) await walk(kid, res, depth + 1);
      } else {
        out.push({ page: d, resources: res });
      }
    };
    await walk(root?.get('Pages'), undefined, 0);
    return out;
  }
}
