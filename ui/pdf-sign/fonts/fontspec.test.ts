import { describe, expect, it } from 'vitest';
import {
  cssFallback,
  DEFAULT_FONT_SPEC,
  parseFontName,
  regularSpec,
  standardFontFor,
  styledStandardName,
} from './fontspec';
import type { FontSpec } from '../types';

describe('parseFontName', () => {
  it.each([
    // name, family, bold, italic
    ['ABCDEF+TimesNewRomanPS-BoldItalicMT', 'Times New Roman', true, true],
    ['ArialMT', 'Arial', false, false],
    ['Arial,Bold', 'Arial', true, false],
    ['SegoeUI-Semibold', 'Segoe UI', true, false],
    ['Helvetica-Oblique', 'Helvetica', false, true],
    ['Garamond-It', 'Garamond', false, true],
    ['Calibri-Light', 'Calibri', false, false],
    ['-Bold', '-Bold', false, false],
    ['', '', false, false],
    // subset tags: only six capitals and "+" form one
    ['QWERTY+Calibri-Bold', 'Calibri', true, false],
    ['abcdef+Calibri', 'abcdef+Calibri', false, false],
    ['ABCDE+Calibri', 'ABCDE+Calibri', false, false],
    ['ABCDEFG+Calibri', 'ABCDEFG+Calibri', false, false],
    ['XYZABC+  Georgia  ', 'Georgia', false, false],
    // words in the base never set a flag
    ['ArialBold', 'Arial Bold', false, false],
    ['Arial-BoldMT', 'Arial', true, false],
    // only the first separator splits; the style part keeps the rest
    ['Foo-Bar,Italic', 'Foo', false, true],
    ['Foo,Bar-Heavy', 'Foo', true, false],
    // style words in any case, and their variants
    ['Font-BOLD', 'Font', true, false],
    ['Font-DemiBold', 'Font', true, false],
    ['Font-Demi', 'Font', true, false],
    ['Font-Black', 'Font', true, false],
    ['Font-ExtraBoldOblique', 'Font', true, true],
    ['Font-IT', 'Font', false, true],
    ['Font-Italic', 'Font', false, true],
    ['Font-ItalicMT', 'Font', false, true],
    ['Font-LightOblique', 'Font', false, true],
    // "it" alone is italic, but "it" inside another word is not
    ['Font-Lit', 'Font', false, false],
    ['Font-Regular', 'Font', false, false],
    // one vendor suffix removed, longest first, case-sensitive
    ['CourierNewPSMT', 'Courier New', false, false],
    ['FooMTMT', 'Foo MT', false, false],
    ['FooPsMt', 'Foo Ps Mt', false, false],
    // camel-case boundaries only between a small and a capital letter
    ['ITCAvantGarde', 'ITCAvant Garde', false, false],
    ['Myriad Pro-Bold', 'Myriad Pro', true, false],
  ])('%j → %j bold=%s italic=%s', (name, family, bold, italic) => {
    expect(parseFontName(name)).toEqual({ family, bold, italic });
  });

  it('keeps non-ASCII letters out of style matching', () => {
    // U+0130 (capital I with dot) must not fold onto "i".
    expect(parseFontName('Font-\u0130talic').italic).toBe(false);
  });
});

describe('standardFontFor', () => {
  it.each([
    // bold, italic, serif, mono
    [false, false, false, false, 'Helvetica'],
    [true, false, false, false, 'Helvetica-Bold'],
    [false, true, false, false, 'Helvetica-Oblique'],
    [true, true, false, false, 'Helvetica-BoldOblique'],
    [false, false, true, false, 'Times-Roman'],
    [true, false, true, false, 'Times-Bold'],
    [false, true, true, false, 'Times-Italic'],
    [true, true, true, false, 'Times-BoldItalic'],
    [false, false, false, true, 'Courier'],
    [true, false, false, true, 'Courier-Bold'],
    [false, true, false, true, 'Courier-Oblique'],
    [true, true, false, true, 'Courier-BoldOblique'],
    // monospace beats serif
    [false, false, true, true, 'Courier'],
    [true, true, true, true, 'Courier-BoldOblique'],
  ])('bold=%s italic=%s serif=%s mono=%s → %s', (bold, italic, serif, mono, want) => {
    expect(standardFontFor(bold, italic, serif, mono)).toBe(want);
  });
});

describe('regularSpec', () => {
  it.each([
    ['Helvetica-BoldOblique', 'Helvetica'],
    ['Times-BoldItalic', 'Times-Roman'],
    ['Times-Roman', 'Times-Roman'],
    ['Courier-Oblique', 'Courier'],
  ] as const)('%s → %s, flags dropped, family kept', (std, want) => {
    const spec: FontSpec = { family: 'Arial', bold: true, italic: true, std };
    expect(regularSpec(spec)).toEqual({ family: 'Arial', bold: false, italic: false, std: want });
    expect(spec.bold).toBe(true); // a value: the input is not changed
  });
});

describe('styledStandardName', () => {
  it.each([
    ['Times-Roman', true, true, 'Times-BoldItalic'],
    ['Times-Bold', false, false, 'Times-Roman'],
    ['Times-Italic', true, false, 'Times-Bold'],
    ['Times', false, true, 'Times-Italic'],
    ['Courier', true, true, 'Courier-BoldOblique'],
    ['Courier-Bold', false, true, 'Courier-Oblique'],
    ['Helvetica-BoldOblique', false, false, 'Helvetica'],
    ['Helvetica', true, false, 'Helvetica-Bold'],
    // an unknown base falls back to Helvetica
    ['Symbol', true, false, 'Helvetica-Bold'],
    ['TimesNewRoman', false, false, 'Helvetica'],
  ])('(%s, bold=%s, italic=%s) → %s', (std, bold, italic, want) => {
    expect(styledStandardName(std, bold, italic)).toBe(want);
  });
});

describe('cssFallback', () => {
  it.each([
    ['Courier-Bold', '"Courier New", monospace'],
    ['Times-Roman', '"Times New Roman", serif'],
    ['Helvetica-Oblique', 'Arial, Helvetica, sans-serif'],
    ['', 'Arial, Helvetica, sans-serif'],
  ])('%s → %s', (std, want) => expect(cssFallback(std)).toBe(want));
});

it('the default FontSpec is Helvetica with no family and no styles', () => {
  expect(DEFAULT_FONT_SPEC).toEqual({ family: '', bold: false, italic: false, std: 'Helvetica' });
});
