import { describe, expect, it } from 'vitest';
import { pictureSize } from './pictureSize';

const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const be16 = (n: number) => [(n >>> 8) & 255, n & 255];
const bytes = (...parts: number[][]) => new Uint8Array(parts.flat());

const pngHeader = (w: number, h: number) => bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13), ascii('IHDR'), be32(w), be32(h), [8, 6, 0, 0, 0]);

describe('pictureSize', () => {
  it.each([
    ['PNG', pngHeader(30_000, 20_000), { format: 'png', width: 30_000, height: 20_000 }],
    [
      'JPEG, frame header after other segments and fill bytes',
      bytes([0xff, 0xd8], [0xff, 0xe0], be16(16), new Array(14).fill(0), [0xff, 0xff, 0xc4], be16(4), [0, 0], [0xff, 0xc2], be16(17), [8], be16(3000), be16(4000), [3]),
      { format: 'jpeg', width: 4000, height: 3000 },
    ],
    ['lossy WebP', bytes(ascii('RIFF'), le32(100), ascii('WEBPVP8 '), le32(80), [0, 0, 0, 0x9d, 0x01, 0x2a], le16(640), le16(480), [0, 0]), { format: 'webp', width: 640, height: 480 }],
    [
      'lossless WebP',
      bytes(ascii('RIFF'), le32(100), ascii('WEBPVP8L'), le32(80), [0x2f], le32((16383 - 1) | ((200 - 1) << 14)), [0, 0, 0, 0, 0]),
      { format: 'webp', width: 16383, height: 200 },
    ],
    ['extended WebP', bytes(ascii('RIFF'), le32(100), ascii('WEBPVP8X'), le32(10), le32(0), [0xff, 0x3f, 0], [0x0f, 0x27, 0], [0, 0]), { format: 'webp', width: 16384, height: 10000 }],
    ['BMP, rows top-down', bytes(ascii('BM'), le32(0), le32(0), le32(54), le32(40), le32(1200), le32(-800 >>> 0)), { format: 'bmp', width: 1200, height: 800 }],
    ['BMP with the old 12-byte header', bytes(ascii('BM'), le32(0), le32(0), le32(26), le32(12), le16(300), le16(100), [0, 0]), { format: 'bmp', width: 300, height: 100 }],
    ['GIF', bytes(ascii('GIF89a'), le16(320), le16(240), [0, 0]), { format: 'gif', width: 320, height: 240 }],
  ])('reads the size a %s header declares', (_, data, want) => {
    expect(pictureSize(data)).toEqual(want);
  });

  it.each([
    ['text', bytes(ascii('hello, this is not a picture at all'))],
    ['a PDF', bytes(ascii('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj'))],
    ['a cut PNG', pngHeader(10, 10).slice(0, 20)],
    ['a JPEG whose image data comes before any frame header', bytes([0xff, 0xd8, 0xff, 0xda], be16(8), new Array(20).fill(0))],
    ['a JPEG with a broken segment', bytes([0xff, 0xd8, 0x12, 0x34], new Array(20).fill(0))],
    ['nothing', new Uint8Array(0)],
  ])('knows no size for %s', (_, data) => {
    expect(pictureSize(data)).toBeNull();
  });
});
