// Checking signatures in the real app: a letter signed by poppler's pdfsig with a throw-away
// identity from a test CA the system (SSL_CERT_FILE) doesn't trust. The bar and the panel give
// their verdicts, "Trust this certificate…" makes the signer trusted and that survives a restart, and
// "View signed version" opens exactly the bytes the signature covers.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { appendFileSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, repoRoot, saveWithCtrlS, waitFor } from './app';

const home = mkdtempSync(join(tmpdir(), 'quiverly-sigcheck-'));
const data = join(home, 'data');
const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;
const signed = join(home, 'Letter.pdf');
const amended = join(home, 'Letter-amended.pdf');
let signedBytes: Buffer;

function run(command: string, args: string[]): void {
  execFileSync(command, args, { stdio: 'pipe' });
}

/** A test CA, a signer it issued, the signer's key in an NSS database, and the letter signed with it. */
function makeSignedLetter(): void {
  const nss = `sql:${join(home, 'keys')}`;
  mkdirSync(join(home, 'keys'));
  const ca = (name: string) => join(home, name);
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=Quiverly Test CA', '-days', '30',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign', '-keyout', ca('ca.key'), '-out', ca('ca.pem')]);
  // RSA: pdfsig 22.12 reserves too little room for an ECDSA signature of varying length.
  run('openssl', ['req', '-new', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=Test Signer/O=Example Ltd',
    '-keyout', ca('signer.key'), '-out', ca('signer.csr')]);
  writeFileSync(ca('signer.ext'), 'keyUsage=critical,digitalSignature\n');
  run('openssl', ['x509', '-req', '-in', ca('signer.csr'), '-CA', ca('ca.pem'), '-CAkey', ca('ca.key'), '-CAcreateserial', '-days', '10',
    '-extfile', ca('signer.ext'), '-out', ca('signer.pem')]);
  run('openssl', ['pkcs12', '-export', '-inkey', ca('signer.key'), '-in', ca('signer.pem'), '-certfile', ca('ca.pem'), '-name', 'test-signer',
    '-out', ca('signer.p12'), '-passout', 'pass:secret', '-certpbe', 'PBE-SHA1-3DES', '-keypbe', 'PBE-SHA1-3DES', '-macalg', 'sha1']);
  run('certutil', ['-N', '-d', nss, '--empty-password']);
  run('pk12util', ['-i', ca('signer.p12'), '-d', nss, '-W', 'secret']);
  copyFileSync(join(repoRoot, 'tests/fixtures/pdf/fonts.pdf'), join(home, 'unsigned.pdf'));
  run('pdfsig', ['-add-signature', '-nssdir', nss, '-nick', 'test-signer', '-reason', 'I agree', join(home, 'unsigned.pdf'), signed]);
  signedBytes = readFileSync(signed);
  // The same letter with an update appended that draws over page 1's content.
  const text = signedBytes.toString('latin1');
  const startxref = Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(text)![1]);
  const size = Number([...text.matchAll(/\/Size (\d+)/g)].pop()![1]);
  const root = [...text.matchAll(/\/Root (\d+ \d+ R)/g)].pop()![1];
  const page = /(\d+) 0 obj\s*<<[^>]*\/Type\s*\/Page\b/.exec(text)!;
  const contents = new RegExp(`${page[1]} 0 obj[\\s\\S]*?/Contents \\[?\\s*(\\d+) 0 R`).exec(text)!;
  const offset = signedBytes.length;
  const data = 'q 1 0 0 RG 10 10 200 200 re S Q';
  const update = `${contents[1]} 0 obj\n<< /Length ${data.length} >>\nstream\n${data}\nendstream\nendobj\n`;
  const xref = offset + update.length;
  const tail =
    `xref\n${contents[1]} 1\n${String(offset).padStart(10, '0')} 00000 n \n` + `trailer\n<< /Size ${size} /Root ${root} /Prev ${startxref} >>\nstartxref\n${xref}\n%%EOF\n`;
  copyFileSync(signed, amended);
  appendFileSync(amended, update + tail, 'latin1');
}

interface Entry {
  integrity: string;
  identity: string;
  text: string;
}

async function verdicts(app: AppSession): Promise<{ bar: string; entries: Entry[] }> {
  return app.execute(`${TOOL}
    const bar = tool.querySelector('.sigbar');
    if (bar && bar.dataset.status === 'done' && !tool.querySelector('.sigpanel')) tool.querySelector('.sigbar button.signatures').click();
    return {
      bar: bar ? bar.querySelector('.msg').textContent : '',
      entries: [...tool.querySelectorAll('.sigentry')].map((e) => ({ integrity: e.dataset.integrity, identity: e.dataset.identity, text: e.textContent })),
    };`);
}

async function checked(app: AppSession, what: string): Promise<{ bar: string; entries: Entry[] }> {
  return waitFor(async () => {
    const v = await verdicts(app);
    return v.entries.length > 0 ? v : undefined;
  }, what, 60_000);
}

