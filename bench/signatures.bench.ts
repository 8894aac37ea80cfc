// Signature clean-up in the real app: a 4000 × 3000 JPEG photo of a signature and a letter-size
// PDF signature page, each dropped on the library section as a user would. Prints, per file,
// the median time from the drop to the new tile, the longest frame the window showed meanwhile
// (a requestAnimationFrame loop on the page), and the web process's peak memory; beside them a
// reference on the same page: decoding the same photo and reading its pixels on the page, with
// nothing else. Asserts nothing.
//
//   npm run build && scripts/build.sh
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' npx vitest run --config bench/signatures.vitest.config.ts
//
// QUIVERLY_BENCH_RUNS (default 5) changes the number of runs.
import { it } from 'vitest';
import { execSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { PDFDocument, rgb } from 'pdf-lib';
import { AppSession, appBinary, waitFor } from '../tests/e2e/app';
import { webkitProcesses } from './procs.mjs';

const runs = Number(process.env.QUIVERLY_BENCH_RUNS ?? 5);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const mb = (bytes: number) => `${(bytes / 1048576).toFixed(0)} MB`;

/** The WebKit web processes of the newest app process. */
function webProcesses(): number[] {
  const app = Number(execSync(`pgrep -n -f '^${appBinary}'`).toString().trim());
  return webkitProcesses(app).flatMap(({ pid, name }) => (name.startsWith('WebKitWebProces') ? [pid] : []));
}

function status(pid: number, field: 'VmRSS' | 'VmHWM'): number {
  return Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024;
}

/** Resets the web processes' peak to what they hold now (Linux: 5 > clear_refs). */
function resetPeak(pids: number[]): number {
  for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, '5');
  return pids.reduce((n, pid) => n + status(pid, 'VmRSS'), 0);
}

const peak = (pids: number[]) => pids.reduce((n, pid) => n + status(pid, 'VmHWM'), 0);

/** A letter page with a signature drawn as strokes, as a PDF signature page would be. */
async function pdfSignaturePage(): Promise<number[]> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([612, 792]);
  const path = 'M 0 40 C 30 -20, 60 80, 90 20 S 150 -10, 180 40 C 200 70, 230 0, 260 30 S 320 60, 360 10';
  page.drawSvgPath(path, { x: 120, y: 220, borderColor: rgb(0.05, 0.05, 0.3), borderWidth: 3 });
  page.drawSvgPath('M 0 0 L 380 0', { x: 110, y: 170, borderColor: rgb(0, 0, 0), borderWidth: 1 });
  return [...(await doc.save())];
}

// Draws the photo on the page: paper lit a little unevenly, with grain, and a signature.
const makePhoto = `
  const w = 4000, h = 3000;
  const c = document.createElement('canvas'); c.width = w; c.height = h;
  const ctx = c.getContext('2d');
  const light = ctx.createLinearGradient(0, 0, w, h);
  light.addColorStop(0, '#ece8e0'); light.addColorStop(1, '#ded9d0');
  ctx.fillStyle = light; ctx.fillRect(0, 0, w, h);
  const img = ctx.getImageData(0, 0, w, h);
  for (let i = 0; i < img.data.length; i += 4) {
    const d = ((Math.imul(i, 2654435761) >>> 29) & 7) - 4;
    img.data[i] += d; img.data[i + 1] += d; img.data[i + 2] += d;
  }
  ctx.putImageData(img, 0, 0);
  ctx.strokeStyle = '#1b1f4a'; ctx.lineWidth = 14; ctx.lineCap = 'round';
  ctx.beginPath(); ctx.moveTo(900, 1600);
  ctx.bezierCurveTo(1200, 900, 1500, 2100, 1800, 1400);
  ctx.bezierCurveTo(2100, 1000, 2400, 1900, 2700, 1500);
  ctx.bezierCurveTo(2900, 1200, 3000, 1700, 3200, 1450);
  ctx.stroke();
  const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.9));
  c.width = 0; c.height = 0;
  window.__benchFiles = window.__benchFiles || {};
  window.__benchFiles['photo.jpg'] = new Uint8Array(await blob.arrayBuffer());
  return window.__benchFiles['photo.jpg'].length;`;

