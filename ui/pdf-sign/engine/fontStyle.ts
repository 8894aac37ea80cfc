// Bold and italic from a font's descriptor and its program, for fonts whose
// names say nothing. pdf.js hands the page a font's name and program but not its
// descriptor, and guesses bold and italic from the name alone; the descriptor is
// read here from the file's own objects, once per font.

import { refKey } from './documentFont';
import { type1Style, type ProgramStyle } from './fontProgram';
import { Name, PdfString, Ref, isStream, type PdfDict, type PdfValue, type RawPdf } from './rawPdf';

/** What a font descriptor says of its style. */
export interface DescriptorStyle {
  bold: boolean;
  italic: boolean;
}

/** One font of a page's resources: the names pdf.js may know it by, and its stated style. */
export interface RawFont {
  names: string[];
  /** Undefined when the font has no descriptor (the standard fonts, Type 3). */
  style: DescriptorStyle | undefined;
  /** The font object's reference ("num gen"); undefined for a font written in place. */
  ref?: string;
  /** True when the file embeds the font's program. */
  embedded?: boolean;
}

// Font descriptor flags.
const FLAG_ITALIC = 1 << 6;
const FLAG_FORCE_BOLD = 1 << 18;
const WEIGHT_BOLD = 600;
/** A Type 1 program's FontInfo sits in its clear-text start. */
const TYPE1_PREFIX = 64 * 1024;
/** Fonts in form XObjects count too, a few levels down. */
const MAX_FORM_DEPTH = 3;
const MAX_FONTS_PER_PAGE = 500;

/** The style a descriptor's /Flags, /FontWeight and /ItalicAngle state. */
export function descriptorStyle(flags: number | undefined, weight: number | undefined, italicAngle: number | undefined): DescriptorStyle {
  const f = flags !== undefined && Number.isFinite(flags) ? flags : 0;
  return {
    bold: (weight !== undefined && weight >= WEIGHT_BOLD) || (f & FLAG_FORCE_BOLD) !== 0,
    italic: (f & FLAG_ITALIC) !== 0 || (italicAngle !== undefined && italicAngle !== 0 && Number.isFinite(italicAngle)),
  };
}

/**
 * Bold and italic from every source the font offers but its name (the caller
 * adds the name's own flags). The engine's guess comes from the name alone, so
 * it counts only when there is no descriptor to ask.
 */
export function combineStyle(
  guess: { bold: boolean; italic: boolean },
  program: ProgramStyle,
  descriptor: DescriptorStyle | undefined,
): { bold: boolean; italic: boolean } {
  const base = descriptor ?? guess;
  return { bold: base.bold || program.bold === true, italic: base.italic || program.italic === true };
}

function num(v: PdfValue | undefined): number | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? v : undefined;
}

function nameOf(v: PdfValue | undefined): string | undefined {
  if (v instanceof Name) return v.name;
  if (v instanceof PdfString) return String.fromCharCode(...v.bytes.subarray(0, 256));
  return undefined;
}

/** A page's fonts (its own and its forms'), read once per page and once per font object. */
export class PageFonts {
  private readonly byPage = new Map<number, Promise<RawFont[]>>();
  private readonly byRef = new Map<number, Promise<RawFont | undefined>>();

  constructor(readonly raw: RawPdf) {}

  /** The stated style of the font pdf.js calls `name` on page `index` (0-based). */
  async styleOf(index: number, name: string): Promise<DescriptorStyle | undefined> {
    return (await this.fontOf(index, name))?.style;
  }

  /** The font pdf.js calls `name` on page `index` (0-based): by its name, else without subset tags. */
  async fontOf(index: number, name: string): Promise<RawFont | undefined> {
    if (!name) return undefined;
    const fonts = await this.fontsOf(index);
    const bare = stripSubset(name);
    return fonts.find((f) => f.names.includes(name)) ?? fonts.find((f) => f.names.some((n) => stripSubset(n) === bare));
  }

