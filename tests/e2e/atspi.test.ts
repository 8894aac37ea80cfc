// The real window as a screen reader meets it: the AT-SPI tree on the accessibility bus of the
// test session, read by pyatspi (tests/e2e/atspi_tree.py). The app runs on its own, without
// WebDriver; keys reach it through the X server (xdotool), as a user's would.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { acceptSaveDialog, appBinary, findSaveDialog, repoRoot, uniqueInstance, waitFor } from './app';

interface Node {
  role: string;
  name: string;
  states: string[];
  text: string;
  live: string;
}

const home = mkdtempSync(join(tmpdir(), 'quiverly-atspi-'));
const opened = join(home, 'items.pdf');
const saved = join(home, 'items-signed.pdf');

function tree(pid: number): Node[] {
  const out = execFileSync('/usr/bin/python3', [join(repoRoot, 'tests/e2e/atspi_tree.py'), String(pid)], { encoding: 'utf8', timeout: 60_000 });
  const read = JSON.parse(out) as { found: boolean; nodes: Node[] };
  return read.found ? read.nodes : [];
}

// Controls a screen reader user acts on: each must say what it is.
const CONTROL_ROLES = new Set(['push button', 'toggle button', 'radio button', 'check box', 'page tab', 'entry', 'combo box', 'list box', 'menu item', 'slider', 'spin button']);

describe('the accessibility tree of the real window', () => {
  let bus: ChildProcess | undefined;
  let app: ChildProcess | undefined;

  beforeAll(async () => {
    mkdirSync(home, { recursive: true });
    copyFileSync(join(repoRoot, 'tests/fixtures/pdf/tool/items.pdf'), opened);
    // The session's accessibility bus, which screen readers and the app meet on.
    bus = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { stdio: 'ignore' });
    // The app joins the bus only if it is there when the app starts: wait until it answers.
    await waitFor(async () => {
      try {
        const reply = execFileSync('dbus-send', ['--session', '--dest=org.a11y.Bus', '--print-reply', '/org/a11y/bus', 'org.a11y.Bus.GetAddress'], { encoding: 'utf8', timeout: 5000 });
        return reply.includes('unix:');
      } catch {
        return false;
      }
    }, 'the accessibility bus');
    app = spawn(appBinary, [`--instance=${uniqueInstance()}`, opened], {
      stdio: 'ignore',
      env: { ...process.env, QUIVERLY_NO_UPDATE: '1', XDG_DATA_HOME: join(home, 'data') },
    });
  });

  afterAll(() => {
    app?.kill();
    bus?.kill();
    rmSync(home, { recursive: true, force: true });
  });

  it('has the page text, a tab list with the document tab, the mode group with its checked state and no unnamed control; "Saved" is spoken', async () => {
    const pid = app!.pid!;
    const nodes = await waitFor(
      async () => {
        const found = tree(pid);
        return found.some((n) => n.name === 'Page 1 of 1' && n.text.includes('Name of the signing party:')) ? found : undefined;
      },
      'the page and its text in the tree',
      90_000,
    );
    const page = nodes.find((n) => n.name === 'Page 1 of 1')!;
    expect(page.text).toContain('Signed on');
    expect(nodes.some((n) => n.role === 'page tab list' && n.name === 'Documents')).toBe(true);
    expect(nodes.filter((n) => n.role === 'page tab').map((n) => [n.name, n.states.includes('selected')])).toEqual([['items.pdf', true]]);
    expect(nodes.filter((n) => n.role === 'radio button').map((n) => `${n.name}${n.states.includes('checked') ? ' (checked)' : ''}`)).toEqual([
      'Select',
      'Text (checked)',
      'Date',
      'Check',
      'Cross',
      'Dot',
    ]);
    const unnamed = nodes.filter((n) => CONTROL_ROLES.has(n.role) && n.name.trim() === '' && n.text.trim() === '');
    expect(unnamed).toEqual([]);

    // Ctrl+S in the window, GTK's save dialog accepted; the outcome lands in a polite live region.
    const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Quiverly$'], { encoding: 'utf8' }).trim().split('\n')[0]!;
    // Pressed again while no dialog shows: a key sent before the window has the focus is lost.
    await waitFor(async () => {
      execFileSync('xdotool', ['windowfocus', '--sync', window]);
      execFileSync('xdotool', ['key', 'ctrl+s']);
      return waitFor(async () => findSaveDialog(), 'the dialog to open', 3000).catch(() => false);
    }, 'Ctrl+S to open the save dialog', 60_000);
    await acceptSaveDialog();
    await waitFor(async () => existsSync(saved), 'the saved file');
    const said = await waitFor(
      async () => tree(pid).find((n) => n.live === 'polite' && n.text.includes('Saved items-signed.pdf')),
      '"Saved" in a live region',
      60_000,
    );
    expect(said.text).toContain('Saved items-signed.pdf');
  });
});
