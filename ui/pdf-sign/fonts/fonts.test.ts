// @vitest-environment jsdom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFontResolver, fontKey, unresolvedFont, type FaceSupport, type FontBridge } from './fonts';
import type { FontMatch, FontSpec, ResolvedFont } from '../types';

const spec = (family: string, std: FontSpec['std'], bold = false, italic = false): FontSpec => ({ family, bold, italic, std });

const NOT_A_FONT = new Uint8Array([0x54, 0x68, 0x69, 0x73]);

/**
 * A host with a font table and files. Every call is recorded; `hold` makes match_font wait
 * until `release` so that concurrent callers can pile up.
 */
function fakeHost(fonts: Record<string, FontMatch>, files: Record<string, Uint8Array>) {
  const calls: string[] = [];
  let gate: Promise<void> | null = null;
  let open = () => {};
  const bridge: FontBridge = {
    async findInstalledFont(family, bold, italic) {
      calls.push(`match_font ${family} ${bold} ${italic}`);
      if (gate) await gate;
      if (family === 'Broken') throw 'the host went away';
      return fonts[`${family}|${bold ? 1 : 0}|${italic ? 1 : 0}`] ?? fonts[family] ?? null;
    },
    async invokeHost<T>(command: string, args?: Record<string, unknown> | Uint8Array): Promise<T> {
      const path = (args as { path: string }).path;
      calls.push(`${command} ${path}`);
      const bytes = files[path];
      if (!bytes) throw `${path}: No such file or directory (os error 2)`;
      return bytes as T;
    },
  };
  return {
    bridge,
    calls,
    count: (prefix: string) => calls.filter((c) => c.startsWith(prefix)).length,
    hold() {
      gate = new Promise((resolve) => (open = resolve));
    },
    release() {
      gate = null;
      open();
    },
  };
}

/** Faces that load unless their bytes are NOT_A_FONT; measurement from a settable box. */
function fakeFaces(box: { ascent?: number; descent?: number } | null = { ascent: 80, descent: 20 }) {
  const loaded: string[] = [];
  const measured: string[] = [];
  const faces: FaceSupport = {
    async loadFace(name, bytes) {
      loaded.push(name);
      const bad = bytes.length === NOT_A_FONT.length && bytes.every((b, i) => b === NOT_A_FONT[i]);
      // The face may do what it likes with its copy.
      bytes.fill(0);
      if (bad) throw new DOMException('A network error occurred.', 'NetworkError');
    },
    measureText(font, text) {
      measured.push(`${font} / ${text}`);
      return box;
    },
  };
  return { faces, loaded, measured };
}

const arial: FontMatch = { family: 'Arial', bold: false, italic: false, path: 'C:\\Windows\\Fonts\\arial.ttf' };
const arialBytes = new Uint8Array([0, 1, 0, 0, 7, 7, 7]);

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => warn.mockRestore());

describe('fontKey', () => {
  it('joins family, flags and standard font', () => {
    expect(fontKey(spec('Arial', 'Helvetica-Oblique', false, true))).toBe('Arial|0|1|Helvetica-Oblique');
    expect(fontKey(spec('', 'Courier-Bold', true))).toBe('|1|0|Courier-Bold');
  });
});

