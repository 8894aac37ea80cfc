// Opening big PDFs: time to the first page painted and to every page box laid
// out, and the web process's peak memory after scrolling a long document to the
// end and back. Prints numbers; asserts nothing.
//
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1400x1000x24' node bench/open.mjs [--runs 5] [--skip-memory] [--skip-open] [--app-only] [--doc text-600.pdf|big-100mb.pdf|forms-200.pdf]
//
// References, all on this machine, median of the runs:
//   floor    pdf.js alone, no app, in a WebKitGTK view (MiniBrowser under WebKitWebDriver);
//            floor-legacy is the same with pdf.js's legacy build
//   adapter  the engine adapter driven as the tool drives it, same view, no app
//   app      the Quiverly binary opening the file from its command line (when built)
//   pdftoppm poppler rendering page 1 natively at the same resolution
// The test PDFs are generated into /tmp/quiverly-bench (kept for later runs).

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { deflateSync } from 'node:zlib';
import { join, resolve } from 'node:path';
import {
  PDFDocument,
  StandardFonts,
  concatTransformationMatrix,
  drawObject,
  popGraphicsState,
  pushGraphicsState,
} from 'pdf-lib';
import { makeFormsPdf } from './forms-doc.mjs';
import { makeTextPdf } from './text-doc.mjs';
import { webProcessPeak } from './procs.mjs';
import { poll, serve, startSession } from './webdriver.mjs';

const repo = resolve(import.meta.dirname, '..');
const work = '/tmp/quiverly-bench';
const pageOut = join(work, 'page');
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const appBinary = resolve(repo, process.env.QUIVERLY_BUILD_DIR ?? 'build', 'src/quiverly');

const argv = process.argv.slice(2);
const runs = Number(argv[argv.indexOf('--runs') + 1] || 5) || 5;
const skipMemory = argv.includes('--skip-memory');
const skipOpen = argv.includes('--skip-open');
// --skip-large leaves out the letter alone against the letter followed by 100 MB of scans.
// Only the app's rows (the references take most of the time).
const appOnly = argv.includes('--app-only');
const onlyDoc = argv.includes('--doc') ? argv[argv.indexOf('--doc') + 1] : undefined;

// A letter page at the tool's widest fitted zoom (1.5) and pixel ratio 1:
// 1.5 × 96/72 = 2 pixels per point, 144 pixels per inch.
const SCALE = 2;
const DPI = 144;

// ---------------------------------------------------------------- documents

// Scanned-looking pages: a full-page picture of incompressible noise per page,
// deflated, until the file passes 100 MB.
async function makeBigPdf(file) {
  if (existsSync(file)) return;
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const w = 1275;
  const h = 1650;
  let total = 0;
  for (let p = 0; total < 100 * 1024 * 1024; p++) {
    const data = deflateSync(randomBytes(w * h * 3), { level: 1 });
    total += data.length;
    const image = doc.context.register(
      doc.context.stream(data, {
        Type: 'XObject',
        Subtype: 'Image',
        Width: w,
        Height: h,
        ColorSpace: 'DeviceRGB',
        BitsPerComponent: 8,
        Filter: 'FlateDecode',
      }),
    );
    const page = doc.addPage([612, 792]);
    const name = page.node.newXObject('Scan', image);
    page.pushOperators(pushGraphicsState(), concatTransformationMatrix(612, 0, 0, 792, 0, 0), drawObject(name), popGraphicsState());
    page.drawText(`Scanned page ${p + 1}`, { x: 72, y: 740, size: 24, font });
  }
  writeFileSync(file, await doc.save({ useObjectStreams: false }));
}

// ---------------------------------------------------------------- measurements

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function referencePage(server, kind, doc, extra = '') {
  const session = await startSession(miniBrowser, []);
  try {
    await session.navigate(`${server.url}${kind}.html?file=docs/${doc}&scale=${SCALE}${extra}`);
    const result = await poll(() => session.execute('return window.benchResult || null'), `${kind} on ${doc}`, 600_000, 20);
    if (result.error) throw new Error(`${kind} on ${doc}: ${result.error}`);
    return { ...result, peak: webProcessPeak(session.driverPid) };
  } finally {
    await session.close();
  }
}

