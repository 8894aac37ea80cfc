// Saving in the real app, driven as a user would: "Save PDF" or Ctrl+S, GTK's own save dialog
// (found by its title, answered with the keyboard), the toast and its "Show in folder".
//
// "Show in folder" asks the desktop's file manager; with none on the test's session bus the
// host opens the folder with the default application for folders, which here is a probe that
// writes down what it was asked to open.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, Key, repoRoot, waitFor } from './app';
import { pageRotations, qpdfCheck } from '../readback';

const fixtures = join(repoRoot, 'tests/fixtures/pdf');
const home = mkdtempSync(join(tmpdir(), 'quiverly-saving-'));
const documents = join(home, 'My Documents');
const lease = join(documents, 'Lease.PDF');
const signed = join(documents, 'Lease-signed.pdf');
const revealed = join(home, 'revealed.txt');

/** Script prefix: the tool in the shown tab. */
const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;

interface Shown {
  toast: string | null;
  toastError: boolean;
  reveal: boolean;
  busy: string | null;
  dirty: boolean;
}

function shown(app: AppSession): Promise<Shown> {
  return app.execute<Shown>(`${TOOL}
    const toast = tool.querySelector('.toast');
    return {
      toast: toast ? toast.querySelector('.msg').textContent : null,
      toastError: !!toast && toast.classList.contains('error'),
      reveal: !!(toast && toast.querySelector('.reveal')),
      busy: tool.querySelector('.busy') ? tool.querySelector('.busy').textContent : null,
      dirty: !!document.querySelector('.tabbar .tab.active .dot'),
    };`);
}

function findSaveDialog(): string | undefined {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Save$'], { encoding: 'utf8' }).trim().split('\n')[0] || undefined;
  } catch {
    return undefined; // none shown
  }
}

/** Answers GTK's save dialog with a key (Return accepts the proposed name and folder, Escape cancels). */
async function answerSaveDialog(key: 'Return' | 'Escape', typePath?: string): Promise<void> {
  const window = await waitFor(async () => findSaveDialog(), 'the save dialog');
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  if (typePath !== undefined) {
    // The name field holds the proposed name, selected: typing replaces it.
    execFileSync('xdotool', ['key', '--window', window, 'ctrl+a']);
    execFileSync('xdotool', ['type', '--window', window, '--delay', '5', typePath]);
  }
  // The name entry may still be completing what was typed and take the first key for itself.
  await waitFor(async () => {
    if (!findSaveDialog()) return true;
    try {
      execFileSync('xdotool', ['key', '--window', window, key]);
    } catch {
      // Closed in between.
    }
    return false;
  }, 'the save dialog to close');
}

/**
 * Presses Ctrl+S in the page. Just after a dialog closes the window may not take keys yet (Xvfb
 * runs no window manager to hand the focus back): press again until the page has seen one.
 */
async function pressCtrlS(app: AppSession): Promise<void> {
  await app.execute(`window.__ctrlS = 0;
    if (!window.__ctrlSCounted) {
      window.__ctrlSCounted = true;
      window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key.toLowerCase() === 's') window.__ctrlS++; }, true);
    }`);
  await waitFor(async () => {
    await app.keys([Key.Control, 's']);
    return waitFor(() => app.execute<boolean>('return window.__ctrlS > 0'), 'the key to arrive', 1000).catch(() => false);
  }, 'Ctrl+S to reach the page');
}

async function toastAfterSave(app: AppSession): Promise<Shown> {
  return waitFor(async () => {
    const s = await shown(app);
    return s.toast !== null && s.busy === null ? s : undefined;
  }, 'the toast after saving', 60_000);
}

describe('saving through the native dialog', () => {
  let app: AppSession;

  beforeAll(async () => {
    mkdirSync(documents, { recursive: true });
    copyFileSync(join(fixtures, 'rotations.pdf'), lease);
    // The probe for "Show in folder": the default application for folders.
    const data = join(home, 'data');
    const config = join(home, 'config');
    mkdirSync(join(data, 'applications'), { recursive: true });
    mkdirSync(config, { recursive: true });
    const probe = join(home, 'reveal-probe.sh');
    writeFileSync(probe, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${revealed}'\n`);
    chmodSync(probe, 0o755);
    writeFileSync(
      join(data, 'applications', 'reveal-probe.desktop'),
      `[Desktop Entry]\nType=Application\nName=Reveal probe\nExec=${probe} %u\nMimeType=inode/directory;\nNoDisplay=true\n`,
    );
    writeFileSync(join(config, 'mimeapps.list'), '[Default Applications]\ninode/directory=reveal-probe.desktop\n');
    app = await AppSession.launch({ args: [lease], env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config } });
    await waitFor(() => app.execute<boolean>(`${TOOL} return !!(tool && tool.querySelectorAll('.page').length === 4)`), 'the document');
  });

  afterAll(async () => {
    await app?.close();
    rmSync(home, { recursive: true, force: true });
  });

  it('cancelling the dialog writes nothing and shows nothing', async () => {
    await app.execute(`${TOOL} [...tool.querySelectorAll('.topbar button')].find((b) => b.textContent === 'Save PDF').click()`);
    await answerSaveDialog('Escape');
    await waitFor(async () => (await shown(app)).busy === null, 'the save to end');
    expect(await shown(app)).toMatchObject({ toast: null, busy: null });
    expect(existsSync(signed)).toBe(false);
  });

  it('Ctrl+S proposes "<name>-signed.pdf" in the document\'s folder, writes it and says so', async () => {
    await pressCtrlS(app);
    await answerSaveDialog('Return');
    const after = await toastAfterSave(app);
    expect(after).toMatchObject({ toast: 'Saved Lease-signed.pdf', toastError: false, reveal: true, dirty: false });
    expect(qpdfCheck(signed).status).toBe(0);
    expect(pageRotations(signed)).toEqual([0, 90, 180, 270]);
    // The opened file is never changed.
    expect(readFileSync(lease).equals(readFileSync(join(fixtures, 'rotations.pdf')))).toBe(true);
  });

  it('"Show in folder" opens the folder that holds the saved file', async () => {
    await app.execute(`${TOOL} tool.querySelector('.toast .reveal').click()`);
    const asked = await waitFor(async () => (existsSync(revealed) ? readFileSync(revealed, 'utf8').trim() : undefined), 'the folder to be shown');
    expect(decodeURIComponent(asked.replace(/^file:\/\//, '')).replace(/\/$/, '')).toBe(documents);
  });
});
