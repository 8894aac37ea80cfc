// Files that pdf.js opens at once but whose own structure once made the engine block the page:
// junk after %%EOF, a ToUnicode map made to defeat patterns, a TrueType program of dozens of
// large character maps, a dead cross-reference stream with a field width of 2³², and files whose
// cross-reference chain is refused (rewritten whole by the writer, in a worker), one of them with
// that dead stream too. Each is opened, its font asked about as a click beside its text asks,
// edited, saved and signed in Chromium, while the page's long tasks are recorded.

import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { deflateSync } from 'node:zlib';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import fontkit from '@pdf-lib/fontkit';
import { PDFDict, PDFDocument, PDFName, PDFRawStream, PDFRef } from 'pdf-lib';
import { buildEnginePage, openEnginePage, type EnginePage } from './engine-page/build';

const fonts = resolve(__dirname, '../fixtures/fonts');

/** A page of text in an embedded TrueType font; `change` may replace the font's objects. */
async function withFont(change?: (doc: PDFDocument, font: PDFDict) => void): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(readFileSync(join(fonts, 'QuiverlyFixture-Regular.ttf')), { subset: true });
  doc.addPage([400, 300]).drawText('Hostile line of text', { x: 20, y: 200, size: 16, font });
  await doc.flush();
  if (change) {
    for (const [, obj] of doc.context.enumerateIndirectObjects()) {
      if (obj instanceof PDFDict && obj.get(PDFName.of('Subtype')) === PDFName.of('Type0')) change(doc, obj);
    }
  }
  return doc.save({ useObjectStreams: false });
}

