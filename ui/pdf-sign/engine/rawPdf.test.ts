import { describe, expect, it } from 'vitest';
import { deflateSync } from 'node:zlib';
import { inflate } from './rawPdf';

describe('inflate', () => {
  const text = new TextEncoder().encode('BT /F1 12 Tf (hello) Tj ET '.repeat(100));
  const z = new Uint8Array(deflateSync(text));
  // A bomb: 64 MB of zeros from some 64 KB.
  const bomb = new Uint8Array(deflateSync(new Uint8Array(64 * 1024 * 1024)));

  it.each([
    ['a whole stream within the bound', z, 1 << 20, false, text.length],
    ['a stream past the bound gives nothing', z, 100, false, undefined],
    ['a prefix stops at the bound', z, 100, true, 100],
    ['a bomb gives nothing', bomb, 1 << 20, false, undefined],
    ['the start of a bomb', bomb, 4096, true, 4096],
    ['a damaged stream gives what came before the damage', z.subarray(0, z.length - 6), 1 << 20, false, 'some'],
    ['garbage gives nothing', new Uint8Array([1, 2, 3, 4, 5]), 1 << 20, false, undefined],
    ['nothing gives nothing', new Uint8Array(0), 1 << 20, false, undefined],
  ] as const)('%s', (_, data, limit, prefix, want) => {
    const out = inflate(data, limit, prefix);
    if (want === 'some') {
      expect(out!.length).toBeGreaterThan(0);
      expect(out).toEqual(text.subarray(0, out!.length));
    } else {
      expect(out?.length).toBe(want);
    }
  });
});
