// Serving a test page and driving a WebKitGTK browser under WebKitWebDriver, for the
// benchmarks that run outside Vitest.
import { spawn } from 'node:child_process';
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { extname, join, normalize } from 'node:path';

const driverBinary = '/usr/bin/WebKitWebDriver';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm', '.pdf': 'application/pdf' };

/** Serves `dirs.page` at the root and `dirs.docs` under /docs/. */
export function serve(dirs) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const [, top, ...rest] = path.split('/');
    const dir = top === 'docs' ? dirs.docs : dirs.page;
    const file = normalize(join(dir, top === 'docs' ? rest.join('/') : path));
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Content-Length': statSync(file).size });
    createReadStream(file).pipe(res);
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() })));
}

export function freePort() {
  return new Promise((r) => {
    const s = createNetServer();
    s.listen(0, '127.0.0.1', () => {
      const port = s.address().port;
      s.close(() => r(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function poll(probe, what, timeoutMs, everyMs = 20) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await probe().catch(() => undefined);
    if (v !== undefined && v !== null && v !== false) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

/** A WebKitGTK browser (MiniBrowser or the app) under WebKitWebDriver. */
export async function startSession(binary, args) {
  const port = await freePort();
  const driver = spawn(driverBinary, [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, QUIVERLY_NO_UPDATE: '1' } });
  let err = '';
  driver.stderr.on('data', (d) => (err += d));
  const base = `http://127.0.0.1:${port}`;
  await poll(async () => (await fetch(`${base}/status`)).ok, 'WebKitWebDriver', 10_000, 50);
  const started = performance.now();
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } } } }),
  });
  const reply = await res.json();
  if (!res.ok || !reply.value.sessionId) {
    driver.kill();
    throw new Error(`could not start ${binary}: ${reply.value.message ?? res.status}\n${err}`);
  }
  const url = `${base}/session/${reply.value.sessionId}`;
  const call = async (method, path, body) => {
    const r = await fetch(`${url}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${j.value?.message ?? r.status}`);
    return j.value;
  };
  return {
    driverPid: driver.pid,
    started,
    navigate: (to) => call('POST', '/url', { url: to }),
    execute: (script, args = []) => call('POST', '/execute/sync', { script, args }),
    close: async () => {
      await call('DELETE', '').catch(() => undefined);
      driver.kill();
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.on('exit', r)));
    },
  };
}
