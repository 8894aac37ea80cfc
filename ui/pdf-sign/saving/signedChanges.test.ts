// What a save asks before it breaks a signature already on the file.
import { describe, expect, it } from 'vitest';
import type { SignedFacts } from '../engine/engine';
import { isLockedField } from '../forms/fieldLocks';
import { mentionsSignature, signedSaveQuestion, type PlannedSave } from './signedChanges';

const certified = (p: 1 | 2 | 3): SignedFacts => ({ certification: { p, signer: 'Grace Hopper' }, signatures: [{ field: 'Approval', signer: 'Grace Hopper' }], sigFlags: true });
const locked = (action: 'All' | 'Include' | 'Exclude', fields: string[] = []): SignedFacts => ({
  signatures: [{ field: 'Approval', signer: 'Ada Lovelace', lock: { action, fields } }],
  sigFlags: true,
});
const save = (change: Partial<PlannedSave>): PlannedSave => ({ pageContent: false, fields: [], signing: false, rewrite: false, ...change });
const CONTENT = save({ pageContent: true });
const FILL = save({ fields: ['Name'] });
const SIGN = save({ signing: true });

describe('a certification decides which changes ask', () => {
  it.each([
    [1, CONTENT, 'allows no changes'],
    [1, FILL, 'allows no changes'],
    [1, SIGN, 'allows no changes'],
    [2, CONTENT, 'allows only form filling and signing'],
    [2, FILL, null],
    [2, SIGN, null],
    [3, CONTENT, 'allows only form filling, signing and comments'],
    [3, FILL, null],
    [3, SIGN, null],
  ] as const)('/P %i with %j: %s', (p, change, allows) => {
    const question = signedSaveQuestion(certified(p), change);
    if (allows === null) expect(question).toBeNull();
    else expect(question).toBe(`Saving will show the certification by Grace Hopper, which ${allows} as broken. Save anyway?`);
  });

  it('asks nothing of a save that changes nothing signed', () => {
    expect(signedSaveQuestion({ signatures: [{ field: 'S', signer: 'A' }], sigFlags: true }, save({ pageContent: true, fields: ['Name'], signing: true }))).toBeNull();
  });
});

describe('a signed field\'s lock', () => {
  it.each([
    ['All', [], 'Name', true],
    ['Include', ['Name'], 'Name', true],
    ['Include', ['Name'], 'Name.first', true],
    ['Include', ['Name'], 'Names', false],
    ['Exclude', ['Name'], 'Name', false],
    ['Exclude', ['Name'], 'Date', true],
  ] as const)('%s %j locks %s: %s', (action, fields, name, isLocked) => {
    const facts = locked(action, [...fields]);
    expect(isLockedField(facts.signatures, name)).toBe(isLocked);
    expect(signedSaveQuestion(facts, save({ fields: [name] }))).toBe(isLocked ? `Saving will show the signature by Ada Lovelace, which locks the field "${name}" as broken. Save anyway?` : null);
  });

  it('names every broken thing, and a few of many fields', () => {
    const facts: SignedFacts = { ...certified(2), signatures: locked('All').signatures };
    expect(signedSaveQuestion(facts, save({ pageContent: true, fields: ['a', 'b', 'c', 'd', 'e'] }))).toBe(
      'Saving will show the certification by Grace Hopper, which allows only form filling and signing and the signature by Ada Lovelace, which locks the fields "a", "b", "c" and 2 more as broken. Save anyway?',
    );
    // The signature field itself is not locked by its own lock.
    expect(isLockedField(locked('All').signatures, 'Approval')).toBe(false);
  });
});

describe('a rewrite of a signed file', () => {
  it.each([
    [[{ field: 'S', signer: 'Grace Hopper' }], 'the signature by Grace Hopper'],
    [[{ field: 'S', signer: 'Grace Hopper' }, { field: 'T', signer: 'Ada Lovelace' }, { field: 'U', signer: 'Grace Hopper' }], 'the signatures by Grace Hopper and Ada Lovelace'],
    [[], 'its signatures'],
  ])('names whose signature ends: %j', (signatures, whose) => {
    expect(signedSaveQuestion({ signatures, sigFlags: true }, save({ rewrite: true }))).toBe(`Saving will rewrite this file and ${whose} will no longer be valid. Save anyway?`);
  });

  it('asks nothing for a file that carries no signature', () => {
    expect(signedSaveQuestion({ signatures: [], sigFlags: false }, save({ rewrite: true, pageContent: true }))).toBeNull();
  });

  it.each([
    ['<< /Type /Sig /ByteRange [0 1 2 3] >>', true],
    ['/ByteRang', false],
    ['/Byterange /ByteRangeX', true],
    ['', false],
  ])('a look at the bytes of %j finds a signature: %s', (text, found) => {
    expect(mentionsSignature(new TextEncoder().encode(text))).toBe(found);
  });
});