describe('resolveFont', () => {
  it('resolves ten specs with one key through one match_font and one face', async () => {
    const host = fakeHost({ Arial: arial }, { [arial.path]: arialBytes });
    const { faces, loaded, measured } = fakeFaces();
    const fonts = createFontResolver(host.bridge, faces);
    host.hold();
    const results = Array.from({ length: 10 }, () => fonts.resolveFont(spec('Arial', 'Helvetica')));
    expect(fonts.peekResolvedFont(spec('Arial', 'Helvetica'))).toBeUndefined();
    host.release();
    const all = await Promise.all(results);
    expect(new Set(all).size).toBe(1);
    expect(host.count('match_font')).toBe(1);
    expect(host.count('read_file')).toBe(1);
    expect(loaded).toEqual(['qvfont1']);
    expect(measured).toEqual(['normal 400 100px "qvfont1" / Hg']);
    expect(all[0]).toEqual<ResolvedFont>({
      key: 'Arial|0|0|Helvetica',
      css: '"qvfont1"',
      weight: 400,
      style: 'normal',
      label: 'Arial',
      path: arial.path,
      ascentRatio: 0.8,
      lineRatio: 1,
    });
    expect(fonts.peekResolvedFont(spec('Arial', 'Helvetica'))).toBe(all[0]);
    expect(warn).not.toHaveBeenCalled();
  });

  it('gives two keys their own face but reads a shared file once when they come one after the other', async () => {
    const host = fakeHost({ Arial: arial }, { [arial.path]: arialBytes });
    const { faces, loaded } = fakeFaces();
    const fonts = createFontResolver(host.bridge, faces);
    const sans = await fonts.resolveFont(spec('Arial', 'Helvetica'));
    const serif = await fonts.resolveFont(spec('Arial', 'Times-Roman'));
    expect(host.count('match_font')).toBe(2);
    expect(host.count('read_file')).toBe(1);
    expect(loaded).toEqual(['qvfont1', 'qvfont2']);
    expect([sans.css, serif.css]).toEqual(['"qvfont1"', '"qvfont2"']);
    // The faces got copies: the cached bytes, which saving embeds, are the host's, unchanged.
    const cached = await fonts.fontBytes(arial.path);
    expect(cached).toBe(arialBytes);
    expect([...cached]).toEqual([0, 1, 0, 0, 7, 7, 7]);
    expect(host.count('read_file')).toBe(1);
  });

  it('names what was found, not what was asked for, and adds no synthetic style', async () => {
    const arialBoldItalic: FontMatch = { family: 'Arial', bold: true, italic: true, path: 'C:\\Windows\\Fonts\\arialbi.ttf' };
    // Only the regular face answers a bold request, as when no bold face is installed.
    const host = fakeHost({ 'Arial|1|0': arial, 'Arial|1|1': arialBoldItalic }, { [arial.path]: arialBytes, [arialBoldItalic.path]: arialBytes });
    const fonts = createFontResolver(host.bridge, fakeFaces().faces);
    const bold = await fonts.resolveFont(spec('Arial', 'Helvetica-Bold', true));
    expect(bold).toMatchObject({ label: 'Arial', weight: 400, style: 'normal', path: arial.path });
    const boldItalic = await fonts.resolveFont(spec('Arial', 'Helvetica-BoldOblique', true, true));
    expect(boldItalic).toMatchObject({ label: 'Arial Bold Italic', weight: 400, style: 'normal', path: arialBoldItalic.path });
  });

  it.each([
    // std, css, weight, style
    ['Courier-BoldOblique', '"Courier New", monospace', 700, 'italic'],
    ['Times-Italic', '"Times New Roman", serif', 400, 'italic'],
    ['Helvetica-Bold', 'Arial, Helvetica, sans-serif', 700, 'normal'],
    ['Times-Roman', '"Times New Roman", serif', 400, 'normal'],
  ] as const)('falls back to the built-in %s without asking for a file', async (std, css, weight, style) => {
    const host = fakeHost({}, {});
    const { faces, loaded, measured } = fakeFaces({ ascent: 75, descent: 25 });
    const fonts = createFontResolver(host.bridge, faces);
    const font = await fonts.resolveFont(spec('', std));
    expect(font).toEqual({ key: `|0|0|${std}`, css, weight, style, label: `${std} (built-in)`, ascentRatio: 0.75, lineRatio: 1 });
    expect('path' in font).toBe(false);
    expect(measured).toEqual([`${style} ${weight} 100px ${css} / Hg`]);
    expect(host.count('read_file')).toBe(0);
    expect(loaded).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });

  it('uses up a face number for a face that fails to load, and warns', async () => {
    const broken: FontMatch = { family: 'Bad Font', bold: false, italic: false, path: '/fonts/bad.ttf' };
    const good: FontMatch = { family: 'Good Font', bold: false, italic: false, path: '/fonts/good.ttf' };
    const host = fakeHost({ 'Bad Font': broken, 'Good Font': good }, { [broken.path]: NOT_A_FONT, [good.path]: arialBytes });
    const { faces, loaded } = fakeFaces();
    const fonts = createFontResolver(host.bridge, faces);
    const failed = await fonts.resolveFont(spec('Bad Font', 'Times-Bold', true));
    const next = await fonts.resolveFont(spec('Good Font', 'Helvetica'));
    expect(loaded).toEqual(['qvfont1', 'qvfont2']);
    expect(failed).toMatchObject({ css: '"Times New Roman", serif', weight: 700, style: 'normal', label: 'Times-Bold (built-in)' });
    expect(failed.path).toBeUndefined();
    expect(next.css).toBe('"qvfont2"');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('font lookup failed', spec('Bad Font', 'Times-Bold', true), expect.any(DOMException));
  });

  it('keeps a key on the fallback after a failed read, for the rest of the page', async () => {
    const files: Record<string, Uint8Array> = {};
    const host = fakeHost({ Arial: arial }, files);
    const { faces, loaded } = fakeFaces();
    const fonts = createFontResolver(host.bridge, faces);
    const first = await fonts.resolveFont(spec('Arial', 'Helvetica'));
    expect(first.label).toBe('Helvetica (built-in)');
    expect(warn).toHaveBeenCalledWith('font lookup failed', spec('Arial', 'Helvetica'), `${arial.path}: No such file or directory (os error 2)`);
    // The file appears later: the key stays as it was, but the bytes were never cached.
    files[arial.path] = arialBytes;
    expect(await fonts.resolveFont(spec('Arial', 'Helvetica'))).toBe(first);
    expect(fonts.peekResolvedFont(spec('Arial', 'Helvetica'))).toBe(first);
    expect(host.count('match_font')).toBe(1);
    expect(loaded).toEqual([]);
    expect(await fonts.fontBytes(arial.path)).toBe(arialBytes);
    expect(host.count('read_file')).toBe(2);
  });

  it('falls back with a warning when match_font fails, and without one when it finds nothing', async () => {
    const host = fakeHost({}, {});
    const fonts = createFontResolver(host.bridge, fakeFaces().faces);
    expect((await fonts.resolveFont(spec('Nothing Like It', 'Helvetica'))).label).toBe('Helvetica (built-in)');
    expect(warn).not.toHaveBeenCalled();
    expect((await fonts.resolveFont(spec('Broken', 'Courier'))).label).toBe('Courier (built-in)');
    expect(warn).toHaveBeenCalledWith('font lookup failed', spec('Broken', 'Courier'), 'the host went away');
  });
});

