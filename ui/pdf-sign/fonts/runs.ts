// A page's existing text as runs with inferred fonts, and the choice of font, size
// and baseline for new text from them. Everything but extractRuns is pure.

import { pageText, styledFontFacts, viewport, type FontFacts, type PdfPage } from '../engine/engine';
import { DEFAULT_FONT_SPEC, parseFontName, regularSpec, standardFontFor } from './fontspec';
import { newId, round } from '../num';
import type { FontSpec, TextItem, TextRun } from '../types';

/** The dominant font of a document's text: a FontSpec and a size in half points. */
export interface DocumentFont {
  font: FontSpec;
  size: number;
}

/** One text item as the engine gives it, in user space. */
export interface RawTextItem {
  str?: string;
  /** The text matrix [a b c d e f]. */
  transform: readonly number[];
  /** Advance width. */
  width: number;
  fontKey: string;
}

/** What turning a page's text into runs needs from the engine. */
export interface RunSources {
  items: readonly RawTextItem[];
  /** "serif", "sans-serif", "monospace", or nothing. */
  genericFamily: (fontKey: string) => string | undefined;
  /** Absent while the engine has no facts for the key; may throw. */
  fontFacts: (fontKey: string) => Partial<FontFacts> | undefined;
  /** User space to the view frame at scale 1. */
  toView: (x: number, y: number) => readonly [number, number];
  /** Ascent and descent as fractions of the size (descent positive), where known. */
  metrics?: (fontKey: string) => { ascent: number; descent: number } | undefined;
}

const NO_FACTS: FontFacts = { name: '', bold: false, italic: false, serif: false, monospace: false };

function factsFor(sources: RunSources, key: string): FontFacts {
  // Missing facts are normal (fonts still loading, Type3 fonts); the run then
  // takes its kind from the generic family alone.
  try {
    const f = sources.fontFacts(key);
    if (!f) return NO_FACTS;
    return {
      name: typeof f.name === 'string' ? f.name : '',
      bold: f.bold === true,
      italic: f.italic === true,
      serif: f.serif === true,
      monospace: f.monospace === true,
      ...(typeof f.ref === 'string' ? { ref: f.ref } : {}),
    };
  } catch {
    return NO_FACTS;
  }
}

/**
 * The runs of a page, in the engine's text order. Call it after the page has
 * rendered once: the engine holds a font's facts only once a render loaded it.
 * Fails when the engine can't give the page's text at all.
 */
export async function extractRuns(page: PdfPage): Promise<TextRun[]> {
  const frame = viewport(page, 1);
  const text = await pageText(page);
  // Each font's facts once per page; a font whose facts can't be read is left
  // without them.
  const facts = new Map<string, FontFacts | undefined>();
  for (const key of new Set(text.items.map((it) => it.fontKey))) {
    facts.set(key, await styledFontFacts(page, key).catch(() => undefined));
  }
  return runsFromText({
    items: text.items,
    genericFamily: (key) => text.families.get(key),
    fontFacts: (key) => facts.get(key),
    toView: (x, y) => frame.toView(x, y),
    metrics: (key) => text.metrics.get(key),
  });
}

/** The runs of a page from its text items, in the engine's order. */
/** How much of a run's text is kept: enough to name the line it is on. */
const RUN_TEXT_CHARS = 80;

