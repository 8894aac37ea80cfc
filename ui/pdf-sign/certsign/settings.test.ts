import { describe, expect, it } from 'vitest';
import { loadSigningSettings, saveSigningSettings, timestampServerProblem, withoutTimestampQuestion, withoutValidationDataText } from './settings';

function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return { getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value), values };
}

describe('signing settings', () => {
  it('start empty and off, and come back as saved', () => {
    const storage = memoryStorage();
    expect(loadSigningSettings(storage)).toEqual({ tsa: '', ltv: false });
    saveSigningSettings(storage, { tsa: ' http://tsa.example/ ', ltv: true });
    expect(loadSigningSettings(storage)).toEqual({ tsa: 'http://tsa.example/', ltv: true });
  });

  it.each([
    ['not JSON', '{tsa'],
    ['wrong types', '{"tsa": 5, "ltv": "yes"}'],
    ['not an object', '"http://tsa.example/"'],
  ])('fall back to the defaults when the stored value is %s', (_name, stored) => {
    expect(loadSigningSettings(memoryStorage({ 'quiverly.signing.settings': stored }))).toEqual({ tsa: '', ltv: false });
  });

  it('hold for the run when storage refuses', () => {
    const refusing = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } };
    expect(() => saveSigningSettings(refusing, { tsa: 'http://tsa.example/', ltv: true })).not.toThrow();
    expect(loadSigningSettings(null)).toEqual({ tsa: '', ltv: false });
  });
});

describe('the timestamp server address', () => {
  it.each([
    ['', ''],
    ['http://timestamp.example/tsa', ''],
    ['https://timestamp.example:8443/', ''],
    ['ftp://timestamp.example/', 'The timestamp server must be an http:// or https:// address.'],
    ['timestamp.example', 'The timestamp server must be an http:// or https:// address.'],
    ['https://me:secret@timestamp.example/', "The timestamp server's address can't hold a user name or password."],
  ])('%j: %j', (address, problem) => {
    expect(timestampServerProblem(address)).toBe(problem);
  });
});

describe('what the user is asked and told', () => {
  it('asks before signing without a timestamp, naming the server and the reason; Escape and Enter say no', () => {
    const question = withoutTimestampQuestion('http://tsa.example/', 'no answer within 15 s');
    expect(question.title).toBe('Sign without a timestamp?');
    expect(question.detail).toBe("The timestamp server http://tsa.example/ couldn't timestamp the signature: no answer within 15 s.");
    expect(question.cancel).toBe('no');
    expect(question.focus).toBe('no');
    expect(question.buttons.map((b) => b.id).sort()).toEqual(['no', 'yes']);
  });

  it('names every certificate whose validation data is missing', () => {
    expect(
      withoutValidationDataText([
        { name: 'Test Signer', reason: 'revoked on 2026-01-01' },
        { name: 'Test CA', reason: 'the CRL at http://ca.example/ca.crl is out of date.' },
      ]),
    ).toBe(
      'Saved without validation data for Test Signer: revoked on 2026-01-01. Saved without validation data for Test CA: the CRL at http://ca.example/ca.crl is out of date.',
    );
    expect(withoutValidationDataText([])).toBe('');
  });
});
