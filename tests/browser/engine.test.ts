// The engine adapter's reading half (pdf.js) in Chromium, on a small page that
// exposes the adapter; writing is checked here only where reading it back needs
// pdf.js. The rest of the writing half runs under Node: ui/pdf-sign/engine/engine.test.ts.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { buildEnginePage, openEnginePage, type EnginePage } from './engine-page/build';
import { scanPdf } from './scan';
import { PDFDocument, PDFName } from 'pdf-lib';

let engine: EnginePage;
let page: Page;

beforeAll(async () => {
  engine = await openEnginePage(await buildEnginePage());
  page = engine.page;
});

afterAll(() => engine?.close());

describe('view frames', () => {
  // Label drawn at user (20, 150) on 300 × 200 pages stored with each rotation.
  it.each([
    [1, 0, [300, 200], [20, 50]],
    [2, 90, [200, 300], [150, 20]],
    [3, 180, [300, 200], [280, 150]],
    [4, 270, [200, 300], [50, 280]],
  ])('rotations.pdf page %i (rotation %i): frame %o, label at %o', async (n, _r, size, at) => {
    const got = await page.evaluate(async (n) => {
      const e = window.engine;
      const bytes = new Uint8Array(await (await fetch('fixtures/rotations.pdf')).arrayBuffer());
      const doc = await e.loadDocument(bytes);
      const p = await doc.pageAt(n);
      const v1 = e.viewport(p, 1);
      const v2 = e.viewport(p, 2);
      const text = await e.pageText(p);
      const item = text.items[0]!;
      await doc.destroy();
      return {
        size: [v1.width, v1.height],
        size2: [v2.width, v2.height],
        at: v1.toView(20, 150),
        at2: v2.toView(20, 150),
        fromText: v1.toView(item.transform[4], item.transform[5]),
      };
    }, n);
    expect(got.size).toEqual(size);
    expect(got.size2).toEqual(size.map((s) => s * 2));
    expect(got.at.map((c) => Math.round(c * 1000) / 1000)).toEqual(at);
    expect(got.at2.map((c) => Math.round(c * 1000) / 1000)).toEqual(at.map((c) => c * 2));
    expect(got.fromText.map((c) => Math.round(c))).toEqual(at);
  });

  it.each([
    // Crop box inside the media box: the frame is the crop box.
    [1, [200, 300], [100, 200], [50, 160]],
    // Crop box hanging over the media box: clipped to it.
    [2, [100, 100], [320, 450], [20, 50]],
    // Media box away from the origin, crop box inside, rotation 90.
    [3, [260, 300], [200, 300], [180, 50]],
  ])('cropbox.pdf page %i: frame %o, user %o shows at %o', async (n, size, user, at) => {
    const got = await page.evaluate(
      async ([n, x, y]) => {
        const e = window.engine;
        const bytes = new Uint8Array(await (await fetch('fixtures/cropbox.pdf')).arrayBuffer());
        const doc = await e.loadDocument(bytes);
        const v = e.viewport(await doc.pageAt(n), 1);
        await doc.destroy();
        return { size: [v.width, v.height], at: v.toView(x, y) };
      },
      [n, user[0]!, user[1]!] as const,
    );
    expect(got.size).toEqual(size);
    expect(got.at.map((c) => Math.round(c * 1000) / 1000)).toEqual(at);
  });
});

