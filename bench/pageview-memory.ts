// Memory of the page view while a 600-page document is scrolled from the first
// page to the last, in a WebKitGTK view (MiniBrowser under WebKitWebDriver), with
// the bitmaps of far pages dropped (as shipped) and, as the reference, with every
// bitmap kept. Prints numbers; asserts nothing.
//
//   dbus-run-session -- xvfb-run -a -s '-screen 0 1400x1000x24' \
//     npx vitest run --config bench/pageview.vitest.config.ts
//
// BENCH_PAGES (default 600) sets the page count; BENCH_ZOOM (default 1.5) the zoom.
// The reference grows by the same amount with every page, so it scrolls through
// only BENCH_REFERENCE_PAGES (default 200) of them; all 600 take it past 5 GB and
// half an hour on a 2-core machine.

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { it } from 'vitest';
import { buildPageViewPage } from '../tests/browser/pageview-page/build';
import { servePage } from '../tests/browser/harness';
import { KEEP_MARGIN_PX } from '../ui/pdf-sign/view/pageGeometry';
import { webkitProcesses } from './procs.mjs';

const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const driverBinary = '/usr/bin/WebKitWebDriver';
const PAGES = Number(process.env.BENCH_PAGES ?? 600) || 600;
const ZOOM = Number(process.env.BENCH_ZOOM ?? 1.5) || 1.5;
const SCALE = (ZOOM * 96) / 72;
/** Far larger than any document: every bitmap is kept, as before bitmaps were dropped. */
const KEEP_ALL = 10_000_000;
const REFERENCE_PAGES = Number(process.env.BENCH_REFERENCE_PAGES ?? 200) || 200;

async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const s = createServer();
    s.on('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const a = s.address();
      const port = typeof a === 'object' && a ? a.port : 0;
      s.close(() => done(port));
    });
  });
}

async function poll<T>(probe: () => Promise<T | null | false>, what: string, ms: number): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const v = await probe();
      if (v !== null && v !== false) return v;
    } catch {
      // not yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Resident memory now and at its peak (bytes), summed over the WebKit processes under `root`. */
function webKitMemory(root: number): { rss: number; peak: number } {
  let rss = 0;
  let peak = 0;
  for (const { pid, name } of webkitProcesses(root)) {
    if (!/^WebKit(Web|GPU)Proc/.test(name)) continue;
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      rss += Number(/VmRSS:\s+(\d+) kB/.exec(status)?.[1] ?? 0) * 1024;
      peak += Number(/VmHWM:\s+(\d+) kB/.exec(status)?.[1] ?? 0) * 1024;
    } catch {
      // gone while we looked
    }
  }
  return { rss, peak };
}

async function session(url: string) {
  const port = await freePort();
  const driver = spawn(driverBinary, [`--port=${port}`], { stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  await poll(async () => (await fetch(`${base}/status`)).ok, 'WebKitWebDriver', 10_000);
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation'] } } },
    }),
  });
  const reply = (await res.json()) as { value: { sessionId?: string; message?: string } };
  if (!reply.value.sessionId) {
    driver.kill();
    throw new Error(`no session: ${reply.value.message}`);
  }
  const s = `${base}/session/${reply.value.sessionId}`;
  const call = async (path: string, body: unknown) => {
    const r = await fetch(`${s}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const j = (await r.json()) as { value: unknown };
    if (!r.ok) throw new Error(`${path}: ${JSON.stringify(j.value)}`);
    return j.value;
  };
  await call('/url', { url });
  await poll(async () => (await call('/execute/sync', { script: 'return window.pvReady === true', args: [] })) === true, 'the page', 20_000);
  return {
    pid: driver.pid ?? 0,
    run: (script: string, args: unknown[] = []) =>
      call('/execute/async', {
        script: `const done = arguments[arguments.length - 1]; (async () => { ${script} })().then(done, (e) => done({ error: String(e) }));`,
        args,
      }),
    close: async () => {
      await fetch(s, { method: 'DELETE' }).catch(() => undefined);
      driver.kill();
      await new Promise((r) => (driver.exitCode !== null ? r(null) : driver.on('exit', r)));
    },
  };
}

const mb = (b: number) => `${(b / 1048576).toFixed(0)} MB`;

async function scrollThrough(url: string, keepMargin: number, label: string, limit: number) {
  const s = await session(url);
  try {
    const count = (await s.run('return await window.pv.open("long.pdf", arguments[0], arguments[1]);', [SCALE, keepMargin])) as number;
    const n = Math.min(count, limit);
    await s.run('await window.pv.showPage(0);');
    const start = webKitMemory(s.pid);
    const t0 = Date.now();
    let maxRss = start.rss;
    let maxKept = { pages: 0, bytes: 0 };
    for (let i = 0; i < n; i++) {
      await s.run('await window.pv.showPage(arguments[0]);', [i]);
      const kept = (await s.run('return window.pv.kept();')) as { pages: number; bytes: number };
      if (kept.bytes > maxKept.bytes) maxKept = kept;
      if (i % 25 === 24 || i === n - 1) {
        const m = webKitMemory(s.pid);
        maxRss = Math.max(maxRss, m.rss);
        console.log(`  ${label}: page ${i + 1}/${n}, resident ${mb(m.rss)}, bitmaps kept ${kept.pages} (${mb(kept.bytes)})`);
      }
    }
    const end = webKitMemory(s.pid);
    return { n, start: start.rss, end: end.rss, peak: end.peak, maxRss, maxKept, seconds: (Date.now() - t0) / 1000 };
  } finally {
    await s.close();
  }
}

it(
  'page view memory over a long scroll',
  async () => {
    const server = await servePage(await buildPageViewPage(undefined, PAGES));
    try {
      const rows: Array<[string, Awaited<ReturnType<typeof scrollThrough>>]> = [];
      for (const [label, margin, limit] of [
        [`dropped beyond ${KEEP_MARGIN_PX} px`, KEEP_MARGIN_PX, PAGES],
        ['all kept (reference)', KEEP_ALL, REFERENCE_PAGES],
      ] as const) {
        rows.push([label, await scrollThrough(server.url, margin, label, limit)]);
      }
      console.log(`\n${PAGES} A4 pages at zoom ${ZOOM} (${(595 * SCALE).toFixed(0)} × ${(842 * SCALE).toFixed(0)} px each), WebKitGTK web + GPU processes:`);
      for (const [label, r] of rows) {
        console.log(
          `  ${label.padEnd(28)} resident at page 1 ${mb(r.start)}, at the end ${mb(r.end)}, highest sampled ${mb(r.maxRss)}, ` +
            `peak ${mb(r.peak)}; most bitmaps kept ${r.maxKept.pages} (${mb(r.maxKept.bytes)}); ` +
            `growth ${((r.end - r.start) / 1048576 / r.n).toFixed(2)} MB a page over ${r.n} pages; ${r.seconds.toFixed(0)} s`,
        );
      }
      const [a, b] = [rows[0]![1], rows[1]![1]];
      console.log(`  growth a page, dropped / all kept: ${((a.end - a.start) / a.n / ((b.end - b.start) / b.n)).toFixed(3)}`);
    } finally {
      await server.close();
    }
  },
  3_600_000,
);
