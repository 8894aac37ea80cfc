// Puts saving on the window so a test can drive it with page.evaluate: a fixture is loaded
// for reading (with its password) as the tool loads it, and saved with the items given.
import { loadDocument } from '../../../ui/pdf-sign/engine/engine';
import { buildSignedPdf, type BuildResult } from '../../../ui/pdf-sign/saving/buildSignedPdf';
import { readingPageImages } from '../../../ui/pdf-sign/saving/pageImages';
import type { FontSpec, OverlayItem, ResolvedFont } from '../../../ui/pdf-sign/types';

/** The fixture face stands for an installed font; every other family falls back to its standard font. */
async function resolveFont(spec: FontSpec): Promise<ResolvedFont> {
  const key = `${spec.family}|${spec.bold ? 1 : 0}|${spec.italic ? 1 : 0}|${spec.std}`;
  if (spec.family === 'Quiverly Fixture') {
    return { key, css: '"qvfont1"', weight: 400, style: 'normal', label: 'Quiverly Fixture', path: 'fonts/QuiverlyFixture-Regular.ttf', ascentRatio: 0.8, lineRatio: 1 };
  }
  return { key, css: 'sans-serif', weight: 400, style: 'normal', label: `${spec.std} (built-in)`, ascentRatio: 0.9, lineRatio: 1.25 };
}

async function fetchBytes(url: string): Promise<Uint8Array> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

function base64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export interface SavedForTest {
  base64: string;
  flattened: boolean;
  flattenedBecause: BuildResult['flattenedBecause'] | null;
  warnings: string[];
}

/** `fields`: form field values the user changed, as [name, value] pairs. */
async function save(fixture: string, password: string | null, items: OverlayItem[], fields: Array<[string, string | string[]]> = []): Promise<SavedForTest> {
  const bytes = await fetchBytes(`fixtures/${fixture}`);
  const pdf = await loadDocument(bytes.slice(), password ?? undefined);
  const warnings: string[] = [];
  try {
    const values = new Map(fields);
    const result = await buildSignedPdf(
      bytes,
      items,
      readingPageImages(pdf, values),
      {
        fonts: { resolveFont, fontBytes: fetchBytes },
        warn: (message) => warnings.push(message),
        confirm: async () => true,
      },
      values,
    );
    return { base64: base64(result.bytes), flattened: result.flattened, flattenedBecause: result.flattenedBecause ?? null, warnings };
  } finally {
    await pdf.destroy();
  }
}

declare global {
  interface Window {
    saving: { save: typeof save };
    savingReady: boolean;
  }
}

window.saving = { save };
window.savingReady = true;
