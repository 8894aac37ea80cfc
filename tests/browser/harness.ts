// Serves the built page from a local folder and opens it in Debian's Chromium through
// playwright-core: the page as it runs without the desktop host.
import { createServer, type Server } from 'node:http';
import { mkdtempSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { build, type UserConfig } from 'vite';
import { pdfjsAssets } from '../../ui/pdf-sign/engine/pdfjs-assets';

export const pageDir = resolve(__dirname, '../..', process.env.QUIVERLY_BUILD_DIR ?? 'build', 'page');

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.pfb': 'application/octet-stream',
  '.ttf': 'font/ttf',
};

export interface PageServer {
  url: string;
  /** Every request path the page made, in order. */
  requests: string[];
  close(): Promise<void>;
}

export async function servePage(dir = pageDir): Promise<PageServer> {
  const requests: string[] = [];
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    requests.push(`${req.method} ${path}`);
    const file = normalize(join(dir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    close: () => new Promise((r) => server.close(() => r())),
  };
}

export interface BrowserPage {
  browser: Browser;
  context: BrowserContext;
  page: Page;
  server: PageServer;
  /** Console messages and page errors, in order. */
  messages: string[];
  close(): Promise<void>;
}

/** Debian's Chromium, headless, kept off the network it can't reach here. */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/**
 * Builds a small test page (its `index.html` in `root`) with pdf.js's served files into a
 * new folder named after `name`, and answers that folder.
 */
export async function buildTestPage(root: string, name: string, extra: Pick<UserConfig, 'oxc'> = {}): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), `${name}-page-`));
  await build({
    configFile: false,
    logLevel: 'warn',
    root,
    base: './',
    publicDir: false,
    plugins: [pdfjsAssets()],
    ...extra,
    build: { outDir, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  });
  return outDir;
}

/** Launches Chromium headless on the served page. */
export async function openPage(): Promise<BrowserPage> {
  const server = await servePage();
  const browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1320, height: 880 }, acceptDownloads: true });
  const page = await context.newPage();
  const messages: string[] = [];
  page.on('console', (m) => messages.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => messages.push(`pageerror: ${e.message}`));
  await page.goto(server.url);
  return {
    browser,
    context,
    page,
    server,
    messages,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}
