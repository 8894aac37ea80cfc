// Installed fonts through the real binary: a fixture font installed for the test's user is
// listed and matched by the host, and the page turns it into a face of its own; a font file
// that turns out not to be a font falls back to a standard font with a console warning.
//
// The page half needs the page's font resolver under automation: window.__quiverly.fonts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, repoRoot } from './app';

const fixtures = join(repoRoot, 'tests/fixtures/fonts');
const home = mkdtempSync(join(tmpdir(), 'quiverly-fonts-e2e-'));
const dataHome = join(home, 'data');
const userFonts = join(dataHome, 'fonts');
const regularPath = join(userFonts, 'QuiverlyFixture-Regular.ttf');
const boldPath = join(userFonts, 'QuiverlyFixture-Bold.ttf');

/** Calls a host command the way the bridge does and times it in the page. */
function timedCommand(app: AppSession, command: string, args: unknown = {}) {
  return app.run<{ value: unknown; ms: number }>(
    `const [command, args] = arguments;
     const start = performance.now();
     const response = await fetch('/__cmd/' + command, { method: 'POST', body: JSON.stringify(args), headers: { 'Content-Type': 'application/json' } });
     const value = await response.json();
     if (!response.ok) throw value;
     return { value, ms: performance.now() - start };`,
    [command, args],
  );
}

async function command(app: AppSession, name: string, args: unknown = {}): Promise<unknown> {
  return (await timedCommand(app, name, args)).value;
}

describe('installed fonts in the real app', () => {
  let app: AppSession;

  beforeAll(async () => {
    mkdirSync(userFonts, { recursive: true });
    copyFileSync(join(fixtures, 'QuiverlyFixture-Regular.ttf'), regularPath);
    copyFileSync(join(fixtures, 'QuiverlyFixture-Bold.ttf'), boldPath);
    app = await AppSession.launch({ env: { XDG_DATA_HOME: dataHome } });
  });
  afterAll(async () => {
    await app?.close();
    rmSync(home, { recursive: true, force: true });
  });

  it('lists the user font among the families and matches it by family and style', async () => {
    const first = await timedCommand(app, 'list_fonts');
    // Printed, not judged: the first call builds the catalogue (fontconfig) behind the channel.
    console.log(`first list_fonts from the page: ${first.ms.toFixed(1)} ms`);
    const families = first.value as string[];
    expect(families).toContain('Quiverly Fixture');
    const lower = families.map((f) => f.toLowerCase());
    expect(lower).toEqual([...lower].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
    expect(families).not.toContain('Quiverly Fixture Bold');

    expect(await command(app, 'match_font', { family: 'quiverly-fixture', bold: false, italic: false })).toEqual({
      family: 'Quiverly Fixture',
      bold: false,
      italic: false,
      path: regularPath,
    });
    // No italic face: bold agreement decides.
    expect(await command(app, 'match_font', { family: 'Quiverly Fixture Extended', bold: true, italic: true })).toEqual({
      family: 'Quiverly Fixture',
      bold: true,
      italic: false,
      path: boldPath,
    });
    expect(await command(app, 'match_font', { family: 'Nothing Installed By This Name', bold: false, italic: false })).toBeNull();
  });

  it('resolves the font to an installed face named by what was found', async () => {
    const font = await app.run<Record<string, unknown>>(`
      const fonts = window.__quiverly.fonts;
      if (!fonts) throw 'the page exposes no font resolver under automation (window.__quiverly.fonts)';
      const font = await fonts.resolveFont({ family: 'Quiverly Fixture', bold: false, italic: false, std: 'Helvetica' });
      return { ...font, usable: document.fonts.check('12px ' + font.css) };`);
    expect(font).toMatchObject({
      key: 'Quiverly Fixture|0|0|Helvetica',
      css: expect.stringMatching(/^"qvfont\d+"$/),
      weight: 400,
      style: 'normal',
      label: 'Quiverly Fixture',
      path: regularPath,
      usable: true,
    });
    // The fixture's ascent is 800 and its descent 200 units of 1000: measured on the face
    // itself, not on a stand-in.
    expect(font.ascentRatio).toBeCloseTo(0.8, 2);
    expect(font.lineRatio).toBeCloseTo(1.0, 2);
  });

  it('falls back with a console warning when the installed file is not a font', async () => {
    // The catalogue was read at start-up; the file changes under it afterwards.
    copyFileSync(join(fixtures, 'not-a-font.ttf'), boldPath);
    const outcome = await app.run<{ font: Record<string, unknown>; warnings: string[] }>(`
      const fonts = window.__quiverly.fonts;
      if (!fonts) throw 'the page exposes no font resolver under automation (window.__quiverly.fonts)';
      const warnings = [];
      const warn = console.warn;
      console.warn = (...args) => { warnings.push(args.map(String).join(' ')); warn.apply(console, args); };
      try {
        const font = await fonts.resolveFont({ family: 'Quiverly Fixture', bold: true, italic: false, std: 'Helvetica-Bold' });
        return { font: { ...font }, warnings };
      } finally {
        console.warn = warn;
      }`);
    expect(outcome.font).toMatchObject({
      key: 'Quiverly Fixture|1|0|Helvetica-Bold',
      css: 'Arial, Helvetica, sans-serif',
      weight: 700,
      style: 'normal',
      label: 'Helvetica-Bold (built-in)',
    });
    expect(outcome.font.path).toBeUndefined();
    expect(outcome.warnings).toHaveLength(1);
    expect(outcome.warnings[0]).toMatch(/^font lookup failed /);
  });
});
