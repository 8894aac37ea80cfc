// What reading font descriptors costs: the time from opening a document to page
// 1's text runs, with the facts read from each font's descriptor and program (the
// tool's path) beside the facts pdf.js hands over alone (the reference), in the
// same WebKitGTK view, alternating, median of the runs. Prints numbers; asserts
// nothing. Target: the tool's path within 5 % of the reference.
//
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1400x1000x24' node bench/runs.mjs [--runs 7]
//
// Documents (generated into /tmp/quiverly-bench/docs, kept for later runs):
//   text-600.pdf    600 pages of standard-font text, a cross-reference table
//   office-600.pdf  600 pages in two embedded TrueType subsets with opaque names,
//                   object streams and a cross-reference stream, as office suites write

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import fontkit from '@pdf-lib/fontkit';
import { PDFDocument } from 'pdf-lib';
import { makeTextPdf, textLine } from './text-doc.mjs';
import { poll, serve, startSession } from './webdriver.mjs';

const repo = resolve(import.meta.dirname, '..');
const work = '/tmp/quiverly-bench';
const pageOut = join(work, 'page-runs');
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const argv = process.argv.slice(2);
const runs = Number(argv[argv.indexOf('--runs') + 1] || 7) || 7;

async function makeOfficePdf(file, pages) {
  if (existsSync(file)) return;
  const fonts = join(repo, 'node_modules/pdfjs-dist/standard_fonts');
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const body = await doc.embedFont(readFileSync(join(fonts, 'LiberationSans-Regular.ttf')), { subset: true, customName: 'QVBNCH+F1' });
  const head = await doc.embedFont(readFileSync(join(fonts, 'LiberationSans-Bold.ttf')), { subset: true, customName: 'QVBNCI+F2' });
  for (let p = 0; p < pages; p++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Section ${p + 1}`, { x: 72, y: 740, size: 16, font: head });
    for (let n = 0; n < 48; n++) page.drawText(textLine(p, n), { x: 72, y: 710 - n * 13.5, size: 11, font: body });
  }
  writeFileSync(file, await doc.save({ useObjectStreams: true }));
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function measure(server, doc, styled) {
  const session = await startSession(miniBrowser, []);
  try {
    await session.navigate(`${server.url}runs.html?file=docs/${doc}&styled=${styled ? 1 : 0}`);
    const result = await poll(() => session.execute('return window.benchResult || null'), `runs on ${doc}`, 300_000, 20);
    if (result.error) throw new Error(`runs on ${doc}: ${result.error}`);
    return result;
  } finally {
    await session.close();
  }
}

async function main() {
  mkdirSync(join(work, 'docs'), { recursive: true });
  console.log('generating test PDFs (first run only)…');
  await makeTextPdf(join(work, 'docs', 'text-600.pdf'), 600);
  await makeOfficePdf(join(work, 'docs', 'office-600.pdf'), 600);
  console.log('building the reference pages…');
  execFileSync('npx', ['vite', 'build', '--config', 'bench/pages/vite.config.ts'], {
    cwd: repo,
    env: { ...process.env, BENCH_PAGE_OUT: pageOut },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const server = await serve({ page: pageOut, docs: join(work, 'docs') });
  try {
    for (const doc of ['text-600.pdf', 'office-600.pdf']) {
      const rows = { plain: [], styled: [] };
      // One warm-up of each, then alternate so drift on a shared machine hits both.
      await measure(server, doc, false);
      await measure(server, doc, true);
      for (let i = 0; i < runs; i++) {
        rows.plain.push(await measure(server, doc, false));
        rows.styled.push(await measure(server, doc, true));
      }
      const m = (list, key) => median(list.map((r) => r[key]));
      const plain = m(rows.plain, 'runs');
      const styled = m(rows.styled, 'runs');
      console.log(`\n${doc}, open to page 1's runs, median of ${runs}`);
      console.log(`  pdf.js facts only       ${plain.toFixed(0)} ms   (runs after the render ${m(rows.plain, 'runsAfterRender').toFixed(1)} ms, ${rows.plain[0].count} runs, ${rows.plain[0].bold} bold)`);
      console.log(`  with font descriptors   ${styled.toFixed(0)} ms   (runs after the render ${m(rows.styled, 'runsAfterRender').toFixed(1)} ms, ${rows.styled[0].count} runs, ${rows.styled[0].bold} bold)`);
      console.log(`  descriptors/reference   ${(styled / plain).toFixed(3)}   (target ≤ 1.05)`);
    }
  } finally {
    await server.close();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
