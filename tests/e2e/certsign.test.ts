// Signing with a certificate in the real app: "From a file…" in the chooser, the certificate
// file through the native open dialog, its password in the page's dialog (a wrong one first), the box placed with a click,
// then the save, which the host signs. poppler's pdfsig checks the result against an NSS
// database that trusts the test's throw-away certificates, and the app's own signature check
// of the saved file, opened again, finds it intact.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, chooseInOpenDialog, clickPageCentre, Key, repoRoot, saveWithCtrlS, waitFor } from './app';

const fixtures = join(repoRoot, 'tests/fixtures/pdf');
const home = mkdtempSync(join(tmpdir(), 'quiverly-certsign-'));
const nss = `sql:${join(home, 'nss')}`;
const identity = join(home, 'WorkID.p12');
const PASSWORD = 'right horse';

const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;

/** A self-signed certificate and its key, as a PKCS#12 file; the certificate trusted in the NSS database. */
function makeIdentity(name: string, cn: string, p12: string, password: string): void {
  const key = join(home, `${name}.key`);
  const cert = join(home, `${name}.pem`);
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', `/CN=${cn}`, '-days', '2', '-keyout', key, '-out', cert], {
    stdio: 'ignore',
  });
  // Older algorithms, so NSS's pk12util can import it too.
  execFileSync('openssl', ['pkcs12', '-export', '-inkey', key, '-in', cert, '-out', p12, '-passout', `pass:${password}`,
    '-certpbe', 'PBE-SHA1-3DES', '-keypbe', 'PBE-SHA1-3DES', '-macalg', 'sha1']);
  execFileSync('certutil', ['-A', '-d', nss, '-n', name, '-t', 'CT,C,C', '-i', cert]);
}

function pdfsig(file: string): string {
  const r = spawnSync('pdfsig', ['-nssdir', nss, file], { encoding: 'utf8' });
  return r.stdout + r.stderr;
}

interface Shown {
  toast: string | null;
  prompt: boolean;
  error: string | null;
  busy: boolean;
}

function shown(app: AppSession): Promise<Shown> {
  return app.execute<Shown>(`${TOOL}
    const toast = tool.querySelector('.toast');
    const err = document.querySelector('.certdlg .certerr');
    return {
      toast: toast ? toast.querySelector('.msg').textContent : null,
      prompt: !!document.querySelector('input.certpw[type="password"]'),
      error: err ? err.textContent : null,
      busy: !!tool.querySelector('.busy'),
    };`);
}

/** Types into the password field (which has the focus) and presses Enter. */
async function enterPassword(app: AppSession, password: string): Promise<void> {
  await waitFor(async () => (await shown(app)).prompt && app.execute<boolean>(`return document.activeElement?.classList.contains('certpw')`), 'the password field to take the focus');
  await app.typeText(password);
  await app.keys([Key.Enter]);
}

/** The whole flow on the open document: certificate, wrong then right password, the click, the save. */
async function signOpenDocument(app: AppSession): Promise<void> {
  await waitFor(() => app.execute<boolean>(`${TOOL} return !!tool.querySelector('.page canvas')`), 'the page');
  await app.execute(`${TOOL} tool.querySelector('button.certsign').click()`);
  // The chooser lists the computer's cards and store; the file is its last row.
  await waitFor(() => app.execute<boolean>(`return !!document.querySelector('.certchoose button.certfile')`), 'the certificate chooser');
  await app.execute(`document.querySelector('.certchoose button.certfile').click()`);
  await chooseInOpenDialog(identity);
  await enterPassword(app, 'wrong horse');
  await waitFor(async () => (await shown(app)).error === "That password doesn't open WorkID.p12.", 'the wrong password to be told');
  await enterPassword(app, PASSWORD);
  await waitFor(async () => (await shown(app)).toast === 'Click on the page where the signature should go.', 'the placement hint');
  expect((await shown(app)).prompt).toBe(false);
  await clickPageCentre(app);
  await waitFor(() => app.execute<boolean>(`${TOOL} return tool.querySelectorAll('.page[data-page="0"] .item').length === 1`), 'the box on the page');
  await saveWithCtrlS(app);
  await waitFor(async () => {
    const s = await shown(app);
    return s.toast?.startsWith('Signed and saved as ') && !s.busy;
  }, 'the save to end', 60_000);
}

