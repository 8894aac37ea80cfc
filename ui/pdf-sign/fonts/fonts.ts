// Turns a FontSpec into a concrete face: an installed font file the host found (registered
// in the web view under a face name of our own), or a standard font shown with a similar
// system font. Results are cached by the FontSpec's key for the page's life, shared by every tab.
import { useEffect, useState } from 'preact/hooks';
import { findInstalledFont, invokeHost } from '../../bridge';
import { cssFallback } from './fontspec';
import type { FontMatch, FontSpec, ResolvedFont } from '../types';

/** What resolution needs of the host bridge. */
export interface FontBridge {
  findInstalledFont(family: string, bold: boolean, italic: boolean): Promise<FontMatch | null>;
  invokeHost<T = unknown>(command: string, args?: Record<string, unknown> | Uint8Array, headers?: Record<string, string>): Promise<T>;
}

/** What resolution needs of the web view: font faces from bytes, and text measurement. */
export interface FaceSupport {
  /** Builds a face named `name` from the bytes, waits for it to load and adds it to the document. */
  loadFace(name: string, bytes: Uint8Array): Promise<void>;
  /** Font-box ascent and descent, in pixels, of `text` drawn in the CSS font; null without a canvas. */
  measureText(font: string, text: string): { ascent?: number; descent?: number } | null;
}

/** The look of a text item: what a view needs to place and draw it. */
export type FontLook = Pick<ResolvedFont, 'css' | 'weight' | 'style' | 'ascentRatio' | 'lineRatio'>;

/** Size the ratios are measured at, and the stand-ins for a face that reports no font box. */
const MEASURE_PX = 100;
const DEFAULT_ASCENT_PX = 90;
const DEFAULT_DESCENT_PX = 22;

/** Until a spec is resolved, views use these; the line ratio is deliberately roomier than 1.12. */
export const UNRESOLVED_ASCENT_RATIO = 0.9;
export const UNRESOLVED_LINE_RATIO = 1.15;

/** "family|bold|italic|std", bold and italic as 0 or 1: specs with equal keys share a face. */
export function fontKey(spec: FontSpec): string {
  return `${spec.family}|${spec.bold ? 1 : 0}|${spec.italic ? 1 : 0}|${spec.std}`;
}

/** How a view shows a spec before it is resolved: the standard font's stand-in, styled by the FontSpec. */
export function unresolvedFont(spec: FontSpec): FontLook {
  return {
    css: cssFallback(spec.std),
    weight: spec.bold ? 700 : 400,
    style: spec.italic ? 'italic' : 'normal',
    ascentRatio: UNRESOLVED_ASCENT_RATIO,
    lineRatio: UNRESOLVED_LINE_RATIO,
  };
}