describe('text and font facts', () => {
  it('gives each text item with its matrix, width, font key, family and, once rendered, its font facts', async () => {
    const got = await page.evaluate(async () => {
      const e = window.engine;
      const bytes = new Uint8Array(await (await fetch('fixtures/fonts.pdf')).arrayBuffer());
      const doc = await e.loadDocument(bytes);
      const p = await doc.pageAt(1);
      const text = await e.pageText(p);
      const vp = e.viewport(p, 1);
      const canvas = document.createElement('canvas');
      canvas.width = Math.ceil(vp.width);
      canvas.height = Math.ceil(vp.height);
      await e.renderPage(p, canvas, vp, '#ffffff').promise;
      const rows = text.items.map((it) => ({
        str: it.str,
        transform: it.transform,
        width: it.width,
        family: text.families.get(it.fontKey) ?? null,
        facts: e.fontFacts(p, it.fontKey) ?? null,
      }));
      const unknown = e.fontFacts(p, 'no-such-font') ?? null;
      await doc.destroy();
      return { rows, unknown };
    });
    const rows = got.rows.filter((r) => r.str.trim() !== '');
    expect(rows.map((r) => r.str)).toEqual(['Helvetica words', 'Times words', 'Courier words', 'Embedded words']);
    expect(rows.map((r) => r.transform)).toEqual([
      [14, 0, 0, 14, 40, 250],
      [18, 0, 0, 18, 40, 200],
      [10, 0, 0, 10, 40, 150],
      [16, 0, 0, 16, 40, 100],
    ]);
    // Courier is 0.6 em per character: 13 characters at 10 points.
    expect(rows[2]!.width).toBeCloseTo(78, 3);
    for (const r of rows) expect(r.width).toBeGreaterThan(0);
    expect(rows.map((r) => r.family)).toEqual(['sans-serif', 'serif', 'monospace', 'sans-serif']);
    expect(rows.map((r) => r.facts)).toEqual([
      { name: 'Helvetica', bold: false, italic: false, serif: false, monospace: false },
      { name: 'Times-BoldItalic', bold: true, italic: true, serif: true, monospace: false },
      { name: 'Courier', bold: false, italic: false, serif: false, monospace: true },
      // pdf-lib sets no ForceBold flag, so only the name tells the weight here.
      { name: 'QVFXAB+LiberationSans-Bold', bold: false, italic: false, serif: false, monospace: false },
    ]);
    expect(got.unknown).toBeNull();
  });
});

describe('rendering', () => {
  it('fills the background and paints the page; a cancelled render fails', async () => {
    const got = await page.evaluate(async () => {
      const e = window.engine;
      const bytes = new Uint8Array(await (await fetch('fixtures/fonts.pdf')).arrayBuffer());
      const doc = await e.loadDocument(bytes);
      const p = await doc.pageAt(1);
      const vp = e.viewport(p, 2);
      const paint = async (background: string) => {
        const c = document.createElement('canvas');
        c.width = Math.ceil(vp.width);
        c.height = Math.ceil(vp.height);
        await e.renderPage(p, c, vp, background).promise;
        const px = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
        let dark = 0;
        for (let i = 0; i < px.length; i += 4) if (px[i]! < 100 && px[i + 1]! < 100 && px[i + 2]! < 100) dark++;
        return { corner: Array.from(px.slice(0, 4)), dark };
      };
      const white = await paint('#ffffff');
      const red = await paint('#ff0000');
      const c = document.createElement('canvas');
      c.width = 800;
      c.height = 600;
      const task = e.renderPage(p, c, vp, '#ffffff');
      task.cancel();
      const cancelled = await task.promise.then(
        () => 'finished',
        (err: unknown) => (err instanceof Error ? 'failed' : 'failed without an Error'),
      );
      // The page still renders after a cancelled render.
      const again = await paint('#ffffff');
      await doc.destroy();
      return { white, red, cancelled, again };
    });
    expect(got.white.corner).toEqual([255, 255, 255, 255]);
    expect(got.red.corner).toEqual([255, 0, 0, 255]);
    expect(got.white.dark).toBeGreaterThan(500);
    expect(got.cancelled).toBe('failed');
    expect(got.again.dark).toBe(got.white.dark);
  });
});

