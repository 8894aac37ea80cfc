// What a certificate signature adds to saving a 600-page document, beside the save itself in
// the same run: the engine's save of the document (the direct edit's open and save, no items),
// then the page's part of the signature (the field appended as an update) and the host's part
// (the ranges digested and signed, run by build/bench/bench_signing). Median of the runs, in
// Node: the writer is the same library the web view runs. Build the host part first with
// `cmake --build build --target bench_signing`.
// Run: npx vitest run --config bench/certsign.vitest.config.ts (QUIVERLY_BENCH_RUNS)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { it } from 'vitest';
import { openForEditing, prepareSignature, saveBytes } from '../ui/pdf-sign/engine/engine';
import { makeTextPdf } from './text-doc.mjs';

const runs = Number(process.env.QUIVERLY_BENCH_RUNS ?? 5);
const work = '/tmp/quiverly-bench/docs';
const hostBench = resolve(__dirname, '..', process.env.QUIVERLY_BUILD_DIR ?? 'build', 'bench/bench_signing');

/** Median wall-clock and CPU milliseconds (this process's CPU time, which a loaded machine skews less). */
async function median(times: number, run: () => Promise<unknown>): Promise<{ wall: number; cpu: number }> {
  const wall: number[] = [];
  const cpu: number[] = [];
  for (let i = 0; i < times; i++) {
    const start = performance.now();
    const used = process.cpuUsage();
    await run();
    const spent = process.cpuUsage(used);
    wall.push(performance.now() - start);
    cpu.push((spent.user + spent.system) / 1000);
  }
  const mid = (list: number[]) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)]!;
  return { wall: mid(wall), cpu: mid(cpu) };
}

const ms = (t: { wall: number; cpu: number }) => `${t.wall.toFixed(0)} ms (CPU ${t.cpu.toFixed(0)} ms)`;

it('certificate signature on a 600-page save', async () => {
  mkdirSync(work, { recursive: true });
  const file = join(work, 'text-600.pdf');
  await makeTextPdf(file, 600);
  const original = new Uint8Array(execFileSync('cat', [file], { maxBuffer: 1 << 30 }));
  let saved: Uint8Array = new Uint8Array();
  const saveMs = await median(runs, async () => {
    saved = await saveBytes(await openForEditing(original));
  });
  let prepared: Uint8Array = new Uint8Array();
  const spec = {
    page: 599,
    rectFor: ({ box }: { box: readonly [number, number, number, number] }) => [box[0] + 72, box[1] + 72, box[0] + 252, box[1] + 126] as const,
    width: 180,
    height: 54,
    lines: ['Digitally signed by Bench Signer', 'Date: 2026-12-13 21:00:00 +00:00'],
    signer: 'Bench Signer',
    date: new Date(),
  };
  const prepareMs = await median(runs, async () => {
    prepared = await prepareSignature(saved, spec);
  });
  const preparedFile = join(work, 'text-600-prepared.pdf');
  writeFileSync(preparedFile, prepared);
  const host = existsSync(hostBench) ? execFileSync(hostBench, [preparedFile, String(runs)], { encoding: 'utf8' }).trim() : '(build bench_signing for the host part)';
  const signMs = Math.max(...[...host.matchAll(/sign_ms=([\d.]+)/g)].map((m) => Number(m[1])), 0);
  console.log(
    [
      `load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}; ${runs} runs, medians`,
      `save of the document (engine, no items): ${ms(saveMs)}, ${(saved.length / 1e6).toFixed(1)} MB`,
      `page: signature field appended:          ${ms(prepareMs)} (+${((prepared.length - saved.length) / 1024).toFixed(0)} KB)`,
      `host: ${host.replace(/\n/g, '\n      ')}`,
      `added by signing (page + slower host key): ${(prepareMs.wall + signMs).toFixed(0)} ms, CPU ${(prepareMs.cpu + signMs).toFixed(0)} ms (target < 300), ${(prepareMs.wall / saveMs.wall).toFixed(2)} × the save's time for the page's part`,
    ].join('\n'),
  );
});