// In the app nothing reports to us, so a watcher installed as soon as the page
// has loaded records, per animation frame, when the page boxes are all there and
// when page 1's canvas has received its first bitmap.
const WATCH = `
  if (!window.__benchWatch) {
    const w = (window.__benchWatch = { boxes: null, first: null, late: performance.now() });
    const tick = () => {
      const pages = document.querySelectorAll('.page');
      // Pages not laid out yet stand in as one box (.pending) sized for all of them: the
      // scroll range is there once it is.
      const laidOut = pages.length >= arguments[0] || (pages.length > 0 && !!document.querySelector('.pdfsign .pending'));
      if (w.boxes === null && laidOut) w.boxes = performance.now();
      const c = document.querySelector('.page[data-page="0"] canvas');
      if (w.first === null && c && c.width > 0) w.first = performance.now();
      if (w.boxes === null || w.first === null) requestAnimationFrame(tick);
    };
    tick();
  }`;

async function appOpen(file, pages) {
  const session = await startSession(appBinary, [file]);
  try {
    await poll(() => session.execute('return document.readyState === "complete" && !!document.getElementById("root")'), 'the app page', 30_000);
    await session.execute(WATCH, [pages]);
    const w = await poll(
      () => session.execute('const w = window.__benchWatch; return w.boxes !== null && w.first !== null ? w : null'),
      'the app to show the document',
      120_000,
    );
    // A watcher that arrived after the paint can only give an upper bound.
    return { first: w.first, boxes: w.boxes, late: w.late >= Math.min(w.first, w.boxes) ? 1 : 0, wall: performance.now() - session.started };
  } finally {
    await session.close();
  }
}

async function appScroll(file, pages) {
  const session = await startSession(appBinary, [file]);
  try {
    await poll(() => session.execute(`return document.querySelectorAll('.page').length > 0`), 'the app page boxes', 120_000);
    // Page boxes arrive in batches as the pages still to come near the view: scroll to the
    // last one there until the wanted one is.
    const visit = `
      const b = document.querySelector('.page[data-page="' + arguments[0] + '"]');
      if (!b) {
        const all = document.querySelectorAll('.page');
        all[all.length - 1].scrollIntoView({ block: 'end' });
        return false;
      }
      b.scrollIntoView({ block: 'center' });
      const c = b.querySelector('canvas');
      return !!c && c.width > 0;`;
    const order = [...Array(pages).keys()];
    for (const i of [...order, ...order.reverse()]) await poll(() => session.execute(visit, [i]), `page ${i + 1} painted`, 30_000, 10);
    return { peak: webProcessPeak(session.driverPid) };
  } finally {
    await session.close();
  }
}

// The same one-page letter alone and followed by scans, until the file passes 100 MB: the
// first page costs what it costs, whatever follows it.
const LETTER = 'Dear tenant, please sign below and return one copy.';

async function makeLetterPdf(file, scansMb) {
  if (existsSync(file)) return;
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.TimesRoman);
  const letter = doc.addPage([612, 792]);
  for (let line = 0; line < 30; line++) letter.drawText(LETTER, { x: 72, y: 720 - line * 20, size: 12, font });
  const w = 600;
  const h = 580;
  let total = 0;
  while (total < scansMb * 1024 * 1024) {
    const data = deflateSync(randomBytes(w * h * 3), { level: 1 });
    total += data.length;
    const image = doc.context.register(
      doc.context.stream(data, { Type: 'XObject', Subtype: 'Image', Width: w, Height: h, ColorSpace: 'DeviceRGB', BitsPerComponent: 8, Filter: 'FlateDecode' }),
    );
    const page = doc.addPage([612, 792]);
    const name = page.node.newXObject('Scan', image);
    page.pushOperators(pushGraphicsState(), concatTransformationMatrix(612, 0, 0, 792, 0, 0), drawObject(name), popGraphicsState());
  }
  writeFileSync(file, await doc.save({ useObjectStreams: false }));
}

