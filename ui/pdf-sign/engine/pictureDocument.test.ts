// The page-picture writer: its growing output, and a file of pictures that readers take.
import { describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createPictureDocument, GrowingBytes } from './pictureDocument';
import { images, pageSizes, pdfFile, qpdfCheck } from '../../../tests/readback';

describe('the growing output', () => {
  it.each([0, 12 * 1024 * 1024])('keeps every byte in its place across many growths (%d bytes expected)', { timeout: 30_000 }, (expected) => {
    const out = new GrowingBytes(64 * 1024 * 1024);
    out.expect(expected);
    const pieces: Buffer[] = [];
    // Pieces from one byte to past the growth step, so the buffer grows several times.
    for (const size of [1, 7, 4096, 3 * 1024 * 1024, 5 * 1024 * 1024 + 3, 2, 9 * 1024 * 1024]) {
      const piece = Buffer.alloc(size, size & 0xff);
      piece[size - 1] = 0x5a;
      out.write(piece);
      pieces.push(piece);
    }
    out.text('%%EOF\n');
    pieces.push(Buffer.from('%%EOF\n'));
    const bytes = out.bytes();
    // A fixed buffer: WebKit takes a view of a resizable one for text where it wants bytes.
    expect((bytes.buffer as { resizable?: boolean }).resizable ?? false).toBe(false);
    expect(Buffer.from(bytes).equals(Buffer.concat(pieces))).toBe(true);
  });

  it('refuses to grow past its limit, with a message', () => {
    const out = new GrowingBytes(1024);
    out.write(new Uint8Array(1000));
    expect(() => out.write(new Uint8Array(25))).toThrow('The saved file would be larger than 0 MB.');
  });
});

describe('a file of page pictures', () => {
  const work = mkdtempSync(join(tmpdir(), 'pictures-test-'));
  const jpegOf = (page: number): Uint8Array => {
    const base = join(work, `page-${page}`);
    execFileSync('pdftoppm', ['-jpeg', '-r', '10', '-f', String(page), '-l', String(page), '-singlefile', join(__dirname, '../../../tests/fixtures/pdf/rotations.pdf'), base]);
    return new Uint8Array(readFileSync(`${base}.jpg`));
  };

  it('holds each picture once, byte for byte, on a page of its own, and checks clean', async () => {
    const pictures = await createPictureDocument(3);
    const jpegs = [jpegOf(1), jpegOf(2), jpegOf(3)];
    const sizes: Array<[number, number]> = [
      [612, 792],
      [792, 612],
      [300, 200],
    ];
    for (const [i, jpeg] of jpegs.entries()) await pictures.addPicturePage(jpeg, ...sizes[i]!);
    const bytes = await pictures.finish();
    const haystack = Buffer.from(bytes);
    for (const jpeg of jpegs) {
      const at = haystack.indexOf(Buffer.from(jpeg));
      expect(at).toBeGreaterThan(0);
      expect(haystack.indexOf(Buffer.from(jpeg), at + 1)).toBe(-1);
    }
    const file = pdfFile(bytes, 'pictures');
    const check = qpdfCheck(file);
    expect(check.status, check.output).toBe(0);
    expect(check.output).toContain('No syntax or stream encoding errors found');
    expect(pageSizes(file)).toEqual(sizes);
    expect(images(file).map((r) => r.page)).toEqual([1, 2, 3]);
    await expect(pictures.finish()).rejects.toThrow('The document has been written.');
  }, 60_000);
});
