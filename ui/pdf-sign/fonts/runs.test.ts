import { documentFontOf } from './fontspec';
import { describe, expect, it } from 'vitest';
import {
  dominantFont,
  EMPTY_RUNS_STATE,
  DOCUMENT_FONT_PAGES,
  halfPoint,
  lineAt,
  nearestRun,
  newTextItem,
  runsFromText,
  withPageRuns,
  type RawTextItem,
  type RunSources,
} from './runs';
import type { FontFacts } from '../engine/engine';
import type { FontSpec, StandardFontName, TextRun } from '../types';

function spec(family: string, std: StandardFontName = 'Helvetica', bold = false, italic = false): FontSpec {
  return { family, bold, italic, std };
}

function run(x: number, y: number, w: number, size: number, chars = 1, font = spec('Arial')): TextRun {
  return { x, y, w, size, chars, font };
}

describe('runsFromText', () => {
  const item = (str: string | undefined, size: number, fontKey = 'f1', e = 10, f = 700): RawTextItem => ({
    str,
    transform: [size, 0, 0, size, e, f],
    width: 50,
    fontKey,
  });
  // A page 800 points tall, unrotated: y flips.
  const sources = (
    items: RawTextItem[],
    facts: Record<string, Partial<FontFacts> | 'throws' | undefined> = {},
    generic: Record<string, string> = {},
  ): RunSources => ({
    items,
    genericFamily: (k) => generic[k],
    fontFacts: (k) => {
      const v = facts[k];
      if (v === 'throws') throw new Error('font not loaded');
      return v;
    },
    toView: (x, y) => [x, 800 - y],
  });

  it('skips blank strings and text below 2 points, keeps untrimmed length', () => {
    const runs = runsFromText(
      sources([item(undefined, 12), item('   ', 12), item('', 12), item('tiny', 1.99), item(' Hi ', 12), item('x', 2)]),
    );
    expect(runs.map((r) => [r.chars, r.size])).toEqual([
      [4, 12],
      [1, 2],
    ]);
  });

  it('takes the size from the second column of the matrix and the origin through the view', () => {
    const [r] = runsFromText(sources([{ str: 'rotated', transform: [0, 9, -12, 0, 100, 200], width: 40, fontKey: 'f1' }]));
    expect(r).toMatchObject({ x: 100, y: 600, w: 40, size: 12, chars: 7 });
  });

  it.each([
    // facts, generic, family, std
    [{ name: 'ABCDEF+TimesNewRomanPS-BoldItalicMT', serif: true }, undefined, 'Times New Roman', 'Times-BoldItalic'],
    [{ name: 'Arial', bold: true }, 'sans-serif', 'Arial', 'Helvetica-Bold'],
    [{ name: 'Consolas', italic: true, serif: true, monospace: true }, undefined, 'Consolas', 'Courier-Oblique'],
    [undefined, 'serif', '', 'Times-Roman'],
    [undefined, 'monospace', '', 'Courier'],
    [undefined, undefined, '', 'Helvetica'],
    ['throws', 'serif', '', 'Times-Roman'],
  ] as const)('facts %j with generic %s → family %j, std %s', (facts, generic, family, std) => {
    const [r] = runsFromText(sources([item('text', 10)], { f1: facts }, generic ? { f1: generic } : {}));
    expect(r?.font.family).toBe(family);
    expect(r?.font.std).toBe(std);
  });

  it('gives no runs for a page without text', () => {
    expect(runsFromText(sources([]))).toEqual([]);
  });

  it.each([
    // reported ascent, descent → kept on the run or left to the default band
    [0.9, 0.22, true],
    [1.05, 0.3, true],
    [0, 0, false], // no metrics at all
    [3.2, 0.2, false], // a bounding box, not an ascent
    [0.9, -0.2, false], // a descent above the baseline
  ])('font metrics %d / %d kept: %s', (ascent, descent, kept) => {
    const [r] = runsFromText({ ...sources([item('text', 10)]), metrics: () => ({ ascent, descent }) });
    expect(r?.ascent).toBe(kept ? ascent : undefined);
    expect(r?.descent).toBe(kept ? descent : undefined);
  });
});

