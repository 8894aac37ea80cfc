// A large document in the real app: it opens by ranges (page 1 shows without the whole file
// crossing to the page), saving still writes every page of the original plus the items, and
// once the file changes on disk the tab says so instead of mixing two versions.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, waitFor } from './app';
import { images, qpdfCheck, words } from '../readback';
import { LETTER_LINE, makeLargePdf } from '../fixtures/pdf/large';

const home = mkdtempSync(join(tmpdir(), 'quiverly-ranges-'));
const bundle = join(home, 'Bundle.pdf');
const signed = join(home, 'Bundle-signed.pdf');
const CHANGED = 'Bundle.pdf changed on disk since it was opened. Reopen it to keep working.';

const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;

function saveDialog(): string | undefined {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Save$'], { encoding: 'utf8' }).trim().split('\n')[0] || undefined;
  } catch {
    return undefined;
  }
}

/**
 * Starts a save once (a large file takes a while to build, and every press would start
 * another), then answers GTK's save dialog with Return, which takes the proposed name.
 * Nothing is asked of the page while the dialog may be up.
 */
async function saveWithProposedName(app: AppSession, expectDialog = true): Promise<void> {
  await app.execute(`${TOOL} tool.quiverlyTool.savePdf()`);
  if (!expectDialog) return;
  const window = await waitFor(async () => saveDialog(), 'the save dialog', 300_000);
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  await waitFor(async () => {
    if (!saveDialog()) return true;
    try {
      execFileSync('xdotool', ['key', '--window', window, 'Return']);
    } catch {
      // Closed in between.
    }
    return waitFor(async () => !saveDialog(), 'the press to close the dialog', 3000).catch(() => false);
  }, 'the save dialog to close');
}

function toast(app: AppSession): Promise<{ msg: string; error: boolean } | null> {
  return app.execute(`${TOOL} const t = tool.querySelector('.toast');
    return t && !tool.querySelector('.busy') ? { msg: t.querySelector('.msg').textContent, error: t.classList.contains('error') } : null;`);
}

/** Waits for a toast with this text (an earlier one may still show). */
function toastSaying(app: AppSession, msg: string): Promise<{ msg: string; error: boolean }> {
  return waitFor(async () => {
    const shown = await toast(app);
    return shown?.msg === msg ? shown : undefined;
  }, `the message "${msg}"`, 60_000);
}

describe('a large document opened by ranges', () => {
  let app: AppSession;
  let pages = 0;
  let scans = 0;

  beforeAll(async () => {
    writeFileSync(bundle, await makeLargePdf(40));
    scans = images(bundle).length;
    pages = scans + 1;
    app = await AppSession.launch({ args: [bundle] });
  }, 120_000);

  afterAll(async () => {
    await app?.close();
    rmSync(home, { recursive: true, force: true });
  });

  it('draws page 1 and lays out every page', async () => {
    await waitFor(
      () => app.execute<boolean>(`${TOOL} const c = tool.querySelector('.page[data-page="0"] canvas'); return !!c && c.width > 0`),
      'page 1 to be drawn',
      60_000,
    );
    await waitFor(() => app.execute<boolean>(`${TOOL} return tool.querySelectorAll('.page').length === ${pages}`), 'every page box', 60_000);
  });

  it('saves every page of the original with the items drawn in', { timeout: 400_000 }, async () => {
    await app.execute(`${TOOL} tool.quiverlyTool.changeItems([{ id: 'sig1', page: 0, kind: 'text', x: 72, y: 300, text: 'Signed by Ann',
      font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 14, color: '#000000' }])`);
    await saveWithProposedName(app);
    const after = await waitFor(() => toast(app), 'the toast after saving', 300_000);
    expect(after).toEqual({ msg: 'Saved Bundle-signed.pdf', error: false });
    await app.execute(`${TOOL} tool.querySelector('.toast .close').click()`);
    expect(qpdfCheck(signed).status).toBe(0);
    const text = words(signed);
    expect(text).toHaveLength(pages);
    expect(text[0]!.words.map((w) => w.text).join(' ')).toContain(LETTER_LINE);
    expect(text[0]!.words.map((w) => w.text).join(' ')).toContain('Signed by Ann');
    // Every scan came across: the saved file holds the original's pictures, whole.
    expect(images(signed)).toHaveLength(scans);
    expect(statSync(signed).size).toBeGreaterThan(statSync(bundle).size * 0.95);
  });

  it('once the file changes on disk, says so on the next read and refuses to save', async () => {
    appendFileSync(bundle, '\n% changed by another program\n');
    // The last page has never been drawn: drawing it needs pieces of the file.
    await app.execute(`${TOOL} tool.querySelector('.page[data-page="${pages - 1}"]').scrollIntoView()`);
    expect(await toastSaying(app, CHANGED)).toEqual({ msg: CHANGED, error: true });
    // The pages already drawn stay.
    await app.execute(`${TOOL} tool.querySelector('.toast .close').click(); tool.querySelector('.page[data-page="0"]').scrollIntoView()`);
    // Page 1 is drawn again from the pieces read before the change.
    await waitFor(() => app.execute<boolean>(`${TOOL} return tool.querySelector('.page[data-page="0"] canvas').width > 0`), 'page 1 drawn again');

    rmSync(signed);
    // Refused before any dialog: the file's bytes are read first.
    await saveWithProposedName(app, false);
    expect(await toastSaying(app, `Save failed: ${CHANGED}`)).toEqual({ msg: `Save failed: ${CHANGED}`, error: true });
    expect(existsSync(signed)).toBe(false);
  });
});
