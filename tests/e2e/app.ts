// Drives the real Quiverly binary in a real window through WebKitWebDriver.
// Run under `dbus-run-session -- xvfb-run -a …` (scripts/test.sh does).
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const repoRoot = resolve(__dirname, '../..');
export const buildDir = resolve(repoRoot, process.env.QUIVERLY_BUILD_DIR ?? 'build');
export const appBinary = resolve(buildDir, 'src/quiverly');
const wmClose = resolve(buildDir, 'tests/host/wm-close');
const driverBinary = '/usr/bin/WebKitWebDriver';

/** W3C WebDriver key codes for `keys`. */
export const Key = {
  Control: '\uE009',
  Shift: '\uE008',
  Alt: '\uE00A',
  Tab: '\uE004',
  Enter: '\uE007',
  Escape: '\uE00C',
  Backspace: '\uE003',
  Delete: '\uE017',
} as const;

async function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

function sleep(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

/** Polls `probe` until it returns a value other than undefined/false/null, or fails after `timeoutMs`. */
export async function waitFor<T>(probe: () => Promise<T | undefined | null | false>, what: string, timeoutMs = 20_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== null && value !== false) return value as T;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await sleep(50);
  }
}

export interface LaunchOptions {
  /** Arguments after the program path (documents, flags). */
  args?: string[];
  /** A single-instance name: later launches with the same name hand over to this app. */
  instance?: string;
  /** Working directory of the app. */
  cwd?: string;
  /** Extra environment for the app. */
  env?: Record<string, string>;
  /** Another program to drive in the app's place (benchmarks' reference window). */
  binary?: string;
}

type ElementRef = string;