describe('a click at the height of a line', () => {
  const body = spec('Body Serif', 'Times-Roman');
  const label = spec('Label Sans');
  const id = () => 0.5;
  // A form: a long body line, a short label line whose blank rule runs to the
  // right margin, and another long body line, leading tight enough that the
  // long lines' boxes are nearer to a click on the rule than the label's end.
  const above = run(72, 100, 450, 10, 80, body); // band 90 .. 102.5
  const short = run(72, 114, 70, 11, 12, label); // band 103 .. 116.75
  const below = run(72, 128, 450, 10, 80, body); // band 118 .. 130.5
  const form = [above, short, below];
  // Two labels on one baseline, in different fonts.
  const name = run(72, 300, 40, 12, 5, spec('Name Font'));
  const date = run(400, 300, 30, 9, 5, spec('Date Font'));
  // Two lines far apart.
  const upper = run(72, 400, 200, 10, 30, body);
  const lower = run(72, 440, 200, 10, 30, body);

  it.each([
    ['just past the short line', form, 150, 112, short],
    ['far right of the short line, where longer lines are nearer by box', form, 400, 110, short],
    ['at the page edge, on the band top', form, 611, 103, short],
    ['left of the short line, in the margin', form, 20, 112, short],
    ['on the long line above', form, 400, 95, above],
    ['two labels on one band: nearer the first', [name, date], 200, 296, name],
    ['two labels on one band: nearer the second', [name, date], 330, 296, date],
    ['between two lines', [upper, lower], 150, 110 + 300, null],
    ['below all text', form, 150, 200, null],
  ] as const)('%s', (_, runs, x, y, want) => {
    expect(lineAt(runs, x, y)).toBe(want);
  });

  it('of overlapping bands, the one centred nearer the click wins', () => {
    // Tight leading: the first line's descent reaches into the second's ascent.
    const first = run(0, 100, 100, 10, 1, body); // band 90 .. 102.5, centre 96.25
    const second = run(0, 111, 100, 10, 1, label); // band 101 .. 113.5, centre 107.25
    expect(lineAt([first, second], 300, 101.5)).toBe(first);
    expect(lineAt([second, first], 300, 101.5)).toBe(first);
    expect(lineAt([first, second], 300, 102)).toBe(second);
  });

  it("uses the font's own ascent and descent for the band when known", () => {
    const tall = { ...run(0, 100, 50, 10), ascent: 0.7, descent: 0.1 }; // band 93 .. 101
    expect(lineAt([tall], 300, 92)).toBeNull();
    expect(lineAt([tall], 300, 94)).toBe(tall);
    expect(lineAt([tall], 300, 101.5)).toBeNull();
  });

  it('gives new text the line’s font, size and baseline however far right the click is', () => {
    const state = withPageRuns(EMPTY_RUNS_STATE, 0, form);
    for (const x of [150, 300, 560]) {
      const item = newTextItem(state, 0, x, 110, '', id);
      expect(item).toMatchObject({ x, y: 114, size: 11, font: { family: 'Label Sans', bold: false } });
    }
  });

  it('leaves clicks between lines to the nearest-box rule', () => {
    const state = withPageRuns(EMPTY_RUNS_STATE, 0, [upper, lower]);
    const item = newTextItem(state, 0, 150, 410, '', id);
    expect(item.font.family).toBe('Body Serif');
    expect(item.y).toBeCloseTo(410 + 3.5, 9); // too far from either baseline to snap
  });
});

describe('nearestRun', () => {
  // Box of this run: x 100..200, y 90..102.5.
  const a = run(100, 100, 100, 10);
  const b = run(150, 100, 100, 10);
  it.each([
    ['inside the box', [a], 150, 95, a],
    ['overlapping boxes: first in the list', [a, b], 170, 95, a],
    ['overlapping boxes, other order', [b, a], 170, 95, b],
    ['30 points above the top: distance 60', [a], 150, 60, a],
    ['40 points above the top: distance exactly 80', [a], 150, 50, null],
    ['79 points to the left', [a], 21, 95, a],
    ['80 points to the right', [a], 280, 95, null],
    ['below the quarter-size descent, counted double', [a], 150, 102.5 + 39.9, a],
    ['no runs', [], 0, 0, null],
  ] as const)('%s', (_, runs, x, y, want) => {
    expect(nearestRun(runs, x, y)).toBe(want);
  });

  it('of equal distances the first wins; a strictly closer later run replaces it', () => {
    const left = run(0, 100, 10, 10); // 20 to the left of x = 30
    const right = run(50, 100, 10, 10); // 20 to the right
    expect(nearestRun([left, right], 30, 95)).toBe(left);
    expect(nearestRun([right, left], 30, 95)).toBe(right);
    const closer = run(45, 100, 10, 10);
    expect(nearestRun([left, right, closer], 30, 95)).toBe(closer);
  });

  it('honours a smaller limit', () => {
    expect(nearestRun([a], 150, 60, 60)).toBeNull();
    expect(nearestRun([a], 150, 60, 60.01)).toBe(a);
  });
});

