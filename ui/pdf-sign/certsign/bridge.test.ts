// The bridge's certificate calls: the open dialog that only answers a path (the host reads the
// certificate itself), and the save that hands the prepared bytes to sign_pdf.
import { describe, expect, it } from 'vitest';
import { createHostBridge, type HostShell } from '../../bridge';

function fakeShell(hasHost: boolean, answers: Record<string, unknown>) {
  const calls: Array<[string, ...unknown[]]> = [];
  const answer = async (op: string, ...args: unknown[]) => {
    calls.push([op, ...args]);
    return answers[op];
  };
  const shell = {
    hasHost,
    invoke: (command: string, args: unknown, headers: unknown) => answer(command, args, headers),
    openDialog: (filter: unknown) => answer('openDialog', filter),
    saveDialog: (path: string, filter: unknown) => answer('saveDialog', path, filter),
  } as unknown as HostShell;
  return { shell, calls };
}

describe('certificate calls through the bridge', () => {
  it('asks the open dialog for a path and reads nothing', async () => {
    const f = fakeShell(true, { openDialog: '/keys/me.p12' });
    expect(await createHostBridge(f.shell).chooseHostPath('Certificates', ['p12', 'pfx'])).toBe('/keys/me.p12');
    expect(f.calls).toEqual([['openDialog', { name: 'Certificates', extensions: ['p12', 'pfx'] }]]);
    expect(await createHostBridge(fakeShell(false, {}).shell).chooseHostPath('Certificates', ['p12'])).toBeNull();
  });

  it('signs through sign_pdf with the token and the encoded path, once the bytes are ready', async () => {
    const f = fakeShell(true, { saveDialog: '/docs/a b-signed.pdf', sign_pdf: null });
    const bytes = new Uint8Array([1, 2]);
    const path = await createHostBridge(f.shell).saveSignedPdfFile(Promise.resolve(bytes), 'tok', 'a b-signed.pdf', '/docs/a b.pdf');
    expect(path).toBe('/docs/a b-signed.pdf');
    expect(f.calls).toEqual([
      ['saveDialog', '/docs/a b-signed.pdf', { name: 'PDF', extensions: ['pdf'] }],
      ['sign_pdf', bytes, { path: '%2Fdocs%2Fa%20b-signed.pdf', identity: 'tok' }],
    ]);
  });

  it('signs nothing when the dialog is cancelled', async () => {
    const f = fakeShell(true, { saveDialog: null });
    expect(await createHostBridge(f.shell).saveSignedPdfFile(new Uint8Array(1), 'tok', 'a-signed.pdf')).toBeNull();
    expect(f.calls.map((c) => c[0])).toEqual(['saveDialog']);
  });
});
