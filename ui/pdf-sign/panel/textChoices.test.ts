import { describe, expect, it } from 'vitest';
import type { FontSpec, StandardFontName } from '../types';
import { fontChoices, fontForChoice, shortFontLabel, sizeFromField, toggledBold, toggledItalic } from './textChoices';

function spec(family: string, std: StandardFontName, bold = false, italic = false): FontSpec {
  return { family, bold, italic, std };
}

const installed = ['Arial', 'DejaVu Sans', 'Liberation Serif'];

describe('the font list', () => {
  it.each([
    // item font → the "(from PDF)" entry, the chosen value
    ['a PDF family not installed', spec('Garamond', 'Times-Roman'), 'Garamond (from PDF)', 'sys:Garamond'],
    ['an installed family', spec('Arial', 'Helvetica-Bold', true), null, 'sys:Arial'],
    ['an installed family in other case', spec('liberation serif', 'Times-Roman'), null, 'sys:Liberation Serif'],
    ['no family, Helvetica', spec('', 'Helvetica'), null, 'std:Helvetica'],
    ['no family, Times italic', spec('', 'Times-Italic', false, true), null, 'std:Times'],
    ['no family, Courier bold oblique', spec('', 'Courier-BoldOblique', true, true), null, 'std:Courier'],
  ])('for %s', (_, font, fromPdf, current) => {
    const list = fontChoices(font, installed);
    expect(list.fromPdf?.label ?? null).toBe(fromPdf);
    expect(list.current).toBe(current);
    const values = [list.fromPdf, ...list.builtIn, ...list.installed].filter((c) => c !== null).map((c) => c.value);
    expect(values).toContain(current);
  });

  it('offers the three built-in fonts, then the installed families in their order; none when unknown', () => {
    const list = fontChoices(spec('', 'Helvetica'), installed);
    expect(list.builtIn).toEqual([
      { value: 'std:Helvetica', label: 'Helvetica' },
      { value: 'std:Times', label: 'Times' },
      { value: 'std:Courier', label: 'Courier' },
    ]);
    expect(list.installed.map((c) => c.value)).toEqual(['sys:Arial', 'sys:DejaVu Sans', 'sys:Liberation Serif']);
    expect(fontChoices(spec('Garamond', 'Times-Roman'), []).installed).toEqual([]);
  });
});

describe('choosing in the font list', () => {
  it.each([
    // item font, chosen value → new font
    ['an installed family keeps styles and std', spec('Garamond', 'Times-BoldItalic', true, true), 'sys:Arial', spec('Arial', 'Times-BoldItalic', true, true)],
    ['Courier on an italic item', spec('Arial', 'Helvetica-Oblique', false, true), 'std:Courier', spec('', 'Courier-Oblique', false, true)],
    ['Times on bold italic', spec('', 'Helvetica-BoldOblique', true, true), 'std:Times', spec('', 'Times-BoldItalic', true, true)],
    ['Helvetica on plain Times', spec('', 'Times-Roman'), 'std:Helvetica', spec('', 'Helvetica')],
    ['a family with colons in its name', spec('', 'Helvetica'), 'sys:Foundry: Sans:Pro', spec('Foundry: Sans:Pro', 'Helvetica')],
  ])('%s', (_, font, value, expected) => {
    expect(fontForChoice(font, value)).toEqual(expected);
  });

  it('round-trips a family with ":" through its list value', () => {
    const font = spec('Odd:Name', 'Helvetica');
    const list = fontChoices(font, []);
    expect(fontForChoice(spec('', 'Helvetica'), list.current)).toEqual(font);
  });

  it('ignores values the list never gives', () => {
    expect(fontForChoice(spec('', 'Helvetica'), 'Arial')).toBeNull();
    expect(fontForChoice(spec('', 'Helvetica'), 'sys:')).toBeNull();
    expect(fontForChoice(spec('', 'Helvetica'), 'web:Arial')).toBeNull();
  });
});

