// Typing into a form field in the real app, on a form of 200 fields over 20 pages: frames per
// second while 60 characters are typed through WebDriver (real key events), the worst frame,
// and the web view's idle frame rate in the same run as the reference. Prints numbers;
// asserts nothing.
//
//   cmake --build build
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' npx vitest run --config bench/forms.vitest.config.ts
//
// QUIVERLY_BENCH_RUNS (default 5) typing runs.
import { it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, waitFor } from '../tests/e2e/app';
import { makeFormsPdf } from './forms-doc.mjs';

const runs = Number(process.env.QUIVERLY_BENCH_RUNS ?? 5);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign');`;

/** Starts stamping frames in the page; `stopFrames` returns the stamps' rate and worst gap. */
const startFrames = `window.__stamps = []; window.__stop = false;
  const tick = (t) => { window.__stamps.push(t); if (!window.__stop) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;
const stopFrames = `window.__stop = true; const s = window.__stamps;
  const gaps = s.slice(1).map((t, i) => t - s[i]);
  return { fps: (gaps.length * 1000) / (s[s.length - 1] - s[0]), worst: Math.max(...gaps), slow: gaps.filter((g) => g > 20).length, frames: gaps.length };`;

it('typing into a field of a 200-field form', async () => {
  const dir = join(tmpdir(), 'quiverly-bench');
  mkdirSync(join(dir, 'docs'), { recursive: true });
  const file = join(dir, 'docs', 'forms-200.pdf');
  await makeFormsPdf(file);
  const app = await AppSession.launch({ args: [file] });
  try {
    await waitFor(() => app.execute<boolean>(`${TOOL} return !!root && root.querySelectorAll('.page[data-page="0"] [data-field-name]').length >= 11`), 'the fields of page 1', 60_000);
    await app.run(`for (let i = 0; i < 30; i++) await new Promise((r) => requestAnimationFrame(r));`);
    await app.execute(startFrames);
    await app.run(`await new Promise((r) => setTimeout(r, 2000));`);
    const idle = await app.execute<{ fps: number; worst: number }>(stopFrames);
    const typed: Array<{ fps: number; worst: number; slow: number; frames: number }> = [];
    for (let i = 0; i < runs; i++) {
      await app.execute(`${TOOL} const f = root.querySelector('[data-field-name="p0.text' + arguments[0] + '"]'); f.focus();`, [i % 6]);
      await app.execute(startFrames);
      await app.typeText('The quick brown fox jumps over the lazy dog 0123456789 abcde');
      typed.push(await app.execute(stopFrames));
      await app.execute(`document.activeElement.blur()`);
    }
    const fps = median(typed.map((r) => r.fps));
    console.log(`idle frame rate          ${idle.fps.toFixed(1)} fps (worst frame ${idle.worst.toFixed(1)} ms)`);
    console.log(
      `typing 60 characters     ${fps.toFixed(1)} fps, worst frame ${median(typed.map((r) => r.worst)).toFixed(1)} ms, ` +
        `${median(typed.map((r) => r.slow))} of ${median(typed.map((r) => r.frames))} frames over 20 ms (median of ${runs}); typing ÷ idle = ${(fps / idle.fps).toFixed(3)} (target ≥ 0.9)`,
    );
    // WebKit runs a rendering update for each key event, so the rate while typing can pass
    // the idle rate; the worst frame and the slow frames say whether typing ever stalls.
  } finally {
    await app.close();
  }
});
