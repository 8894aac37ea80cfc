// Host channel and start-up, beside a bare WebKitGTK window on the same machine in the same
// run (bench/reference_view.cpp). Prints numbers; asserts nothing. Both write what they
// receive to a file in the same folder (the app through write_file, the reference as
// plainly as it can: each chunk as it arrives, then one flush).
//
//   cmake --build build --target benchmarks
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' npx vitest run --config bench/host.vitest.config.ts
//
// QUIVERLY_BENCH_RUNS (default 5) and QUIVERLY_BENCH_MB (default 100) change the work.
import { it } from 'vitest';
import { readFileSync, rmSync, writeFileSync, mkdtempSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { AppSession, buildDir } from '../tests/e2e/app';

const runs = Number(process.env.QUIVERLY_BENCH_RUNS ?? 5);
const megabytes = Number(process.env.QUIVERLY_BENCH_MB ?? 100);
const size = megabytes * 1_000_000;
const reference = resolve(buildDir, 'bench/reference_view');

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const mbps = (ms: number) => size / 1e6 / (ms / 1000);

// Reads a reply into a buffer sized from Content-Length, as the page's shell does.
const readInPage = `
  const [url, init] = arguments;
  const started = performance.now();
  const response = await fetch(url, init);
  if (!response.ok) throw await response.text();
  const out = new Uint8Array(Number(response.headers.get('Content-Length')));
  const reader = response.body.getReader();
  let at = 0;
  for (;;) { const { done, value } = await reader.read(); if (done) break; out.set(value, at); at += value.length; }
  if (at !== out.length) throw 'short read ' + at;
  return performance.now() - started;`;

const writeInPage = `
  const [url, n, headers] = arguments;
  const body = new Uint8Array(n).fill(7);
  const started = performance.now();
  const response = await fetch(url, { method: 'POST', body, headers: { ...headers, 'Content-Type': 'application/octet-stream' } });
  if (!response.ok) throw await response.text();
  await response.text();
  return performance.now() - started;`;

// Milliseconds from the process's start to the page's first contentful paint.
async function startupMs(session: AppSession, program: string): Promise<number> {
  const paintEpoch = await session.run<number>(`
    const entry = () => performance.getEntriesByName('first-contentful-paint')[0];
    while (!entry()) await new Promise((r) => requestAnimationFrame(r));
    return performance.timeOrigin + entry().startTime;`);
  // The newest process running the program; its start from /proc (10 ms ticks).
  const { execSync } = await import('node:child_process');
  const pid = execSync(`pgrep -n -f '^${program}'`).toString().trim();
  const startTicks = Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]!.split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const startEpoch = Date.now() - (uptime - startTicks / 100) * 1000;
  return paintEpoch - startEpoch;
}

it('host channel and start-up', async () => {
  const folder = mkdtempSync(join('/dev/shm', 'quiverly-bench-'));
  const file = join(folder, 'payload.bin');
  writeFileSync(file, Buffer.alloc(size, 7));
  const results: Record<string, number[]> = { appRead: [], appWrite: [], refRead: [], refWrite: [], appStart: [], refStart: [] };
  try {
    for (let i = 0; i < runs; ++i) {
      const app = await AppSession.launch();
      results.appStart!.push(await startupMs(app, resolve(buildDir, 'src/quiverly')));
      results.appRead!.push(
        await app.run<number>(readInPage, ['/__cmd/read_file', { method: 'POST', body: JSON.stringify({ path: file }), headers: { 'Content-Type': 'application/json' } }]),
      );
      results.appWrite!.push(await app.run<number>(writeInPage, ['/__cmd/write_file', size, { path: encodeURIComponent(join(folder, 'out.bin')) }]));
      await app.close();

      const ref = await AppSession.launch({ binary: reference });
      results.refStart!.push(await startupMs(ref, reference));
      results.refRead!.push(await ref.run<number>(readInPage, [`/bytes?n=${size}`, {}]));
      results.refWrite!.push(await ref.run<number>(writeInPage, ['/sink', size, { path: encodeURIComponent(join(folder, 'ref-out.bin')) }]));
      await ref.close();
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
  const m = Object.fromEntries(Object.entries(results).map(([k, v]) => [k, median(v)])) as Record<string, number>;
  const lines = [
    `host channel, ${megabytes} MB, median of ${runs} (files on /dev/shm, so the disk is out of the figure)`,
    `  read_file   app ${mbps(m.appRead!).toFixed(0)} MB/s   reference ${mbps(m.refRead!).toFixed(0)} MB/s   ratio ${(m.refRead! / m.appRead!).toFixed(2)} (target >= 0.9)`,
    `  write_file  app ${mbps(m.appWrite!).toFixed(0)} MB/s   reference ${mbps(m.refWrite!).toFixed(0)} MB/s   ratio ${(m.refWrite! / m.appWrite!).toFixed(2)} (target >= 0.9)`,
    `start-up to first contentful paint, median of ${runs} (both started by WebKitWebDriver)`,
    `  app ${m.appStart!.toFixed(0)} ms   bare window ${m.refStart!.toFixed(0)} ms   ratio ${(m.appStart! / m.refStart!).toFixed(2)} (target <= 1.3)`,
  ];
  console.log(lines.join('\n'));
});
