// Signed PDFs for tests, made on the spot: a throw-away self-signed identity in a fresh NSS
// database (openssl, certutil and pk12util from libnss3-tools), then poppler's pdfsig to sign and
// to verify. No key is kept: everything lives in a temporary folder for the test run.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface Signer {
  /** Signs the PDF bytes with a new signature field (an appended update) and returns the result. */
  sign(bytes: Uint8Array): Uint8Array;
  /** pdfsig's report: one "Signature Validation:" line per signature, in file order. */
  validations(bytes: Uint8Array): string[];
}

const NICK = 'quiverly-test-signer';

export function makeSigner(): Signer {
  const dir = mkdtempSync(join(tmpdir(), 'signer-'));
  const nss = join(dir, 'nss');
  const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  run('mkdir', [nss]);
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'key.pem', '-out', 'cert.pem', '-days', '2', '-subj', '/CN=Quiverly Test Signer']);
  run('openssl', ['pkcs12', '-export', '-inkey', 'key.pem', '-in', 'cert.pem', '-name', NICK, '-out', 'id.p12', '-passout', 'pass:test']);
  run('certutil', ['-N', '-d', `sql:${nss}`, '--empty-password']);
  run('pk12util', ['-i', 'id.p12', '-d', `sql:${nss}`, '-W', 'test']);
  let n = 0;
  return {
    sign(bytes) {
      const input = join(dir, `in-${++n}.pdf`);
      const output = join(dir, `signed-${n}.pdf`);
      writeFileSync(input, bytes);
      run('pdfsig', ['-add-signature', '-nssdir', `sql:${nss}`, '-nick', NICK, input, output]);
      return new Uint8Array(readFileSync(output));
    },
    validations(bytes) {
      const file = join(dir, `check-${++n}.pdf`);
      writeFileSync(file, bytes);
      const r = spawnSync('pdfsig', ['-nssdir', `sql:${nss}`, file], { encoding: 'utf8' });
      return [...r.stdout.matchAll(/Signature Validation: (.*)$/gm)].map((m) => m[1]!.trim());
    },
  };
}
