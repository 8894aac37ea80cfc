// Updates in the real app: a build with the tests' key and certificate authority checks a
// loopback HTTPS feed, downloads a package signed by minisign, shows its progress and
// restarts into it (the package stands in for a new Quiverly and records its arguments).
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AppSession, buildDir, repoRoot, waitFor } from './app';
import { answerQuestion, askedQuestion } from './questions';

const keys = resolve(repoRoot, 'tests/fixtures/updates');
const testBuild = resolve(buildDir, 'src/quiverly-update-test');
const probe = resolve(buildDir, 'tests/host/relaunch-probe');

/** The Base64 of the .minisig file that `minisign` writes for the file. */
function sign(file: string, trustedComment: string): string {
  const sig = `${file}.minisig`;
  execFileSync('minisign', ['-S', '-s', join(keys, 'test-minisign.key'), '-m', file, '-x', sig, '-t', trustedComment], { stdio: 'ignore' });
  return readFileSync(sig).toString('base64');
}

interface Feed {
  server: Server;
  endpoint: string;
  /** Lets the package's second half go. */
  release: () => void;
  hits: Map<string, number>;
}

/** Serves latest.json and the package; the package's body stops half-way until released. */
async function startFeed(packageBytes: Buffer, signature: string): Promise<Feed> {
  let release!: () => void;
  const released = new Promise<void>((r) => (release = r));
  const hits = new Map<string, number>();
  let base = '';
  const server = createServer({ key: readFileSync(join(keys, 'test-server-key.pem')), cert: readFileSync(join(keys, 'test-server.pem')) }, (req, res) => {
    hits.set(req.url ?? '', (hits.get(req.url ?? '') ?? 0) + 1);
    if (req.url === '/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ version: 'v0.3.0', pub_date: '2025-06-01T12:00:00Z', platforms: { 'linux-x86_64': { url: `${base}/package`, signature } } }));
    } else if (req.url === '/package') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(packageBytes.length) });
      const half = Math.floor(packageBytes.length / 2);
      res.write(packageBytes.subarray(0, half));
      void released.then(() => res.end(packageBytes.subarray(half)));
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `https://localhost:${(server.address() as AddressInfo).port}`;
  return { server, endpoint: `${base}/latest.json`, release, hits };
}