export function runsFromText(sources: RunSources): TextRun[] {
  const runs: TextRun[] = [];
  for (const item of sources.items) {
    const str = item.str;
    if (typeof str !== 'string' || str.trim() === '') continue;
    const [, , c = 0, d = 0, e = 0, f = 0] = item.transform;
    const size = Math.sqrt(c * c + d * d);
    // Below 2 points is invisible text (OCR layers, hidden markers), not a font to copy.
    if (!(size >= 2)) continue;
    const [x, y] = sources.toView(e, f);
    const facts = factsFor(sources, item.fontKey);
    const generic = sources.genericFamily(item.fontKey) ?? '';
    const parsed = parseFontName(facts.name);
    const bold = parsed.bold || facts.bold;
    const italic = parsed.italic || facts.italic;
    const serif = facts.serif || generic === 'serif';
    const mono = facts.monospace || generic === 'monospace';
    const font: FontSpec = { family: parsed.family, bold, italic, std: standardFontFor(bold, italic, serif, mono) };
    if (facts.ref !== undefined && parsed.family !== '') font.embedded = { ref: facts.ref, family: parsed.family, bold, italic };
    const run: TextRun = { x, y, w: item.width, size, chars: str.length, font, text: str.trim().slice(0, RUN_TEXT_CHARS) };
    // The engine loads each font into the view under its key.
    if (font.embedded) run.face = item.fontKey;
    const m = sources.metrics?.(item.fontKey);
    if (m && saneMetrics(m.ascent, m.descent)) {
      run.ascent = m.ascent;
      run.descent = m.descent;
    }
    runs.push(run);
  }
  return runs;
}

// Fonts report all sorts of vertical metrics (zero, a bounding box three ems
// tall, a descent above the baseline); only plausible ones replace the default
// band of one size above the baseline and a quarter below.
function saneMetrics(ascent: number, descent: number): boolean {
  return ascent >= 0.5 && ascent <= 1.5 && descent >= 0 && descent <= 0.6;
}

/** The top and bottom of a run's line in the view frame: its ascent to its descent. */
export function lineBand(run: TextRun): { top: number; bottom: number } {
  return { top: run.y - (run.ascent ?? 1) * run.size, bottom: run.y + (run.descent ?? 0.25) * run.size };
}

/**
 * The line a click at the height of (x, y) belongs to: of the runs whose band
 * holds y, the one horizontally nearest to x, however far away. A short line
 * ("Name: ______") owns the blank beside it up to the next text on its band,
 * even when a longer line above or below has a box closer to the click. Of two
 * equally near, the one whose band is centred closer to y wins, then the first.
 */
export function lineAt(runs: readonly TextRun[], x: number, y: number): TextRun | null {
  let best: TextRun | null = null;
  let bestDx = Infinity;
  let bestDy = Infinity;
  for (const run of runs) {
    const { top, bottom } = lineBand(run);
    if (!(y >= top && y <= bottom)) continue;
    const dx = x < run.x ? run.x - x : x > run.x + run.w ? x - (run.x + run.w) : 0;
    const dy = Math.abs(y - (top + bottom) / 2);
    if (dx < bestDx || (dx === bestDx && dy < bestDy)) {
      best = run;
      bestDx = dx;
      bestDy = dy;
    }
  }
  return best;
}

/**
 * The run nearest to (x, y), or null when none is closer than `limit`. Vertical
 * distance counts double, so text on the clicked line wins over text beside it.
 */
export function nearestRun(runs: readonly TextRun[], x: number, y: number, limit = 80): TextRun | null {
  let best: TextRun | null = null;
  let bestD = limit;
  for (const run of runs) {
    const top = run.y - run.size;
    const bottom = run.y + 0.25 * run.size;
    let dx = 0;
    if (x < run.x) dx = run.x - x;
    else if (x > run.x + run.w) dx = x - (run.x + run.w);
    let dy = 0;
    if (y < top) dy = top - y;
    else if (y > bottom) dy = y - bottom;
    const d = Math.sqrt(dx * dx + 4 * dy * dy);
    if (d < bestD) {
      best = run;
      bestD = d;
    }
  }
  return best;
}

/** Sizes are compared and offered in half points. */
export function halfPoint(size: number): number {
  return round(size * 2) / 2;
}

