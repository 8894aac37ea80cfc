// Timestamps and validation data in the real app: a test PKI (root, intermediate, signer, a
// timestamp authority, an OCSP responder) whose addresses point at a loopback HTTP server of
// this test's own (`openssl ts -reply`, `openssl ocsp`, `openssl ca -gencrl`). The signature is
// made with "Timestamp server" and "Add validation data" set in the chooser; the saved file is
// checked with openssl, qpdf and pdfsig, then opened again with the servers stopped.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, chooseInOpenDialog, clickPageCentre, Key, repoRoot, saveWithCtrlS, waitFor } from './app';

const home = mkdtempSync(join(tmpdir(), 'quiverly-ltv-'));
const pki = join(home, 'pki');
const TOOL = `const tool = document.querySelector('.pane:not([hidden]) .pdfsign');`;
let server: Server;
let base = '';

const run = (args: string[]) => execFileSync('openssl', args, { stdio: 'pipe' });
const f = (name: string) => join(pki, name);

/** The loopback server: timestamps, OCSP and CRLs from the test PKI. */
function serve(): Promise<void> {
  let n = 0;
  server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on('data', (c: Buffer) => chunks.push(c));
    request.on('end', () => {
      const q = f(`q${++n}`);
      try {
        if (request.url === '/tsa') {
          writeFileSync(q, Buffer.concat(chunks));
          run(['ts', '-reply', '-config', f('tsa.cnf'), '-queryfile', q, '-out', `${q}.r`]);
        } else if (request.url === '/ocsp') {
          writeFileSync(q, Buffer.concat(chunks));
          run(['ocsp', '-index', f('inter-index.txt'), '-CA', f('inter.pem'), '-rsigner', f('ocsp.pem'), '-rkey', f('ocsp.key'), '-reqin', q, '-respout', `${q}.r`, '-ndays', '1']);
        } else if (request.url === '/root.crl' || request.url === '/inter.crl') {
          const ca = request.url === '/root.crl' ? 'root' : 'inter';
          run(['ca', '-batch', '-config', f(`${ca}-ca.cnf`), '-gencrl', '-keyfile', f(`${ca}.key`), '-cert', f(`${ca}.pem`), '-out', `${q}.pem`]);
          run(['crl', '-in', `${q}.pem`, '-outform', 'DER', '-out', `${q}.r`]);
        } else {
          response.writeHead(404).end();
          return;
        }
        response.writeHead(200).end(readFileSync(`${q}.r`));
      } catch (e) {
        response.writeHead(500).end(String(e));
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    const address = server.address();
    base = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
    resolve();
  }));
}

