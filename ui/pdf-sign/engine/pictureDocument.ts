// A new PDF of page pictures, written as its pages arrive. Each page's JPEG is copied into the
// file's own bytes the moment it is added and not kept anywhere else, so a long document costs
// the memory of its output and no more: the writer's save would hold every picture twice at its
// end (once in the document, once in the bytes it writes). The rest of the file (pages, what
// is drawn on them, fonts) is the writer's, written after the pictures with a cross-reference
// table that covers both.

import type { PDFContext, PDFObject } from '@cantoo/pdf-lib';
import { embedAllCompressingNatively } from './compress';
import type { EditDocument, EditPage } from './types';
import { addPage, createDocument, editDocumentOf } from './write';

/** The largest file this writes; past it the save fails rather than asking for more memory. */
const MAX_OUTPUT_BYTES = 2 ** 31 - 1;
/** The output grows by at least this much at a time. */
const GROWTH_STEP = 4 * 1024 * 1024;

const latin1 = (text: string): Uint8Array => {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 0xff;
  return out;
};

/**
 * The file's bytes as they are written, in one fixed-length buffer (the web view sends a view
 * of a resizable one as text). Told how large the file is likely to be, it takes that room
 * once; past it, it grows by a quarter at a time, so a wrong guess costs a copy, not a double.
 */
export class GrowingBytes {
  private view: Uint8Array;
  length = 0;

  constructor(private readonly maxBytes = MAX_OUTPUT_BYTES) {
    this.view = new Uint8Array(0);
  }

  /** Makes room for `total` bytes in all, when there is less. */
  expect(total: number): void {
    const size = Math.min(this.maxBytes, Math.ceil(total));
    if (size > this.view.length) this.resize(size);
  }

  private resize(size: number): void {
    const grown = new Uint8Array(size);
    grown.set(this.view.subarray(0, this.length));
    this.view = grown;
  }

  /** Room for `n` more bytes: the view to write them into and where they start. */
  private room(n: number): { view: Uint8Array; at: number } {
    const needed = this.length + n;
    if (needed > this.maxBytes) throw new Error(`The saved file would be larger than ${Math.floor(this.maxBytes / 2 ** 20)} MB.`);
    if (needed > this.view.length) this.resize(Math.min(this.maxBytes, Math.max(needed, Math.ceil(this.view.length * 1.25), GROWTH_STEP)));
    const at = this.length;
    this.length = needed;
    return { view: this.view, at };
  }

  write(bytes: Uint8Array): void {
    const { view, at } = this.room(bytes.length);
    view.set(bytes, at);
  }

  text(text: string): void {
    this.write(latin1(text));
  }

  /** Writes `size` bytes through `copy(view, offset)`, which must write exactly that many. */
  writeWith(size: number, copy: (view: Uint8Array, offset: number) => number): void {
    const { view, at } = this.room(size);
    const written = copy(view, at);
    if (written !== size) throw new Error('The saved file could not be written.');
  }

  /**
   * The bytes written, as a view of the buffer they were written into (not copied again: the
   * room left over is what a copy would cost twice over); nothing may be written afterwards.
   */
  bytes(): Uint8Array {
    return this.view.subarray(0, this.length);
  }
}

export interface PictureDocument {
  /** The document the pages are added to, for drawing on them. */
  readonly doc: EditDocument;
  /**
   * A page of `width` × `height` points covered by a JPEG picture. The picture's bytes go into
   * the output now; the caller's array is not kept.
   */
  addPicturePage(jpeg: Uint8Array, width: number, height: number): Promise<EditPage>;
  /** The whole file; the document is spent. */
  finish(): Promise<Uint8Array>;
}

function writeObject(out: GrowingBytes, offsets: Map<number, number>, objectNumber: number, generation: number, object: PDFObject): void {
  offsets.set(objectNumber, out.length);
  out.text(`${objectNumber} ${generation} obj\n`);
  out.writeWith(object.sizeInBytes(), (view, at) => object.copyBytesInto(view, at));
  out.text('\nendobj\n');
}