function launch(file: string): Promise<AppSession> {
  // The system trusts nothing the test CA issued.
  writeFileSync(join(home, 'system.pem'), '');
  return AppSession.launch({ args: [file], env: { XDG_DATA_HOME: data, SSL_CERT_FILE: join(home, 'system.pem'), SSL_CERT_DIR: join(home, 'none') } });
}

describe('checking signatures', () => {
  beforeAll(() => makeSignedLetter(), 60_000);
  afterAll(() => rmSync(home, { recursive: true, force: true }));

  it('shows the verdicts, trusts the signer\'s certificate on request and remembers it across a restart', async () => {
    let app = await launch(signed);
    try {
      let v = await checked(app, 'the verdicts');
      expect(v.bar).toBe('At least one signature has a problem.');
      expect(v.entries).toHaveLength(1);
      expect(v.entries[0]).toMatchObject({ integrity: 'intact', identity: 'unknown' });
      expect(v.entries[0]!.text).toContain('Test Signer');
      expect(v.entries[0]!.text).toContain("The signer's certificate isn't from anyone this computer trusts (issued by Quiverly Test CA).");
      expect(v.entries[0]!.text).toContain('Reason: I agree');

      // The signer's own certificate is what the entry offers to trust.
      await app.execute(`${TOOL} tool.querySelector('.sigentry button.trust').click()`);
      const asked = await waitFor(() => app.execute<string>(`${TOOL} return tool.querySelector('.trustask')?.textContent ?? ''`), 'the trust question');
      expect(asked).toContain('CN = Test Signer');
      expect(asked).toMatch(/SHA-256 fingerprint([0-9a-f]{2}:){31}[0-9a-f]{2}/);
      await app.execute(`${TOOL} tool.querySelector('.trustask button.confirm').click()`);
      v = await waitFor(async () => {
        const now = await verdicts(app);
        return now.entries[0]?.identity === 'trusted' ? now : undefined;
      }, 'the trusted verdict', 60_000);
      expect(v.bar).toBe('Signed by Test Signer. The signature is valid.');
      expect(v.entries[0]!.text).toContain('which this computer trusts.');
    } finally {
      await app.close();
    }

    app = await launch(signed);
    try {
      const v = await checked(app, 'the verdicts after a restart');
      expect(v.entries[0]).toMatchObject({ integrity: 'intact', identity: 'trusted' });
      expect(await app.execute<string>(`${TOOL} return tool.querySelector('.sigpanel .trustedcert')?.textContent ?? ''`)).toContain('Test Signer');
    } finally {
      await app.close();
    }
  }, 300_000);

  it('tells a change of page content after the signature, and views the signed version read-only', async () => {
    const app = await launch(amended);
    try {
      const v = await checked(app, 'the verdicts');
      expect(v.bar).toBe('At least one signature has a problem.');
      expect(v.entries[0]!.integrity).toBe('changed');
      expect(v.entries[0]!.text).toContain('Changed since this signature: page content on page 1.');

      await app.execute(`${TOOL} tool.querySelector('.sigentry button.view-signed').click()`);
      const shown = await waitFor(
        () =>
          app.execute<{ title: string; bytes: number[]; save: string } | null>(`${TOOL}
            const t = tool.quiverlyTool;
            const d = t && t.state.document;
            if (!d || !d.readOnly || !tool.querySelector('.page canvas')) return null;
            return { title: d.name, bytes: Array.from(d.bytes.subarray(d.bytes.length - 64)).concat([d.bytes.length]),
                     save: tool.querySelector('.topbar button.primary').textContent };`),
        'the signed version in its own tab',
        60_000,
      );
      expect(shown.title).toBe('Letter-amended.pdf (as signed by Test Signer)');
      expect(shown.save).toBe('Save a copy');
      expect(shown.bytes.at(-1)).toBe(signedBytes.length);
      expect(shown.bytes.slice(0, 64)).toEqual([...signedBytes.subarray(signedBytes.length - 64)]);
    } finally {
      await app.close();
    }
  }, 300_000);

  it('shows the earlier signature changed after items are saved onto the signed letter', async () => {
    let app = await launch(signed);
    try {
      await checked(app, 'the verdicts');
      await app.execute(`${TOOL}
        tool.quiverlyTool.changeItems([{ id: 'n1', page: 0, kind: 'text', x: 40, y: 60, text: 'Approved',
          font: { family: '', bold: false, italic: false, std: 'Helvetica' }, size: 12, color: '#000000' }]);`);
      await saveWithCtrlS(app);
      await waitFor(async () => existsSync(join(home, 'Letter-signed.pdf')), 'the saved file', 60_000);
      await waitFor(() => app.execute<boolean>(`${TOOL} return !tool.querySelector('.busy')`), 'the save to end', 60_000);
    } finally {
      await app.close();
    }
    app = await launch(join(home, 'Letter-signed.pdf'));
    try {
      const v = await checked(app, 'the verdicts of the saved file');
      expect(v.entries).toHaveLength(1);
      expect(v.entries[0]!.integrity).toBe('changed');
      expect(v.entries[0]!.text).toMatch(/Changed since this signature: [^.]*page content on page 1/);
    } finally {
      await app.close();
    }
  }, 300_000);
});
