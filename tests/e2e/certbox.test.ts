// The certificate signature's box in the real app against the one in the saved file: both
// opaque white with a thin frame, so the page's lines beneath don't show through either, and
// the time the saved box states is the signature's own time of signing.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { acceptSaveDialog, AppSession, chooseInOpenDialog, clickPageCentre, Key, waitFor } from './app';
import { raster, type Raster } from '../readback';

const home = mkdtempSync(join(tmpdir(), 'quiverly-certbox-'));
const identity = join(home, 'BoxID.p12');
const PASSWORD = 'box horse';
const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;

/** A letter page ruled all over with thick black lines: whatever a box lets through shows. */
async function ruledPage(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([612, 792]);
  const font = await doc.embedFont(StandardFonts.Helvetica);
  page.drawText('Signed on the line below.', { x: 72, y: 740, size: 12, font });
  for (let y = 20; y < 720; y += 6) page.drawLine({ start: { x: 0, y }, end: { x: 612, y }, thickness: 2, color: rgb(0, 0, 0) });
  return doc.save();
}

/** An RGB picture of a PNG screenshot (8 bits, RGB or RGBA, not interlaced). */
function decodePng(png: Buffer): Raster {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data: Buffer[] = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) throw new Error('an unexpected PNG kind');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 3);
  const line = Buffer.alloc(stride);
  const previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]!;
    for (let x = 0; x < stride; x++) {
      const value = raw[y * (stride + 1) + 1 + x]!;
      const left = x >= channels ? line[x - channels]! : 0;
      const up = previous[x]!;
      const corner = x >= channels ? previous[x - channels]! : 0;
      const p = left + up - corner;
      const paeth = Math.abs(p - left) <= Math.abs(p - up) && Math.abs(p - left) <= Math.abs(p - corner) ? left : Math.abs(p - up) <= Math.abs(p - corner) ? up : corner;
      const predicted = [0, left, up, (left + up) >> 1, paeth][filter]!;
      line[x] = (value + predicted) & 0xff;
    }
    for (let x = 0; x < width; x++) line.copy(out, (y * width + x) * 3, x * channels, x * channels + 3);
    line.copy(previous);
  }
  return { width, height, pixels: out };
}

interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** The share of nearly white pixels in the middle of a box (its frame, handles and outline left out). */
function whiteShare(r: Raster, box: Box): number {
  const insetX = (box.x1 - box.x0) * 0.12;
  const insetY = (box.y1 - box.y0) * 0.12;
  let white = 0;
  let all = 0;
  for (let y = Math.round(box.y0 + insetY); y < Math.round(box.y1 - insetY); y++) {
    for (let x = Math.round(box.x0 + insetX); x < Math.round(box.x1 - insetX); x++) {
      const i = (y * r.width + x) * 3;
      all++;
      if (Math.min(r.pixels[i]!, r.pixels[i + 1]!, r.pixels[i + 2]!) >= 235) white++;
    }
  }
  return white / all;
}

/**
 * The share of rows in the middle of a box that are dark nearly all the way across: the page's
 * rules showing through. Text never darkens a whole row.
 */
function ruledRows(r: Raster, box: Box): number {
  const insetX = (box.x1 - box.x0) * 0.12;
  const insetY = (box.y1 - box.y0) * 0.12;
  let ruled = 0;
  let rows = 0;
  for (let y = Math.round(box.y0 + insetY); y < Math.round(box.y1 - insetY); y++) {
    let dark = 0;
    let all = 0;
    for (let x = Math.round(box.x0 + insetX); x < Math.round(box.x1 - insetX); x++) {
      const i = (y * r.width + x) * 3;
      all++;
      if (Math.max(r.pixels[i]!, r.pixels[i + 1]!, r.pixels[i + 2]!) < 160) dark++;
    }
    rows++;
    if (dark / all > 0.9) ruled++;
  }
  return ruled / rows;
}

