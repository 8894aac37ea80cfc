// The page's process dying under the real app: reported, not hidden, and never a loop.
// The app runs without WebDriver here, since WebDriver ends its session when the page's
// process dies; the page's side (the message, no start-up document) is tested in
// ui/TabShell.test.tsx.
import { describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appBinary, closeWindowTitled, repoRoot, runToExit, uniqueInstance, waitFor } from './app';

const work = mkdtempSync(join(tmpdir(), 'quiverly-crash-'));
const startupPdf = join(work, 'start.pdf');
copyFileSync(join(repoRoot, 'tests/fixtures/pdf/tool/long.pdf'), startupPdf);

/** The app's web process, if it has one. */
function webProcess(appPid: number): string | undefined {
  try {
    return execFileSync('pgrep', ['-P', String(appPid), '-f', 'WebKitWebProcess'], { encoding: 'utf8' }).trim().split('\n')[0] || undefined;
  } catch {
    return undefined;
  }
}

/**
 * The app's web process once it has run for two seconds. WebKit ends the whole app when
 * a web process dies during its first handshake with it, which no crash in use does.
 */
function settledWebProcess(appPid: number): string | undefined {
  const pid = webProcess(appPid);
  if (!pid) return undefined;
  const startTicks = Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]!.split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return uptime - startTicks / 100 >= 2 ? pid : undefined;
}

describe('a page whose process dies', () => {
  it('is loaded again twice with a message, then left down after a third death within a minute, and the app still closes', async () => {
    const finished = await runToExit(
      appBinary,
      [`--instance=${uniqueInstance()}`, startupPdf],
      repoRoot,
      async ({ pid, stderr }) => {
        let page = await waitFor(async () => settledWebProcess(pid), 'the page');
        for (let death = 1; death <= 2; ++death) {
          execFileSync('kill', ['-KILL', page]);
          const before = page;
          page = await waitFor(async () => {
            const now = settledWebProcess(pid);
            return now && now !== before ? now : undefined;
          }, `the page loaded again after death ${death}`);
          expect(stderr().split("the page's process crashed; reloading it").length - 1).toBe(death);
        }
        execFileSync('kill', ['-KILL', page]);
        await waitFor(() => closeWindowTitled('Quiverly Error'), 'the message that the page stays down');
        expect(stderr()).toContain("Quiverly: the page's process crashed again; not reloading it");
        expect(webProcess(pid)).toBeUndefined();
        await waitFor(() => closeWindowTitled('Quiverly'), 'the window to take a close');
      },
      60_000,
    );
    expect(finished.code).toBe(0);
  });
});
