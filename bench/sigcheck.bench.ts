// Signature checking in the real app: a 600-page text document signed three times by poppler's
// pdfsig (three incremental updates), opened from the command line. In the page, from its
// navigation start: when page 1 is painted and when the signatures' bar has its verdicts; beside
// them, in the same run, page 1 of the same document unsigned. Median of N. Prints numbers;
// asserts nothing. The target: verdicts under 300 ms after page 1.
//
//   cmake --build build
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' npx vitest run --config bench/sigcheck.vitest.config.ts
//
// QUIVERLY_BENCH_RUNS (default 5).
import { it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession } from '../tests/e2e/app';
import { makeTextPdf } from './text-doc.mjs';

const runs = Number(process.env.QUIVERLY_BENCH_RUNS ?? 5);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

// Polls every frame from as early as the session allows: the page's own clock when page 1 first
// shows painted and when the bar says its verdicts (or that there is nothing to check).
const watch = `const signed = arguments[0];
  return await new Promise((resolve) => {
    const started = performance.now();
    let page1 = null;
    let checking = null;
    const tick = () => {
      const tool = document.querySelector('.pane:not([hidden]) .pdfsign');
      const now = performance.now();
      if (page1 === null && tool && tool.querySelector('.page canvas')) page1 = now;
      const bar = tool && tool.querySelector('.sigbar');
      if (checking === null && bar) checking = now;
      const stages = Object.fromEntries(performance.getEntriesByType('mark').filter((m) => m.name.startsWith('sigcheck:')).map((m) => [m.name.slice(9), m.startTime]));
      if (signed ? bar && bar.dataset.status === 'done' : page1 !== null) return resolve({ page1, checking, verdicts: now, stages });
      if (now - started > 25000) return resolve(null);
      requestAnimationFrame(tick);
    };
    tick();
  });`;

interface Measured {
  page1: number;
  checking: number;
  verdicts: number;
  /** When each stage of the check was reached, on the same clock. */
  stages: Record<string, number>;
}

async function measure(file: string, signed: boolean): Promise<Measured | null> {
  const app = await AppSession.launch({ args: [file] });
  try {
    return await app.run<Measured | null>(watch, [signed]);
  } finally {
    await app.close();
  }
}

it('checks the signatures of a 600-page document soon after its first page', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quiverly-bench-sigcheck-'));
  try {
    const plain = join(dir, 'text-600.pdf');
    await makeTextPdf(plain, 600);
    const nss = `sql:${join(dir, 'nss')}`;
    mkdirSync(join(dir, 'nss'));
    execFileSync('certutil', ['-N', '-d', nss, '--empty-password']);
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=Bench Signer', '-days', '2',
      '-keyout', join(dir, 'k.pem'), '-out', join(dir, 'c.pem')], { stdio: 'ignore' });
    execFileSync('openssl', ['pkcs12', '-export', '-inkey', join(dir, 'k.pem'), '-in', join(dir, 'c.pem'), '-name', 'bench', '-out', join(dir, 'id.p12'),
      '-passout', 'pass:x', '-certpbe', 'PBE-SHA1-3DES', '-keypbe', 'PBE-SHA1-3DES', '-macalg', 'sha1']);
    execFileSync('pk12util', ['-i', join(dir, 'id.p12'), '-d', nss, '-W', 'x'], { stdio: 'ignore' });
    let current = plain;
    for (let i = 1; i <= 3; i++) {
      const next = join(dir, `signed-${i}.pdf`);
      execFileSync('pdfsig', ['-add-signature', '-nssdir', nss, '-nick', 'bench', '-reason', `Signature ${i}`, current, next]);
      current = next;
    }
    const reference: number[] = [];
    const page1: number[] = [];
    const after: number[] = [];
    const found: number[] = [];
    const stages = new Map<string, number[]>();
    for (let r = 0; r < runs; r++) {
      const unsigned = await measure(plain, false);
      const signed = await measure(current, true);
      if (!unsigned || !signed) continue;
      reference.push(unsigned.page1);
      page1.push(signed.page1);
      after.push(signed.verdicts - signed.page1);
      found.push(signed.checking - signed.page1);
      for (const [stage, at] of Object.entries(signed.stages)) stages.set(stage, [...(stages.get(stage) ?? []), at - signed.page1]);
    }
    console.log(`sigcheck: 600 pages, 3 signatures, ${(statSync(current).size / 1e6).toFixed(1)} MB; ${after.length} runs; load ${loadavg()[0]!.toFixed(1)}`);
    console.log(`  page 1, unsigned (reference): ${median(reference).toFixed(0)} ms from navigation`);
    console.log(`  page 1, signed:               ${median(page1).toFixed(0)} ms (×${(median(page1) / median(reference)).toFixed(2)} of the reference)`);
    console.log(`  signatures found after page 1: ${median(found).toFixed(0)} ms (the file read whole and its fields read)`);
    console.log(`  verdicts after page 1:        ${median(after).toFixed(0)} ms (target < 300 ms)`);
    console.log(`  stages after page 1: ${[...stages].map(([stage, at]) => `${stage} ${median(at).toFixed(0)}`).join(', ')} ms`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
