// Drawing a signature on the pad in the real app: a pen stroke of 2,000 samples, one pointer
// move per frame, as a hand signs; frames per second and the worst frame over the last 500
// samples (with 1,500 already on the pad), the time the page takes per move, beside the web
// view's idle frame rate in the same run. Then "Add": from the click to the new tile in the
// library, beside a click that only redraws the tool; and the same for a name typed in a
// handwriting face. Prints numbers; asserts nothing.
//
//   cmake --build build --target quiverly
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' npx vitest run --config bench/signmaking.vitest.config.ts
//
// QUIVERLY_BENCH_RUNS (default 3) signatures drawn and added; QUIVERLY_BENCH_POINTS (default 2000).
import { it } from 'vitest';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { AppSession, repoRoot, waitFor } from '../tests/e2e/app';

const runs = Number(process.env.QUIVERLY_BENCH_RUNS ?? 3);
const points = Number(process.env.QUIVERLY_BENCH_POINTS ?? 2000);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign');`;

// The web view's frame rate with nothing to do, over 120 frames.
const idle = `
  const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
  await nextFrame();
  const t0 = performance.now();
  let worst = 0, last = t0;
  for (let i = 0; i < 120; i++) { const t = await nextFrame(); worst = Math.max(worst, t - last); last = t; }
  return { fps: 120000 / (last - t0), worst };`;

// Opens the pad and signs: `n` samples in four strokes of a looping hand, one pointer move per
// frame, with a pen's varying pressure. Frames counted over the last quarter of the samples.
// It runs longer than a WebDriver script may, so it leaves its result in window.__signed.
const sign = `${TOOL}
  window.__signed = null;
  const n = arguments[0];
  (async () => {
  const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
  root.querySelector('.sigs .drawsig').click();
  for (let i = 0; i < 100 && !root.querySelector('.sigpad canvas'); i++) await nextFrame();
  const pad = root.querySelector('.sigpad canvas');
  const r = pad.getBoundingClientRect();
  const strokes = 4, per = Math.ceil(n / strokes);
  const at = (s, i) => {
    const t = i / per;
    return [r.left + r.width * (0.05 + 0.22 * s + 0.2 * t), r.top + r.height * (0.5 + 0.3 * Math.sin(t * 14 + s) * Math.cos(t * 3))];
  };
  const fire = (type, x, y, i) => pad.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 7, pointerType: 'pen', isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, pressure: 0.3 + 0.4 * Math.abs(Math.sin(i / 9)), clientX: x, clientY: y }));
  const measureFrom = Math.floor(n * 0.75);
  let sent = 0, frames = 0, worst = 0, last = 0, t0 = 0, handler = 0;
  for (let s = 0; s < strokes; s++) {
    for (let i = 0; i < per && sent < n; i++, sent++) {
      const [x, y] = at(s, i);
      const h0 = performance.now();
      fire(i === 0 ? 'pointerdown' : 'pointermove', x, y, sent);
      const spent = performance.now() - h0;
      const t = await nextFrame();
      if (sent === measureFrom) { t0 = t; last = t; }
      else if (sent > measureFrom) { frames++; worst = Math.max(worst, t - last); last = t; handler = Math.max(handler, spent); }
    }
    const [x, y] = at(s, per - 1);
    fire('pointerup', x, y, sent);
  }
  window.__signed = { fps: (frames * 1000) / (last - t0), worst, handler };
  })().catch((e) => { window.__signed = { error: String(e) }; });`;

// The reference: a click that only redraws the tool (a mode button), to the button shown active.
const redraw = `${TOOL}
  const buttons = [...root.querySelectorAll('.modes .mode')];
  const target = buttons.find((b) => !b.classList.contains('active'));
  const t0 = performance.now();
  target.click();
  while (!target.classList.contains('active')) await new Promise((r) => setTimeout(r, 0));
  return performance.now() - t0;`;

