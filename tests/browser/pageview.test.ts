// PageView in Chromium on a page of its own (tests/browser/pageview-page): lazy
// rendering, dropped bitmaps, runs reported once, the pixel budget, presses and
// signature drops in page points.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { buildPageViewPage } from './pageview-page/build';
import { launchChromium, servePage, type PageServer } from './harness';

let server: PageServer;
let browser: Browser;
let page: Page;
const problems: string[] = [];

const PX_PER_PT = 96 / 72;

async function fresh(): Promise<void> {
  page = await browser.newPage({ viewport: { width: 1320, height: 880 } });
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => {
    // Chromium asks for a favicon the test server doesn't have.
    if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) problems.push(m.text());
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.pvReady === true);
}

async function open(name: string, scale: number): Promise<number> {
  return page.evaluate(([n, s]) => window.pv.open(n, s), [name, scale] as const);
}

const bitmaps = () => page.evaluate(() => window.pv.bitmaps());

beforeAll(async () => {
  server = await servePage(await buildPageViewPage(undefined, 600));
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe('one page with text', () => {
  beforeAll(async () => {
    await fresh();
    await open('fonts.pdf', PX_PER_PT);
    await page.waitForFunction(() => window.pv.runs.length > 0);
  });
  afterAll(() => page.close());

  it('reports runs with inferred fonts in page points after the first render', async () => {
    const runs = await page.evaluate(() => window.pv.runs);
    expect(runs.map(([i]) => i)).toEqual([0]);
    const list = runs[0]![1];
    // A 400 × 300 page: baselines at user y 250, 200, 150, 100 show at 50, 100, 150, 200.
    expect(list.map((r) => [r.x, Math.round(r.y), r.size, r.chars, r.font.std])).toEqual([
      [40, 50, 14, 15, 'Helvetica'],
      [40, 100, 18, 11, 'Times-BoldItalic'],
      [40, 150, 10, 13, 'Courier'],
      [40, 200, 16, 14, 'Helvetica-Bold'],
    ]);
    // The embedded font is known by its object, for new text to use again; the standard ones are not embedded.
    expect(list[3]!.font).toEqual({
      family: 'Liberation Sans',
      bold: true,
      italic: false,
      std: 'Helvetica-Bold',
      embedded: { ref: '8 0', family: 'Liberation Sans', bold: true, italic: false },
    });
    expect(list[0]!.font.embedded).toBeUndefined();
    expect(list[1]!.font).toMatchObject({ bold: true, italic: true });
    expect(list[0]!.w).toBeGreaterThan(50);
  });

  it('sizes the box from the page and the bitmap at the pixel ratio', async () => {
    const box = await page.evaluate(() => {
      const r = document.querySelector('.page')!.getBoundingClientRect();
      return [r.width, r.height];
    });
    // Layout positions come in 1/64 pixel.
    expect(box[0]).toBeCloseTo(400 * PX_PER_PT, 1);
    expect(box[1]).toBeCloseTo(300 * PX_PER_PT, 1);
    expect((await bitmaps())[0]).toEqual([Math.ceil(400 * PX_PER_PT), Math.ceil(300 * PX_PER_PT)]);
    expect(await page.locator('.page .pageno').textContent()).toBe('1');
    expect(await page.locator('.page').getAttribute('data-page')).toBe('0');
  });

  it('keeps the earlier bitmap while a zoom renders, reports runs only once, and caps the bitmap', async () => {
    // At scale 16 the 400 × 300 page would need 19.2 million pixels: capped to 16 million.
    const during = await page.evaluate(async () => {
      window.pv.setScale(16);
      const box = document.querySelector<HTMLElement>('.page')!;
      while (box.getBoundingClientRect().width !== 400 * 16) await new Promise((r) => requestAnimationFrame(r));
      return window.pv.bitmaps()[0];
    });
    expect(during).toEqual([Math.ceil(400 * PX_PER_PT), Math.ceil(300 * PX_PER_PT)]);
    const r = Math.sqrt(16_000_000 / (400 * 300));
    const want = [Math.ceil(400 * r), Math.ceil(300 * r)];
    await page.waitForFunction((w) => window.pv.bitmaps()[0]![0] === w, want[0]);
    expect((await bitmaps())[0]).toEqual(want);
    expect(want[0]! * want[1]!).toBeLessThanOrEqual(16_000_000 + want[0]! + want[1]! + 1);
    // A zoom cancelled halfway by another leaves only the last one's bitmap.
    await page.evaluate(() => {
      window.pv.setScale(2);
      setTimeout(() => window.pv.setScale(1), 0);
    });
    await page.waitForFunction(() => window.pv.bitmaps()[0]![0] === 400);
    expect(await page.evaluate(() => window.pv.runs.length)).toBe(1);
    expect(problems).toEqual([]);
  });
});

describe('presses and drops', () => {
  let box: { left: number; top: number };
  const scale = 1.5;
  beforeAll(async () => {
    await fresh();
    await open('rotations.pdf', scale);
    await page.waitForFunction(() => window.pv.bitmaps()[0]![0] > 0);
    box = await page.evaluate(() => {
      const r = document.querySelector('.page[data-page="1"]')!.getBoundingClientRect();
      return { left: r.left, top: r.top };
    });
  });
  afterAll(() => page.close());

  it('turns a primary press on a blank spot into page points and ignores other buttons', async () => {
    await page.mouse.click(box.left + 90, box.top + 30);
    await page.mouse.click(box.left + 90, box.top + 30, { button: 'right' });
    await page.mouse.click(box.left + 90, box.top + 30, { button: 'middle' });
    const presses = await page.evaluate(() => window.pv.presses);
    expect(presses).toHaveLength(1);
    expect(presses[0]).toMatchObject({ index: 1, button: 0 });
    expect(presses[0]!.x).toBeCloseTo(60, 6);
    expect(presses[0]!.y).toBeCloseTo(20, 6);
  });

  it('leaves presses on items to the items', async () => {
    const first = await page.evaluate(() => {
      const r = document.querySelector('.page[data-page="0"]')!.getBoundingClientRect();
      return { left: r.left, top: r.top };
    });
    const before = await page.evaluate(() => window.pv.presses.length);
    await page.mouse.click(first.left + 10, first.top + 10);
    expect(await page.evaluate(() => window.pv.presses.length)).toBe(before);
    await page.mouse.click(first.left + 60, first.top + 60);
    expect(await page.evaluate(() => window.pv.presses.length)).toBe(before + 1);
  });

  it('takes a dragged signature and reports the drop point in page points', async () => {
    await page.dragAndDrop('#sig', '.page[data-page="1"] .overlay', { targetPosition: { x: 150, y: 75 } });
    await page.waitForFunction(() => window.pv.drops.length > 0);
    const drops = await page.evaluate(() => window.pv.drops);
    expect(drops).toHaveLength(1);
    expect(drops[0]).toMatchObject({ index: 1, id: 'abc' });
    expect(drops[0]!.x).toBeCloseTo(100, 1);
    expect(drops[0]!.y).toBeCloseTo(50, 1);
    // It stopped at the page.
    expect(await page.evaluate(() => window.pv.bubbled)).toBe(0);
  });

  it('leaves drags without signature data to the tool', async () => {
    await page.dragAndDrop('#words', '.page[data-page="1"] .overlay', { targetPosition: { x: 150, y: 75 } });
    const result = await page.evaluate(
      ([left, top]) => {
        const target = document.querySelector('.page[data-page="1"] .overlay')!;
        const fire = (type: string, data: Record<string, string>) => {
          const dt = new DataTransfer();
          for (const [k, v] of Object.entries(data)) dt.setData(k, v);
          const e = new DragEvent(type, { dataTransfer: dt, clientX: left + 150, clientY: top + 75, bubbles: true, cancelable: true });
          target.dispatchEvent(e);
          return e.defaultPrevented;
        };
        return {
          overSig: fire('dragover', { 'application/x-sig': 'abc' }),
          overText: fire('dragover', { 'text/plain': 'hello' }),
          dropEmpty: fire('drop', { 'application/x-sig': '' }),
          dropText: fire('drop', { 'text/plain': 'hello' }),
          drops: window.pv.drops.length,
          bubbled: window.pv.bubbled,
        };
      },
      [box.left, box.top] as const,
    );
    expect(result).toEqual({ overSig: true, overText: false, dropEmpty: false, dropText: false, drops: 1, bubbled: 2 });
  });
});

describe('a long document', () => {
  const scale = 1.35 * PX_PER_PT;
  beforeAll(async () => {
    await fresh();
    expect(await open('long.pdf', scale)).toBe(600);
    // Pages near the view render side by side and may finish in any order.
    await page.waitForFunction(() => window.pv.runs.length > 0 && window.pv.bitmaps()[0]![0] > 0);
  });
  afterAll(() => page.close());

  const rendered = async () =>
    (await bitmaps()).flatMap(([w], i) => (w > 0 ? [i] : []));

  it('renders only pages near the view, with every box at full size', async () => {
    const near = await rendered();
    expect(near[0]).toBe(0);
    expect(near.length).toBeLessThan(5);
    const height = await page.evaluate(() => document.querySelector('.column')!.getBoundingClientRect().height);
    expect(height).toBeGreaterThan(600 * 842 * 1.35 * PX_PER_PT);
  });

  it('renders pages as they come near and drops bitmaps far behind, reporting runs once each', async () => {
    for (const target of [100, 300, 599]) {
      await page.evaluate((t) => document.querySelector(`.page[data-page="${t}"]`)!.scrollIntoView(), target);
      await page.waitForFunction((t) => window.pv.bitmaps()[t]![0] > 0, target);
      const near = await rendered();
      expect(near).toContain(target);
      expect(near).not.toContain(0);
      // The keep band (viewport ± 2400 px) holds at most a handful of A4 pages.
      expect(near.length).toBeLessThanOrEqual(8);
    }
    await page.evaluate(() => document.querySelector('.page[data-page="0"]')!.scrollIntoView());
    await page.waitForFunction(() => window.pv.bitmaps()[0]![0] > 0);
    // A hidden tab keeps what it shows: wait until an intersection observer has
    // heard of the hiding (all are notified in one pass) and the views have had
    // their effects run, then look.
    const shown = await rendered();
    await page.evaluate(async () => {
      const box = document.querySelector('.page[data-page="0"]')!;
      const heard = new Promise<void>((resolve) => {
        const o = new IntersectionObserver(
          (entries) => {
            if (entries.some((e) => !e.isIntersecting)) {
              o.disconnect();
              resolve();
            }
          },
        );
        o.observe(box);
      });
      window.pv.hide(true);
      await heard;
      for (let i = 0; i < 3; i++) {
        await new Promise((r) => requestAnimationFrame(r));
        await new Promise((r) => setTimeout(r, 0));
      }
    });
    // Nothing shown before was released; a neighbour whose render was still under way
    // may have finished meanwhile.
    expect(await rendered()).toEqual(expect.arrayContaining(shown));
    await page.evaluate(() => window.pv.hide(false));
    await page.evaluate(() => window.pv.setScale(1));
    await page.waitForFunction(() => window.pv.bitmaps()[0]![0] === 595);
    const reported = await page.evaluate(() => window.pv.runs.map(([i]) => i));
    expect(new Set(reported).size).toBe(reported.length);
    expect(reported).toContain(599);
    expect(problems).toEqual([]);
  });
});