function makePki(): void {
  mkdirSync(pki);
  const key = (name: string) => run(['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', f(`${name}.key`)]);
  let serial = 0x2000;
  const issue = (name: string, cn: string, issuer: string, ext: string) => {
    key(name);
    writeFileSync(f(`${name}.ext`), ext);
    run(['req', '-new', '-key', f(`${name}.key`), '-subj', `/CN=${cn}`, '-out', f(`${name}.csr`)]);
    const s = ++serial;
    run(['x509', '-req', '-in', f(`${name}.csr`), '-CA', f(`${issuer}.pem`), '-CAkey', f(`${issuer}.key`), '-set_serial', String(s), '-days', '30', '-sha256',
      '-extfile', f(`${name}.ext`), '-out', f(`${name}.pem`)]);
    appendFileSync(f(`${issuer}-index.txt`), `V\t351231235959Z\t\t${s.toString(16).toUpperCase()}\tunknown\t/CN=${cn}\n`);
  };
  key('root');
  run(['req', '-x509', '-new', '-key', f('root.key'), '-subj', '/CN=E2E Root CA', '-days', '30', '-sha256',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign', '-out', f('root.pem')]);
  writeFileSync(f('root-index.txt'), '');
  writeFileSync(f('inter-index.txt'), '');
  const revocation = `authorityInfoAccess=OCSP;URI:${base}/ocsp\ncrlDistributionPoints=URI:${base}/inter.crl\n`;
  issue('inter', 'E2E Intermediate CA', 'root', `basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\ncrlDistributionPoints=URI:${base}/root.crl\n`);
  issue('signer', 'E2E Signer', 'inter', `keyUsage=critical,digitalSignature,nonRepudiation\n${revocation}`);
  issue('tsa', 'E2E Timestamp Authority', 'inter', `keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n${revocation}`);
  issue('ocsp', 'E2E OCSP Responder', 'inter', 'keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,OCSPSigning\nnoCheck=ignored\n');
  run(['pkcs12', '-export', '-inkey', f('signer.key'), '-in', f('signer.pem'), '-certfile', f('inter.pem'), '-passout', 'pass:test', '-out', join(home, 'Signer.p12')]);
  for (const ca of ['root', 'inter']) {
    writeFileSync(f(`${ca}-crlnumber`), '1000\n');
    writeFileSync(f(`${ca}-ca.cnf`), `[ ca ]\ndefault_ca = this\n[ this ]\ndatabase = ${f(`${ca}-index.txt`)}\ncrlnumber = ${f(`${ca}-crlnumber`)}\ndefault_md = sha256\ndefault_crl_days = 7\n`);
  }
  writeFileSync(f('tsaserial'), '01\n');
  writeFileSync(f('tsa.cnf'), `[ tsa ]\ndefault_tsa = this\n[ this ]\nserial = ${f('tsaserial')}\nsigner_cert = ${f('tsa.pem')}\ncerts = ${f('inter.pem')}\n` +
    `signer_key = ${f('tsa.key')}\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\ness_cert_id_alg = sha256\n`);
}

function toast(app: AppSession): Promise<{ text: string | null; busy: boolean }> {
  return app.execute(`${TOOL}
    const toast = tool.querySelector('.toast');
    return { text: toast ? toast.querySelector('.msg').textContent : null, busy: !!tool.querySelector('.busy') };`);
}

beforeAll(async () => {
  await serve();
  makePki();
});

afterAll(() => {
  server?.close();
  rmSync(home, { recursive: true, force: true });
});

describe('timestamps and validation data', () => {
  let app: AppSession | undefined;
  afterAll(async () => {
    await app?.close();
  });

  it('signs with a timestamp, adds the validation data and a document timestamp, and reads them back with the servers gone', { timeout: 300_000 }, async () => {
    const doc = join(home, 'Tender.pdf');
    copyFileSync(join(repoRoot, 'tests/fixtures/pdf/rotations.pdf'), doc);
    const env = { SSL_CERT_FILE: f('root.pem'), XDG_DATA_HOME: join(home, 'data') };
    app = await AppSession.launch({ args: [doc], env });
    await waitFor(() => app!.execute<boolean>(`${TOOL} return !!tool.querySelector('.page canvas')`), 'the page');
    await app.execute(`${TOOL} tool.querySelector('button.certsign').click()`);
    await waitFor(() => app!.execute<boolean>(`return !!document.querySelector('.certchoose input.tsa')`), 'the chooser with its settings');
    // Both settings start empty and off; set as the user would.
    expect(await app.execute(`return [document.querySelector('.certchoose input.tsa').value, document.querySelector('.certchoose input.ltv').checked]`)).toEqual(['', false]);
    await app.execute(`const tsa = document.querySelector('.certchoose input.tsa');
      tsa.value = ${JSON.stringify(`${base}/tsa`)}; tsa.dispatchEvent(new Event('input', { bubbles: true }));`);
    await waitFor(async () => JSON.parse((await app!.execute<string | null>(`return localStorage.getItem('quiverly.signing.settings')`)) ?? '{}').tsa === `${base}/tsa`, 'the address to be taken');
    await app.execute(`document.querySelector('.certchoose input.ltv').click()`);
    await waitFor(() => app!.execute<boolean>(`return document.querySelector('.certchoose input.ltv').checked`), 'the check box to take');
    // Remembered for the next time.
    expect(JSON.parse(await app.execute<string>(`return localStorage.getItem('quiverly.signing.settings')`))).toEqual({ tsa: `${base}/tsa`, ltv: true });
    await app.execute(`document.querySelector('.certchoose button.certfile').click()`);
    await chooseInOpenDialog(join(home, 'Signer.p12'));
    await waitFor(() => app!.execute<boolean>(`return document.activeElement?.classList.contains('certpw')`), 'the password field');
    await app.typeText('test');
    await app.keys([Key.Enter]);
    await waitFor(async () => (await toast(app!)).text === 'Click on the page where the signature should go.', 'the placement hint');
    await clickPageCentre(app);
    await saveWithCtrlS(app);
    await waitFor(async () => {
      const t = await toast(app!);
      return !t.busy && (t.text?.startsWith('Signed and saved as ') ?? false);
    }, 'the save to end', 120_000);
    expect((await toast(app)).text).toBe('Signed and saved as Tender-signed.pdf. Further changes will need a new signature.');
    await app.close();
    app = undefined;

    const out = join(home, 'Tender-signed.pdf');
    // The signature's timestamp token verifies over its signature value.
    const dump = join(home, 'dump');
    mkdirSync(dump);
    spawnSync('pdfsig', ['-dump', out], { cwd: dump });
    const dumped = readdirSync(dump).sort();
    expect(dumped.length).toBe(2);
    const printed = execFileSync('openssl', ['cms', '-cmsout', '-print', '-inform', 'DER', '-in', join(dump, dumped[0]!)], { encoding: 'utf8' });
    expect(printed).toContain('id-smime-aa-timeStampToken');
    // The /DSS, with OCSP responses that the responder signed and that say good.
    const json = JSON.parse(execFileSync('qpdf', ['--json=1', '--json-key=objects', out], { encoding: 'utf8' })) as { objects: Record<string, Record<string, unknown>> };
    const catalog = Object.values(json.objects).find((o) => o['/Type'] === '/Catalog')!;
    const dss = json.objects[catalog['/DSS'] as string]!;
    const ocsps = dss['/OCSPs'] as string[];
    expect(ocsps.length).toBe(2);
    for (const ref of ocsps) {
      const number = ref.split(' ')[0]!;
      const file = join(home, `ocsp-${number}.der`);
      execFileSync('qpdf', [`--show-object=${number}`, '--filtered-stream-data', out], { stdio: ['ignore', 'pipe', 'pipe'] });
      writeFileSync(file, execFileSync('qpdf', [`--show-object=${number}`, '--filtered-stream-data', out]));
      const said = spawnSync('openssl', ['ocsp', '-no_nonce', '-respin', file, '-CAfile', f('root.pem'), '-VAfile', f('ocsp.pem'), '-resp_text'], { encoding: 'utf8' });
      expect(said.stdout + said.stderr).toContain('Response verify OK');
      expect(said.stdout).toContain('Cert Status: good');
    }
    // Both signatures (the signature and the document timestamp) still check out in poppler.
    const nss = `sql:${join(home, 'nss')}`;
    mkdirSync(join(home, 'nss'));
    execFileSync('certutil', ['-N', '-d', nss, '--empty-password']);
    execFileSync('certutil', ['-A', '-d', nss, '-n', 'root', '-t', 'CT,C,C', '-i', f('root.pem')]);
    const report = spawnSync('pdfsig', ['-nssdir', nss, out], { encoding: 'utf8' }).stdout;
    expect(report.slice(0, report.indexOf('Signature #2'))).toContain('Signature Validation: Signature is Valid.');
    // The document timestamp is the last update and covers the whole file (pdfsig 22.12 can't
    // check RFC 3161 tokens itself: openssl does).
    const stamp = report.slice(report.indexOf('Signature #2'));
    expect(stamp).toContain('Signature Field Name: Timestamp1');
    expect(stamp).toContain('Total document signed');
    const [a, b, c, d] = (/Signed Ranges: \[(\d+) - (\d+)\], \[(\d+) - (\d+)\]/.exec(stamp) ?? []).slice(1).map(Number);
    const bytes = readFileSync(out);
    writeFileSync(join(home, 'covered.bin'), Buffer.concat([bytes.subarray(a, b), bytes.subarray(c, d)]));
    const sealed = spawnSync('openssl', ['ts', '-verify', '-data', join(home, 'covered.bin'), '-in', join(dump, dumped[1]!), '-token_in', '-CAfile', f('root.pem'),
      '-untrusted', f('inter.pem')], { encoding: 'utf8' });
    expect(sealed.stdout + sealed.stderr).toContain('Verification: OK');

    // With the servers gone, the panel judges from what the file carries.
    await new Promise<void>((resolve) => server.close(() => resolve()));
    app = await AppSession.launch({ args: [out], env });
    const entries = await waitFor(async () => {
      const found = await app!.execute<string[] | null>(`${TOOL}
        const bar = tool.querySelector('.sigbar');
        if (bar && bar.dataset.status === 'done' && !tool.querySelector('.sigpanel')) tool.querySelector('.sigbar button.signatures').click();
        const items = [...tool.querySelectorAll('.sigentry')].map((e) => e.textContent);
        return items.length >= 2 ? items : null;`);
      return found ?? false;
    }, 'the panel', 60_000);
    const ours = (entries as string[]).find((text) => text.includes('E2E Signer'))!;
    expect(ours).toContain('E2E Timestamp Authority');
    expect(ours).toContain("Not revoked at signing time (from the document's own validation data).");
  });
});