describe('dominantFont', () => {
  const arial = spec('Arial');
  const times = spec('Times New Roman', 'Times-Roman');

  it('weighs groups of family, style and half-point size by characters', () => {
    const runs = [run(0, 0, 1, 10, 11, arial), run(0, 0, 1, 10.2, 1, arial), run(0, 0, 1, 12, 15, times)];
    expect(dominantFont(runs)).toEqual({ font: times, size: 12 });
    // One more Arial character at 9.9 points joins the Arial 10 group and wins.
    expect(dominantFont([...runs, run(0, 0, 1, 9.9, 4, arial)])).toEqual({ font: arial, size: 10 });
  });

  it('of equal weights the group formed first wins', () => {
    const x = run(0, 0, 1, 10, 5, arial);
    const y = run(0, 0, 1, 12, 5, times);
    expect(dominantFont([x, y])?.font).toBe(arial);
    expect(dominantFont([y, x])?.font).toBe(times);
  });

  it('ignores std in the key and keeps the first run of a group as its font', () => {
    const first = spec('Arial', 'Helvetica');
    const second = spec('Arial', 'Times-Roman');
    const other = spec('Arial', 'Helvetica', true);
    const result = dominantFont([run(0, 0, 1, 10, 2, first), run(0, 0, 1, 10, 2, second), run(0, 0, 1, 10, 3, other)]);
    expect(result?.font).toBe(first);
  });

  it('gives none for no runs', () => {
    expect(dominantFont([])).toBeNull();
  });
});

describe('halfPoint', () => {
  it.each([
    [10.25, 10.5],
    [10.24, 10],
    [10.75, 11],
    [2, 2],
  ])('%d → %d', (v, want) => expect(halfPoint(v)).toBe(want));
});

describe('document font', () => {
  const page = (family: string) => [run(0, 0, 1, 10, 5, spec(family))];

  it('of equal weights goes to the font of the earlier page, whatever order pages report in', () => {
    let s = withPageRuns(EMPTY_RUNS_STATE, 2, page('Third'));
    expect(s.documentFont?.font.family).toBe('Third');
    s = withPageRuns(s, 0, page('First'));
    expect(s.documentFont?.font.family).toBe('First');
    s = withPageRuns(s, 1, page('Second'));
    expect(s.documentFont?.font.family).toBe('First');
    expect([...s.runsByPage.keys()]).toEqual([2, 0, 1]);
  });

  it('is the body text, not a big bold title on page 1', () => {
    const title = spec('Report Sans', 'Helvetica-Bold', true);
    const bodyFont = spec('Report Serif', 'Times-Roman');
    const cover = [run(0, 100, 300, 18, 40, title), run(0, 200, 300, 11, 30, bodyFont)];
    const bodyPage = Array.from({ length: 40 }, (_, i) => run(0, 100 + i * 14, 400, 11, 70, bodyFont));
    let s = withPageRuns(EMPTY_RUNS_STATE, 0, cover);
    // Page 1 alone: its title carries the most characters.
    expect(s.documentFont).toEqual({ font: title, size: 18 });
    s = withPageRuns(s, 1, bodyPage);
    expect(s.documentFont).toEqual({ font: bodyFont, size: 11 });
  });

  it(`counts the first ${DOCUMENT_FONT_PAGES} pages with text that reported, and no more`, () => {
    let s = EMPTY_RUNS_STATE;
    for (let i = 0; i < DOCUMENT_FONT_PAGES; i++) {
      s = withPageRuns(s, i, i === 3 ? [] : [run(0, 0, 1, 10, 5, spec('Early'))]);
    }
    // Page 4 was blank, so the tenth page with text is page 11.
    s = withPageRuns(s, 10, [run(0, 0, 1, 12, 10, spec('Eleventh'))]);
    expect(s.documentFont?.font.family).toBe('Early');
    // Page 12 reports a heavier font than any: it is not among the first ten with text.
    s = withPageRuns(s, 11, [run(0, 0, 1, 12, 500, spec('Late'))]);
    expect(s.documentFont?.font.family).toBe('Early');
    expect(s.runsByPage.size).toBe(12);
  });

  it('is kept when the reporting page has no text, page 1 included', () => {
    let s = withPageRuns(EMPTY_RUNS_STATE, 4, []);
    expect(s.documentFont).toBeNull();
    s = withPageRuns(s, 3, page('Fourth'));
    s = withPageRuns(s, 0, []);
    expect(s.documentFont?.font.family).toBe('Fourth');
  });

  it('leaves the earlier state untouched', () => {
    const before = withPageRuns(EMPTY_RUNS_STATE, 1, page('A'));
    withPageRuns(before, 0, page('B'));
    expect(before.documentFont?.font.family).toBe('A');
    expect(before.runsByPage.has(0)).toBe(false);
    expect(EMPTY_RUNS_STATE.runsByPage.size).toBe(0);
  });
});

