// The host spine through the real binary: the embedded page, the command channel, the
// start-up document and the hand-over from a later launch.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { AppSession, PageError, buildDir, closeWindowTitled, repoRoot, runToExit, secondLaunch, uniqueInstance, waitFor } from './app';

const work = mkdtempSync(join(tmpdir(), 'quiverly-host-'));
const oddFolder = join(work, 'Ünïcödé folder #1 %41');
mkdirSync(oddFolder);
const startupPdf = join(oddFolder, 'Form.PDF');
writeFileSync(startupPdf, '%PDF-1.4\n%%EOF\n');

/** Calls a host command from inside the page; raw replies come back as plain arrays. */
function invoke(app: AppSession, command: string, args: unknown = {}, headers: Record<string, string> = {}, raw?: number[]) {
  return app.run<unknown>(
    `const [command, args, headers, raw] = arguments;
     const body = raw ? new Uint8Array(raw) : JSON.stringify(args);
     const type = raw ? 'application/octet-stream' : 'application/json';
     const response = await fetch('/__cmd/' + command, { method: 'POST', body, headers: { ...headers, 'Content-Type': type } });
     if (!response.ok) throw await response.json();
     if ((response.headers.get('Content-Type') || '').startsWith('application/octet-stream'))
       return Array.from(new Uint8Array(await response.arrayBuffer()));
     return await response.json();`,
    [command, args, headers, raw ?? null],
  );
}

/** Calls one of the shell's own operations (dialogs, reveal) from inside the page. */
function shellOp(app: AppSession, op: string, args: unknown) {
  return app.run<unknown>(
    `const response = await fetch('/__shell/' + arguments[0], { method: 'POST', body: JSON.stringify(arguments[1]), headers: { 'Content-Type': 'application/json' } });
     if (!response.ok) throw await response.json();
     return await response.json();`,
    [op, args],
  );
}

async function rejection(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof PageError) return error.message;
    throw error;
  }
  throw new Error('expected the call to fail');
}

