// Compression of what a save embeds, by the platform's own zlib instead of the writer's script
// one. Nearly all the time a save takes goes into compressing what it adds (a font file embedded
// whole is a few hundred KB), and the writer does it synchronously in script. The web view's
// CompressionStream does the same work natively, off the page's thread; a font file compressed
// once is kept for the next save of the same bytes.

import type * as PdfLibNs from '@cantoo/pdf-lib';

/** Smaller streams are left to the writer: the round trip would cost more than it saves. */
const NATIVE_FROM = 16 * 1024;

/** Compressed data by the very array compressed: the font files the font cache hands out. */
const compressed = new WeakMap<Uint8Array, Promise<Uint8Array>>();

async function deflate(data: Uint8Array): Promise<Uint8Array> {
  // "deflate" is the zlib format that FlateDecode reads.
  const stream = new Blob([data as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function deflateOnce(data: Uint8Array): Promise<Uint8Array> {
  let done = compressed.get(data);
  if (!done) {
    done = deflate(data);
    compressed.set(data, done);
    // A failure is not kept: the next save tries again.
    done.catch(() => compressed.delete(data));
  }
  return done;
}

/**
 * Embeds every font, picture and page the document was given, as the writer's save would first,
 * with each large compressed stream compressed natively. Without CompressionStream the writer's
 * save does it all as before.
 */
export async function embedAllCompressingNatively(doc: PdfLibNs.PDFDocument): Promise<void> {
  if (typeof CompressionStream === 'undefined') return;
  const context = doc.context;
  const pending: Array<{ stream: PdfLibNs.PDFRawStream; data: Uint8Array }> = [];
  const own = context.flateStream;
  context.flateStream = (contents, dict = {}) => {
    if (!(contents instanceof Uint8Array) || contents.length < NATIVE_FROM) return own.call(context, contents, dict);
    // The stream holds its plain data until the native compression below replaces it.
    const stream = context.stream(contents, { ...dict, Filter: 'FlateDecode' });
    pending.push({ stream, data: contents });
    return stream;
  };
  try {
    await doc.flush();
  } finally {
    context.flateStream = own;
  }
  const results = await Promise.all(pending.map(({ data }) => deflateOnce(data)));
  pending.forEach(({ stream }, i) => stream.updateContents(results[i]!));
}