const u16 = (v: number) => [(v >> 8) & 255, v & 255];
const u32 = (v: number) => [(v >>> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255];

/** A TrueType program of 63 encoding records sharing one format 4 map of 1,000 segments of 60 codes. */
function manyMaps(): Uint8Array {
  const segments = 1000;
  const starts = Array.from({ length: segments }, (_, i) => i * 64);
  const codes = [...starts, 0xffff];
  const ends = [...starts.map((s) => s + 59), 0xffff];
  const body = [u16(0), u16(codes.length * 2), [0, 0, 0, 0, 0, 0], ends.flatMap(u16), [0, 0], codes.flatMap(u16), codes.flatMap(() => u16(1)), codes.flatMap(() => u16(0))].flat();
  const subtable = [u16(4), u16((body.length + 4) & 0xffff), body].flat();
  const records = 63;
  const cmap = [u16(0), u16(records), Array.from({ length: records }, (_, i) => [u16(i % 2 === 0 ? 3 : 0), u16(i % 2 === 0 ? 1 : 3), u32(4 + records * 8)].flat()).flat(), subtable].flat();
  const head = new Array(54).fill(0);
  const tables: Array<[string, number[]]> = [['cmap', cmap], ['glyf', [0, 0, 0, 0]], ['head', head], ['loca', [0, 0, 0, 0, 0, 2]], ['maxp', [...u32(0x5000), ...u16(2)]]];
  let offset = 12 + tables.length * 16;
  const dir: number[][] = [];
  for (const [tag, t] of tables) {
    dir.push([...Array.from(tag, (c) => c.charCodeAt(0)), ...u32(0), ...u32(offset), ...u32(t.length)]);
    offset += t.length;
  }
  return new Uint8Array([u32(0x10000), u16(tables.length), [0, 0, 0, 0, 0, 0], dir.flat(), tables.flatMap(([, t]) => t)].flat());
}

async function hostileFiles(): Promise<Record<string, Uint8Array>> {
  const plain = await withFont();
  const junk = new Uint8Array([...plain, ...Buffer.alloc(80 * 1024, 'trailer << /Root ')]);
  const toUnicode = await withFont((doc, font) => {
    // 2 KB that decode to some 200 KB of blocks and strings that never close.
    const text = 'beginbfchar <0001> <'.repeat(10_000);
    font.set(PDFName.of('ToUnicode'), doc.context.register(PDFRawStream.of(doc.context.obj({ Filter: 'FlateDecode' }) as PDFDict, deflateSync(Buffer.from(text)))));
  });
  const cmaps = await withFont((doc, font) => {
    const cid = doc.context.lookup((font.get(PDFName.of('DescendantFonts')) as unknown as { get(i: number): PDFRef }).get(0)) as PDFDict;
    const descriptor = doc.context.lookup(cid.get(PDFName.of('FontDescriptor'))) as PDFDict;
    descriptor.set(PDFName.of('FontFile2'), doc.context.register(PDFRawStream.of(doc.context.obj({ Filter: 'FlateDecode' }) as PDFDict, deflateSync(manyMaps()))));
  });
  const deadStream = Buffer.from('\n99 0 obj\n<< /Type /XRef /W [1 4294967296 1] /Size 100 /Length 6 >>\nstream\n\x01\x00\x00\x00\x00\x00\nendstream\nendobj\n', 'latin1');
  const dead = new Uint8Array([...plain, ...deadStream]);
  // The last startxref points into an object: the chain is refused and the file rewritten whole.
  const refuse = (bytes: Uint8Array) => {
    const text = Buffer.from(bytes).toString('latin1');
    const at = text.lastIndexOf('startxref');
    return new Uint8Array(Buffer.from(`${text.slice(0, at)}startxref\n${text.indexOf(' obj') + 2}\n%%EOF\n`, 'latin1'));
  };
  const refused = refuse(plain);
  // The writer's whole parse of this one loops some 4·10⁹ times: the rewrite runs out its time.
  const refusedDead = refuse(new Uint8Array([...plain.subarray(0, Buffer.from(plain).lastIndexOf('startxref')), ...deadStream, ...Buffer.from('startxref\n0\n%%EOF\n')]));
  return { plain, junk, toUnicode, cmaps, dead, refused, refusedDead };
}

/**
 * A task of the engine longer than this holds the page. Each of these files once held it for 9 to
 * 30 s or more; the engine's own steps take some milliseconds. A task is measured by the time its
 * thread ran (the trace's thread time), not by the clock: on a machine shared by many jobs the
 * clock stretches a task of 20 ms past 200 ms while the thread waits for a core.
 */
const BLOCKED_MS = 200;

/**
 * The steps whose tasks are the engine's. Loading and text are pdf.js's own (its worker and the
 * browser's font handling); a render also starts the engine's reading of the page's fonts, and
 * the steps after them run the engine's own reading and writing of the file.
 */
const ENGINE_STEPS = ['render', 'font facts', 'characters', 'open for editing', 'document font', 'save', 'prepare signature'];

/**
 * How often a file's steps run at most. A long task is the file's when its step holds the page in
 * every run: what a file's structure costs comes back each time it is read, a neighbour's burst
 * does not.
 */
const RUNS = 3;

/**
 * Opens, reads fonts, edits, saves and signs fixture `name` in the page, recording its long tasks
 * and the longest one that started in each step. A file the writer can't open for editing stops
 * after that step, with the reason.
 */
function runSteps(name: string) {
  return page.evaluate(async (name) => {
    const e = window.engine;
    // Where each step starts, in the trace, to name the one a task fell in.
    const step = (what: string) => performance.mark(`step:${what}`);
    const bytes = new Uint8Array(await (await fetch(`fixtures/hostile-${name}.pdf`)).arrayBuffer());
    step('load');
    const doc = await e.loadDocument(bytes.slice(), undefined, { source: bytes });
    const p = await doc.pageAt(1);
    const vp = e.viewport(p, 1);
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(vp.width);
    canvas.height = Math.ceil(vp.height);
    step('render');
    await e.renderPage(p, canvas, vp, 'white').promise;
    step('text');
    const text = await e.pageText(p);
    // What a click beside the text asks: the font's facts and the characters it can show again.
    step('font facts');
    const facts = await e.styledFontFacts(p, text.items[0]!.fontKey);
    step('characters');
    const characters = facts?.ref ? await e.documentFontCharacters(doc, facts.ref) : undefined;
    step('open for editing');
    let outcome: { rewritten: boolean; saved: boolean; prepared: boolean } | { refused: string };
    try {
      const edit = await e.openForEditing(bytes);
      const ep = e.editablePage(edit, 0);
      step('document font');
      const own = facts?.ref ? await e.documentFont(edit, facts.ref) : undefined;
      const font = own && e.canEncode(own, 'Hostile') ? own : await e.embedStandardFont(edit, 'Helvetica');
      e.drawText(ep, 'Hostile', 20, 150, 16, font, { r: 0, g: 0, b: 0 }, 0);
      step('save');
      const saved = await e.saveBytes(edit);
      step('prepare signature');
      const prepared = await e.prepareSignature(saved, {
        page: 0,
        rectFor: ({ box }) => [box[0] + 20, box[1] + 20, box[0] + 200, box[1] + 70],
        width: 180,
        height: 50,
        lines: ['Signed'],
        signer: 'Test',
        date: new Date(2026, 0, 1),
      });
      outcome = { rewritten: edit.repaired, saved: saved.length > bytes.length, prepared: prepared.length > saved.length };
    } catch (failure) {
      outcome = { refused: failure instanceof Error ? failure.message : String(failure) };
    }
    step('destroy');
    await doc.destroy();
    step('end');
    return { outcome, characters: characters?.size ?? 0 };
  }, name);
}

interface TraceEvent {
  name: string;
  cat: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  tdur?: number;
}

/**
 * `runSteps(name)` traced: with the longest task of the page's thread in each step, by the time
 * that thread ran. A task counts in every step it overlaps: steps whose promises are already
 * settled run on in one task.
 */
async function tracedSteps(name: string) {
  const browser = page.context().browser()!;
  await browser.startTracing(undefined, { categories: ['toplevel', 'blink.user_timing'] });
  let got: Awaited<ReturnType<typeof runSteps>>;
  try {
    got = await runSteps(name);
  } catch (failure) {
    await browser.stopTracing();
    throw failure;
  }
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8')) as { traceEvents: TraceEvent[] };
  const marks = trace.traceEvents.filter((t) => t.cat.includes('blink.user_timing') && t.name.startsWith('step:')).sort((a, b) => a.ts - b.ts);
  expect(marks.at(-1)?.name).toBe('step:end');
  // performance.mark runs on the page's thread: its tasks are the ones on that thread.
  const { pid, tid } = marks[0]!;
  const spans = marks.slice(0, -1).map((m, i) => ({ step: m.name.slice('step:'.length), from: m.ts, to: marks[i + 1]!.ts }));
  const longest: Record<string, number> = {};
  for (const t of trace.traceEvents) {
    if (!/(^|::)RunTask$/.test(t.name) || t.ph !== 'X' || t.pid !== pid || t.tid !== tid || t.tdur === undefined) continue;
    const end = t.ts + (t.dur ?? 0);
    for (const { step } of spans.filter((s) => s.from <= end && s.to >= t.ts)) longest[step] = Math.max(longest[step] ?? 0, Math.round(t.tdur / 1000));
  }
  return { ...got, longest };
}

/** The engine's steps that held the page past the bound in every run, with the shortest such hold. */
async function blockingSteps(name: string, first: Awaited<ReturnType<typeof tracedSteps>>): Promise<Record<string, number>> {
  const over = (got: Awaited<ReturnType<typeof tracedSteps>>) =>
    Object.fromEntries(ENGINE_STEPS.filter((s) => (got.longest[s] ?? 0) > BLOCKED_MS).map((s) => [s, got.longest[s]!]));
  let blocking = over(first);
  for (let run = 1; run < RUNS && Object.keys(blocking).length > 0; run++) {
    const again = over(await tracedSteps(name));
    blocking = Object.fromEntries(Object.entries(blocking).filter(([s]) => s in again).map(([s, ms]) => [s, Math.min(ms, again[s]!)]));
  }
  return blocking;
}

let engine: EnginePage;
let page: Page;
let names: string[];

beforeAll(async () => {
  const dir = await buildEnginePage();
  const files = await hostileFiles();
  names = Object.keys(files).filter((n) => n !== 'plain');
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, 'fixtures', `hostile-${name}.pdf`), bytes);
  engine = await openEnginePage(dir);
  page = engine.page;
  // The libraries load on the first edit and pdf.js sets up its first embedded font (a second
  // or so of compiling): that cost is the program's, not a file's, so the same steps run once
  // on a sound file of the same making before anything is timed.
  await runSteps('plain');
}, 120_000);

afterAll(() => engine?.close());

/** What each file comes to: appended to, rewritten whole, or given up on with the reason (the save then paints page images). */
const OUTCOMES: Record<string, object> = {
  junk: { rewritten: false, saved: true, prepared: true },
  toUnicode: { rewritten: false, saved: true, prepared: true },
  cmaps: { rewritten: false, saved: true, prepared: true },
  dead: { rewritten: false, saved: true, prepared: true },
  refused: { rewritten: true, saved: true, prepared: true },
  refusedDead: { refused: 'repairing its structure took too long' },
};

it('opens, reads the fonts of, edits, saves and signs each hostile file with the page answering', { timeout: 400_000 }, async () => {
  expect(names.sort()).toEqual(Object.keys(OUTCOMES).sort());
  for (const name of names) {
    const got = await tracedSteps(name);
    expect([name, got.outcome]).toEqual([name, OUTCOMES[name]]);
    // The page's thread never held longer than the bound in the engine's steps: what a user sees as a freeze.
    expect([name, await blockingSteps(name, got)]).toEqual([name, {}]);
  }
});