/** One step of `mouse`. */
export type MouseStep = { move: [number, number]; duration?: number } | { button: 'pointerDown' | 'pointerUp' };
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class AppSession {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly instance: string | undefined,
    private readonly driverOutput: () => string,
  ) {}

  /** What the app (and the driver) wrote to standard error so far. */
  output(): string {
    return this.driverOutput();
  }

  /** The app's process id (the driver's child). */
  appPid(): number {
    const pid = Number(execFileSync('pgrep', ['-P', String(this.driver.pid), '-n']).toString().trim());
    if (!pid) throw new Error('no app process');
    return pid;
  }

  static async launch(options: LaunchOptions = {}): Promise<AppSession> {
    const port = await freePort();
    const home = mkdtempSync(join(tmpdir(), 'quiverly-e2e-home-'));
    const env = {
      ...process.env,
      QUIVERLY_NO_UPDATE: '1',
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      ...options.env,
    };
    const driver = spawn(driverBinary, [`--port=${port}`], { env, cwd: options.cwd ?? repoRoot, stdio: ['ignore', 'ignore', 'pipe'] });
    let driverErr = '';
    driver.stderr?.on('data', (d: Buffer) => (driverErr += d.toString()));
    const base = `http://127.0.0.1:${port}`;
    await waitFor(async () => (await fetch(`${base}/status`)).ok, 'WebKitWebDriver to start', 10_000).catch((e: unknown) => {
      driver.kill();
      throw new Error(`${String(e)}\n${driverErr}`);
    });
    const args = ['--automation', ...(options.instance ? [`--instance=${options.instance}`] : []), ...(options.args ?? [])];
    const response = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: options.binary ?? appBinary, args } } },
      }),
    });
    const reply = (await response.json()) as { value: { sessionId?: string; message?: string } };
    if (!response.ok || !reply.value.sessionId) {
      driver.kill();
      throw new Error(`could not start the app: ${reply.value.message ?? response.status}\n${driverErr}`);
    }
    const session = new AppSession(driver, `${base}/session/${reply.value.sessionId}`, options.instance, () => driverErr);
    await waitFor(() => session.execute<boolean>('return document.readyState === "complete" && !!document.getElementById("root")'), 'the page to load').catch(
      async (error: unknown) => {
        const where = await session.execute<string>('return location.href').catch(() => '(no page)');
        await session.close();
        throw new Error(`${String(error)} (the view shows ${where})`);
      },
    );
    return session;
  }

  private async call<T>(method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown): Promise<T> {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = (await response.json()) as { value: T & { error?: string; message?: string } };
    if (!response.ok) throw new Error(`${method} ${path}: ${reply.value?.error ?? response.status}: ${reply.value?.message ?? ''}`);
    return reply.value;
  }

  /** Runs a synchronous script in the page (`return …` gives the result). */
  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.call<T>('POST', '/execute/sync', { script, args });
  }

  /**
   * Runs an asynchronous function body in the page and waits for its promise:
   * `await run('return await fetch(arguments[0])', [url])`. Rejections become PageErrors
   * carrying the reason.
   */
  async run<T>(body: string, args: unknown[] = []): Promise<T> {
    const script = `const done = arguments[arguments.length - 1];
      (async function () { ${body} }).apply(null, Array.from(arguments).slice(0, -1))
        .then((value) => done({ ok: true, value }), (reason) => done({ ok: false, reason: String(reason) }));`;
    const result = await this.call<{ ok: boolean; value?: T; reason?: string }>('POST', '/execute/async', { script, args });
    if (!result.ok) throw new PageError(result.reason ?? 'rejected');
    return result.value as T;
  }

  async find(css: string): Promise<ElementRef> {
    const value = await this.call<Record<string, string>>('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT_KEY]!;
  }

  async findAll(css: string): Promise<ElementRef[]> {
    const value = await this.call<Array<Record<string, string>>>('POST', '/elements', { using: 'css selector', value: css });
    return value.map((v) => v[ELEMENT_KEY]!);
  }

  click(element: ElementRef): Promise<void> {
    return this.call('POST', `/element/${element}/click`, {});
  }

  text(element: ElementRef): Promise<string> {
    return this.call('GET', `/element/${element}/text`);
  }

  type(element: ElementRef, text: string): Promise<void> {
    return this.call('POST', `/element/${element}/value`, { text });
  }

  /** Presses a chord such as [Key.Control, Key.Shift, Key.Tab] on the focused element. */
  async keys(chord: string[]): Promise<void> {
    const down = chord.map((value) => ({ type: 'keyDown', value }));
    const up = [...chord].reverse().map((value) => ({ type: 'keyUp', value }));
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
    await this.call('DELETE', '/actions');
  }

  /** Types text on the focused element, one key at a time. */
  async typeText(text: string): Promise<void> {
    const actions = [...text].flatMap((value) => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ]);
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }

  /**
   * Drives the mouse: moves to window (viewport) pixels, presses and releases the primary
   * button. A move with a duration passes through the points between.
   */
  async mouse(steps: MouseStep[]): Promise<void> {
    const actions = steps.map((step) =>
      'move' in step
        ? { type: 'pointerMove', origin: 'viewport', x: Math.round(step.move[0]), y: Math.round(step.move[1]), duration: step.duration ?? 0 }
        : { type: step.button, button: 0 },
    );
    await this.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    await this.call('DELETE', '/actions');
  }

  alertText(): Promise<string> {
    return this.call('GET', '/alert/text');
  }

  sendAlertText(text: string): Promise<void> {
    return this.call('POST', '/alert/text', { text });
  }

  acceptAlert(): Promise<void> {
    return this.call('POST', '/alert/accept', {});
  }

  dismissAlert(): Promise<void> {
    return this.call('POST', '/alert/dismiss', {});
  }

  /**
   * A picture of the web view. The driver takes it after the view's next frame, and a view with
   * nothing changing draws none: a nearly invisible pixel in the corner is kept changing for the
   * moment the picture takes.
   */
  async screenshot(): Promise<Buffer> {
    await this.execute(`
      const dot = document.createElement('div');
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      document.body.append(dot);
      const end = performance.now() + 3000;
      const step = () => {
        if (performance.now() > end) return dot.remove();
        dot.style.background = dot.style.background === 'rgba(0, 0, 0, 0.01)' ? 'rgba(0, 0, 0, 0.02)' : 'rgba(0, 0, 0, 0.01)';
        requestAnimationFrame(step);
      };
      step();`);
    return Buffer.from(await this.call<string>('GET', '/screenshot'), 'base64');
  }

  /** Starts recording host events in the page; read them with `events()`. */
  async recordEvents(): Promise<void> {
    await this.execute(`
      const q = window.__quiverly;
      if (!q.__recorded) {
        q.__recorded = [];
        const inner = q.dispatch;
        q.dispatch = (name, payload) => { q.__recorded.push([name, payload]); inner.call(q, name, payload); };
      }`);
  }

  events(): Promise<Array<[string, unknown]>> {
    return this.execute('return window.__quiverly.__recorded || []');
  }

  /** Closes the window as its title-bar button would; the page may still hold it. */
  async requestWindowClose(): Promise<void> {
    if (!(await closeWindowTitled('Quiverly'))) throw new Error('could not send a close to the window (no window titled Quiverly)');
  }

  /** True while the app's page still answers. */
  async alive(): Promise<boolean> {
    try {
      return (await this.execute<number>('return 1')) === 1;
    } catch {
      return false;
    }
  }

  async close(): Promise<void> {
    try {
      await this.call('DELETE', '');
    } catch {
      // The app may already be gone.
    } finally {
      this.driver.kill();
    }
  }
}

export class PageError extends Error {}

/** The first shown window whose title matches `title` (a regular expression), if any. */
export function findWindow(title: string): string | undefined {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', title], { encoding: 'utf8' }).trim().split('\n')[0] || undefined;
  } catch {
    return undefined; // none shown
  }
}