// Launch to page 1 painted, and the web process's peak memory after looking at the first
// pages (page 1, scrolled to page 5 and back).
async function appView(file) {
  const session = await startSession(appBinary, [file]);
  try {
    await poll(() => session.execute('return document.readyState === "complete" && !!document.getElementById("root")'), 'the app page', 30_000);
    await session.execute(WATCH, [1]);
    const w = await poll(() => session.execute('const w = window.__benchWatch; return w.first !== null ? w : null'), 'page 1', 120_000);
    const wall = performance.now() - session.started;
    for (const i of [4, 0]) {
      const visit = `const b = document.querySelector('.page[data-page="${i}"]'); if (!b) return true; b.scrollIntoView({ block: 'center' });
        const c = b.querySelector('canvas'); return !!c && c.width > 0;`;
      await poll(() => session.execute(visit), `page ${i + 1} painted`, 60_000, 10);
    }
    return { first: w.first, wall, late: w.late >= w.first ? 1 : 0, peak: webProcessPeak(session.driverPid) };
  } finally {
    await session.close();
  }
}

function pdftoppm(file) {
  const t = performance.now();
  execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-r', String(DPI), '-png', file, join(work, 'pdftoppm-out')]);
  return performance.now() - t;
}

const ms = (v) => (v === undefined ? '—' : `${Math.round(v)} ms`);
const mb = (v) => `${Math.round(v / (1024 * 1024))} MB`;

