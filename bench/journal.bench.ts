// Crash journals in the real app: how long one journal write holds the page's thread for a
// document carrying 500 items (text in three faces, one in ten a picture), from the write
// starting to every piece of work it does on that thread being done (building the record,
// turning it into JSON for the host, handing it over). Beside it, in the same page and run,
// the floor: JSON.stringify of the same item list with nothing else. The first write stores
// the pictures; the steady-state write after one item moved stores none. Median of N.
// Prints numbers; asserts nothing. The target is under 20 ms a write. The first write hands
// its pictures over one after another, and WebKit may run their replies before the timing
// message, so its figure can hold several round trips; the steady-state write is one hand-over.
//
//   cmake --build build
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' npx vitest run --config bench/journal.vitest.config.ts
//
// QUIVERLY_BENCH_RUNS (default 15) writes per figure; QUIVERLY_BENCH_ITEMS (default 500).
import { it } from 'vitest';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, repoRoot, waitFor } from '../tests/e2e/app';

const runs = Number(process.env.QUIVERLY_BENCH_RUNS ?? 15);
const count = Number(process.env.QUIVERLY_BENCH_ITEMS ?? 500);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

const TOOL = `const root = document.querySelector('.pane:not([hidden]) .pdfsign'); const tool = root.quiverlyTool; const journal = root.quiverlyJournal;`;

// Each picture is its own (as signatures placed from a library of many would be), so the
// first write has the most to hand over.
const fill = `${TOOL}
  const n = arguments[0];
  const fonts = [
    { family: 'Liberation Serif', bold: false, italic: false, std: 'Times-Roman' },
    { family: '', bold: true, italic: false, std: 'Helvetica-Bold' },
    { family: 'DejaVu Sans', bold: false, italic: true, std: 'Helvetica-Oblique' },
  ];
  const items = [];
  for (let i = 0; i < n; i++) {
    const x = 20 + (i % 10) * 58, y = 30 + Math.floor(i / 10) * 14;
    if (i % 10 === 9) {
      const canvas = document.createElement('canvas');
      canvas.width = 120; canvas.height = 40;
      const g = canvas.getContext('2d'); g.fillStyle = '#1a3d8f'; g.fillRect(4, 4, 112, 32);
      g.fillStyle = '#fff'; g.fillText(String(i), 10, 24);
      items.push({ id: 'i' + i, page: 0, kind: 'image', src: canvas.toDataURL('image/png'), w: 48, h: 16, x, y });
    } else {
      items.push({ id: 'i' + i, page: 0, kind: 'text', x, y, text: 'Item number ' + i, font: fonts[i % 3], size: 9 + (i % 3), color: '#000000' });
    }
  }
  tool.changeItems(items);`;

// One write, timed until the page's thread has done its part: a message posted after it runs
// once the write's follow-up work (its microtasks: the record turned into JSON and handed to
// the host) has finished. The change that calls for the write is drawn first and the page
// left idle, so neither drawing nor other queued work is in the figure. Also the time until
// the host has stored everything (wall clock, mostly the host's disk).
const timeWrite = `${TOOL}
  const last = tool.state.items[tool.state.items.length - 1];
  tool.updateItem(last.id, { x: last.x + (arguments[0] ? 0 : 1) });
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  await frame(); await frame(); await new Promise((r) => setTimeout(r, 0));
  return await new Promise((done) => {
    const channel = new MessageChannel();
    const t0 = performance.now();
    const stored = journal.flush();
    channel.port1.onmessage = () => {
      const thread = performance.now() - t0;
      stored.then(() => done([thread, performance.now() - t0]));
    };
    channel.port2.postMessage(0);
  });`;

const timeFloor = `${TOOL}
  const t0 = performance.now();
  JSON.stringify(tool.state.items);
  return performance.now() - t0;`;

it(`journals ${count} items`, async () => {
  const home = mkdtempSync(join(tmpdir(), 'quiverly-bench-journal-'));
  const pdf = join(home, 'items.pdf');
  copyFileSync(join(repoRoot, 'tests/fixtures/pdf/tool/items.pdf'), pdf);
  const firsts: number[] = [];
  const firstStored: number[] = [];
  const steady: number[] = [];
  const steadyStored: number[] = [];
  const floors: number[] = [];
  try {
    for (let run = 0; run < runs; run++) {
      // A fresh data folder per run, so every first write stores its pictures.
      const app = await AppSession.launch({ args: [pdf], env: { XDG_DATA_HOME: join(home, `data${run}`) } });
      try {
        await waitFor(() => app.execute<boolean>(`${TOOL} return !!(journal && journal.lookedUp && root.querySelector('.page'))`), 'the document');
        await app.execute(fill, [count]);
        const [first, firstAll] = await app.run<[number, number]>(timeWrite, [true]);
        firsts.push(first);
        firstStored.push(firstAll);
        for (let i = 0; i < 3; i++) {
          const [thread, all] = await app.run<[number, number]>(timeWrite, [false]);
          steady.push(thread);
          steadyStored.push(all);
        }
        for (let i = 0; i < 3; i++) floors.push(await app.execute<number>(timeFloor));
      } finally {
        await app.close();
      }
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
  const ms = (v: number) => `${v.toFixed(2)} ms`;
  console.log(`journal of ${count} items (${count / 10} pictures), median of ${runs} runs, load average ${loadavg()[0]!.toFixed(1)}:`);
  console.log(`  first write (stores the pictures): ${ms(median(firsts))} of the page's thread (worst ${ms(Math.max(...firsts))}), all stored after ${ms(median(firstStored))}`);
  console.log(`  write after one item moved:        ${ms(median(steady))} of the page's thread (worst ${ms(Math.max(...steady))}), stored after ${ms(median(steadyStored))}`);
  console.log(`  floor, JSON.stringify of the list:  ${ms(median(floors))}`);
  console.log(`  target: under 20 ms a write`);
});