// Drops a stored file on the library section and waits for its tile, watching the frames meanwhile.
const dropAndTime = `
  const [name] = arguments;
  const tool = document.querySelector('.pane:not([hidden]) .pdfsign');
  const grid = tool.querySelector('.sigs .siggrid');
  const before = grid.querySelectorAll('.sig').length;
  let longest = 0, last = performance.now(), watching = true;
  const frame = (t) => { longest = Math.max(longest, t - last); last = t; if (watching) requestAnimationFrame(frame); };
  await new Promise((r) => requestAnimationFrame((t) => { last = t; requestAnimationFrame(frame); r(); }));
  // The page's thread itself, apart from painting: the longest wait for a message to itself.
  let stalled = 0, pinged = performance.now();
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    stalled = Math.max(stalled, now - pinged);
    if (watching) setTimeout(() => { pinged = performance.now(); channel.port2.postMessage(0); }, 4);
  };
  channel.port2.postMessage(0);
  const data = new DataTransfer();
  data.items.add(new File([window.__benchFiles[name]], name));
  const started = performance.now();
  const at = { bubbles: true, cancelable: true, dataTransfer: data };
  tool.querySelector('.sigs').dispatchEvent(new DragEvent('dragover', at));
  tool.querySelector('.sigs').dispatchEvent(new DragEvent('drop', at));
  await new Promise((resolve, reject) => {
    const check = () => {
      if (grid.querySelectorAll('.sig').length > before) resolve();
      else if (tool.querySelector('.toast.error')) reject(tool.querySelector('.toast .msg').textContent);
      else setTimeout(check, 5);
    };
    check();
  });
  const elapsed = performance.now() - started;
  // One more frame, so a long one at the very end is seen too.
  await new Promise((r) => requestAnimationFrame(() => r()));
  watching = false;
  const state = tool.quiverlyTool.state;
  const entry = state.library[state.library.length - 1];
  // Out of the library again, so every run starts from the same storage.
  tool.quiverlyTool.features.signatures.services.library.remove(entry.id);
  return { elapsed, longest, stalled, w: entry.w, h: entry.h, png: entry.src.length };`;

// The floor: decoding the photo and reading its pixels on the page, nothing else.
const decodeFloor = `
  const started = performance.now();
  const bitmap = await createImageBitmap(new Blob([window.__benchFiles['photo.jpg']]));
  const c = document.createElement('canvas'); c.width = bitmap.width; c.height = bitmap.height;
  const ctx = c.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(bitmap, 0, 0); bitmap.close();
  ctx.getImageData(0, 0, c.width, c.height);
  c.width = 0; c.height = 0;
  return performance.now() - started;`;

it('signature clean-up', async () => {
  const app = await AppSession.launch();
  try {
    await app.execute(`document.querySelector('.tabbar .tab.home').click()`);
    await waitFor(() => app.execute<boolean>(`return !!document.querySelector('.pane:not([hidden]) .home .tile')`), 'the home page');
    await app.execute(`document.querySelector('.pane:not([hidden]) .home .tile:not(.soon)').click()`);
    await waitFor(() => app.execute<boolean>(`return !!document.querySelector('.pane:not([hidden]) .pdfsign .sigs')`), 'the tool');
    const photoBytes = await app.run<number>(makePhoto);
    await app.run(`window.__benchFiles['signature.pdf'] = new Uint8Array(arguments[0]);`, [await pdfSignaturePage()]);
    const pids = webProcesses();

    const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(`signature clean-up, ${runs} runs each (load average ${load} on ${availableParallelism()} cores):`);
    const floors: number[] = [];
    for (let i = 0; i < runs; i++) floors.push(await app.run<number>(decodeFloor));
    const rows: string[] = [];
    for (const [name, label] of [
      ['photo.jpg', `4000 × 3000 JPEG photo (${(photoBytes / 1e6).toFixed(1)} MB)`],
      ['signature.pdf', 'letter-size PDF signature page'],
    ] as const) {
      // A first run warms up (pdf.js, the worker's code); it is not counted.
      await app.run(dropAndTime, [name]);
      const times: number[] = [];
      const frames: number[] = [];
      const stalls: number[] = [];
      let extra = 0;
      let result = { w: 0, h: 0, png: 0 };
      for (let i = 0; i < runs; i++) {
        const base = resetPeak(pids);
        const r = await app.run<{ elapsed: number; longest: number; stalled: number; w: number; h: number; png: number }>(dropAndTime, [name]);
        extra = Math.max(extra, peak(pids) - base);
        times.push(r.elapsed);
        frames.push(r.longest);
        stalls.push(r.stalled);
        result = r;
      }
      rows.push(
        `  ${label}: median ${median(times).toFixed(0)} ms (runs ${times.map((t) => t.toFixed(0)).join(', ')}); ` +
          `longest frame ${Math.max(...frames).toFixed(0)} ms, longest stall of the page's thread ${Math.max(...stalls).toFixed(0)} ms; peak memory +${mb(extra)} over ${mb(resetPeak(pids))}; ` +
          `result ${result.w} × ${result.h} px, ${(result.png / 1e3).toFixed(0)} kB as a data URL` +
          (name === 'photo.jpg' ? `; ${(median(times) / median(floors)).toFixed(2)} × the decode-and-read floor` : ''),
      );
    }
    console.log(`  reference: decoding the photo and reading its pixels on the page alone: median ${median(floors).toFixed(0)} ms`);
    for (const row of rows) console.log(row);
  } finally {
    await app.close();
  }
});