/** The font and size carrying the most characters; ties go to the group seen first. */
export function dominantFont(runs: readonly TextRun[]): DocumentFont | null {
  const groups = new Map<string, { font: FontSpec; size: number; weight: number }>();
  for (const run of runs) {
    const size = halfPoint(run.size);
    const key = JSON.stringify([run.font.family, run.font.bold, run.font.italic, size]);
    const group = groups.get(key);
    if (group) group.weight += run.chars;
    else groups.set(key, { font: run.font, size, weight: run.chars });
  }
  let best: { font: FontSpec; size: number; weight: number } | null = null;
  for (const group of groups.values()) {
    if (!best || group.weight > best.weight) best = group;
  }
  return best ? { font: best.font, size: best.size } : null;
}

/** How many pages with text the document font is drawn from. */
export const DOCUMENT_FONT_PAGES = 10;

/**
 * The document font: the font and size carrying the most characters over the
 * first pages with text that reported (up to DOCUMENT_FONT_PAGES), so the body
 * text speaks for the document rather than a large title on page 1. Pages are
 * counted in page order, so of equal weights the font met on the earlier page
 * wins. Pages without text take no place among the ten.
 */
export function documentFontOf(runsByPage: ReadonlyMap<number, readonly TextRun[]>): DocumentFont | null {
  const pages: Array<[number, readonly TextRun[]]> = [];
  for (const entry of runsByPage) {
    if (entry[1].length === 0) continue;
    pages.push(entry);
    if (pages.length === DOCUMENT_FONT_PAGES) break;
  }
  pages.sort((a, b) => a[0] - b[0]);
  return dominantFont(pages.flatMap(([, runs]) => runs));
}

/**
 * The document font after page `index` reported `runs` into `runsByPage`. Only a
 * page among the first ten with text changes it; later pages leave it alone.
 */
export function nextDocumentFont(
  current: DocumentFont | null,
  runsByPage: ReadonlyMap<number, readonly TextRun[]>,
  index: number,
): DocumentFont | null {
  let counted = 0;
  for (const [page, runs] of runsByPage) {
    if (runs.length === 0) continue;
    if (page === index) return documentFontOf(runsByPage) ?? current;
    if (++counted === DOCUMENT_FONT_PAGES) break;
  }
  return current;
}

/** The tool's record of the text found so far in its document. */
export interface RunsState {
  runsByPage: ReadonlyMap<number, readonly TextRun[]>;
  documentFont: DocumentFont | null;
}

export const EMPTY_RUNS_STATE: RunsState = { runsByPage: new Map(), documentFont: null };

/** The state after a page reported its runs; a new value, the old one untouched. */
export function withPageRuns(state: RunsState, index: number, runs: readonly TextRun[]): RunsState {
  const runsByPage = new Map(state.runsByPage);
  runsByPage.set(index, runs);
  return { runsByPage, documentFont: nextDocumentFont(state.documentFont, runsByPage, index) };
}

/**
 * A new text item at the click (x, y) of a page. A click at the height of a
 * line takes that line's size, family and baseline wherever along it the click
 * is; otherwise the nearest run gives the size and family, and the baseline too
 * when the click is close to that line. New text is always regular; the user
 * styles it afterwards.
 */
export function newTextItem(
  state: RunsState,
  page: number,
  x: number,
  y: number,
  text: string,
  random: () => number = Math.random,
): TextItem {
  const runs = state.runsByPage.get(page) ?? [];
  const line = lineAt(runs, x, y);
  const run = line ?? nearestRun(runs, x, y, 80);
  const doc = state.documentFont;
  const size = run ? halfPoint(run.size) : doc ? doc.size : 11;
  const font = regularSpec(run ? run.font : doc ? doc.font : DEFAULT_FONT_SPEC);
  let baseline = y + 0.35 * size;
  if (line) baseline = line.y;
  else if (run && Math.abs(run.y - baseline) < 0.8 * size) baseline = run.y;
  return { id: newId(random), page, kind: 'text', x, y: baseline, text, font, size, color: '#000000' };
}
