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

/** How the output grows: in place where the platform can, or by copying into a buffer twice as large. */
export type Growth = 'in-place' | 'copying';

/**
 * The file's bytes as they are written. Where the platform has resizable buffers, the buffer
 * grows in place and is never copied: memory is taken only as bytes are written. Elsewhere it
 * grows by doubling.
 */
export class GrowingBytes {
  private buffer: ArrayBuffer;
  private view: Uint8Array;
  private readonly resizable: boolean;
  length = 0;

  constructor(
    private readonly maxBytes = MAX_OUTPUT_BYTES,
    growth: Growth = 'in-place',
  ) {
    let buffer = new ArrayBuffer(0);
    if (growth === 'in-place') {
      try {
        buffer = new (ArrayBuffer as new (length: number, options: { maxByteLength: number }) => ArrayBuffer)(0, { maxByteLength: maxBytes });
      } catch {
        // No resizable buffers here: the output grows by copying.
      }
    }
    this.buffer = buffer;
    this.resizable = (buffer as { resizable?: boolean }).resizable === true;
    this.view = new Uint8Array(buffer);
  }

  /** Room for `n` more bytes: the view to write them into and where they start. */
  private room(n: number): { view: Uint8Array; at: number } {
    const needed = this.length + n;
    if (needed > this.maxBytes) throw new Error(`The saved file would be larger than ${Math.floor(this.maxBytes / 2 ** 20)} MB.`);
    if (needed > this.buffer.byteLength) {
      if (this.resizable) {
        (this.buffer as ArrayBuffer & { resize(length: number): void }).resize(Math.min(this.maxBytes, Math.max(needed, this.length + GROWTH_STEP)));
        // A view made without a length follows the buffer as it grows.
      } else {
        const grown = new Uint8Array(Math.min(this.maxBytes, Math.max(needed, 2 * this.buffer.byteLength, GROWTH_STEP)));
        grown.set(this.view.subarray(0, this.length));
        this.buffer = grown.buffer;
        this.view = grown;
      }
    }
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
   * The bytes written, in a fixed-length buffer of their own length; nothing may be written
   * afterwards. A view of a resizable buffer is no use to the web view's own interfaces (it
   * sends such a view as text), so the buffer is handed over fixed, in place where the platform
   * can.
   */
  bytes(): Uint8Array {
    if (this.resizable) {
      const buffer = this.buffer as ArrayBuffer & { transferToFixedLength?(length?: number): ArrayBuffer };
      if (typeof buffer.transferToFixedLength === 'function') return new Uint8Array(buffer.transferToFixedLength(this.length));
      return this.view.slice(0, this.length);
    }
    return this.length === this.buffer.byteLength ? this.view : this.view.slice(0, this.length);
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

/** A new PDF that takes its pages as pictures, one at a time. */
export async function createPictureDocument(): Promise<PictureDocument> {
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
      writeObject(out, offsets, ref.objectNumber, ref.generationNumber, context.stream(jpeg, dict as never));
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
