import { describe, expect, it } from 'vitest';
import type { RevisionChange } from '../engine/signedRevisions';
import { barText, classifyIdentity, classifyIntegrity, type CheckedSignature, type HostVerdict, type IntegrityFacts } from './verdict';

const valid: IntegrityFacts = { crypto: 'valid', coversItsRevision: true, changes: [], certification: null };
const c = (kind: RevisionChange['kind'], page?: number): RevisionChange => (page === undefined ? { kind } : { kind, page });

describe('classifyIntegrity', () => {
  it.each<[string, Partial<IntegrityFacts>, string, string]>([
    ['nothing after it', {}, 'intact', "The document hasn't changed since this signature."],
    ['only validation data and metadata after it', { changes: [c('validation'), c('metadata')] }, 'intact', "The document hasn't changed since this signature."],
    ['a field filled', { changes: [c('form')] }, 'changed-allowed', 'Changed since this signature, in ways the signature allows: form values.'],
    [
      'a fill, a note and a countersignature',
      { changes: [c('signature'), c('annotation'), c('form')] },
      'changed-allowed',
      'Changed since this signature, in ways the signature allows: form values, annotations and further signatures.',
    ],
    ['page content changed', { changes: [c('form'), c('page-content', 2)] }, 'changed', 'Changed since this signature: page content on page 2.'],
    [
      'several pages changed',
      { changes: [c('page-content', 1), c('page-resources', 1), c('pages'), c('structure')] },
      'changed',
      "Changed since this signature: page content on page 1, page resources on page 1, pages added or removed and the document's structure.",
    ],
    ['certified, no changes allowed, then a fill', { certification: 1, changes: [c('form')] }, 'changed', 'Changed since this signature: form values.'],
    ['certified, no changes allowed, then a countersignature', { certification: 1, changes: [c('signature')] }, 'changed', 'Changed since this signature: further signatures.'],
    [
      'certified, no changes allowed, then a document timestamp',
      { certification: 1, changes: [c('timestamp'), c('validation')] },
      'changed-allowed',
      'Changed since this signature, in ways the signature allows: further signatures.',
    ],
    ['certified for forms, then a note', { certification: 2, changes: [c('annotation'), c('form')] }, 'changed', 'Changed since this signature: annotations.'],
    ['certified for forms, then a fill', { certification: 2, changes: [c('form')] }, 'changed-allowed', 'Changed since this signature, in ways the signature allows: form values.'],
    ['certified for notes, then a note', { certification: 3, changes: [c('annotation')] }, 'changed-allowed', 'Changed since this signature, in ways the signature allows: annotations.'],
    ['a mismatch', { crypto: 'mismatch' }, 'broken', "The signed bytes don't match the signature."],
    ['a range that stops short of its revision', { coversItsRevision: false }, 'broken', "The signed bytes don't match the signature."],
    ['an unreadable signature, whatever else', { crypto: 'unreadable', coversItsRevision: false }, 'broken', "This signature can't be read."],
    ['later updates that can\'t be read', { changes: null }, 'changed', "Changed since this signature: the later updates can't be read."],
  ])('%s', (_, facts, integrity, text) => {
    expect(classifyIntegrity({ ...valid, ...facts })).toEqual({ integrity, text });
  });
});

const host: HostVerdict = {
  integrity: 'valid',
  problem: '',
  signer: {
    name: 'Ann Example',
    organisation: 'Example Ltd',
    issuerName: 'Example CA',
    subject: 'CN = Ann Example',
    issuer: 'CN = Example CA',
    notBefore: '2026-01-01T00:00:00Z',
    notAfter: '2027-01-01T00:00:00Z',
    fingerprint: 'ab'.repeat(32),
    certificate: '',
  },
  chain: ['Example Issuing CA', 'Example Root'],
  claimed: '2026-12-13T20:00:00Z',
  timestamp: null,
  timestampAuthority: '',
  checkedAt: '2026-12-13T20:00:00Z',
  basis: 'claimed',
  trust: 'trusted',
  revocation: 'not-checked',
  revokedOn: null,
  documentTimestamp: false,
};

describe('classifyIdentity', () => {
  it.each<[string, Partial<HostVerdict>, string, string, string]>([
    ['a trusted chain', {}, 'trusted', 'Issued by Example Issuing CA → Example Root, which this computer trusts.', "Revocation wasn't checked."],
    [
      'an unknown issuer',
      { trust: 'unknown', chain: [] },
      'unknown',
      "The signer's certificate isn't from anyone this computer trusts (issued by Example CA).",
      "Revocation wasn't checked.",
    ],
    ['expired at signing', { trust: 'expired' }, 'expired', "The certificate had expired (or wasn't valid yet) when this was signed.", "Revocation wasn't checked."],
    ['revoked, even from a trusted chain', { revocation: 'revoked', revokedOn: '2026-12-11T09:00:00Z' }, 'revoked', 'The certificate was revoked on 2026-12-11.', ''],
    [
      'good by the document\'s own data',
      { revocation: 'good' },
      'trusted',
      'Issued by Example Issuing CA → Example Root, which this computer trusts.',
      "Not revoked at signing time (from the document's own validation data).",
    ],
  ])('%s', (_, patch, identity, text, revocationText) => {
    expect(classifyIdentity({ ...host, ...patch })).toEqual({ identity, text, revocationText });
  });
});

describe('barText', () => {
  const entry = (integrity: CheckedSignature['integrity']['integrity'], identity: CheckedSignature['identity']['identity'], signer = 'Ann Example') =>
    ({ signer, integrity: { integrity, text: '' }, identity: { identity, text: '', revocationText: '' } }) as CheckedSignature;

  it.each<[string, CheckedSignature[], string, boolean]>([
    ['one valid signature', [entry('intact', 'trusted')], 'Signed by Ann Example. The signature is valid.', false],
    ['several valid, one followed by a fill', [entry('changed-allowed', 'trusted'), entry('intact', 'trusted', 'Bo')], '2 signatures, all valid.', false],
    ['an unknown signer', [entry('intact', 'trusted'), entry('intact', 'unknown')], 'At least one signature has a problem.', true],
    ['a changed document', [entry('changed', 'trusted')], 'At least one signature has a problem.', true],
    ['a broken signature', [entry('broken', 'trusted')], 'At least one signature has a problem.', true],
  ])('%s', (_, entries, text, warning) => {
    expect(barText(entries)).toEqual({ text, warning });
  });
});