export function createFontResolver(bridge: FontBridge, faces: FaceSupport) {
  const pending = new Map<string, Promise<ResolvedFont>>();
  const resolved = new Map<string, ResolvedFont>();
  const fontFileBytes = new Map<string, Uint8Array>();
  let faceCounter = 0;

  function measureFont(css: string, weight: number, style: string): { ascentRatio: number; lineRatio: number } {
    let box: { ascent?: number; descent?: number } | null = null;
    try {
      box = faces.measureText(`${style} ${weight} ${MEASURE_PX}px ${css}`, 'Hg');
    } catch {
      box = null;
    }
    const ascent = box?.ascent || DEFAULT_ASCENT_PX;
    const descent = box?.descent || DEFAULT_DESCENT_PX;
    return { ascentRatio: ascent / MEASURE_PX, lineRatio: (ascent + descent) / MEASURE_PX };
  }

  /** The file's bytes, read once per path; embedding uses exactly these bytes. */
  async function fontBytes(path: string): Promise<Uint8Array> {
    const cached = fontFileBytes.get(path);
    if (cached) return cached;
    const bytes = await bridge.invokeHost<unknown>('read_file', { path });
    if (!(bytes instanceof Uint8Array)) throw `read_file gave no bytes for ${path}`;
    fontFileBytes.set(path, bytes);
    return bytes;
  }

  async function installedFace(key: string, match: FontMatch): Promise<ResolvedFont> {
    const bytes = await fontBytes(match.path);
    // The number is taken before loading, so a face that fails still uses it up.
    const name = `qvfont${++faceCounter}`;
    // The face gets a copy: the cached bytes stay untouched for embedding.
    await faces.loadFace(name, bytes.slice());
    const css = `"${name}"`;
    return {
      key,
      css,
      weight: 400,
      style: 'normal',
      label: match.family + (match.bold ? ' Bold' : '') + (match.italic ? ' Italic' : ''),
      path: match.path,
      ...measureFont(css, 400, 'normal'),
    };
  }

  function builtInFallback(key: string, spec: FontSpec): ResolvedFont {
    const css = cssFallback(spec.std);
    const weight = spec.std.includes('Bold') ? 700 : 400;
    const style = spec.std.includes('Oblique') || spec.std.includes('Italic') ? 'italic' : 'normal';
    return { key, css, weight, style, label: `${spec.std} (built-in)`, ...measureFont(css, weight, style) };
  }

  async function resolution(spec: FontSpec, key: string): Promise<ResolvedFont> {
    try {
      const match = await bridge.findInstalledFont(spec.family, spec.bold, spec.italic);
      if (match) return await installedFace(key, match);
    } catch (error) {
      console.warn('font lookup failed', spec, error);
    }
    return builtInFallback(key, spec);
  }

  /** The face for a spec; never fails. One resolution per key, however many callers. */
  function resolveFont(spec: FontSpec): Promise<ResolvedFont> {
    const key = fontKey(spec);
    const existing = pending.get(key);
    if (existing) return existing;
    const { family, bold, italic, std } = spec;
    const promise = resolution({ family, bold, italic, std }, key).then((font) => {
      resolved.set(key, font);
      return font;
    });
    pending.set(key, promise);
    return promise;
  }

  /** The resolved face when the FontSpec's key has finished resolving; synchronous. */
  function peekResolvedFont(spec: FontSpec): ResolvedFont | undefined {
    return resolved.get(fontKey(spec));
  }

  /**
   * A hook: the resolved face, or undefined until it is. After a draw with an unresolved key
   * it starts (or joins) the resolution and draws the caller again when it finishes.
   */
  function watchResolvedFont(spec: FontSpec): ResolvedFont | undefined {
    const key = fontKey(spec);
    const font = resolved.get(key);
    const [, redraw] = useState(0);
    const { family, bold, italic, std } = spec;
    useEffect(() => {
      // Also when the key finished between the draw and this effect: the draw was without it.
      if (font) return;
      let current = true;
      void resolveFont({ family, bold, italic, std }).then(() => {
        if (current) redraw((n) => n + 1);
      });
      return () => {
        current = false;
      };
    }, [key, font]);
    return font;
  }

  return { fontKey, resolveFont, peekResolvedFont, watchResolvedFont, fontBytes, measureFont };
}

export type FontResolver = ReturnType<typeof createFontResolver>;

/** The web view's font loading and canvas measurement. */
export const webViewFaces: FaceSupport = {
  async loadFace(name, bytes) {
    const face = new FontFace(name, bytes as Uint8Array<ArrayBuffer>);
    await face.load();
    document.fonts.add(face);
  },
  measureText(font, text) {
    const context = document.createElement('canvas').getContext('2d');
    if (!context) return null;
    context.font = font;
    const metrics = context.measureText(text);
    return { ascent: metrics.fontBoundingBoxAscent, descent: metrics.fontBoundingBoxDescent };
  },
};

/** The page's one resolver: its caches live as long as the page. */
export const pageFonts: FontResolver = createFontResolver({ findInstalledFont, invokeHost }, webViewFaces);

export const { resolveFont, peekResolvedFont, watchResolvedFont, fontBytes, measureFont } = pageFonts;