describe('the host with a first launch given a PDF', () => {
  let app: AppSession;
  const instance = uniqueInstance();

  beforeAll(async () => {
    app = await AppSession.launch({ args: [startupPdf], instance });
  });
  afterAll(async () => {
    await app?.close();
  });

  it('shows the embedded page, marked as hosted', async () => {
    expect(await app.execute('return document.title')).toBe('Quiverly');
    expect(await app.execute('return document.documentElement.lang')).toBe('en');
    expect(await app.execute('return location.href')).toMatch(/^app:\/\/localhost\//);
    expect(await app.execute('return window.__quiverly.host')).toBe(true);
  });

  it('runs only its own scripts', async () => {
    const outcome = await app.run<{ ran: boolean; refused: string }>(`
      const refused = await new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
        const s = document.createElement('script');
        s.textContent = 'window.__injected = true';
        document.head.appendChild(s);
      });
      return { ran: window.__injected === true, refused };`);
    expect(outcome).toEqual({ ran: false, refused: expect.stringMatching(/^script-src/) });
    // Its own module scripts and styles did load.
    expect(await app.execute('return document.querySelectorAll("#root *").length > 0')).toBe(true);
  });

  it('answers startup_file with the path exactly as typed, every time', async () => {
    expect(await invoke(app, 'startup_file')).toBe(startupPdf);
    expect(await invoke(app, 'startup_file')).toBe(startupPdf);
  });

  it.each([
    ['an empty file', 'empty.bin', []],
    ['every byte value', 'all bytes.bin', Array.from({ length: 256 }, (_, i) => i)],
    ['an odd name', 'a #b %20 ß.bin', [0, 255, 10, 13, 0]],
  ])('read_file returns %s byte for byte', async (_what, name, bytes) => {
    const path = join(oddFolder, name);
    writeFileSync(path, Buffer.from(bytes));
    expect(await invoke(app, 'read_file', { path })).toEqual(bytes);
  });

  it('write_file writes exactly the percent-encoded path, replacing a larger file', async () => {
    const path = join(oddFolder, 'out #1 100% €.pdf');
    writeFileSync(path, Buffer.alloc(5000, 7));
    const bytes = [37, 80, 68, 70, 0, 255];
    expect(await invoke(app, 'write_file', undefined, { path: encodeURIComponent(path) }, bytes)).toBe(null);
    expect([...readFileSync(path)]).toEqual(bytes);
    // Nothing else was left in the folder (no temporary files).
    expect(readdirSync(oddFolder).filter((f) => f.startsWith('.'))).toEqual([]);
  });

  it.each([
    ['an unknown command', () => invoke(app, 'no_such_command'), 'command no_such_command not found'],
    ['a name in another case', () => invoke(app, 'Read_File', { path: startupPdf }), 'command Read_File not found'],
    ['a missing argument', () => invoke(app, 'read_file', {}), 'invalid args `path` for command `read_file`: missing required key path'],
    ['a JSON body to write_file', () => invoke(app, 'write_file', { x: 1 }, { path: encodeURIComponent(join(work, 'x.pdf')) }), 'expected raw body'],
    ['write_file without the header', () => invoke(app, 'write_file', undefined, {}, [1]), 'missing path header'],
    ['a header byte outside visible ASCII', () => invoke(app, 'write_file', undefined, { path: '/tmp/\u00e9.pdf' }, [1]), 'failed to convert header to a str'],
    ['invalid UTF-8 after decoding', () => invoke(app, 'write_file', undefined, { path: '/tmp/%FF.pdf' }, [1]), 'invalid utf-8 sequence of 1 bytes from index 5'],
    ['a NUL character in a path', () => invoke(app, 'read_file', { path: `${startupPdf}\u0000x` }), 'invalid args `path` for command `read_file`: a path can\'t contain a NUL character'],
    [
      'a mistyped shell argument',
      () => shellOp(app, 'save_dialog', { defaultPath: 5 }),
      'invalid args `defaultPath` for command `save_dialog`: invalid type: number, expected a string',
    ],
    ['a mistyped dialog filter', () => shellOp(app, 'open_dialog', { filters: 'pdf' }), 'invalid args `filters` for command `open_dialog`: invalid type: string, expected a list of {name, extensions}'],
    ['a reveal without a path', () => shellOp(app, 'reveal', {}), 'invalid args `path` for command `reveal`: missing required key path'],
  ])('refuses %s with its own message', async (_what, call, message) => {
    expect(await rejection(call())).toBe(message);
  });

  it('reports system errors with the path, the message and the code', async () => {
    const missing = join(work, 'missing.pdf');
    expect(await rejection(invoke(app, 'read_file', { path: missing }))).toBe(`${missing}: No such file or directory (os error 2)`);
    expect(await rejection(invoke(app, 'read_file', { path: oddFolder }))).toBe(`${oddFolder}: Is a directory (os error 21)`);
    const nowhere = join(work, 'no folder', 'x.pdf');
    expect(await rejection(invoke(app, 'write_file', undefined, { path: encodeURIComponent(nowhere) }, [1]))).toBe(
      `${nowhere}: No such file or directory (os error 2)`,
    );
    expect(existsSync(join(work, 'no folder'))).toBe(false);
  });

  it('keeps running after bad input', async () => {
    expect(await invoke(app, 'startup_file')).toBe(startupPdf);
  });

  it('hands a later launch with two PDFs over as one open-file event for the first', async () => {
    await app.recordEvents();
    const code = await secondLaunch(instance, ['notes.txt', 'second.pdf', 'third.pdf']);
    expect(code).toBe(0);
    const events = await waitFor(async () => {
      const seen = await app.events();
      return seen.length > 0 ? seen : undefined;
    }, 'the open-file event');
    // Relative to the later launch's own folder.
    expect(events).toEqual([['open-file', join(repoRoot, 'second.pdf')]]);
  });

  it('brings the window forward for a later launch without a PDF, emitting nothing', async () => {
    const xdo = (...args: string[]): string => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
    const visibleWindows = (): string[] => {
      try {
        return xdo('search', '--onlyvisible', '--pid', String(app.appPid()), '--name', '').split('\n').filter(Boolean);
      } catch {
        return []; // xdotool exits 1 when it finds none
      }
    };
    // The top-level window with the app's title, which names the document shown first (GTK
    // also keeps windows of its own).
    const window = await waitFor<string>(async () => visibleWindows().find((w) => xdo('getwindowname', w).endsWith('Quiverly')), 'the app window');
    // Out of sight and out of focus, as behind other windows of a busy desktop.
    xdo('windowunmap', '--sync', window);
    const root = xdo('search', '--maxdepth', '0', '--name', '');
    xdo('windowfocus', '--sync', root);
    expect(visibleWindows()).not.toContain(window);

    const before = (await app.events()).length;
    expect(await secondLaunch(instance, ['readme.txt'])).toBe(0);
    await waitFor(async () => visibleWindows().includes(window), 'the window to be shown again');
    await waitFor(async () => xdo('getwindowfocus') !== root, 'the window to take the focus');
    // The focus went to the app's own window, not merely away from where it was.
    expect(xdo('getwindowpid', xdo('getwindowfocus'))).toBe(String(app.appPid()));
    // A PDF launch after it is the marker that the first one was handled.
    expect(await secondLaunch(instance, ['marker.pdf'])).toBe(0);
    const events = await waitFor(async () => {
      const seen = await app.events();
      return seen.length > before ? seen.slice(before) : undefined;
    }, 'the marker event');
    expect(events).toEqual([['open-file', join(repoRoot, 'marker.pdf')]]);
  });
});

describe('a file the user may not read', () => {
  it.skipIf(process.getuid?.() === 0)('is refused with the system message', async () => {
    const app = await AppSession.launch();
    try {
      const locked = join(work, 'locked.pdf');
      writeFileSync(locked, 'x');
      chmodSync(locked, 0o000);
      expect(await rejection(invoke(app, 'read_file', { path: locked }))).toBe(`${locked}: Permission denied (os error 13)`);
    } finally {
      await app.close();
    }
  });
});

describe('closing the window', () => {
  it.each([
    ['stays open when the page says no', 'async () => false', true],
    ['closes when the page says yes', 'async () => true', false],
  ])('%s', async (_what, handler, staysOpen) => {
    const app = await AppSession.launch();
    try {
      await app.execute(`window.__quiverly.closeRequested = ${handler};`);
      await app.requestWindowClose();
      if (staysOpen) {
        // The answer has come back once a second request is accepted and answered too.
        await app.execute('window.__asked = 0; window.__quiverly.closeRequested = async () => { window.__asked++; return false; };');
        await app.requestWindowClose();
        await waitFor(() => app.execute<boolean>('return window.__asked === 1'), 'the page to be asked');
        expect(await app.alive()).toBe(true);
      } else {
        await waitFor(async () => !(await app.alive()), 'the window to close', 15_000);
      }
    } finally {
      await app.close();
    }
  });

  it('waits as long as a question of the page is on screen, then takes the page\'s answer', async () => {
    const app = await AppSession.launch();
    try {
      await app.execute('window.__asked = 0; window.__quiverly.closeRequested = async () => { window.__asked++; return false; };');
      // A question already on screen (a password prompt, a tab-close question) when the
      // close button is pressed.
      await app.execute('setTimeout(() => { window.__kept = confirm("Close this tab?"); }, 0)');
      await waitFor(() => app.alertText(), 'the question');
      await app.requestWindowClose();
      // Well past the time after which a silent page counts as hung, the host says it waits.
      await waitFor(async () => app.output().includes('the page is asking a question'), 'the host to wait for the question', 20_000);
      await app.dismissAlert();
      await waitFor(() => app.execute<boolean>('return window.__asked === 1'), 'the page to be asked');
      expect(await app.alive()).toBe(true);
    } finally {
      await app.close();
    }
  });

  it('asks the user when the page is hung, and closes only on their word', async () => {
    const app = await AppSession.launch();
    const pid = app.appPid();
    const question = () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Not Responding$'], { encoding: 'utf8' }).trim().split('\n')[0] || undefined;
      } catch {
        return undefined; // not shown
      }
    };
    try {
      // The page's script never returns: the page can't answer, nor run anything else.
      await app.execute('window.__quiverly.closeRequested = () => { for (;;) {} };');
      await app.requestWindowClose();
      // Keys to the question; xdotool may complain when the window goes at the key press.
      const press = (window: string, key: string) => {
        try {
          execFileSync('xdotool', ['windowfocus', '--sync', window]);
          execFileSync('xdotool', ['key', '--window', window, key], { stdio: 'ignore' });
        } catch {
          // Gone already.
        }
      };
      // "Wait" keeps the window; closing again asks again.
      press(await waitFor(async () => question(), 'the native question'), 'Escape');
      await waitFor(async () => !question(), 'the question to go');
      expect(existsSync(`/proc/${pid}`)).toBe(true);
      await app.requestWindowClose();
      press(await waitFor(async () => question(), 'the native question again'), 'alt+c');
      await waitFor(async () => !existsSync(`/proc/${pid}`) || readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]!.startsWith('Z'), 'the app to end', 15_000);
    } finally {
      await app.close();
    }
  });
});

describe('the Exit run event', () => {
  // The real shell with a recorder on its run events (tests/e2e/tools/run-event-probe.cpp).
  const probe = resolve(buildDir, 'tests/host/run-event-probe');

  it('never fires in a later launch that hands over, and fires once when the first instance ends', async () => {
    const instance = uniqueInstance();
    const app = await AppSession.launch({ instance });
    try {
      await app.recordEvents();
      const later = await runToExit(probe, [`--instance=${instance}`, startupPdf]);
      expect(later.code).toBe(0);
      expect(later.stdout).toBe('');
      expect(later.stderr).not.toMatch(/CRITICAL|WARNING/);
      // It did reach the running app.
      await waitFor(async () => (await app.events()).length > 0, 'the hand-over');
    } finally {
      await app.close();
    }

    // The same probe as a first instance: its window closes, the app ends, Exit fires.
    const alone = await runToExit(probe, [`--instance=${uniqueInstance()}`], undefined, () =>
      waitFor(() => closeWindowTitled('Quiverly'), "the probe's window"),
    );
    expect(alone.code).toBe(0);
    expect(alone.stdout).toBe('run-event exit\n');
  });
});
