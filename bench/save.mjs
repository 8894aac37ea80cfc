// Saving: the direct edit of a long document and the page-image path of a protected one.
// Prints numbers beside their references from the same run; asserts nothing.
//
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1400x1000x24' node bench/save.mjs [--runs 5] [--skip-direct] [--skip-flatten]
//
// direct   60 and 600 pages, 20 items (two installed faces, two pictures each placed twice): the
//          save command to the bytes handed to the host, median of the runs, the items appended
//          to the file as an update; beside it, in the same WebKitGTK view (MiniBrowser under
//          WebKitWebDriver), the engine alone opening for editing, drawing the same items and
//          saving, and the writer rewriting the whole file with them (how saving worked before);
//          and qpdf rewriting the same file. Targets: ours ≤ 1 × qpdf on 600 pages, and 600
//          pages within 20 % of 60 pages. Output sizes beside input sizes.
// flatten  protected documents of 10, 40 and 80 pages saved as page pictures: pages per
//          second, and the web process's peak memory beside the size of the output.
// The documents are generated into /tmp/quiverly-bench/docs (kept for later runs).

import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { webkitProcesses, webProcessPeak } from './procs.mjs';
import { makeTextPdf } from './text-doc.mjs';
import { poll, serve, startSession } from './webdriver.mjs';

const repo = resolve(import.meta.dirname, '..');
const work = '/tmp/quiverly-bench';
const docs = join(work, 'docs');
const pageOut = join(work, 'save-page');
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const argv = process.argv.slice(2);
const runs = Number(argv[argv.indexOf('--runs') + 1] || 5) || 5;
const skipDirect = argv.includes('--skip-direct');
const skipFlatten = argv.includes('--skip-flatten');

// ---------------------------------------------------------------- documents

async function makeProtectedPdf(file, pages) {
  if (existsSync(file)) return;
  const plain = join(docs, `text-${pages}.pdf`);
  await makeTextPdf(plain, pages);
  execFileSync('qpdf', ['--encrypt', 'secret', 'owner-secret', '256', '--', plain, file]);
}

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

/** CPU seconds (user + system) used so far by each WebKit process under `rootPid`, by process name. */
function webkitCpu(rootPid) {
  const out = {};
  for (const { pid, name } of webkitProcesses(rootPid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[name] = (out[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
    } catch {
      // Gone while we looked.
    }
  }
  return out;
}

async function inView(server, query) {
  const session = await startSession(miniBrowser, []);
  try {
    await session.navigate(`${server.url}save.html?${query}`);
    const start = webkitCpu(session.driverPid);
    const result = await poll(() => session.execute('return window.benchResult || null'), query, 1_800_000, 100);
    if (result.error) throw new Error(`${query}: ${result.error}`);
    const end = webkitCpu(session.driverPid);
    const cpu = Object.fromEntries(Object.entries(end).map(([name, s]) => [name, s - (start[name] ?? 0)]));
    return { ...result, peak: webProcessPeak(session.driverPid), cpu };
  } finally {
    await session.close();
  }
}

// ---------------------------------------------------------------- measurements

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => `${Math.round(v)} ms`;
const mb = (v) => `${(v / (1024 * 1024)).toFixed(1)} MB`;
const kb = (v) => `${Math.round(v / 1024)} KB`;

function qpdfRewrite(file) {
  const t = performance.now();
  execFileSync('qpdf', [file, join(work, 'qpdf-out.pdf')]);
  return performance.now() - t;
}

async function main() {
  mkdirSync(docs, { recursive: true });
  console.log('generating test documents (first run only)…');
  await makeTextPdf(join(docs, 'text-60.pdf'), 60);
  await makeTextPdf(join(docs, 'text-600.pdf'), 600);
  for (const n of [10, 40, 80]) await makeProtectedPdf(join(docs, `protected-${n}.pdf`), n);
  const fonts = join(dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json')), 'standard_fonts');
  for (const f of ['LiberationSans-Regular.ttf', 'LiberationSans-Bold.ttf']) copyFileSync(join(fonts, f), join(docs, f));
  console.log('building the page…');
  execFileSync('npx', ['vite', 'build', '--config', 'bench/pages/vite.config.ts'], {
    cwd: repo,
    env: { ...process.env, BENCH_PAGE_OUT: pageOut },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const server = await serve({ page: pageOut, docs });
  try {
    if (!skipDirect) {
      const rows = {};
      for (const n of [60, 600]) {
        const file = join(docs, `text-${n}.pdf`);
        const r = await inView(server, `mode=direct&file=docs/text-${n}.pdf&runs=${runs}`);
        const qpdf = Array.from({ length: runs }, () => qpdfRewrite(file));
        const ours = median(r.ours);
        rows[n] = { ours, qpdf: median(qpdf) };
        console.log(`\ndirect edit, ${r.pages} pages (${mb(r.inSize)}), 20 items, median of ${runs}`);
        console.log(`  save command → bytes to the host  ${ms(ours)}   (runs: ${r.ours.map(Math.round).join(', ')}; output ${mb(r.outSize)}, the update ${kb(r.outSize - r.inSize)})`);
        console.log(`  engine alone, same view           ${ms(median(r.alone))}   (runs: ${r.alone.map(Math.round).join(', ')}; output ${mb(r.aloneSize)})`);
        console.log(`  whole-file rewrite, same view     ${ms(median(r.whole))}   (runs: ${r.whole.map(Math.round).join(', ')}; output ${mb(r.wholeSize)})`);
        console.log(`  qpdf rewriting the file           ${ms(median(qpdf))}   (native, whole process)`);
        console.log(`  ours / qpdf ${(ours / median(qpdf)).toFixed(2)} (target ≤ 1.00)   ours / whole-file rewrite ${(ours / median(r.whole)).toFixed(2)}   ours / engine alone ${(ours / median(r.alone)).toFixed(2)}`);
      }
      console.log(`\n600 pages / 60 pages, same 20 items: ${(rows[600].ours / rows[60].ours).toFixed(2)} (target ≤ 1.20)`);
    }
    if (!skipFlatten) {
      console.log('\npage images of a protected document (200 dpi, JPEG 0.9), one fresh view each');
      const rows = [];
      for (const n of [10, 40, 80]) {
        const r = await inView(server, `mode=flatten&file=docs/protected-${n}.pdf&password=secret`);
        rows.push(r);
        const cpu = Object.values(r.cpu).reduce((a, b) => a + b, 0);
        const split = Object.entries(r.cpu).filter(([, s]) => s >= 0.05).map(([name, s]) => `${name.replace('WebKit', '')} ${s.toFixed(1)}`).join(', ');
        console.log(`  ${String(n).padStart(3)} pages  ${ms(r.ms)}  ${(r.pages / (r.ms / 1000)).toFixed(2)} pages/s (target ≥ 2)   peak ${mb(r.peak)}   output ${mb(r.outSize)} (in a buffer of ${mb(r.outBuffer)})`);
        console.log(`             CPU ${(cpu / r.pages).toFixed(2)} s a page in WebKit's processes, ${(r.pages / cpu).toFixed(2)} pages per CPU-second (${split}; includes loading the page)`);
      }
      const [a, , c] = rows;
      console.log(`  peak growth 10 → 80 pages ${mb(c.peak - a.peak)} beside output growth ${mb(c.outSize - a.outSize)} (target: growth no more than the output's own); its buffer grew ${mb(c.outBuffer - a.outBuffer)}`);
    }
  } finally {
    server.close();
  }
}

await main();