/** The darkest channel mean along the box's left edge, a pixel or two either side of it. */
function frameDarkness(r: Raster, box: Box): number {
  let darkest = 255;
  for (let dx = -2; dx <= 2; dx++) {
    const x = Math.round(box.x0) + dx;
    let sum = 0;
    let n = 0;
    for (let y = Math.round(box.y0 + (box.y1 - box.y0) * 0.3); y < Math.round(box.y1 - (box.y1 - box.y0) * 0.3); y++) {
      const i = (y * r.width + x) * 3;
      sum += (r.pixels[i]! + r.pixels[i + 1]! + r.pixels[i + 2]!) / 3;
      n++;
    }
    darkest = Math.min(darkest, sum / n);
  }
  return darkest;
}

/** "2026-12-14 20:31:07 +01:00" as the instant it names. */
function boxInstant(text: string): number {
  const m = /(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) ([+-])(\d\d):(\d\d)/.exec(text);
  if (!m) throw new Error(`no time in the box: ${text}`);
  const offset = (m[7] === '-' ? -1 : 1) * (Number(m[8]) * 60 + Number(m[9]));
  return Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, +m[6]!) - offset * 60_000;
}

/** The signature dictionary's /M, "D:20261214203107+01'00'" or "…Z", as the instant it names. */
function signingInstant(file: string): number {
  const m = /\/M\s*\(D:(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)(Z|[+-]\d\d'\d\d'?)/.exec(readFileSync(file).toString('latin1'));
  if (!m) throw new Error('no signing time in the saved file');
  const zone = m[7]!;
  const offset = zone === 'Z' ? 0 : (zone[0] === '-' ? -1 : 1) * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6)));
  return Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, +m[6]!) - offset * 60_000;
}