function crossReferences(out: GrowingBytes, context: PDFContext, offsets: Map<number, number>): void {
  const size = context.largestObjectNumber + 1;
  const at = out.length;
  // Twenty bytes an entry: ten digits of offset, five of generation, the kind and an end of line.
  const table = ['xref\n', `0 ${size}\n`, '0000000000 65535 f\r\n'];
  for (let n = 1; n < size; n++) {
    const offset = offsets.get(n);
    table.push(offset === undefined ? '0000000000 00001 f\r\n' : `${String(offset).padStart(10, '0')} 00000 n\r\n`);
  }
  out.text(table.join(''));
  const { Root, Info, ID } = context.trailerInfo;
  const trailer = context.obj({ Size: size, Root, ...(Info ? { Info } : {}), ...(ID ? { ID } : {}) });
  out.text('trailer\n');
  out.writeWith(trailer.sizeInBytes(), (view, offset) => trailer.copyBytesInto(view, offset));
  out.text(`\nstartxref\n${at}\n%%EOF\n`);
}

/**
 * Gives back the memory of a picture already copied into the output, now rather than at the
 * next collection: a long document's pictures would otherwise pile up as garbage beside the
 * output. Only an array that is its buffer's sole view is let go; others are left to the
 * collector.
 */
function release(jpeg: Uint8Array): void {
  const buffer = jpeg.buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer };
  if (jpeg.byteOffset !== 0 || jpeg.byteLength !== buffer.byteLength || typeof buffer.transfer !== 'function') return;
  try {
    buffer.transfer(0);
  } catch {
    // Not detachable (a shared or wasm buffer): the collector takes it.
  }
}

/** Room for what follows the pictures: pages, fonts, the cross-reference table. */
const ROOM_AFTER_PICTURES = 1024 * 1024;

/**
 * A new PDF that takes its pages as pictures, one at a time; `pageCount` pages are expected,
 * and the output takes room for them all once the first has come, guessed from its size.
 */
export async function createPictureDocument(pageCount = 1): Promise<PictureDocument> {
  const doc = await createDocument();
  const { lib, doc: d } = editDocumentOf(doc);
  const context = d.context;
  const out = new GrowingBytes();
  const offsets = new Map<number, number>();
  out.writeWith(context.header.sizeInBytes(), (view, at) => context.header.copyBytesInto(view, at));
  out.text('\n\n');
  let spent = false;

  return {
    doc,
    async addPicturePage(jpeg, width, height) {
      if (spent) throw new Error('The document has been written.');
      // The writer reads the picture's size and colours from its header, as it would embed it.
      const picture = await lib.JpegEmbedder.for(jpeg);
      const dict: Record<string, unknown> = {
        Type: 'XObject',
        Subtype: 'Image',
        BitsPerComponent: picture.bitsPerComponent,
        Width: picture.width,
        Height: picture.height,
        ColorSpace: picture.colorSpace,
        Filter: 'DCTDecode',
      };
      // CMYK JPEGs are stored inverted, as the writer's own embedding says.
      if (picture.colorSpace === 'DeviceCMYK') dict.Decode = [1, 0, 1, 0, 1, 0, 1, 0];
      const ref = context.nextRef();
      const before = out.length;
      writeObject(out, offsets, ref.objectNumber, ref.generationNumber, context.stream(jpeg, dict as never));
      release(jpeg);
      if (offsets.size === 1) out.expect(out.length + (out.length - before) * 1.15 * Math.max(0, pageCount - 1) + ROOM_AFTER_PICTURES);
      const page = addPage(doc, width, height);
      const p = d.getPage(d.getPageCount() - 1);
      const name = p.node.newXObject('Page', ref);
      p.pushOperators(
        lib.pushGraphicsState(),
        lib.concatTransformationMatrix(width, 0, 0, height, 0, 0),
        lib.drawObject(name),
        lib.popGraphicsState(),
      );
      return page;
    },
    async finish() {
      if (spent) throw new Error('The document has been written.');
      spent = true;
      // Fonts, pictures and pages drawn on are embedded as the writer's save would.
      await embedAllCompressingNatively(d);
      await d.flush();
      for (const [ref, object] of context.enumerateIndirectObjects()) writeObject(out, offsets, ref.objectNumber, ref.generationNumber, object);
      crossReferences(out, context, offsets);
      return out.bytes();
    },
  };
}
