// A hostile PDF in the real app: one page holding one compressed image that decodes to
// 2.7 GB (30000 × 30000). The page shows without it, and the web process stays small.
import { afterAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, waitFor } from './app';
import { writeImageBomb } from './image-bomb';

const work = mkdtempSync(join(tmpdir(), 'quiverly-hostile-'));

/** Peak resident memory (bytes) of the app's web processes, the largest of them. */
function webProcessPeak(appPid: number): number {
  const pids = execFileSync('pgrep', ['-P', String(appPid), '-f', 'WebKitWebProcess'], { encoding: 'utf8' }).trim().split('\n');
  return Math.max(...pids.map((pid) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024));
}

describe('a PDF with an image bomb', () => {
  afterAll(() => rmSync(work, { recursive: true, force: true }));

  it('opens with the image left out and the web process under 1 GB', async () => {
    const bomb = join(work, 'bomb.pdf');
    writeImageBomb(bomb);
    const app = await AppSession.launch({ args: [bomb] });
    try {
      // The page is painted (a failed render leaves its canvas empty), text included.
      const painted = await waitFor(
        () =>
          app.execute<{ dark: number; toast: string | null } | null>(`
            const tool = document.querySelector('.pane:not([hidden]) .pdfsign');
            const toast = tool && tool.querySelector('.toast .msg');
            if (toast) return { dark: 0, toast: toast.textContent };
            const canvas = tool && tool.querySelector('.pages .page canvas');
            if (!canvas || canvas.width === 0) return null;
            const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, Math.ceil(canvas.height / 4)).data;
            let dark = 0;
            for (let i = 0; i < pixels.length; i += 4) if (pixels[i] < 128) dark++;
            return { dark, toast: null };`),
        'the page painted',
        60_000,
      );
      expect(painted.toast).toBeNull();
      expect(painted.dark).toBeGreaterThan(100);
      // The image would take about 9 GB; the page alone takes a small part of 1 GB.
      expect(webProcessPeak(app.appPid())).toBeLessThan(2 ** 30);
    } finally {
      await app.close();
    }
  });
});