/**
 * Chooses a file in the native open dialog (GTK's own, titled "Open") by typing its path in the
 * location entry. On a loaded machine the entry's completion can take the typed text apart:
 * when a Return doesn't close the dialog, the path is typed afresh.
 */
export async function chooseInOpenDialog(path: string): Promise<void> {
  const window = await waitFor(async () => findWindow('^Open$'), 'the open dialog', 60_000);
  await waitFor(async () => {
    if (!findWindow('^Open$')) return true;
    try {
      execFileSync('xdotool', ['windowfocus', '--sync', window]);
      execFileSync('xdotool', ['key', '--window', window, 'ctrl+l']);
      execFileSync('xdotool', ['key', '--window', window, 'ctrl+a']);
      execFileSync('xdotool', ['type', '--window', window, '--delay', '5', path]);
      execFileSync('xdotool', ['key', '--window', window, 'Return']);
    } catch {
      // Closed in between.
    }
    return waitFor(async () => !findWindow('^Open$'), 'the dialog to close', 5000).catch(() => false);
  }, 'the open dialog to close', 90_000);
}

export interface Finished {
  code: number | null;
  stdout: string;
  stderr: string;
}

/** What `runToExit` tells the code that acts on the program while it runs. */
export interface Running {
  pid: number;
  /** Standard error so far. */
  stderr(): string;
}

/**
 * Runs a program to its end (no automation) and resolves with its exit code and output.
 * `whileRunning` is called once it has started (to close its window, say).
 */
export function runToExit(
  binary: string,
  args: string[],
  cwd = repoRoot,
  whileRunning?: (running: Running) => Promise<unknown>,
  timeoutMs = 15_000,
): Promise<Finished> {
  return new Promise((resolveRun, reject) => {
    const child = spawn(binary, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, QUIVERLY_NO_UPDATE: '1' } });
    let stdout = '';
    let stderr = '';
    child.stdout?.on('data', (d: Buffer) => (stdout += d.toString()));
    child.stderr?.on('data', (d: Buffer) => (stderr += d.toString()));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${binary} did not exit\n${stderr}`));
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolveRun({ code, stdout, stderr });
    });
    whileRunning?.({ pid: child.pid ?? 0, stderr: () => stderr }).catch((error: unknown) => {
      child.kill('SIGKILL');
      reject(error instanceof Error ? error : new Error(String(error)));
    });
  });
}

/** Starts a later launch of the app (no automation) and resolves with its exit code. */
export async function secondLaunch(instance: string, args: string[], cwd = repoRoot): Promise<number | null> {
  return (await runToExit(appBinary, [`--instance=${instance}`, ...args], cwd)).code;
}

/** Closes a mapped top-level window by its title as a window manager would; false when there is none. */
export async function closeWindowTitled(title: string): Promise<boolean> {
  const code = await new Promise<number | null>((done, reject) => {
    const child = spawn(wmClose, [title], { stdio: 'ignore' });
    child.on('error', reject);
    child.on('exit', done);
  });
  return code === 0;
}

/** A name for a single-instance group that no other run shares. */
export function uniqueInstance(): string {
  return `t${process.pid}x${Math.random().toString(36).slice(2, 8)}`;
}

/** GTK's save dialog, when one is shown. */
export function findSaveDialog(): string | undefined {
  return findWindow('^Save$');
}

/** Accepts GTK's save dialog as proposed (the name in the document's folder), pressing Return again while it stays. */
export async function acceptSaveDialog(): Promise<void> {
  const window = await waitFor(async () => findSaveDialog(), 'the save dialog', 60_000);
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  await waitFor(async () => {
    if (!findSaveDialog()) return true;
    try {
      execFileSync('xdotool', ['key', '--window', window, 'Return']);
    } catch {
      // Closed in between.
    }
    return waitFor(async () => !findSaveDialog(), 'the press to close the dialog', 3000).catch(() => false);
  }, 'the save dialog to close');
}

/** Clicks the middle of the shown tab's first page, scrolled into the middle of the view. */
export async function clickPageCentre(app: AppSession): Promise<void> {
  const at = await app.execute<[number, number]>(`
    const el = document.querySelector('.pane:not([hidden]) .pdfsign .page[data-page="0"]');
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];`);
  await app.mouse([{ move: at }, { button: 'pointerDown' }, { button: 'pointerUp' }]);
}

/** Ctrl+S until GTK's save dialog shows, then accepts it as proposed. */
export async function saveWithCtrlS(app: AppSession): Promise<void> {
  await waitFor(async () => {
    await app.keys([Key.Control, 's']);
    return waitFor(async () => findSaveDialog(), 'the dialog to open', 3000).catch(() => false);
  }, 'Ctrl+S to open the save dialog', 60_000);
  await acceptSaveDialog();
}