// "Add": from the click to the new tile in the library, and how long the click itself held the
// page's thread (its handler and what it ran at once).
const add = `${TOOL}
  const before = root.querySelectorAll('.sigs .siggrid .sig').length;
  // The library's writes to local storage, timed apart.
  const setItem = Storage.prototype.setItem;
  let storing = 0;
  Storage.prototype.setItem = function (key, value) { const s0 = performance.now(); try { return setItem.call(this, key, value); } finally { storing += performance.now() - s0; } };
  const t0 = performance.now();
  root.querySelector('.sigpad .sigadd').click();
  const click = performance.now() - t0;
  const storedInClick = storing;
  Storage.prototype.setItem = setItem;
  while (root.querySelectorAll('.sigs .siggrid .sig').length === before) await new Promise((r) => setTimeout(r, 0));
  const shown = performance.now() - t0;
  // The stored picture follows the tile (made once it shows): its size is read once it is in.
  const last = () => JSON.parse(localStorage.getItem('quiverly.signatures.v1')).at(-1);
  for (let i = 0; i < 500 && last().src.length < 200; i++) await new Promise((r) => setTimeout(r, 10));
  const pictured = performance.now() - t0;
  const stored = last();
  return { ms: shown, click, storedInClick, pictured, strokesBytes: JSON.stringify(stored.ink ?? stored.typed).length, pictureBytes: stored.src.length };`;

// Opens the pad for a typed name, types it and picks the second face; resolves once "Add" can be clicked.
const typeName = `${TOOL}
  const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
  root.querySelector('.sigs .typesig').click();
  for (let i = 0; i < 200 && !root.querySelector('.sigpad .signame'); i++) await nextFrame();
  const input = root.querySelector('.sigpad .signame');
  input.value = arguments[0];
  input.dispatchEvent(new Event('input', { bubbles: true }));
  for (let i = 0; i < 200 && root.querySelector('.sigpad .sigadd').disabled; i++) await nextFrame();
  root.querySelectorAll('.sigpad .sigface')[1].click();
  // Every face is loaded when the pad opens; the pad measures in the chosen one.
  await document.fonts.ready;
  for (let i = 0; i < 5; i++) await nextFrame();
  return !root.querySelector('.sigpad .sigadd').disabled;`;

it('draws a signature of 2,000 samples', async () => {
  const app = await AppSession.launch({ args: [join(repoRoot, 'tests/fixtures/pdf/rotations.pdf')] });
  try {
    await waitFor(() => app.execute<boolean>(`${TOOL} return !!root && !!root.querySelector('.sigs .drawsig')`), 'the tool');
    const idles: number[] = [];
    const drawn: Array<{ fps: number; worst: number; handler: number }> = [];
    type Added = { ms: number; click: number; storedInClick: number; pictured: number; strokesBytes: number; pictureBytes: number };
    const adds: Added[] = [];
    const typedAdds: Added[] = [];
    const redraws: number[] = [];
    for (let i = 0; i < runs; i++) {
      idles.push((await app.run<{ fps: number }>(idle)).fps);
      await app.execute(sign, [points]);
      const result = await waitFor(() => app.execute<{ fps: number; worst: number; handler: number; error?: string } | null>('return window.__signed'), 'the signature to be drawn', 600_000);
      if (result.error) throw new Error(result.error);
      drawn.push(result);
      adds.push(await app.run(add));
      redraws.push(await app.run<number>(redraw));
      if (!(await app.run<boolean>(typeName, [`Ada Lovelace ${i + 1}`]))) throw new Error('the typed name could not be added');
      typedAdds.push(await app.run(add));
    }
    const f = (n: number, d = 1) => n.toFixed(d);
    console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${runs} runs, ${points} samples, median`);
    console.log(`idle web view:                 ${f(median(idles))} fps`);
    console.log(`drawing, last 500 samples:     ${f(median(drawn.map((d) => d.fps)))} fps (${f((median(drawn.map((d) => d.fps)) / median(idles)) * 100, 0)}% of idle), worst frame ${f(median(drawn.map((d) => d.worst)))} ms, longest move handled ${f(median(drawn.map((d) => d.handler)), 2)} ms`);
    console.log(`a click that only redraws:     ${f(median(redraws))} ms`);
    const added = (label: string, list: Added[], what: string) =>
      console.log(
        `${label} ${f(median(list.map((a) => a.ms)))} ms (${f(median(list.map((a) => a.ms)) - median(redraws))} ms over the redraw click; the click itself ${f(median(list.map((a) => a.click)))} ms, storing the library ${f(median(list.map((a) => a.storedInClick)))} ms of it; picture stored at ${f(median(list.map((a) => a.pictured)))} ms; ${what} ${f(median(list.map((a) => a.strokesBytes)) / 1024)} KB, picture ${f(median(list.map((a) => a.pictureBytes)) / 1024)} KB)`,
      );
    added('"Add" drawn, to the tile shown:', adds, 'strokes');
    added('"Add" typed, to the tile shown:', typedAdds, 'name');
  } finally {
    await app.close();
  }
});