describe('loading', () => {
  it.each([
    ['encrypted.pdf', undefined, 'password error (none given)'],
    ['encrypted.pdf', '', 'password error (wrong)'],
    ['encrypted.pdf', 'nope', 'password error (wrong)'],
    ['encrypted.pdf', 'secret', 'opened, 1 page'],
    ['encrypted-owner.pdf', undefined, 'opened, 1 page'],
    ['rotations.pdf', 'ignored', 'opened, 4 pages'],
  ])('%s with password %j: %s', async (name, password, outcome) => {
    const got = await page.evaluate(
      async ([name, password]) => {
        const e = window.engine;
        const bytes = new Uint8Array(await (await fetch(`fixtures/${name}`)).arrayBuffer());
        try {
          const doc = await e.loadDocument(bytes, password ?? undefined);
          const n = doc.pageCount;
          const words = (await e.pageText(await doc.pageAt(1))).items.length > 0;
          await doc.destroy();
          return `opened, ${n} page${n === 1 ? '' : 's'}${words ? '' : ' without text'}`;
        } catch (err) {
          if (!e.isPasswordError(err)) return `other error: ${String(err)}`;
          if (!err.message) return 'password error without a message';
          return `password error (${err.wrong ? 'wrong' : 'none given'})`;
        }
      },
      [name, password ?? null] as const,
    );
    expect(got).toBe(outcome);
  });

  it('opens a document while another one is torn down, and retries a password at once', async () => {
    const got = await page.evaluate(async () => {
      const e = window.engine;
      const fetched = async (name: string) => new Uint8Array(await (await fetch(`fixtures/${name}`)).arrayBuffer());
      const outcome = async (load: Promise<{ pageCount: number; destroy(): Promise<void> }>) => {
        try {
          const doc = await load;
          await doc.destroy();
          return `opened, ${doc.pageCount}`;
        } catch (err) {
          return `failed: ${err instanceof Error ? err.message : String(err)}`;
        }
      };
      const results: string[] = [];
      for (let round = 0; round < 3; round++) {
        // One tab closes its document while another opens one: the close is not awaited.
        const first = await e.loadDocument(await fetched('rotations.pdf'));
        const closing = first.destroy();
        results.push(await outcome(e.loadDocument(await fetched('rotations.pdf'))));
        await closing;
        // A password retry right after the failed first attempt, as the password field sends it.
        const locked = await fetched('encrypted.pdf');
        await e.loadDocument(locked.slice()).catch(() => undefined);
        results.push(await outcome(e.loadDocument(locked.slice(), 'secret')));
      }
      return results;
    });
    expect(got).toEqual(Array.from({ length: 3 }, () => ['opened, 4', 'opened, 1']).flat());
  });

  it('fails bytes that are not a PDF with a message that is not a password error', async () => {
    const got = await page.evaluate(async () => {
      const e = window.engine;
      try {
        await e.loadDocument(new TextEncoder().encode('hello, not a PDF at all'));
        return 'opened';
      } catch (err) {
        return { password: e.isPasswordError(err), message: err instanceof Error ? err.message : String(err) };
      }
    });
    expect(got).toMatchObject({ password: false });
    expect(typeof got === 'object' && got.message.length).toBeGreaterThan(0);
  });
});

it('refuses page numbers outside the document with a message', async () => {
  const got = await page.evaluate(async () => {
    const e = window.engine;
    const doc = await e.loadDocument(new Uint8Array(await (await fetch('fixtures/rotations.pdf')).arrayBuffer()));
    const out = [];
    for (const n of [0, 5, 1.5]) out.push(await doc.pageAt(n).then(() => 'opened', (err: Error) => err.message));
    await doc.destroy();
    return out;
  });
  expect(got).toEqual(['There is no page 0 in this PDF.', 'There is no page 5 in this PDF.', 'There is no page 1.5 in this PDF.']);
});

describe('drawing, read back', () => {
  it('draws text turned counter-clockwise by the page rotation about its origin, upright in the view', async () => {
    const got = await page.evaluate(async () => {
      const e = window.engine;
      const source = new Uint8Array(await (await fetch('fixtures/rotations.pdf')).arrayBuffer());
      const edit = await e.openForEditing(source.slice());
      const font = await e.embedStandardFont(edit, 'Helvetica');
      for (let i = 0; i < edit.pageCount; i++) {
        const p = e.editablePage(edit, i);
        e.drawText(p, 'Mark', 100, 60, 10, font, { r: 0, g: 0, b: 0 }, e.rotation(p));
      }
      const saved = await e.saveBytes(edit);
      const doc = await e.loadDocument(saved);
      const out = [];
      for (let n = 1; n <= doc.pageCount; n++) {
        const p = await doc.pageAt(n);
        const mark = (await e.pageText(p)).items.find((it) => it.str === 'Mark')!;
        const v = e.viewport(p, 1);
        const [a, b] = mark.transform;
        // Direction of the text's x axis in the view frame: (1, 0) is upright.
        const [x0, y0] = v.toView(mark.transform[4], mark.transform[5]);
        const [x1, y1] = v.toView(mark.transform[4] + a, mark.transform[5] + b);
        out.push({ origin: [mark.transform[4], mark.transform[5]], dir: [Math.round(x1 - x0), Math.round(y1 - y0)] });
      }
      await doc.destroy();
      return out;
    });
    expect(got).toEqual([0, 1, 2, 3].map(() => ({ origin: [100, 60], dir: [10, 0] })));
  });
});

