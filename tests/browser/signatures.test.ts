// Signature clean-up in Chromium, on a small page that exposes it: pictures decoded and
// cleaned up in a worker, PDF signatures rendered by the engine, and the files refused.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import type { Browser, Page } from 'playwright-core';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { buildSignaturesPage } from './signatures-page/build';
import { launchChromium, servePage, type PageServer } from './harness';
import { scanPdf } from './scan';

let server: PageServer;
let browser: Browser;
let page: Page;
const problems: string[] = [];

beforeAll(async () => {
  server = await servePage(await buildSignaturesPage());
  browser = await launchChromium();
  page = await browser.newPage();
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(server.url);
  await page.waitForFunction(() => window.signaturesReady === true);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Outcome {
  ok: boolean;
  message?: string;
  w?: number;
  h?: number;
  /** Alpha of the result, row by row (small results only). */
  alpha?: number[];
  /** Alpha of the result's four corners. */
  corners?: number[];
  workers: number;
  /** Canvases the clean-up made on the page itself (none when the worker did all the drawing). */
  pageCanvases?: number;
  /** The entry has an id from newId and a PNG data URL. */
  idOk?: boolean;
}

/**
 * Draws a picture in the page (paper, then ink rectangles), encodes it as `type` and cleans
 * it up; returns the result's size and alpha, or the failure's message.
 */
function cleanDrawn(spec: {
  width: number;
  height: number;
  paper: string;
  ink?: Array<[number, number, number, number]>;
  type: string;
  name: string;
  noise?: boolean;
}): Promise<Outcome> {
  return page.evaluate(async (spec) => {
    const canvas = document.createElement('canvas');
    canvas.width = spec.width;
    canvas.height = spec.height;
    const ctx = canvas.getContext('2d')!;
    ctx.fillStyle = spec.paper;
    ctx.fillRect(0, 0, spec.width, spec.height);
    if (spec.noise) {
      // Paper as a camera sees it: grain around its level.
      const img = ctx.getImageData(0, 0, spec.width, spec.height);
      for (let i = 0; i < img.data.length; i += 4) {
        const d = ((Math.imul(i, 2654435761) >>> 29) & 7) - 4;
        img.data[i]! += d;
        img.data[i + 1]! += d;
        img.data[i + 2]! += d;
      }
      ctx.putImageData(img, 0, 0);
    }
    ctx.fillStyle = '#141428';
    for (const [x, y, w, h] of spec.ink ?? []) ctx.fillRect(x, y, w, h);
    const blob = await new Promise<Blob>((r) => canvas.toBlob((b) => r(b!), spec.type, 0.92));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const before = window.signatures.workersStarted();
    try {
      const entry = await window.signatures.cleanSignature(spec.name, bytes);
      const img = new Image();
      img.src = entry.src;
      await img.decode();
      const out = document.createElement('canvas');
      out.width = img.naturalWidth;
      out.height = img.naturalHeight;
      const octx = out.getContext('2d')!;
      octx.drawImage(img, 0, 0);
      const data = octx.getImageData(0, 0, out.width, out.height).data;
      // Every pixel's alpha for small results; large ones only tell their corners.
      const alpha: number[] = [];
      const corners = [3, out.width * 4 - 1, data.length - out.width * 4 + 3, data.length - 1].map((i) => data[i]!);
      if (data.length <= 400_000) for (let i = 3; i < data.length; i += 4) alpha.push(data[i]!);
      return { ok: true, w: entry.w, h: entry.h, alpha, corners, workers: window.signatures.workersStarted() - before, idOk: /^[0-9a-z]{1,8}$/.test(entry.id) && entry.src.startsWith('data:image/png;base64,') };
    } catch (failure) {
      return { ok: false, message: failure instanceof Error ? failure.message : String(failure), workers: window.signatures.workersStarted() - before };
    }
  }, spec);
}

function cleanBytes(name: string, bytes: Uint8Array): Promise<Outcome> {
  return page.evaluate(
    async ([name, data]) => {
      const before = window.signatures.workersStarted();
      const canvasesBefore = window.signatures.pageCanvases();
      try {
        const entry = await window.signatures.cleanSignature(name, new Uint8Array(data));
        return { ok: true, w: entry.w, h: entry.h, workers: window.signatures.workersStarted() - before, pageCanvases: window.signatures.pageCanvases() - canvasesBefore };
      } catch (failure) {
        return { ok: false, message: failure instanceof Error ? failure.message : String(failure), workers: window.signatures.workersStarted() - before };
      }
    },
    [name, [...bytes]] as const,
  );
}

/** Rows of the result's alpha, for looking at margins. */
function rows(outcome: Outcome): number[][] {
  const out: number[][] = [];
  for (let y = 0; y < outcome.h!; y++) out.push(outcome.alpha!.slice(y * outcome.w!, (y + 1) * outcome.w!));
  return out;
}

describe('pictures', () => {
  it('makes the paper of a scan transparent and cuts the ink out with a 4-pixel margin, in a worker', async () => {
    const got = await cleanDrawn({ width: 600, height: 300, paper: '#fafafa', ink: [[100, 80, 300, 120]], type: 'image/png', name: 'scan.png' });
    expect(got.ok, got.message).toBe(true);
    expect([got.w, got.h]).toEqual([308, 128]);
    const r = rows(got);
    // Four transparent rows and columns all round, the ink opaque inside.
    for (const y of [0, 3, 124, 127]) expect(new Set(r[y])).toEqual(new Set([0]));
    for (const row of r.slice(4, 124)) {
      expect(row.slice(0, 4)).toEqual([0, 0, 0, 0]);
      expect(row.slice(-4)).toEqual([0, 0, 0, 0]);
      expect(new Set(row.slice(4, 304))).toEqual(new Set([255]));
    }
    expect(got.workers).toBe(1);
    expect(got.idOk).toBe(true);
  });

  it('scales very wide ink down to 1400 pixels, whatever the file is called', async () => {
    const got = await cleanDrawn({ width: 3000, height: 1000, paper: '#fafafa', ink: [[500, 300, 2000, 400]], type: 'image/webp', name: 'wide.png' });
    expect(got.ok, got.message).toBe(true);
    expect([got.w, got.h]).toEqual([1400, 284]);
  });

  it('cleans a 12-megapixel JPEG photo with grain in its paper', async () => {
    const got = await cleanDrawn({
      width: 4000,
      height: 3000,
      paper: '#d8d4cc',
      noise: true,
      ink: [
        [900, 1200, 1800, 40],
        [1000, 1100, 30, 300],
        [2400, 1000, 25, 500],
      ],
      type: 'image/jpeg',
      name: 'photo.jpg',
    });
    expect(got.ok, got.message).toBe(true);
    // Ink 1800 × 500 (JPEG fringes may widen it by a pixel or two), scaled to 1400 × 393.
    expect(got.w).toBe(1400);
    expect(got.h).toBeGreaterThanOrEqual(392);
    expect(got.h).toBeLessThanOrEqual(396);
    // The grain of the paper is gone: the corners are transparent.
    expect(got.corners).toEqual([0, 0, 0, 0]);
  });

  it.each([
    ['white', '#ffffff', 255],
    ['transparent', '#000000', 0],
  ])('refuses a %s picture as empty', async (_, paper, opacity) => {
    const got = await page.evaluate(
      async ([paper, opacity]) => {
        const canvas = document.createElement('canvas');
        canvas.width = 200;
        canvas.height = 100;
        const ctx = canvas.getContext('2d')!;
        ctx.globalAlpha = opacity / 255;
        ctx.fillStyle = paper;
        ctx.fillRect(0, 0, 200, 100);
        const blob = await new Promise<Blob>((r) => canvas.toBlob((b) => r(b!), 'image/png'));
        try {
          await window.signatures.cleanSignature('blank.png', new Uint8Array(await blob.arrayBuffer()));
          return 'added';
        } catch (failure) {
          return (failure as Error).message;
        }
      },
      [paper, opacity] as const,
    );
    expect(got).toBe('That image looks empty (nothing darker than the paper).');
  });

  it('refuses what is no picture, a picture that can\'t be decoded, and a picture bomb, with a message', async () => {
    const text = await cleanBytes('notes.png', new TextEncoder().encode('these are not the pixels you are looking for'));
    expect(text).toMatchObject({ ok: false, message: 'This file is not a picture that can be read (PNG, JPEG, WebP or BMP).' });

    // A PNG header followed by nothing the decoder can use: its own message comes back.
    const header = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 1, 0, 0, 0, 1, 0, 8, 6, 0, 0, 0];
    const broken = await cleanBytes('broken.png', new Uint8Array([...header, 1, 2, 3, 4, 5]));
    expect(broken.ok).toBe(false);
    expect(broken.message).toMatch(/\S/);

    // 30000 × 30000 declared in a few dozen bytes would take 3.6 GB decoded.
    const bomb = new Uint8Array([...header.slice(0, 16), 0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 6, 0, 0, 0, 0, 0, 0, 0]);
    const refused = await cleanBytes('bomb.png', bomb);
    expect(refused).toMatchObject({ ok: false, message: 'This picture is too large to clean up (30000 × 30000 pixels). Pictures of up to 50 megapixels can be added.' });
  });

  it('gives up a clean-up that passes its deadline, and ends its worker', async () => {
    const got = await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 3000;
      canvas.height = 2000;
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = '#eeeeee';
      ctx.fillRect(0, 0, 3000, 2000);
      ctx.fillStyle = '#000';
      ctx.fillRect(100, 100, 2000, 300);
      const blob = await new Promise<Blob>((r) => canvas.toBlob((b) => r(b!), 'image/png'));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const terminated: string[] = [];
      const terminate = Worker.prototype.terminate;
      Worker.prototype.terminate = function (this: Worker) {
        terminated.push('worker');
        terminate.call(this);
      };
      try {
        await window.signatures.cleanSignature('slow.png', bytes, 1);
        return ['added', terminated];
      } catch (failure) {
        return [(failure as Error).message, terminated];
      } finally {
        Worker.prototype.terminate = terminate;
      }
    });
    expect(got).toEqual(['Cleaning up this file took too long.', ['worker']]);
  });

  it('cleans up on the page itself where there are no workers', async () => {
    const got = await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 120;
      canvas.height = 60;
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = '#f0f0f0';
      ctx.fillRect(0, 0, 120, 60);
      ctx.fillStyle = '#000';
      ctx.fillRect(10, 10, 50, 20);
      const blob = await new Promise<Blob>((r) => canvas.toBlob((b) => r(b!), 'image/png'));
      const saved = window.Worker;
      (window as { Worker?: unknown }).Worker = undefined;
      try {
        const entry = await window.signatures.cleanSignature('sig.png', new Uint8Array(await blob.arrayBuffer()));
        return [entry.w, entry.h];
      } finally {
        window.Worker = saved;
      }
    });
    expect(got).toEqual([58, 28]);
  });
});