describe("the document's own font", () => {
  const embedded = { ref: '7 0', family: 'Garamond', bold: false, italic: false };
  const own: FontSpec = { ...spec('Garamond', 'Times-Roman'), embedded };

  it('is the chosen entry while the text is saved in it, installed or not', () => {
    for (const list of [fontChoices(own, installed, 'saved'), fontChoices(own, [...installed, 'Garamond'], 'saved')]) {
      expect(list.fromDocument).toEqual({ value: 'doc:', label: 'Garamond (from this document)' });
      expect(list.fromPdf).toBeNull();
      expect(list.current).toBe('doc:');
    }
    // A letter it lacks: the list names the face the text is saved in instead.
    const lacking = fontChoices(own, installed);
    expect(lacking.fromDocument).toBeNull();
    expect(lacking.fromPdf?.label).toBe('Garamond (from PDF)');
  });

  it('stays offered after another font or style, to go back to', () => {
    const italic = fontChoices(toggledItalic(own), installed, 'offered');
    expect(italic.fromDocument?.label).toBe('Garamond (from this document)');
    expect(italic.current).toBe('sys:Garamond');
    expect(fontChoices(fontForChoice(own, 'sys:Arial')!, installed, 'offered').current).toBe('sys:Arial');
  });

  it('can be chosen again after another font or style', () => {
    const times = fontForChoice(own, 'std:Times')!;
    expect(times.family).toBe('');
    expect(fontForChoice(times, 'doc:')).toEqual(own);
    expect(fontForChoice(toggledItalic(own), 'doc:')).toEqual(own);
    expect(fontForChoice(spec('', 'Helvetica'), 'doc:')).toBeNull();
  });
});

describe('the size field', () => {
  it.each([
    ['4', 4],
    ['96', 96],
    ['12.3', 12.3],
    [' 11 ', 11],
    ['3.5', null],
    ['96.5', null],
    ['', null],
    ['abc', null],
    ['0x10', null],
    ['1e1', 10],
    ['Infinity', null],
  ])('"%s" gives %s', (text, size) => {
    expect(sizeFromField(text)).toBe(size);
  });
});

describe('the style buttons', () => {
  it('keep the standard font in step with the flags', () => {
    let font = spec('Arial', 'Helvetica');
    font = toggledBold(font);
    expect(font).toEqual(spec('Arial', 'Helvetica-Bold', true));
    font = toggledItalic(font);
    expect(font).toEqual(spec('Arial', 'Helvetica-BoldOblique', true, true));
    expect(toggledBold(font)).toEqual(spec('Arial', 'Helvetica-Oblique', false, true));
    expect(toggledItalic(toggledBold(spec('', 'Times-Roman')))).toEqual(spec('', 'Times-BoldItalic', true, true));
    expect(toggledItalic(spec('', 'Courier-Bold', true))).toEqual(spec('', 'Courier-BoldOblique', true, true));
  });
});

describe('a font entry in the narrow sidebar', () => {
  it.each([
    ['DejaVu Sans', 'DejaVu Sans'],
    // 28 characters exactly: whole.
    ['Noto Sans Mono CJK SC Medium', 'Noto Sans Mono CJK SC Medium'],
    // Start and end kept, the end telling where the font is from.
    ['Noto Sans Canadian Aboriginal (from PDF)', 'Noto Sans Canadia…(from PDF)'],
    ['ABCDEF+MinionPro-SemiboldItalic (from this document)', 'ABCDEF+MinionPro-…document)'],
    // Characters outside the BMP are never cut in half.
    ['𝔉𝔯𝔞𝔨𝔱𝔲𝔯 𝔉𝔯𝔞𝔨𝔱𝔲𝔯 𝔉𝔯𝔞𝔨𝔱𝔲𝔯 𝔉𝔯𝔞𝔨𝔱𝔲𝔯', '𝔉𝔯𝔞𝔨𝔱𝔲𝔯 𝔉𝔯𝔞𝔨𝔱𝔲𝔯 𝔉…𝔲𝔯 𝔉𝔯𝔞𝔨𝔱𝔲𝔯'],
  ])('%s shows as %s', (whole, shown) => {
    expect(shortFontLabel(whole)).toBe(shown);
    expect(Array.from(shortFontLabel(whole)).length).toBeLessThanOrEqual(28);
  });
});