describe('font files in the page', () => {
  it('embeds a font file and draws text a standard font refuses, which reads back as drawn', async () => {
    const got = await page.evaluate(async () => {
      const e = window.engine;
      const ttf = new Uint8Array(await (await fetch('pdfjs/standard_fonts/LiberationSans-Regular.ttf')).arrayBuffer());
      const edit = await e.createDocument();
      const p = e.addPage(edit, 300, 100);
      const font = await e.embedFontFile(edit, ttf);
      e.drawText(p, 'Łódź Straße', 20, 40, 12, font, { r: 0, g: 0, b: 0 }, 0);
      const doc = await e.loadDocument(await e.saveBytes(edit));
      const text = await e.pageText(await doc.pageAt(1));
      await doc.destroy();
      return text.items.map((it) => it.str).join('');
    });
    expect(got).toBe('Łódź Straße');
  });
});

it('raised no uncaught errors in the page', () => {
  expect(engine.problems).toEqual([]);
});

describe('images over the size limit', () => {
  // A 600 dpi A4 scan: 35 megapixels, over the view's limit and within the signature library's.
  const scan = Array.from(scanPdf(4960, 7016));

  async function renderScan(maxImagePixels?: number): Promise<{ leftOut: boolean; centre: number }> {
    return page.evaluate(
      async ({ bytes, maxImagePixels }) => {
        const e = window.engine;
        const doc = await e.loadDocument(new Uint8Array(bytes), undefined, maxImagePixels ? { maxImagePixels } : {});
        const p = await doc.pageAt(1);
        const vp = e.viewport(p, 0.5);
        const canvas = document.createElement('canvas');
        canvas.width = Math.ceil(vp.width);
        canvas.height = Math.ceil(vp.height);
        const task = e.renderPage(p, canvas, vp, '#ffffff');
        await task.promise;
        const centre = canvas.getContext('2d')!.getImageData(50, 50, 1, 1).data[0]!;
        await doc.destroy();
        return { leftOut: task.imagesLeftOut(), centre };
      },
      { bytes: scan, maxImagePixels },
    );
  }

  it('are left out of the view with word of it, and drawn within a larger limit the caller gives', async () => {
    expect(await renderScan()).toEqual({ leftOut: true, centre: 255 });
    expect(await renderScan(50_000_000)).toEqual({ leftOut: false, centre: 0 });
  });
});

describe("a page's field order", () => {
  it('is read from its /Tabs entry, and is none where the page names none', async () => {
    const made = await PDFDocument.create();
    for (const tabs of ['R', 'C', null]) {
      const p = made.addPage([200, 200]);
      if (tabs) p.node.set(PDFName.of('Tabs'), PDFName.of(tabs));
    }
    const bytes = Array.from(await made.save({ useObjectStreams: true }));
    const orders = await page.evaluate(async (bytes) => {
      const e = window.engine;
      const data = new Uint8Array(bytes);
      const doc = await e.loadDocument(data.slice(), undefined, { source: data });
      const got: Array<string | null> = [];
      for (let n = 1; n <= doc.pageCount; n++) got.push((await e.pageTabsOrder(await doc.pageAt(n))) ?? null);
      await doc.destroy();
      return got;
    }, bytes);
    expect(orders).toEqual(['R', 'C', null]);
  });
});
