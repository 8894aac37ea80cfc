// Items on a crowded page in the real app: frames per second while one item is dragged
// across a page carrying 500 items, and how long one undo takes to redraw. Beside each
// figure, the same measure on the same page with that one item alone, and the web view's
// idle frame rate, all in the same run. Prints numbers; asserts nothing.
//
// Run twice: as the app runs (WebKit's GL compositing, which under Xvfb is software GL),
// and with WEBKIT_DISABLE_COMPOSITING_MODE=1, where the page's own work shows without the
// cost of compositing every repaint in software.
//
//   cmake --build build
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' npx vitest run --config bench/items.vitest.config.ts
//
// QUIVERLY_BENCH_RUNS (default 5) drags and undos per figure; QUIVERLY_BENCH_ITEMS (default 500).
import { it } from 'vitest';
import { join } from 'node:path';
import { AppSession, repoRoot, waitFor } from '../tests/e2e/app';

const runs = Number(process.env.QUIVERLY_BENCH_RUNS ?? 5);
const count = Number(process.env.QUIVERLY_BENCH_ITEMS ?? 500);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign'); const tool = root.quiverlyTool;`;

// Fills page 1 with `n` items: text in three families and sizes, one in ten a picture.
// The dragged item is a text item, the last of the list (drawn on top of the others).
const fill = `${TOOL}
  const n = arguments[0];
  const canvas = document.createElement('canvas');
  canvas.width = 120; canvas.height = 40;
  const g = canvas.getContext('2d'); g.fillStyle = '#1a3d8f'; g.fillRect(4, 4, 112, 32);
  const src = canvas.toDataURL('image/png');
  const fonts = [
    { family: 'Liberation Serif', bold: false, italic: false, std: 'Times-Roman' },
    { family: '', bold: true, italic: false, std: 'Helvetica-Bold' },
    { family: 'DejaVu Sans', bold: false, italic: true, std: 'Helvetica-Oblique' },
  ];
  const items = [];
  for (let i = 0; i < n - 1; i++) {
    const x = 20 + (i % 10) * 58, y = 30 + Math.floor(i / 10) * (740 / Math.ceil(n / 10));
    items.push(i % 10 === 9
      ? { id: 'b' + i, page: 0, kind: 'image', src, w: 45, h: 15, x, y }
      : { id: 'b' + i, page: 0, kind: 'text', x, y: y + 10, text: 'Item ' + i, font: fonts[i % 3], size: 8 + (i % 5), color: '#000000' });
  }
  items.push({ id: 'dragged', page: 0, kind: 'text', x: 60, y: 120, text: 'Dragged across', font: fonts[0], size: 14, color: '#b3261e' });
  tool.changeItems(items);
  tool.setMode({ kind: 'select' });`;

// One drag of the last item from near the top-left to the bottom-right of the page, one
// pointer move per frame for `frames` frames (or 8 seconds, whichever ends first); then one
// undo. Timings from the page's clock.
const dragAndUndo = `${TOOL}
  const frames = arguments[0];
  const began = performance.now();
  const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
  const settled = () => new Promise((r) => setTimeout(r, 0));
  const el = root.querySelector('.item[data-id="dragged"] .content');
  const box = root.querySelector('.page[data-page="0"]').getBoundingClientRect();
  const start = el.getBoundingClientRect();
  const x0 = start.left + 5, y0 = start.top + 5;
  const dx = box.width * 0.7, dy = Math.min(box.height, innerHeight - y0) * 0.7;
  const at = (type, x, y) => new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: 1, clientX: x, clientY: y, pointerType: 'mouse', isPrimary: true });
  await nextFrame();
  el.dispatchEvent(at('pointerdown', x0, y0));
  const stamps = [];
  const work = [];
  for (let i = 1; i <= frames && performance.now() - began < 8000; i++) {
    stamps.push(await nextFrame());
    const t = performance.now();
    window.dispatchEvent(at('pointermove', x0 + (dx * i) / frames, y0 + (dy * i) / frames));
    await Promise.resolve(); await Promise.resolve();
    work.push(performance.now() - t);
  }
  stamps.push(await nextFrame());
  window.dispatchEvent(at('pointerup', x0 + (dx * work.length) / frames, y0 + (dy * work.length) / frames));
  const moved = tool.state.items.find((i) => i.id === 'dragged');
  await nextFrame();
  await settled();

  const t0 = performance.now();
  tool.undo();
  await Promise.resolve(); await Promise.resolve();
  const rendered = performance.now() - t0;
  await nextFrame();
  const painted = performance.now() - t0;
  const back = tool.state.items.find((i) => i.id === 'dragged');

  const gaps = stamps.slice(1).map((s, i) => s - stamps[i]);
  return {
    frames: gaps.length,
    fps: (gaps.length * 1000) / (stamps[stamps.length - 1] - stamps[0]),
    worstGap: Math.max(...gaps),
    slowFrames: gaps.filter((g) => g > 1000 / 50).length,
    moveMs: work.sort((a, b) => a - b)[Math.floor(work.length / 2)],
    moveMsWorst: work[work.length - 1],
    undoRenderMs: rendered,
    undoPaintMs: painted,
    travelled: [moved.x - back.x, moved.y - back.y],
  };`;