beforeAll(() => {
  mkdirSync(join(home, 'nss'));
  execFileSync('certutil', ['-N', '-d', nss, '--empty-password']);
  makeIdentity('ours', 'E2E Signer', identity, PASSWORD);
});

afterAll(() => rmSync(home, { recursive: true, force: true }));

describe('signing with a certificate', () => {
  let app: AppSession | undefined;
  afterAll(async () => {
    await app?.close();
  });

  it('signs the saved file so that poppler verifies it, after a wrong password', async () => {
    const doc = join(home, 'Lease.pdf');
    copyFileSync(join(fixtures, 'rotations.pdf'), doc);
    app = await AppSession.launch({ args: [doc] });
    await signOpenDocument(app);
    const out = join(home, 'Lease-signed.pdf');
    expect(existsSync(out)).toBe(true);
    const report = pdfsig(out);
    expect(report).toContain('Signer Certificate Common Name: E2E Signer');
    expect(report).toContain('Signature Validation: Signature is Valid.');
    expect(report).toContain('Certificate Validation: Certificate is Trusted.');
    expect(report).toContain('Signature Type: ETSI.CAdES.detached');
    expect(report).toContain('Total document signed');
    await app.close();
    app = undefined;

    // Opened again, with the signer's certificate as what the system trusts: its own panel
    // entry says the document is as signed, and by whom.
    app = await AppSession.launch({ args: [out], env: { XDG_DATA_HOME: join(home, 'data'), SSL_CERT_FILE: join(home, 'ours.pem'), SSL_CERT_DIR: join(home, 'none') } });
    const entries = await waitFor(
      () =>
        app!.execute<Array<{ integrity: string; identity: string; text: string }> | undefined>(`${TOOL}
          const bar = tool.querySelector('.sigbar');
          if (!bar || bar.dataset.status !== 'done') return undefined;
          if (!tool.querySelector('.sigpanel')) tool.querySelector('.sigbar button.signatures').click();
          const entries = [...tool.querySelectorAll('.sigentry')];
          return entries.length ? entries.map((e) => ({ integrity: e.dataset.integrity, identity: e.dataset.identity, text: e.textContent })) : undefined;`),
      'the signature check of the signed file',
      60_000,
    );
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ integrity: 'intact', identity: 'trusted' });
    expect(entries[0]!.text).toContain('E2E Signer');
    expect(entries[0]!.text).toContain("The document hasn't changed since this signature.");
    expect(await app.execute<string>(`${TOOL} return tool.querySelector('.sigbar .msg').textContent`)).toBe('Signed by E2E Signer. The signature is valid.');
    await app.close();
    app = undefined;
  });

  it('keeps a signature the document already carries valid', async () => {
    makeIdentity('other', 'Earlier Signer', join(home, 'other.p12'), 'other pass');
    execFileSync('pk12util', ['-i', join(home, 'other.p12'), '-d', nss, '-W', 'other pass']);
    const plain = join(home, 'plain.pdf');
    const doc = join(home, 'Agreement.pdf');
    copyFileSync(join(fixtures, 'fonts.pdf'), plain);
    // poppler signs it (its own kind, adbe.pkcs7.detached), with the key imported into the database.
    execFileSync('pdfsig', ['-add-signature', '-nssdir', nss, '-nick', 'other', plain, doc]);
    expect(pdfsig(doc)).toContain('Signature is Valid.');

    app = await AppSession.launch({ args: [doc] });
    await signOpenDocument(app);
    const report = pdfsig(join(home, 'Agreement-signed.pdf'));
    expect(report).toContain('Signature #2');
    expect(report.match(/Signature Validation: Signature is Valid\./g)).toHaveLength(2);
    expect(report).toContain('Signer Certificate Common Name: Earlier Signer');
    expect(report).toContain('Signer Certificate Common Name: E2E Signer');
    // Ours is the last update: it covers the whole file.
    expect(report.slice(report.indexOf('Signature #2'))).toContain('Total document signed');
  });
});
