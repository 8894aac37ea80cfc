// The check's join of the engine's reading and the host's verdicts, with the host faked.
import { describe, expect, it } from 'vitest';
import { signedLetter } from '../../../tests/handPdf';
import type { HostFile } from '../toolProps';
import { checkSignatures, type CheckState, type SigCheckServices, type VerifyRequest } from './check';
import type { HostVerdict } from './verdict';

const hostSays: HostVerdict = {
  integrity: 'valid',
  problem: '',
  signer: {
    name: 'Ann Example',
    organisation: '',
    issuerName: 'Example CA',
    subject: 'CN = Ann Example',
    issuer: 'CN = Example CA',
    notBefore: '2026-01-01T00:00:00Z',
    notAfter: '2027-01-01T00:00:00Z',
    fingerprint: 'ab'.repeat(32),
    certificate: 'AAAA',
  },
  chain: ['Example CA'],
  claimed: '2026-12-13T19:00:00Z',
  timestamp: null,
  timestampAuthority: '',
  checkedAt: '2026-12-13T19:00:00Z',
  basis: 'claimed',
  trust: 'trusted',
  revocation: 'not-checked',
  revokedOn: null,
  documentTimestamp: false,
};

function hostFile(bytes: Uint8Array, opened: number | null = 7): HostFile {
  return { name: 'Letter.pdf', path: '/home/ann/Letter.pdf', size: bytes.length, ...(opened === null ? {} : { opened }), read: async (o, l) => bytes.slice(o, o + l) };
}

function fakeHost(verdict: Partial<HostVerdict> = {}) {
  const asked: VerifyRequest[] = [];
  const services: SigCheckServices = {
    verify: async (request) => {
      asked.push(request);
      return request.signatures.map(() => ({ ...hostSays, ...verdict }));
    },
    trust: async () => hostSays.signer!,
    stopTrusting: async () => {},
    trusted: async () => [],
  };
  return { services, asked };
}

async function run(file: HostFile, services: SigCheckServices, mayHold?: () => Promise<boolean>): Promise<CheckState[]> {
  const states: CheckState[] = [];
  await checkSignatures(file, services, (s) => states.push(s), mayHold);
  return states;
}

describe('checkSignatures', () => {
  it('asks the host about each signature of the file as opened and joins its answer with the later updates', async () => {
    const letter = signedLetter();
    const signedLength = letter.bytes().length;
    const bytes = letter.revision({ 7: '<< /Length 9 >>\nstream\n0 0 m S Q\nendstream' }).bytes();
    const { services, asked } = fakeHost();
    const states = await run(hostFile(bytes), services);
    expect(states.map((s) => s.status)).toEqual(['checking', 'done']);
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({ path: '/home/ann/Letter.pdf', opened: 7, validation: { certificates: [], crls: [], ocsps: [] } });
    const [, , start2, length2] = asked[0]!.signatures[0]!.byteRange!;
    expect(start2! + length2!).toBe(signedLength);
    const done = states[1] as Extract<CheckState, { status: 'done' }>;
    expect(done.signatures[0]).toMatchObject({
      fieldName: 'Signature1',
      page: 1,
      signer: 'Ann Example',
      reason: 'I agree',
      signedEnd: signedLength,
      integrity: { integrity: 'changed', text: 'Changed since this signature: page content on page 2.' },
      identity: { identity: 'trusted' },
    });
  });

  it('reads the document\'s own validation data for the host', async () => {
    const bytes = signedLetter()
      .revision({
        1: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 9 0 R] /SigFlags 3 >> /DSS 20 0 R >>',
        20: '<< /Type /DSS /Certs [21 0 R] /CRLs [22 0 R] >>',
        21: '<< /Length 4 >>\nstream\nCERT\nendstream',
        22: '<< /Length 3 >>\nstream\nCRL\nendstream',
      })
      .bytes();
    const { services, asked } = fakeHost();
    const states = await run(hostFile(bytes), services);
    expect(asked[0]!.validation).toEqual({ certificates: [btoa('CERT')], crls: [btoa('CRL')], ocsps: [] });
    expect((states[1] as Extract<CheckState, { status: 'done' }>).signatures[0]!.integrity.integrity).toBe('intact');
  });

  it('shows nothing for a file without signatures, one the host never opened, or one without a form', async () => {
    const { services, asked } = fakeHost();
    const unsigned = new TextEncoder().encode('%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n');
    expect(await run(hostFile(unsigned), services)).toEqual([]);
    expect(await run(hostFile(signedLetter().bytes(), null), services)).toEqual([]);
    expect(await run(hostFile(signedLetter().bytes()), services, async () => false)).toEqual([]);
    expect(asked).toEqual([]);
  });

  it('takes the file from the engine when it has it whole, and reads it itself when not', async () => {
    const bytes = signedLetter().bytes();
    for (const [given, reads] of [[bytes, 0], [undefined, 1]] as const) {
      let read = 0;
      const file = { ...hostFile(bytes), read: async (o: number, l: number) => (read++, bytes.slice(o, o + l)) };
      const states: CheckState[] = [];
      await checkSignatures(file, fakeHost().services, (s) => states.push(s), undefined, async () => given);
      expect(states.map((s) => s.status)).toEqual(['checking', 'done']);
      expect(read).toBe(reads);
    }
  });

  it('asks the host and lists trusted certificates at once, and uses the comparison only for bytes that match', async () => {
    const bytes = signedLetter().revision({ 7: '<< /Length 9 >>\nstream\n0 0 m S Q\nendstream' }).bytes();
    for (const [integrity, shownAs] of [['valid', 'changed'], ['mismatch', 'broken']] as const) {
      const { services } = fakeHost({ integrity });
      // The host's answer comes only once the trusted list was asked for: one waits on the other.
      let listAsked: () => void = () => {};
      const listed = new Promise<void>((resolve) => (listAsked = resolve));
      const answer = services.verify;
      services.verify = async (request) => (await listed, answer(request));
      services.trusted = async () => (listAsked(), []);
      const states = await run(hostFile(bytes), services);
      expect((states[1] as Extract<CheckState, { status: 'done' }>).signatures[0]!.integrity.integrity).toBe(shownAs);
    }
  });

  it('tells a host that refuses (the file changed on disk)', async () => {
    const { services } = fakeHost();
    services.verify = async () => {
      throw new Error('Letter.pdf changed on disk since it was opened. Reopen it to keep working.');
    };
    const states = await run(hostFile(signedLetter().bytes()), services);
    expect(states).toEqual([{ status: 'checking' }, { status: 'failed', message: 'Letter.pdf changed on disk since it was opened. Reopen it to keep working.' }]);
  });
});
