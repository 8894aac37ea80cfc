// The validation-data and document-timestamp updates, read back by qpdf: each an update of its
// own after the signed bytes, which stay as they were.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { appendDocumentTimestamp, appendValidationData, certifiedWithNoChanges, isVriKey } from './validationData';
import { BYTE_RANGE_PLACEHOLDER } from './signature';

const work = mkdtempSync(join(tmpdir(), 'validation-data-test-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));
const fixture = new Uint8Array(readFileSync(resolve(__dirname, '../../../tests/fixtures/pdf/form.pdf')));
const vri = 'A'.repeat(38) + '0F';

function qpdfJson(bytes: Uint8Array): { objects: Record<string, unknown>; check: string } {
  const file = join(work, `f-${Math.random().toString(36).slice(2)}.pdf`);
  writeFileSync(file, bytes);
  const json = spawnSync('qpdf', ['--json=1', '--json-key=objects', file], { encoding: 'utf8' });
  const check = spawnSync('qpdf', ['--check', file], { encoding: 'utf8' });
  return { objects: (JSON.parse(json.stdout) as { objects: Record<string, unknown> }).objects, check: check.stdout + check.stderr };
}

const der = (n: number) => new Uint8Array([0x30, 0x03, 0x02, 0x01, n]);

describe('validation data', { timeout: 60_000 }, () => {
  it('is appended as a /DSS with /Certs, /OCSPs, /CRLs and a /VRI entry for the signature, after the bytes as they were', async () => {
    const out = await appendValidationData(fixture, { certs: [der(1), der(2)], ocsps: [der(3)], crls: [der(4)], vri });
    expect(out.subarray(0, fixture.length)).toEqual(fixture);
    const { objects, check } = qpdfJson(out);
    expect(check).toContain('No syntax or stream encoding errors found');
    const text = JSON.stringify(objects);
    const catalog = Object.values(objects).find((o) => JSON.stringify(o).includes('"/Type":"/Catalog"')) as Record<string, string>;
    const dss = objects[catalog['/DSS']!] as Record<string, unknown>;
    expect(dss['/Certs']).toHaveLength(2);
    expect(dss['/OCSPs']).toHaveLength(1);
    expect(dss['/CRLs']).toHaveLength(1);
    expect(JSON.stringify(dss['/VRI'])).toContain(`/${vri}`);
    expect(text).toContain('"/OCSP"');
  });

  it('joins the data of an earlier signature rather than replacing it', async () => {
    const first = await appendValidationData(fixture, { certs: [der(1)], ocsps: [der(3)], crls: [], vri });
    const second = await appendValidationData(first, { certs: [der(2)], ocsps: [], crls: [der(4)], vri: 'B'.repeat(40) });
    const { objects } = qpdfJson(second);
    const text = JSON.stringify(objects);
    const dss = Object.values(objects).find((o) => JSON.stringify(o).includes('"/Certs"')) as Record<string, unknown>;
    expect(dss['/Certs']).toHaveLength(2);
    expect(dss['/OCSPs']).toHaveLength(1);
    expect(dss['/CRLs']).toHaveLength(1);
    expect(text).toContain(`/${vri}`);
    expect(text).toContain(`/${'B'.repeat(40)}`);
  });

  it.each(['', 'a'.repeat(40), 'A'.repeat(39), `${'A'.repeat(39)}G`])('refuses a /VRI key that is not 40 upper-case hex digits: %j', async (key) => {
    expect(isVriKey(key)).toBe(false);
    await expect(appendValidationData(fixture, { certs: [], ocsps: [], crls: [], vri: key })).rejects.toThrow();
  });
});

describe('the document timestamp', { timeout: 60_000 }, () => {
  it('is appended last as an invisible /DocTimeStamp field with the placeholders the host fills', async () => {
    const withData = await appendValidationData(fixture, { certs: [der(1)], ocsps: [], crls: [], vri });
    const out = await appendDocumentTimestamp(withData, 8192);
    expect(out.subarray(0, withData.length)).toEqual(withData);
    const tail = new TextDecoder('latin1').decode(out.subarray(withData.length));
    expect(tail).toContain('/Type /DocTimeStamp');
    expect(tail).toContain('/SubFilter /ETSI.RFC3161');
    expect(tail).toContain(`/ByteRange ${BYTE_RANGE_PLACEHOLDER}`);
    expect(tail).toContain(`/Contents <${'0'.repeat(8192 * 2)}>`);
    expect(tail.indexOf('/ByteRange')).toBeLessThan(tail.indexOf('/Contents <'));
    const { check } = qpdfJson(out);
    expect(check).toContain('No syntax or stream encoding errors found');
  });

  it('reads an unsigned file as not certified', async () => {
    expect(await certifiedWithNoChanges(fixture)).toBe(false);
  });
});
