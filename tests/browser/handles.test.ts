// The handles of a placed mark in Chromium: the grip, the × and the four resize corners all sit
// beside the mark, so even a small one stays wholly in sight while they show.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { openPage, type BrowserPage } from './harness';

const shown = '.pane:not([hidden])';
let b: BrowserPage;
beforeAll(async () => {
  b = await openPage();
  await b.page.waitForSelector('button.tile');
});
afterAll(async () => {
  await b?.close();
});

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

describe("a mark's handles", () => {
  it('cover no part of a 12 pt mark, hovered and selected, and stand at its four corners and sides', async () => {
    await b.page.click('button.tile');
    const chooser = b.page.waitForEvent('filechooser');
    await b.page.click(`${shown} .dropzone button`);
    await (await chooser).setFiles({ name: 'items.pdf', mimeType: 'application/pdf', buffer: readFileSync(resolve(__dirname, '../fixtures/pdf/tool/items.pdf')) });
    await b.page.waitForSelector(`${shown} .page canvas`);
    // A check mark at the caret, then made 12 points at a zoom of 1.
    await b.page.keyboard.press('k');
    await b.page.focus(`${shown} .page[data-page="0"]`);
    await b.page.keyboard.press('Shift+ArrowDown');
    await b.page.keyboard.press('Enter');
    const mark = await b.page.waitForSelector(`${shown} .item.mark`);
    await mark.evaluate((el) => {
      const s = (el as HTMLElement).style;
      s.width = s.height = '12px';
    });
    await mark.hover();
    const boxes = await mark.evaluate((el) => {
      const box = (e: Element) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      };
      return { mark: box(el), handles: [...el.querySelectorAll(':scope > .grip, :scope > .x, :scope > .resize')].map((h) => ({ name: h.className, shown: getComputedStyle(h).display !== 'none', ...box(h) })) };
    });
    expect(boxes.handles.map((h) => [h.name, h.shown])).toEqual([
      ['grip', true],
      ['x', true],
      ['resize se', true],
      ['resize nw', true],
      ['resize ne', true],
      ['resize sw', true],
    ]);
    const m: Box = boxes.mark;
    expect(m.right - m.left).toBeCloseTo(12, 0);
    const overlaps = (h: Box, o: Box) => h.left < o.right && h.right > o.left && h.top < o.bottom && h.bottom > o.top;
    expect(boxes.handles.filter((h) => overlaps(h, m)).map((h) => h.name)).toEqual([]);
    // No two handles on one another either.
    const pairs = boxes.handles.flatMap((h, i) => boxes.handles.slice(i + 1).filter((o) => overlaps(h, o)).map((o) => `${h.name} / ${o.name}`));
    expect(pairs).toEqual([]);
    const at = (name: string) => boxes.handles.find((h) => h.name === name)!;
    expect([at('resize nw').right <= m.left, at('resize nw').bottom <= m.top]).toEqual([true, true]);
    expect([at('resize se').left >= m.right, at('resize se').top >= m.bottom]).toEqual([true, true]);
    expect([at('resize ne').left >= m.right, at('resize ne').bottom <= m.top]).toEqual([true, true]);
    expect([at('resize sw').right <= m.left, at('resize sw').top >= m.bottom]).toEqual([true, true]);
  });
});