const idleRate = `
  const stamps = [];
  for (let i = 0; i <= 120; i++) stamps.push(await new Promise((r) => requestAnimationFrame(r)));
  return (120 * 1000) / (stamps[120] - stamps[0]);`;

interface Figures {
  frames: number;
  fps: number;
  worstGap: number;
  slowFrames: number;
  moveMs: number;
  moveMsWorst: number;
  undoRenderMs: number;
  undoPaintMs: number;
  travelled: [number, number];
}

async function measure(app: AppSession, items: number): Promise<Figures[]> {
  await app.execute(fill, [items]);
  // Let every face resolve and the page settle before timing anything.
  await app.run(`for (let i = 0; i < 30; i++) await new Promise((r) => requestAnimationFrame(r)); await document.fonts.ready;`);
  const results: Figures[] = [];
  for (let i = 0; i < runs; i++) results.push(await app.run<Figures>(dragAndUndo, [180]));
  return results;
}

function report(label: string, results: Figures[]): void {
  const m = (key: keyof Omit<Figures, 'travelled'>) => median(results.map((r) => r[key]));
  console.log(
    `${label.padEnd(22)} drag of ${m('frames')} frames ${m('fps').toFixed(1)} fps (worst frame ${m('worstGap').toFixed(1)} ms, ${m('slowFrames')} frames over 20 ms; ` +
      `move handled in ${m('moveMs').toFixed(2)} ms, worst ${m('moveMsWorst').toFixed(2)} ms); ` +
      `undo redrawn in ${m('undoRenderMs').toFixed(2)} ms, painted after ${m('undoPaintMs').toFixed(1)} ms`,
  );
}

async function benchmark(mode: string, env: Record<string, string>): Promise<void> {
  const app = await AppSession.launch({ args: [join(repoRoot, 'tests/fixtures/pdf/tool/items.pdf')], env });
  try {
    await waitFor(() => app.execute<boolean>(`${TOOL} return !!tool && tool.state.runsByPage.size > 0`), 'the page');
    const idle = median([await app.run<number>(idleRate), await app.run<number>(idleRate), await app.run<number>(idleRate)]);
    const alone = await measure(app, 1);
    const crowded = await measure(app, count);
    const travelled = crowded[0]!.travelled;
    console.log(`\nitems bench, ${mode}: ${runs} drags each, median; the dragged item travelled ${travelled[0].toFixed(0)} × ${travelled[1].toFixed(0)} points`);
    console.log(`idle frame rate        ${idle.toFixed(1)} fps (the display's rate here: the reference)`);
    report('one item on the page', alone);
    report(`${count} items on the page`, crowded);
    const fpsRatio = median(crowded.map((r) => r.fps)) / idle;
    const itemsRatio = median(crowded.map((r) => r.fps)) / median(alone.map((r) => r.fps));
    const undoRatio = median(crowded.map((r) => r.undoPaintMs)) / median(alone.map((r) => r.undoPaintMs));
    console.log(
      `ratios: drag fps with ${count} items ÷ idle rate = ${fpsRatio.toFixed(3)}; ÷ with one item = ${itemsRatio.toFixed(3)}; ` +
        `undo to paint with ${count} items ÷ with one = ${undoRatio.toFixed(2)}\n`,
    );
  } finally {
    await app.close();
  }
}

it('dragging one of 500 items, and one undo', async () => {
  await benchmark('as the app runs (GL compositing)', {});
  await benchmark('compositing off', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
});
