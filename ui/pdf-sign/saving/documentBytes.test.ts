import { describe, expect, it } from 'vitest';
import { documentBytes, SAVE_READ_BYTES } from './documentBytes';

describe('documentBytes', () => {
  it('gives a whole file as it is', async () => {
    const bytes = new Uint8Array([1, 2, 3]);
    expect(await documentBytes({ name: 'a.pdf', bytes })).toBe(bytes);
  });

  it('reads a host file again in pieces, every byte in its place', async () => {
    const size = 2 * SAVE_READ_BYTES + 5;
    const reads: Array<[number, number]> = [];
    const got = await documentBytes({
      name: 'big.pdf',
      path: '/tmp/big.pdf',
      size,
      read: async (offset, length) => {
        reads.push([offset, length]);
        // Each piece filled with its own number, so a misplaced piece shows.
        return new Uint8Array(length).fill(offset / SAVE_READ_BYTES + 1);
      },
    });
    expect(reads).toEqual([
      [0, SAVE_READ_BYTES],
      [SAVE_READ_BYTES, SAVE_READ_BYTES],
      [2 * SAVE_READ_BYTES, 5],
    ]);
    expect(got.length).toBe(size);
    expect([got[0], got[SAVE_READ_BYTES - 1], got[SAVE_READ_BYTES], got[2 * SAVE_READ_BYTES - 1], got[2 * SAVE_READ_BYTES], got[size - 1]]).toEqual([1, 1, 2, 2, 3, 3]);
  });

  it('fails with the host\'s refusal, and on a short piece', async () => {
    const changed = 'big.pdf changed on disk since it was opened. Reopen it to keep working.';
    const file = { name: 'big.pdf', path: '/tmp/big.pdf', size: 10 };
    await expect(documentBytes({ ...file, read: async () => Promise.reject(changed) })).rejects.toBe(changed);
    await expect(documentBytes({ ...file, read: async () => new Uint8Array(4) })).rejects.toThrow('big.pdf could not be read whole');
  });
});