beforeAll(() => {
  const key = join(home, 'box.key');
  const cert = join(home, 'box.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=Box Signer', '-days', '2', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  execFileSync('openssl', ['pkcs12', '-export', '-inkey', key, '-in', cert, '-out', identity, '-passout', `pass:${PASSWORD}`]);
});

afterAll(() => rmSync(home, { recursive: true, force: true }));

describe('the certificate box', () => {
  let app: AppSession | undefined;
  afterAll(async () => {
    await app?.close();
  });

  it('is opaque white with a thin frame on screen and in the saved file, and states the time of signing', async () => {
    const doc = join(home, 'Ruled.pdf');
    writeFileSync(doc, await ruledPage());
    app = await AppSession.launch({ args: [doc] });
    await waitFor(() => app!.execute<boolean>(`${TOOL} return !!tool && !!tool.querySelector('.page canvas')`), 'the page', 60_000);

    await app.execute(`${TOOL} tool.querySelector('button.certsign').click()`);
    await waitFor(() => app!.execute<boolean>(`return !!document.querySelector('.certchoose button.certfile')`), 'the certificate chooser');
    await app.execute(`document.querySelector('.certchoose button.certfile').click()`);
    await chooseInOpenDialog(identity);
    await waitFor(() => app!.execute<boolean>(`return document.activeElement?.classList.contains('certpw')`), 'the password field');
    await app.typeText(PASSWORD);
    await app.keys([Key.Enter]);
    await waitFor(() => app!.execute<boolean>(`${TOOL} const t = tool.querySelector('.toast .msg'); return !!t && t.textContent.startsWith('Click on the page')`), 'the placement hint');
    await clickPageCentre(app);
    await waitFor(() => app!.execute<boolean>(`${TOOL} return tool.querySelectorAll('.page[data-page="0"] .item').length === 1`), 'the box on the page');
    const before = await app.execute<string>(`${TOOL} return tool.quiverlyTool.state.items[0].src`);

    // The box placed shows the time it was armed; signed a second later at least, the redrawn box
    // can be told from it.
    await new Promise((done) => setTimeout(done, 1100));
    // Pressed once: a second Ctrl+S after the signed save would start a new signature.
    await app.keys([Key.Control, 's']);
    await acceptSaveDialog();
    await waitFor(async () => {
      const busy = await app!.execute<boolean>(`${TOOL} return !!tool.querySelector('.busy')`);
      const toast = await app!.execute<string | null>(`${TOOL} const t = tool.querySelector('.toast .msg'); return t && t.textContent`);
      return !busy && !!toast && /^(Saved|Signed and saved)/.test(toast);
    }, 'the signed save to end', 60_000);
    const saved = join(home, 'Ruled-signed.pdf');
    // The box on screen is drawn again with the time of signing once the file is signed.
    await waitFor(async () => (await app!.execute<string>(`${TOOL} return tool.quiverlyTool.state.items[0].src`)) !== before, 'the box to show the time of signing', 30_000);

    // The box on screen, taken from a screenshot of the window: the pointer moved off it and the
    // box no longer selected, so neither hover nor selection tints it.
    await app.mouse([{ move: [5, 5] }]);
    await app.execute(`${TOOL} tool.quiverlyTool.select(null)`);
    await waitFor(() => app!.execute<boolean>(`${TOOL} return !tool.querySelector('.item.sel') && !document.querySelector('.certdlg')`), 'the box unselected, no dialog over it');
    const shown = await app.execute<{ box: Box; page: Box; item: { x: number; y: number; w: number; h: number }; viewport: number }>(`${TOOL}
      const rect = (el) => { const r = el.getBoundingClientRect(); return { x0: r.left, y0: r.top, x1: r.right, y1: r.bottom }; };
      const item = tool.quiverlyTool.state.items[0];
      return { box: rect(tool.querySelector('.page[data-page="0"] .item')), page: rect(tool.querySelector('.page[data-page="0"]')),
               item: { x: item.x, y: item.y, w: item.w, h: item.h }, viewport: window.innerWidth };`);
    const screen = decodePng(await app.screenshot());
    const ratio = screen.width / shown.viewport;
    const onScreen = { x0: shown.box.x0 * ratio, y0: shown.box.y0 * ratio, x1: shown.box.x1 * ratio, y1: shown.box.y1 * ratio };

    // The same box in the saved file, rendered by poppler; and where it lies on the unsigned page.
    const dpi = 144;
    const toPixels = (points: number) => (points * dpi) / 72;
    const inFile = { x0: toPixels(shown.item.x), y0: toPixels(shown.item.y), x1: toPixels(shown.item.x + shown.item.w), y1: toPixels(shown.item.y + shown.item.h) };
    const signedPage = raster(saved, 1, dpi);
    const plainPage = raster(doc, 1, dpi);

    // The rules run under the box: a box that let them through would be as striped as the page.
    expect(ruledRows(plainPage, inFile)).toBeGreaterThan(0.2);
    expect([ruledRows(screen, onScreen), ruledRows(signedPage, inFile)]).toEqual([0, 0]);
    // Both white but for their two lines of text, alike.
    const screenWhite = whiteShare(screen, onScreen);
    const fileWhite = whiteShare(signedPage, inFile);
    expect(screenWhite).toBeGreaterThan(0.75);
    expect(fileWhite).toBeGreaterThan(0.75);
    expect(Math.abs(screenWhite - fileWhite), `white ${screenWhite} on screen, ${fileWhite} in the file`).toBeLessThan(0.1);
    // A frame shows at the box's edge in both.
    expect(frameDarkness(screen, onScreen)).toBeLessThan(200);
    expect(frameDarkness(signedPage, inFile)).toBeLessThan(200);

    // The saved box states the instant the signature records.
    const text = execFileSync('pdftotext', ['-r', '72', '-x', String(Math.floor(shown.item.x)), '-y', String(Math.floor(shown.item.y)), '-W', String(Math.ceil(shown.item.w)), '-H', String(Math.ceil(shown.item.h)), saved, '-'], {
      encoding: 'utf8',
    });
    expect(text).toContain('Digitally signed by Box Signer');
    expect(boxInstant(text)).toBe(signingInstant(saved));
  }, 300_000);
});
