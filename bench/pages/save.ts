// Saving measured in a WebKitGTK view (bench/save.mjs drives it).
// mode=direct: the save command on a tool holding the document and 20 items, from the command
//   to the bytes handed to the host, beside the engine alone drawing the same items (open for
//   editing, embed, draw, save) and beside the writer rewriting the whole file with the same
//   items (how saving worked before it appended an update), in turn, `runs` of each.
// mode=flatten: a protected document saved as page pictures: time and pages per second; the
//   driver reads the web process's peak memory afterwards.
import { ToolController, type ToolServices } from '../../ui/pdf-sign/controller';
import {
  cropBox,
  drawImage,
  drawText,
  editablePage,
  embedFontFile,
  embedPng,
  loadDocument,
  openForEditing,
  rotation,
  saveBytes,
  type EmbeddedFont,
  type EmbeddedImage,
  type PdfDocument,
} from '../../ui/pdf-sign/engine/engine';
import { createFontResolver, webViewFaces } from '../../ui/pdf-sign/fonts/fonts';
import { buildSignedPdf } from '../../ui/pdf-sign/saving/buildSignedPdf';
import { readingPageImages } from '../../ui/pdf-sign/saving/pageImages';
import { createSavePdf } from '../../ui/pdf-sign/saving/savePdf';
import type { OverlayItem } from '../../ui/pdf-sign/types';
import { fail, fetchBytes, params, report } from './common';
import { documentBytes } from '../../ui/pdf-sign/saving/documentBytes';
// The reference only: the writer used directly, loading and rewriting the whole file.
import { PDFDocument as WholeDocument } from '@cantoo/pdf-lib';
import fontkit from '@pdf-lib/fontkit';

const FACES = ['docs/LiberationSans-Regular.ttf', 'docs/LiberationSans-Bold.ttf'];

/** A signature-like picture: ink strokes on transparency, encoded by the web view. */
function signature(seed: number): string {
  const canvas = document.createElement('canvas');
  canvas.width = 700;
  canvas.height = 220;
  const g = canvas.getContext('2d')!;
  g.strokeStyle = '#1a2a6c';
  g.lineWidth = 4;
  g.beginPath();
  for (let i = 0; i < 60; i++) {
    const x = 20 + i * 11;
    const y = 110 + Math.sin(i * 0.7 + seed) * 70 * Math.cos(i * 0.13 * seed);
    if (i === 0) g.moveTo(x, y);
    else g.lineTo(x, y);
  }
  g.stroke();
  return canvas.toDataURL('image/png');
}

function itemsFor(pageCount: number): OverlayItem[] {
  const pics = [signature(1), signature(2)];
  const items: OverlayItem[] = [];
  for (let i = 0; i < 16; i++) {
    const family = 'Bench Sans';
    items.push({
      id: `t${i}`,
      page: (i * 37) % pageCount,
      kind: 'text',
      x: 72,
      y: 100 + i * 20,
      text: i % 4 ? `Signed by Ann Example ${i}` : `Name: Ann Example\nDate: ${i} March 2025`,
      font: { family, bold: i % 2 === 1, italic: false, std: 'Helvetica' },
      size: 11,
      color: '#102030',
    });
  }
  for (let i = 0; i < 4; i++) items.push({ id: `s${i}`, page: (i * 151) % pageCount, kind: 'image', src: pics[i % 2]!, w: 150, h: 47, x: 300, y: 600 });
  return items;
}

/** A font resolver whose two faces are already resolved, as they are once the items are shown. */
async function warmFonts() {
  const files = new Map<string, Uint8Array>();
  for (const path of FACES) files.set(path, await fetchBytes(path));
  const resolver = createFontResolver(
    {
      findInstalledFont: async (family, bold) => (family === 'Bench Sans' ? { family, bold, italic: false, path: FACES[bold ? 1 : 0]! } : null),
      invokeHost: (async (_command: string, args: { path: string }) => files.get(args.path)!) as never,
    },
    webViewFaces,
  );
  return resolver;
}

/** The engine alone: open for editing, embed the two files and two pictures, draw the items, save. */
async function engineAlone(bytes: Uint8Array, items: OverlayItem[], faces: Uint8Array[]): Promise<Uint8Array> {
  const doc = await openForEditing(bytes);
  const fonts: EmbeddedFont[] = [];
  for (const face of faces) fonts.push(await embedFontFile(doc, face));
  const pictures = new Map<string, EmbeddedImage>();
  for (const item of items) {
    const page = editablePage(doc, item.page);
    const box = cropBox(page);
    const r = rotation(page);
    if (item.kind === 'image') {
      let picture = pictures.get(item.src);
      if (!picture) {
        const text = atob(item.src.slice(item.src.indexOf(',') + 1));
        picture = await embedPng(doc, Uint8Array.from(text, (c) => c.charCodeAt(0)));
        pictures.set(item.src, picture);
      }
      drawImage(page, picture, box.x + item.x, box.y + box.height - item.y - item.h, item.w, item.h, r);
      continue;
    }
    if (item.kind !== 'text') continue;
    if (item.kind !== 'text') continue;
    item.text.split('\n').forEach((line, i) => {
      drawText(page, line, box.x + item.x, box.y + box.height - item.y - i * 13, item.size, fonts[item.font.bold ? 1 : 0]!, { r: 0, g: 0, b: 0 }, r);
    });
  }
  return saveBytes(doc);
}