async function main() {
  mkdirSync(work, { recursive: true });
  mkdirSync(join(work, 'docs'), { recursive: true });
  console.log('generating test PDFs (first run only)…');
  await makeTextPdf(join(work, 'docs', 'text-600.pdf'), 600);
  await makeTextPdf(join(work, 'docs', 'text-150.pdf'), 150);
  await makeBigPdf(join(work, 'docs', 'big-100mb.pdf'));
  await makeLetterPdf(join(work, 'docs', 'letter.pdf'), 0);
  await makeLetterPdf(join(work, 'docs', 'letter-scans-100mb.pdf'), 100);
  await makeFormsPdf(join(work, 'docs', 'forms-200.pdf'));
  console.log('building the reference pages…');
  execFileSync('npx', ['vite', 'build', '--config', 'bench/pages/vite.config.ts'], {
    cwd: repo,
    env: { ...process.env, BENCH_PAGE_OUT: pageOut },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const server = await serve({ page: pageOut, docs: join(work, 'docs') });
  const haveApp = existsSync(appBinary);

  try {
    for (const doc of skipOpen ? [] : ['text-600.pdf', 'big-100mb.pdf', 'forms-200.pdf'].filter((d) => !onlyDoc || d === onlyDoc)) {
      const path = join(work, 'docs', doc);
      console.log(`\n${doc} (${mb(statSync(path).size)}), page 1 at ${SCALE} px/pt, median of ${runs}; times from navigation start`);
      const rows = { floor: [], 'floor-legacy': [], adapter: [], app: [], pdftoppm: [] };
      for (let i = 0; i < runs; i++) {
        for (const kind of appOnly ? ['floor'] : ['floor', 'floor-legacy', 'adapter']) rows[kind].push(await referencePage(server, kind, doc));
        rows.pdftoppm.push(pdftoppm(path));
        if (haveApp) {
          try {
            rows.app.push(await appOpen(path, rows.floor[0].pages));
          } catch (e) {
            if (i === 0) console.log(`  app: not measured (${e.message.split('\n')[0]})`);
          }
        }
      }
      const m = (list, key) => (list.length ? median(list.map((r) => (typeof key === 'function' ? key(r) : r[key]))) : undefined);
      const floorFirst = m(rows.floor, 'first');
      const line = (label, list) => {
        const f = m(list, 'first');
        const engine = list[0]?.bytes === undefined ? '' : `   (after the bytes: ${ms(m(list, (r) => r.first - r.bytes))})`;
        const loaded = list[0]?.loaded === undefined ? '' : `   document loaded ${ms(m(list, 'loaded'))}`;
        return `  ${label.padEnd(12)} first page ${ms(f)}${engine}   all boxes ${ms(m(list, 'boxes'))}${loaded}   first/floor ${(f / floorFirst).toFixed(2)}`;
      };
      console.log(`  bytes in the page (floor's fetch)  ${ms(m(rows.floor, 'bytes'))}`);
      console.log(line('floor', rows.floor));
      if (!appOnly) {
        console.log(line('floor-legacy', rows['floor-legacy']));
        console.log(`${line('adapter', rows.adapter)} (target ≤ 1.20)`);
      }
      if (rows.app.length) {
        const late = rows.app.filter((r) => r.late).length;
        console.log(`${line('app', rows.app)} (target ≤ 1.20)   launch to first page ${ms(m(rows.app, 'wall'))}`);
        if (late) console.log(`               (${late} of ${rows.app.length} app runs had painted before the watcher started: upper bounds)`);
      } else if (!haveApp) {
        console.log(`  app          not measured: no binary at ${appBinary}`);
      }
      console.log(`  pdftoppm  page 1 at ${DPI} dpi ${ms(median(rows.pdftoppm))} (native, whole process)`);
    }

    if (haveApp && !argv.includes('--skip-large')) {
      const small = join(work, 'docs', 'letter.pdf');
      const large = join(work, 'docs', 'letter-scans-100mb.pdf');
      const size = statSync(large).size;
      console.log(`\nthe app: one letter page alone and followed by scans (${mb(size)}), median of ${runs}, runs alternating`);
      const got = { small: [], large: [] };
      for (let i = 0; i < runs; i++) {
        got.small.push(await appView(small));
        got.large.push(await appView(large));
      }
      const m = (list, key) => median(list.map((r) => r[key]));
      for (const [label, list] of [['letter alone', got.small], ['letter + scans', got.large]]) {
        console.log(`  ${label.padEnd(15)} page 1 ${ms(m(list, 'first'))} from navigation, ${ms(m(list, 'wall'))} from launch   web process peak ${mb(m(list, 'peak'))}`);
      }
      console.log(`  large / small: page 1 ${(m(got.large, 'first') / m(got.small, 'first')).toFixed(2)}, launch to page 1 ${(m(got.large, 'wall') / m(got.small, 'wall')).toFixed(2)} (target ≤ 1.3)`);
      // The web process holds the page and pdf.js whatever the document: what the large file
      // adds is its peak above the letter alone's.
      const added = m(got.large, 'peak') - m(got.small, 'peak');
      console.log(`  web process peak viewing the large file: ${(m(got.large, 'peak') / size).toFixed(2)} × the file, ${mb(added)} above the letter alone = ${(added / size).toFixed(2)} × the file (target well under 2)`);
      console.log(`  pdftoppm page 1 of the large file ${ms(median([0, 1, 2].map(() => pdftoppm(large))))}`);
    }

    if (!skipMemory) {
      console.log('\npeak resident memory of the web process after scrolling to the last page and back');
      for (const doc of ['text-150.pdf', 'text-600.pdf']) {
        // Keeping every bitmap grows by a bitmap per page (about 7.7 MB here); the
        // short document is enough to show it.
        for (const keep of appOnly ? [] : doc === 'text-150.pdf' ? ['1', '0'] : ['0']) {
          const r = await referencePage(server, 'adapter', doc, `&mode=scroll&keep=${keep}`);
          console.log(`  adapter, ${keep === '1' ? 'bitmaps kept   ' : 'bitmaps dropped'}  ${doc}: ${mb(r.peak)} (scroll took ${Math.round(r.scrolled / 1000)} s)`);
        }
        if (haveApp) {
          try {
            const r = await appScroll(join(work, 'docs', doc), doc === 'text-600.pdf' ? 600 : 150);
            console.log(`  app                         ${doc}: ${mb(r.peak)} (target < 1536 MB, flat in page count)`);
          } catch (e) {
            console.log(`  app: not measured (${e.message.split('\n')[0]})`);
          }
        }
      }
    }
  } finally {
    server.close();
  }
}

await main();