  fontsOf(index: number): Promise<RawFont[]> {
    let p = this.byPage.get(index);
    if (!p) {
      p = this.readPageFonts(index).catch(() => []);
      this.byPage.set(index, p);
    }
    return p;
  }

  private async readPageFonts(index: number): Promise<RawFont[]> {
    const page = await this.raw.page(index);
    const out: RawFont[] = [];
    const seenForms = new Set<number>();
    const visit = async (resources: PdfDict | undefined, depth: number): Promise<void> => {
      if (!resources || out.length >= MAX_FONTS_PER_PAGE) return;
      const fonts = await this.raw.dict(resources.get('Font'));
      for (const v of fonts?.values() ?? []) {
        if (out.length >= MAX_FONTS_PER_PAGE) break;
        const f = await this.font(v);
        if (f) out.push(f);
      }
      if (depth >= MAX_FORM_DEPTH) return;
      const xobjects = await this.raw.dict(resources.get('XObject'));
      for (const v of xobjects?.values() ?? []) {
        if (v instanceof Ref) {
          if (seenForms.has(v.num) || seenForms.size > 200) continue;
          seenForms.add(v.num);
        }
        const form = await this.raw.resolve(v);
        if (!isStream(form) || nameOf(form.dict.get('Subtype')) !== 'Form') continue;
        await visit(await this.raw.dict(form.dict.get('Resources')), depth + 1);
      }
    };
    await visit(page?.resources, 0);
    return out;
  }

  private font(v: PdfValue): Promise<RawFont | undefined> {
    if (!(v instanceof Ref)) return this.readFont(v).catch(() => undefined);
    let p = this.byRef.get(v.num);
    if (!p) {
      const ref = refKey(v);
      p = this.readFont(v)
        .then((f) => f && { ...f, ref })
        .catch(() => undefined);
      this.byRef.set(v.num, p);
    }
    return p;
  }

  private async readFont(v: PdfValue): Promise<RawFont | undefined> {
    const font = await this.raw.dict(v);
    if (!font) return undefined;
    const names: string[] = [];
    const add = (n: string | undefined) => {
      if (n && !names.includes(n)) names.push(n);
    };
    add(nameOf(font.get('BaseFont')));
    let withDescriptor = font;
    if (nameOf(font.get('Subtype')) === 'Type0') {
      const kids = await this.raw.resolve(font.get('DescendantFonts'));
      const kid = Array.isArray(kids) ? await this.raw.dict(kids[0]) : undefined;
      if (kid) {
        add(nameOf(kid.get('BaseFont')));
        withDescriptor = kid;
      }
    }
    const descriptor = await this.raw.dict(withDescriptor.get('FontDescriptor'));
    if (!descriptor) return { names, style: undefined };
    add(nameOf(descriptor.get('FontName')));
    const style = descriptorStyle(
      num(await this.raw.resolve(descriptor.get('Flags'))),
      num(await this.raw.resolve(descriptor.get('FontWeight'))),
      num(await this.raw.resolve(descriptor.get('ItalicAngle'))),
    );
    // pdf.js turns Type 1 programs into CFF and drops their /Weight on the way:
    // read it from the program's clear text.
    const program = await this.raw.resolve(descriptor.get('FontFile'));
    if (isStream(program)) {
      const start = await this.raw.decode(program, TYPE1_PREFIX, true);
      if (start) {
        const t1 = type1Style(start);
        style.bold ||= t1.bold === true;
        style.italic ||= t1.italic === true;
      }
    }
    let embedded = isStream(program);
    for (const key of ['FontFile2', 'FontFile3']) embedded ||= isStream(await this.raw.resolve(descriptor.get(key)));
    return { names, style, embedded };
  }
}

/** A name without its subset tag: six capitals and "+". */
export function stripSubset(name: string): string {
  return /^[A-Z]{6}\+/.test(name) ? name.slice(7) : name;
}