/** The same items drawn by the writer into a full load of the file, saved as a rewrite. */
async function rewriteWhole(bytes: Uint8Array, items: OverlayItem[], faces: Uint8Array[]): Promise<Uint8Array> {
  const doc = await WholeDocument.load(bytes, { updateMetadata: false });
  doc.registerFontkit(fontkit);
  const fonts: Array<Awaited<ReturnType<typeof doc.embedFont>>> = [];
  for (const face of faces) fonts.push(await doc.embedFont(face, { subset: false }));
  const pictures = new Map<string, Awaited<ReturnType<typeof doc.embedPng>>>();
  for (const item of items) {
    const page = doc.getPage(item.page);
    const { height } = page.getSize();
    if (item.kind === 'image') {
      let picture = pictures.get(item.src);
      if (!picture) {
        const text = atob(item.src.slice(item.src.indexOf(',') + 1));
        picture = await doc.embedPng(Uint8Array.from(text, (c) => c.charCodeAt(0)));
        pictures.set(item.src, picture);
      }
      page.drawImage(picture, { x: item.x, y: height - item.y - item.h, width: item.w, height: item.h });
      continue;
    }
    if (item.kind !== 'text') continue;
    item.text.split('\n').forEach((line, i) => {
      page.drawText(line, { x: item.x, y: height - item.y - i * 13, size: item.size, font: fonts[item.font.bold ? 1 : 0]! });
    });
  }
  return doc.save();
}

const quietServices = {} as ToolServices;

async function direct(): Promise<void> {
  const runs = Number(params.get('runs') ?? '5');
  const bytes = await fetchBytes(params.get('file')!);
  const reading = await loadDocument(bytes.slice());
  const items = itemsFor(reading.pageCount);
  const resolver = await warmFonts();
  for (const item of items) if (item.kind === 'text') await resolver.resolveFont(item.font);
  const faces = await Promise.all(FACES.map((f) => resolver.fontBytes(f)));

  let handed = 0;
  let outSize = 0;
  const savePdf = createSavePdf({
    build: async (doc, list) => buildSignedPdf(await documentBytes(doc), list, readingPageImages(doc.pdf), { fonts: resolver, warn: (m, f) => console.warn(m, f), confirm: async () => true }),
    savePdfFile: async (out) => {
      handed = performance.now();
      outSize = out.length;
      return null;
    },
  });
  const tool = new ToolController(
    { ...quietServices, loadDocument: async () => reading as PdfDocument, isPasswordError: () => false, pageWidth: () => 612, pageSize: () => ({ width: 612, height: 792 }), listInstalledFonts: async () => [] } as ToolServices,
    () => ({ onTitle: () => {}, onDirty: () => {}, onOpenInNewTab: () => {} }),
    () => 1200,
  );
  await tool.openDocument({ name: 'bench.pdf', bytes, path: '/tmp/bench.pdf' });
  tool.changeItems(items);

  // Once each untimed: pdf-lib and fontkit load on first use.
  await savePdf(tool);
  await engineAlone(bytes, items, faces);
  await rewriteWhole(bytes, items, faces);
  const ours: number[] = [];
  const alone: number[] = [];
  const whole: number[] = [];
  let aloneSize = 0;
  let wholeSize = 0;
  const timeOurs = async () => {
    const t0 = performance.now();
    await savePdf(tool);
    ours.push(handed - t0);
  };
  const timeAlone = async () => {
    const t1 = performance.now();
    aloneSize = (await engineAlone(bytes, items, faces)).length;
    alone.push(performance.now() - t1);
  };
  const timeWhole = async () => {
    const t2 = performance.now();
    wholeSize = (await rewriteWhole(bytes, items, faces)).length;
    whole.push(performance.now() - t2);
  };
  // Turn about, so none always runs right after another's garbage.
  const order = [timeOurs, timeAlone, timeWhole];
  for (let i = 0; i < runs; i++) {
    for (let k = 0; k < order.length; k++) await order[(i + k) % order.length]!();
  }
  report({ ours, alone, whole, pages: reading.pageCount, outSize, aloneSize, wholeSize, inSize: bytes.length });
}

async function flatten(): Promise<void> {
  const bytes = await fetchBytes(params.get('file')!);
  const reading = await loadDocument(bytes.slice(), params.get('password') ?? undefined);
  const items = itemsFor(reading.pageCount);
  const resolver = await warmFonts();
  for (const item of items) if (item.kind === 'text') await resolver.resolveFont(item.font);
  const t0 = performance.now();
  const result = await buildSignedPdf(bytes, items, readingPageImages(reading), { fonts: resolver, warn: () => {}, confirm: async () => true });
  const ms = performance.now() - t0;
  // The buffer the output was written into, room left over included: what the save held.
  report({ ms, pages: reading.pageCount, flattened: result.flattened, outSize: result.bytes.length, outBuffer: result.bytes.buffer.byteLength });
}

(params.get('mode') === 'flatten' ? flatten() : direct()).catch(fail);