describe('measureFont', () => {
  it.each([
    ['no font box', { ascent: 0, descent: 0 }],
    ['missing values', {}],
    ['no canvas', null],
  ])('uses 0.9 and 1.12 for %s', (_what, box) => {
    const fonts = createFontResolver(fakeHost({}, {}).bridge, fakeFaces(box).faces);
    expect(fonts.measureFont('"qvfont1"', 400, 'normal')).toEqual({ ascentRatio: 0.9, lineRatio: 1.12 });
  });

  it('survives a measurement that throws', () => {
    const faces: FaceSupport = {
      loadFace: async () => {},
      measureText: () => {
        throw new Error('no 2d context');
      },
    };
    expect(createFontResolver(fakeHost({}, {}).bridge, faces).measureFont('x', 400, 'normal')).toEqual({ ascentRatio: 0.9, lineRatio: 1.12 });
  });
});

describe('watchResolvedFont', () => {
  it('draws with the unresolved look first and again once the key resolves', async () => {
    const host = fakeHost({ Arial: arial }, { [arial.path]: arialBytes });
    const fonts = createFontResolver(host.bridge, fakeFaces().faces);
    const draws: string[] = [];
    function Item({ font }: { font: FontSpec }) {
      const resolved = fonts.watchResolvedFont(font);
      const look = resolved ?? unresolvedFont(font);
      draws.push(`${look.css} ${look.lineRatio}`);
      return h('span', null, look.css);
    }
    const root = document.createElement('div');
    host.hold();
    await act(() => render(h(Item, { font: spec('Arial', 'Helvetica', true) }), root));
    expect(draws).toEqual(['Arial, Helvetica, sans-serif 1.15']);
    expect(unresolvedFont(spec('Arial', 'Helvetica', true))).toMatchObject({ weight: 700, style: 'normal', ascentRatio: 0.9 });
    await act(async () => {
      host.release();
      await fonts.resolveFont(spec('Arial', 'Helvetica', true));
    });
    expect(draws.at(-1)).toBe('"qvfont1" 1');
    expect(root.textContent).toBe('"qvfont1"');
    // A new spec with an already resolved key draws it at once, without another lookup.
    await act(() => render(h(Item, { font: spec('Arial', 'Helvetica', true) }), root));
    expect(host.count('match_font')).toBe(1);
    render(null, root);
  });

  it('draws again when the key resolves between the draw and its effect', async () => {
    const host = fakeHost({ Arial: arial }, { [arial.path]: arialBytes });
    const fonts = createFontResolver(host.bridge, fakeFaces().faces);
    const draws: string[] = [];
    function Item({ font }: { font: FontSpec }) {
      draws.push((fonts.watchResolvedFont(font) ?? unresolvedFont(font)).css);
      return null;
    }
    const root = document.createElement('div');
    host.hold();
    const underway = fonts.resolveFont(spec('Arial', 'Helvetica'));
    await act(async () => {
      render(h(Item, { font: spec('Arial', 'Helvetica') }), root);
      host.release();
      await underway;
    });
    // Let the effect's answer arrive and be drawn.
    await act(async () => {
      await underway;
    });
    expect(draws).toEqual(['Arial, Helvetica, sans-serif', '"qvfont1"']);
    render(null, root);
  });
});
