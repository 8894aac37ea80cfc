import { describe, expect, it } from 'vitest';
import { documentFaceLook, hasCharacters } from './documentFont';

describe('text in a document font', () => {
  it.each([
    ['every letter present', 'Dean', true],
    ['line breaks are not characters', 'De\nan', true],
    ['one letter missing', 'Deanx', false],
    ['a letter outside the BMP', 'D😀', false],
    ['nothing typed yet', '', true],
  ])('%s', (_, text, expected) => {
    expect(hasCharacters(new Set([...'Dean '].map((c) => c.codePointAt(0)!)), text)).toBe(expected);
  });

  it("keeps the saved line spacing and puts the face's own baseline on the item's y", () => {
    const base = { css: '"qvfont1"', weight: 700, style: 'italic', ascentRatio: 0.9, lineRatio: 1.15 };
    // The face's box is 1.05 tall with 0.95 above the baseline; in a line 1.15 tall the browser
    // centres that box, so its baseline lies 0.05 + 0.95 below the line's top.
    const look = documentFaceLook(base, 'g_d0_f1', { ascentRatio: 0.95, lineRatio: 1.05 });
    expect(look).toMatchObject({ css: '"g_d0_f1", "qvfont1"', weight: 400, style: 'normal', lineRatio: 1.15 });
    expect(look.ascentRatio).toBeCloseTo(1.0, 9);
  });
});
