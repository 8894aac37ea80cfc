// The text layer's cost at opening: the engine adapter driven as the tool drives it, in a
// WebKitGTK view, with and without each page's text layer laid after its first render (the
// same page build, `text=1` against `text=0`), runs alternating. Prints the median time from
// navigation to page 1 painted and, with the layer, to page 1's text laid out, and the ratio
// of page 1 painted with the layer to without (target ≤ 1.10). Asserts nothing.
//
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1400x1000x24' node bench/textlayer.mjs [--runs 7] [--doc text-600.pdf]

import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { makeTextPdf } from './text-doc.mjs';
import { poll, serve, startSession } from './webdriver.mjs';

const repo = resolve(import.meta.dirname, '..');
const work = '/tmp/quiverly-bench';
const pageOut = join(work, 'page');
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const argv = process.argv.slice(2);
const runs = Number(argv[argv.indexOf('--runs') + 1] || 7) || 7;
const doc = argv.includes('--doc') ? argv[argv.indexOf('--doc') + 1] : 'text-600.pdf';
const SCALE = 2;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function once(server, text) {
  const session = await startSession(miniBrowser, []);
  try {
    await session.navigate(`${server.url}adapter.html?file=docs/${doc}&scale=${SCALE}&text=${text}`);
    const result = await poll(() => session.execute('return window.benchResult || null'), `adapter text=${text}`, 600_000, 20);
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    await session.close();
  }
}

async function main() {
  mkdirSync(join(work, 'docs'), { recursive: true });
  await makeTextPdf(join(work, 'docs', 'text-600.pdf'), 600);
  execFileSync('npx', ['vite', 'build', '--config', 'bench/pages/vite.config.ts'], {
    cwd: repo,
    env: { ...process.env, BENCH_PAGE_OUT: pageOut },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const server = await serve({ page: pageOut, docs: join(work, 'docs') });
  const rows = { 0: [], 1: [] };
  try {
    // One warm-up of each, then alternating runs, so a change in the machine's load falls on both.
    await once(server, 0);
    await once(server, 1);
    for (let i = 0; i < runs; i++) for (const text of [0, 1]) rows[text].push(await once(server, text));
  } finally {
    await server.close();
  }
  const ms = (v) => `${Math.round(v)} ms`;
  const without = median(rows[0].map((r) => r.first));
  const withText = median(rows[1].map((r) => r.first));
  const laid = median(rows[1].map((r) => r.text));
  console.log(`${doc}, page 1 at ${SCALE} px/pt, median of ${runs}, times from navigation start; load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`  without the text layer: page 1 painted ${ms(without)}`);
  console.log(`  with the text layer:    page 1 painted ${ms(withText)}, its text laid out ${ms(laid)} (${rows[1][0].spans} spans)`);
  console.log(`  page 1 painted, with ÷ without: ${(withText / without).toFixed(3)} (target ≤ 1.10)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
