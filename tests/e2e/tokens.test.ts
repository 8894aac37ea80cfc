// Signing with a key on a token in the real app: a SoftHSM2 token made by the test (its own
// SOFTHSM2_CONF, registered in the test's own p11-kit module folder under XDG_CONFIG_HOME),
// the certificate chosen in the chooser, a wrong PIN first at the save, then the right one.
// poppler's pdfsig checks the result against an NSS database of its own that trusts the test
// CA (never one SoftHSM is added to); the key on the token is still unextractable.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, clickPageCentre, findWindow, Key, repoRoot, waitFor } from './app';

const fixtures = join(repoRoot, 'tests/fixtures/pdf');
const home = mkdtempSync(join(tmpdir(), 'quiverly-tokens-'));
const checking = `sql:${join(home, 'check-nss')}`;
const softhsm = '/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so';
const PIN = '4711';
const LABEL = 'E2E Card';
const env = {
  HOME: join(home, 'home'),
  XDG_CONFIG_HOME: join(home, 'config'),
  SOFTHSM2_CONF: join(home, 'softhsm2.conf'),
};

const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;

function run(program: string, args: string[]): string {
  return execFileSync(program, args, { env: { ...process.env, ...env }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

function pkcs11(args: string[]): string {
  return run('pkcs11-tool', ['--module', softhsm, '--token-label', LABEL, '--login', '--pin', PIN, ...args]);
}

/** A CA, and a signer it issues whose key goes onto the token (and is then deleted here). */
function makeToken(): void {
  const at = (name: string) => join(home, name);
  writeFileSync(env.SOFTHSM2_CONF, `directories.tokendir = ${at('tokens')}\nobjectstore.backend = file\nlog.level = ERROR\n`);
  mkdirSync(at('tokens'));
  mkdirSync(join(env.XDG_CONFIG_HOME, 'pkcs11/modules'), { recursive: true });
  mkdirSync(env.HOME);
  // The same name as the system's own file for SoftHSM (if any), which this one replaces.
  writeFileSync(join(env.XDG_CONFIG_HOME, 'pkcs11/modules/softhsm2.module'), `module: ${softhsm}\n`);
  run('softhsm2-util', ['--init-token', '--free', '--label', LABEL, '--pin', PIN, '--so-pin', '12345678']);

  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=E2E Token CA',
    '-days', '30', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    '-keyout', at('ca.key'), '-out', at('ca.pem')]);
  run('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=Token Signer', '-keyout', at('signer.key'), '-out', at('signer.csr')]);
  writeFileSync(at('signer.ext'), 'keyUsage=critical,digitalSignature,nonRepudiation\n');
  run('openssl', ['x509', '-req', '-in', at('signer.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial', '-days', '10',
    '-extfile', at('signer.ext'), '-out', at('signer.pem')]);
  run('openssl', ['pkey', '-in', at('signer.key'), '-outform', 'DER', '-out', at('signer.key.der')]);
  run('openssl', ['pkey', '-in', at('signer.key'), '-pubout', '-outform', 'DER', '-out', at('signer.pub.der')]);
  run('openssl', ['x509', '-in', at('signer.pem'), '-outform', 'DER', '-out', at('signer.der')]);
  run('openssl', ['x509', '-in', at('ca.pem'), '-outform', 'DER', '-out', at('ca.der')]);
  pkcs11(['--write-object', at('signer.key.der'), '--type', 'privkey', '--id', '01', '--usage-sign', '--sensitive', '--private']);
  pkcs11(['--write-object', at('signer.pub.der'), '--type', 'pubkey', '--id', '01']);
  pkcs11(['--write-object', at('signer.der'), '--type', 'cert', '--id', '01']);
  pkcs11(['--write-object', at('ca.der'), '--type', 'cert', '--id', '99']);
  for (const secret of ['signer.key', 'signer.key.der']) rmSync(at(secret));

  // The checking database trusts the CA alone.
  mkdirSync(join(home, 'check-nss'));
  execFileSync('certutil', ['-N', '-d', checking, '--empty-password']);
  execFileSync('certutil', ['-A', '-d', checking, '-n', 'e2e-token-ca', '-t', 'CT,C,C', '-i', at('ca.pem')]);
}

interface Shown {
  toast: string | null;
  prompt: string | null;
  error: string | null;
  busy: boolean;
}

function shown(app: AppSession): Promise<Shown> {
  return app.execute<Shown>(`${TOOL}
    const toast = tool.querySelector('.toast');
    const err = document.querySelector('.certdlg .certerr');
    const field = document.querySelector('input.certpw[type="password"]');
    return {
      toast: toast ? toast.querySelector('.msg').textContent : null,
      prompt: field ? field.closest('.certdlg').querySelector('p').textContent : null,
      error: err ? err.textContent : null,
      busy: !!tool.querySelector('.busy'),
    };`);
}

async function enterPin(app: AppSession, pin: string): Promise<void> {
  await waitFor(
    async () => (await shown(app)).prompt !== null && app.execute<boolean>(`return document.activeElement?.classList.contains('certpw')`),
    'the PIN field to take the focus',
  );
  await app.typeText(pin);
  await app.keys([Key.Enter]);
}

beforeAll(() => makeToken());
afterAll(() => rmSync(home, { recursive: true, force: true }));

describe('signing with a key on a token', () => {
  let app: AppSession | undefined;
  afterAll(async () => {
    await app?.close();
  });

  it('chooses the card certificate, takes the PIN at the save after a wrong one, and signs on the card', async () => {
    const doc = join(home, 'Tender.pdf');
    copyFileSync(join(fixtures, 'rotations.pdf'), doc);
    app = await AppSession.launch({ args: [doc], env });
    await waitFor(() => app!.execute<boolean>(`${TOOL} return !!tool.querySelector('.page canvas')`), 'the page');

    await app.execute(`${TOOL} tool.querySelector('button.certsign').click()`);
    const row = await waitFor(
      () =>
        app!.execute<string | null>(`
          const row = [...document.querySelectorAll('.certchoose button.certrow')].find((r) => r.textContent.includes('Token Signer'));
          return row ? row.textContent : null;`),
      'the card certificate in the chooser',
      60_000,
    );
    expect(row).toContain('Issued by E2E Token CA');
    expect(row).toContain(LABEL);
    // The CA on the card isn't offered: it has no key there.
    expect(await app.execute<string[]>(`return [...document.querySelectorAll('.certchoose .certname')].map((n) => n.textContent)`)).not.toContain('E2E Token CA');
    await app.execute(`[...document.querySelectorAll('.certchoose button.certrow')].find((r) => r.textContent.includes('Token Signer')).click()`);
    await waitFor(async () => (await shown(app!)).toast === 'Click on the page where the signature should go.', 'the placement hint');
    expect((await shown(app)).prompt).toBeNull();

    await clickPageCentre(app);
    await waitFor(() => app!.execute<boolean>(`${TOOL} return tool.querySelectorAll('.page[data-page="0"] .item').length === 1`), 'the box on the page');

    // The save asks the card's PIN first.
    await waitFor(async () => {
      await app!.keys([Key.Control, 's']);
      return waitFor(async () => (await shown(app!)).prompt !== null, 'the PIN prompt', 3000).catch(() => false);
    }, 'Ctrl+S to ask the PIN', 60_000);
    expect((await shown(app)).prompt).toBe(`PIN for ${LABEL}`);
    await enterPin(app, '0000');
    await waitFor(async () => (await shown(app!)).error === "That PIN wasn't accepted.", 'the wrong PIN to be told');
    await enterPin(app, PIN);

    await waitFor(async () => {
      const window = findWindow('^Save$');
      if (!window) return false;
      try {
        execFileSync('xdotool', ['windowfocus', '--sync', window]);
        execFileSync('xdotool', ['key', '--window', window, 'Return']);
      } catch {
        // Closed in between.
      }
      return waitFor(async () => !findWindow('^Save$'), 'the press to close the dialog', 3000).catch(() => false);
    }, 'the save dialog to take the name', 60_000);
    await waitFor(async () => {
      const s = await shown(app!);
      return s.toast?.startsWith('Signed and saved as ') && !s.busy;
    }, 'the save to end', 60_000);

    const out = join(home, 'Tender-signed.pdf');
    expect(existsSync(out)).toBe(true);
    const check = spawnSync('pdfsig', ['-nssdir', checking, out], { encoding: 'utf8' });
    const report = check.stdout + check.stderr;
    expect(report).toContain('Signer Certificate Common Name: Token Signer');
    expect(report).toContain('Signature Validation: Signature is Valid.');
    expect(report).toContain('Certificate Validation: Certificate is Trusted.');
    expect(report).toContain('Total document signed');

    // The key never left the card: pkcs11-tool names "extractable" among its access flags when it is.
    const key = pkcs11(['--list-objects', '--type', 'privkey']);
    expect(key).toMatch(/Access:[^\n]*sensitive/);
    expect(key).not.toContain('extractable');
  });
});