/** A one-page PDF of the given size in points with black rectangles, [x, y, w, h] from its top-left. */
async function pdfWith(width: number, height: number, rects: Array<[number, number, number, number]>): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const p = doc.addPage([width, height]);
  for (const [x, y, w, h] of rects) p.drawRectangle({ x, y: height - y - h, width: w, height: h, color: rgb(0, 0, 0) });
  doc.addPage([width, height]).drawRectangle({ x: 0, y: 0, width, height, color: rgb(1, 0, 0) });
  return doc.save();
}

describe('PDF signatures', () => {
  it('renders page 1 alone at 6 pixels per point when narrower than 400 points', async () => {
    const got = await cleanBytes('sig.PDF', await pdfWith(300, 100, [[50, 40, 100, 30]]));
    expect(got.ok, got.message).toBe(true);
    // 600 × 180 pixels of ink and the margin.
    expect([got.w, got.h]).toEqual([608, 188]);
    expect(got.workers).toBe(1);
  });

  it('draws the page in the clean-up worker, text too: the window\'s thread makes no canvas for it', async () => {
    const drawn = await cleanBytes('letter.pdf', await pdfWith(612, 792, [[100, 100, 200, 40]]));
    expect(drawn.ok, drawn.message).toBe(true);
    expect(drawn.workers).toBe(1);
    expect(drawn.pageCanvases).toBe(0);
    // A typed name in a standard face: its glyphs are drawn as paths in the worker.
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    doc.addPage([612, 792]).drawText('Jane Doe', { x: 100, y: 600, size: 48, font, color: rgb(0, 0, 0) });
    const typed = await cleanBytes('typed.pdf', await doc.save());
    expect(typed.ok, typed.message).toBe(true);
    expect(typed.pageCanvases).toBe(0);
    // "Jane Doe" at 48 pt is some 200 points wide: about 800 pixels of ink at 2400 / 612 a point.
    expect(typed.w).toBeGreaterThan(600);
    expect(typed.h).toBeGreaterThan(100);
  });

  it('renders a letter page 2400 pixels wide', async () => {
    const got = await page.evaluate(async (data) => {
      const source = await window.signatures.loadSignatureSource('letter.pdf', new Uint8Array(data));
      return source.kind === 'bitmap' ? [source.bitmap.width, source.bitmap.height] : null;
    }, [...(await pdfWith(612, 792, [[100, 100, 10, 10]]))]);
    expect(got).toEqual([2400, Math.ceil(792 * (2400 / 612))]);
  });

  it('fails with the engine\'s message for a protected PDF and an unreadable one', async () => {
    const encrypted = readFileSync(join(__dirname, '../fixtures/pdf/encrypted.pdf'));
    expect(await cleanBytes('locked.pdf', encrypted)).toMatchObject({ ok: false, message: 'This PDF is protected by a password.' });
    const junk = await cleanBytes('junk.pdf', new TextEncoder().encode('%PDF-1.7 nothing else'));
    expect(junk.ok).toBe(false);
    expect(junk.message).toMatch(/\S/);
  });

  it('leaves out an image too large to decode and keeps the rest of the page', async () => {
    // An image XObject declaring 30000 × 30000 grey pixels, with a few bytes of data.
    const data = deflateSync(Buffer.alloc(16));
    const objects = [
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>',
    ];
    const content = 'q 300 0 0 100 0 0 cm /Im1 Do Q 0 g 50 30 100 30 re f';
    const parts: Buffer[] = [Buffer.from('%PDF-1.7\n')];
    const offsets: number[] = [];
    const push = (b: Buffer) => parts.push(b);
    const length = () => parts.reduce((n, b) => n + b.length, 0);
    objects.forEach((o, i) => {
      offsets.push(length());
      push(Buffer.from(`${i + 1} 0 obj\n${o}\nendobj\n`));
    });
    offsets.push(length());
    push(Buffer.from(`4 0 obj\n<< /Length ${content.length} >>\nstream\n${content}\nendstream\nendobj\n`));
    offsets.push(length());
    push(Buffer.from(`5 0 obj\n<< /Type /XObject /Subtype /Image /Width 30000 /Height 30000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length ${data.length} >>\nstream\n`));
    push(data);
    push(Buffer.from('\nendstream\nendobj\n'));
    const xref = length();
    push(Buffer.from(`xref\n0 6\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`));
    const got = await cleanBytes('bomb.pdf', new Uint8Array(Buffer.concat(parts)));
    expect(got.ok, got.message).toBe(true);
    expect([got.w, got.h]).toEqual([608, 188]);
  });

  it('says a page that is only an image over the limit is too large, not empty', async () => {
    const got = await cleanBytes('scan.pdf', scanPdf(8000, 8000));
    expect(got.ok).toBe(false);
    expect(got.message).toBe('The picture in this PDF is too large to use (the limit is 50 megapixels).');
  });
});

describe('the page', () => {
  it('met no uncaught error', () => {
    expect(problems).toEqual([]);
  });
});
