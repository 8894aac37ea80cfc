// Documents handed over by later launches, as the desktop's "open with" sends them: whatever
// they turn out to be, the later launch exits 0, the window keeps answering, and the user
// hears about a file that can't be opened; nothing sent while the page loads is lost.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, appBinary, closeWindowTitled, repoRoot, secondLaunch, uniqueInstance, waitFor } from './app';

const work = mkdtempSync(join(tmpdir(), 'quiverly-handover-'));
const samplePdf = join(repoRoot, 'tests/fixtures/pdf/tool/long.pdf');

interface Tabs {
  titles: string[];
  active: string;
  toast: string | null;
  pages: number;
}

/** The tab titles, and the shown tab's toast and page count. */
function tabs(app: AppSession): Promise<Tabs> {
  return app.execute<Tabs>(`
    const tool = document.querySelector('.pane:not([hidden]) .pdfsign');
    const toast = tool && tool.querySelector('.toast.error .msg');
    return {
      titles: [...document.querySelectorAll('.tabbar .tab:not(.home):not(.plus) .tabtitle')].map((t) => t.textContent),
      active: (document.querySelector('.tabbar .tab.active .tabtitle') || { textContent: 'home' }).textContent,
      toast: toast ? toast.textContent : null,
      pages: tool ? tool.querySelectorAll('.pages .page').length : 0,
    };`);
}

describe('a later launch handing over a file that is not a document', () => {
  let app: AppSession;
  const instance = uniqueInstance();

  beforeAll(async () => {
    app = await AppSession.launch({ instance });
  });
  afterAll(async () => {
    await app?.close();
  });

  const fifo = join(work, 'pipe.pdf');
  const sparse = join(work, 'huge.pdf');
  const device = join(work, 'zero.pdf');
  const folder = join(work, 'folder.pdf');

  beforeAll(() => {
    // A FIFO (a tar archive can carry one), a sparse 64 GiB file, a link to a device and a
    // folder, each named as a PDF.
    spawnSync('mkfifo', [fifo]);
    writeFileSync(sparse, '%PDF-1.4\n');
    truncateSync(sparse, 64 * 2 ** 30);
    symlinkSync('/dev/zero', device);
    mkdirSync(folder);
  });

  it.each([
    ['a FIFO', fifo, 'not a regular file'],
    ['a sparse 64 GiB file', sparse, 'too large to open (the limit is 2 GiB)'],
    ['a link to /dev/zero', device, 'not a regular file'],
    ['a folder', folder, 'Is a directory (os error 21)'],
  ])('%s: the window answers and shows why', async (_what, path, why) => {
    const before = (await tabs(app)).titles.length;
    expect(await secondLaunch(instance, [path])).toBe(0);
    const shown = await waitFor(async () => {
      const now = await tabs(app);
      return now.titles.length === before + 1 && now.toast ? now : undefined;
    }, 'the error toast');
    expect(shown.toast).toBe(`${path}: ${why}`);
    expect(shown.pages).toBe(0);
    expect(await app.alive()).toBe(true);
  });

  it('a name that is not UTF-8: refused with a message in the window, no tab opened', async () => {
    const before = (await tabs(app)).titles;
    // Node passes arguments as UTF-8 text; the shell's printf makes the raw byte.
    const launched = spawnSync('sh', ['-c', `exec "$0" --instance="$1" "$(printf '%s/caf\\351.pdf' "$2")"`, appBinary, instance, work], {
      env: { ...process.env, QUIVERLY_NO_UPDATE: '1' },
      timeout: 15_000,
    });
    expect(launched.status).toBe(0);
    // The message box is there until closed.
    await waitFor(() => closeWindowTitled('Quiverly Error'), 'the error message');
    expect((await tabs(app)).titles).toEqual(before);
    expect(await app.alive()).toBe(true);
  });
});

describe('documents handed over while the page is not listening yet', () => {
  it('all arrive once it listens, in order', async () => {
    const instance = uniqueInstance();
    const app = await AppSession.launch({ instance });
    try {
      // A page that never listens stands in for one that is still loading.
      await app.execute('location.href = "about:blank"');
      await waitFor(() => app.execute<boolean>('return location.href === "about:blank"'), 'the blank page');
      const names = ['one.pdf', 'two.pdf', 'three.pdf'];
      for (const name of names) {
        copyFileSync(samplePdf, join(work, name));
        expect(await secondLaunch(instance, [join(work, name)])).toBe(0);
      }
      await app.execute('location.href = "app://localhost/index.html"');
      // Each tab takes its document's name once the document is open.
      const shown = await waitFor(async () => {
        const now = await tabs(app).catch(() => undefined);
        return now && now.titles.length === 3 && !now.titles.includes('PDF Sign & Fill') ? now : undefined;
      }, 'three open documents');
      expect(shown.titles).toEqual(names);
    } finally {
      await app.close();
    }
  });
});

describe('a later launch from another folder', () => {
  it('opens a relative path from its own folder, not the running app\'s', async () => {
    const instance = uniqueInstance();
    const app = await AppSession.launch({ instance, cwd: repoRoot });
    try {
      const elsewhere = join(work, 'elsewhere');
      mkdirSync(elsewhere);
      copyFileSync(samplePdf, join(elsewhere, 'relative.pdf'));
      expect(await secondLaunch(instance, ['relative.pdf'], elsewhere)).toBe(0);
      const shown = await waitFor(async () => {
        const now = await tabs(app);
        return now.pages > 0 || now.toast ? now : undefined;
      }, 'the handed-over document');
      expect(shown).toMatchObject({ titles: ['relative.pdf'], toast: null });
    } finally {
      await app.close();
    }
  });
});