describe('newTextItem', () => {
  const id = () => 0.5; // newId → "i"
  const withRuns = (runs: TextRun[], page = 0) => withPageRuns(EMPTY_RUNS_STATE, page, runs);

  it.each([
    // click y, run size, expected baseline, expected size
    ['snaps onto the line when close', 95, 12, 100, 12],
    ['stays at the click when not close', 110, 12, 110 + 0.35 * 12, 12],
    ['size 10.25 rounds up to 10.5', 95, 10.25, 100, 10.5],
    ['size 10.24 rounds down to 10', 95, 10.24, 100, 10],
  ])('%s', (_, y, size, baseline, wantSize) => {
    const item = newTextItem(withRuns([run(50, 100, 200, size)]), 0, 60, y, '', id);
    expect(item.y).toBeCloseTo(baseline, 9);
    expect(item.size).toBe(wantSize);
    expect(item.x).toBe(60);
  });

  it('makes new text regular next to bold italic text, keeping the family', () => {
    const bi = spec('Arial', 'Helvetica-BoldOblique', true, true);
    const item = newTextItem(withRuns([run(50, 100, 200, 12, 3, bi)]), 0, 60, 95, '13/12/2026', id);
    expect(item).toEqual({
      id: 'i',
      page: 0,
      kind: 'text',
      x: 60,
      y: 100,
      text: '13/12/2026',
      font: { family: 'Arial', bold: false, italic: false, std: 'Helvetica' },
      size: 12,
      color: '#000000',
    });
  });

  it('takes the document font when no run is near, in regular style', () => {
    let s = withRuns([run(0, 700, 50, 14, 20, spec('Georgia', 'Times-Bold', true))], 0);
    s = withPageRuns(s, 3, [run(0, 100, 50, 9, 1, spec('Far'))]);
    const item = newTextItem(s, 3, 300, 500, '', id);
    expect(item.font).toEqual({ family: 'Georgia', bold: false, italic: false, std: 'Times-Roman' });
    expect(item.size).toBe(14);
    expect(item.y).toBeCloseTo(500 + 0.35 * 14, 9);
  });

  it('uses the runs of its own page only', () => {
    const s = withRuns([run(50, 100, 200, 20, 5, spec('Other'))], 1);
    const item = newTextItem(s, 0, 60, 95, '', id);
    expect(item.size).toBe(20); // the document font, not a snap
    expect(item.y).toBeCloseTo(95 + 7, 9);
  });

  it('falls back to Helvetica at 11 points on a document without text', () => {
    const item = newTextItem(EMPTY_RUNS_STATE, 2, 10, 20, '', id);
    expect(item).toMatchObject({ page: 2, size: 11, font: { family: '', bold: false, italic: false, std: 'Helvetica' } });
    expect(item.y).toBeCloseTo(20 + 3.85, 9);
  });

  it("keeps the line's own font object, which saves the text only while family and style still match it", () => {
    const [line] = runsFromText({
      items: [{ str: 'Name:', transform: [12, 0, 0, 12, 50, 700], width: 40, fontKey: 'f1' }],
      genericFamily: () => undefined,
      fontFacts: () => ({ name: 'ABCDEF+Garamond-Bold', ref: '12 0' }),
      toView: (x, y) => [x, 800 - y],
    });
    const embedded = { ref: '12 0', family: 'Garamond', bold: true, italic: false };
    expect(line!.font.embedded).toEqual(embedded);
    expect(documentFontOf(line!.font)).toBe('12 0');
    // New text is regular: the bold object stays known but does not save it.
    const item = newTextItem(withRuns([line!]), 0, 200, 100, '', id);
    expect(item.font.embedded).toEqual(embedded);
    expect(documentFontOf(item.font)).toBeUndefined();
    expect(documentFontOf({ ...item.font, bold: true })).toBe('12 0');
    expect(documentFontOf({ ...item.font, bold: true, family: 'Arial' })).toBeUndefined();
  });

  it('gives each item a fresh id', () => {
    const a = newTextItem(EMPTY_RUNS_STATE, 0, 0, 0, '');
    const b = newTextItem(EMPTY_RUNS_STATE, 0, 0, 0, '');
    expect(a.id).toMatch(/^[0-9a-z]{1,8}$/);
    expect(a.id).not.toBe(b.id);
  });
});