describe('updating the real app', () => {
  let dir: string;
  let app: AppSession | undefined;
  let feed: Feed;
  let installed: string;
  let probeOut: string;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'quiverly-e2e-update-'));
    // The app runs from a copy, which the update replaces.
    installed = join(dir, 'quiverly');
    copyFileSync(testBuild, installed);
    const packageFile = join(dir, 'package');
    copyFileSync(probe, packageFile);
    feed = await startFeed(readFileSync(packageFile), sign(packageFile, 'timestamp:1\tversion:0.3.0'));
    probeOut = join(dir, 'relaunched-with');
  });

  afterAll(async () => {
    await app?.close();
    feed.server.closeAllConnections();
    await new Promise((r) => feed.server.close(r));
    // A closing app may still be putting a downloaded update in place.
    rmSync(dir, { recursive: true, force: true, maxRetries: 10 });
  });

  const text = async (css: string) => {
    const found = await app!.findAll(css);
    return found.length ? app!.text(found[0]!) : null;
  };
  const footerState = () => app!.execute<string | null>(`return document.querySelector('.about > span:nth-of-type(2)')?.textContent ?? null`);
  // The badge's click opens a modal question. A WebDriver click would still be in flight
  // when it comes up, and the driver dismisses such a question; so the mouse clicks it,
  // as a person would, from outside (the view fills the undecorated window under Xvfb).
  const clickBadge = async () => {
    const at = await app!.execute<{ x: number; y: number }>(
      `const r = document.querySelector('.tabbar .upd.ready').getBoundingClientRect();
       return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    );
    const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Quiverly$']).toString().trim().split('\n')[0]!;
    execFileSync('xdotool', ['mousemove', '--window', window, String(at.x), String(at.y), 'click', '1']);
  };
  const checkDisabled = () => app!.execute<boolean>(`return document.querySelector('.about button.ghost').disabled`);

  it('checks, downloads with progress, asks before restarting over unsaved work, and restarts into the new version', async () => {
    // Automatic passes are off (QUIVERLY_NO_UPDATE); the button still checks.
    app = await AppSession.launch({ binary: installed, env: { QUIVERLY_TEST_FEED_ENDPOINT: feed.endpoint, QUIVERLY_PROBE_OUT: probeOut } });
    await waitFor(async () => (await text('.about span')) === 'Quiverly 0.2.0 · Tessary', 'the footer');
    expect(await footerState()).toBeNull();
    expect(await text('.tabbar .upd')).toBeNull();

    await app.click(await app.find('.about button.ghost'));
    const downloading = await waitFor(async () => {
      const badge = await text('.tabbar .upd');
      return badge && /^Downloading update \d+%$/.test(badge) ? badge : null;
    }, 'the download badge');
    expect(Number(downloading.match(/\d+/)![0])).toBeLessThan(100);
    expect(await footerState()).toBe(' · Downloading update…');
    expect(await checkDisabled()).toBe(true);

    feed.release();
    await waitFor(async () => (await text('.tabbar .upd.ready')) === 'Update 0.3.0 ready · Restart', 'the ready badge');
    expect(await footerState()).toBe(' · Version 0.3.0 is ready');
    await waitFor(async () => !(await checkDisabled()), 'the button enabled again');
    expect(feed.hits.get('/latest.json')).toBe(1);

    // Unsaved work: the restart asks, and no leaves everything as it was.
    await app.click(await app.find('button.tile'));
    await waitFor(() => app!.execute<boolean>('return !!window.__quiverlyTest && window.__quiverlyTest.state().tabs.length === 1'), 'a tab');
    await app.execute('window.__quiverlyTest.setDirty("t1", true)');
    // The tab's dot and the badge's notion of unsaved work come from the same render.
    await waitFor(() => app!.execute<boolean>(`return !!document.querySelector('[data-tab="t1"] .dot')`), 'the unsaved mark');
    await clickBadge();
    expect(await askedQuestion(app, 'restartask')).toBe('Some tabs have unsaved changes. Restart anyway?');
    await answerQuestion(app, 'restartask', false);
    expect(await app.alive()).toBe(true);
    expect(await text('.tabbar .upd.ready')).toBe('Update 0.3.0 ready · Restart');
    expect(existsSync(probeOut)).toBe(false);

    // Yes: the package replaces the program and starts with the program's arguments.
    await clickBadge();
    await answerQuestion(app, 'restartask', true, false);
    await waitFor(async () => existsSync(probeOut), 'the new program to start', 30_000);
    expect(readFileSync(probeOut, 'utf8').split('\n')).toContain('--automation');
    expect(readFileSync(installed).equals(readFileSync(probe))).toBe(true);
    await waitFor(async () => !(await app!.alive()), 'the old program to end');
  });

  it('installs a downloaded update quietly when the window closes, without starting it', async () => {
    await app?.close();
    rmSync(probeOut, { force: true });
    copyFileSync(testBuild, installed);
    app = await AppSession.launch({ binary: installed, env: { QUIVERLY_TEST_FEED_ENDPOINT: feed.endpoint, QUIVERLY_PROBE_OUT: probeOut } });
    await waitFor(async () => (await text('.about span')) === 'Quiverly 0.2.0 · Tessary', 'the footer');
    await app.click(await app.find('.about button.ghost'));
    await waitFor(async () => (await text('.tabbar .upd.ready')) === 'Update 0.3.0 ready · Restart', 'the ready badge');
    expect(readFileSync(installed).equals(readFileSync(testBuild))).toBe(true);

    await app.requestWindowClose();
    await waitFor(async () => !(await app!.alive()), 'the app to end');
    await waitFor(async () => readFileSync(installed).equals(readFileSync(probe)), 'the package in place of the program');
    expect(existsSync(probeOut)).toBe(false);
  });

  it('checks by itself ten seconds after start when QUIVERLY_NO_UPDATE is not set', async () => {
    await app?.close();
    copyFileSync(testBuild, installed);
    const before = feed.hits.get('/latest.json') ?? 0;
    // An undefined entry leaves the variable out of the app's environment.
    const env = { QUIVERLY_TEST_FEED_ENDPOINT: feed.endpoint, QUIVERLY_NO_UPDATE: undefined } as unknown as Record<string, string>;
    app = await AppSession.launch({ binary: installed, env });
    await waitFor(async () => (await text('.about span')) === 'Quiverly 0.2.0 · Tessary', 'the footer');
    await waitFor(async () => (await text('.tabbar .upd.ready')) === 'Update 0.3.0 ready · Restart', 'the automatic pass', 40_000);
    expect(feed.hits.get('/latest.json')).toBe(before + 1);
  });
});
