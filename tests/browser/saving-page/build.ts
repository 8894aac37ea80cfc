// Builds the saving test page (saving, the engine and pdf.js's served files) into a folder,
// with the PDF and font fixtures beside it, and encrypted copies of the rotation and crop-box
// fixtures (no user password) so the page-image path can be tried on those pages too.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { pdfjsAssets } from '../../../ui/pdf-sign/engine/pdfjs-assets';

export async function buildSavingPage(outDir = mkdtempSync(join(tmpdir(), 'saving-page-'))): Promise<string> {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: __dirname,
    base: './',
    publicDir: false,
    plugins: [pdfjsAssets()],
    build: { outDir, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  });
  const fixtures = join(outDir, 'fixtures');
  cpSync(resolve(__dirname, '../../fixtures/pdf'), fixtures, { recursive: true, filter: (src) => !src.endsWith('.mjs') });
  cpSync(resolve(__dirname, '../../fixtures/fonts'), join(outDir, 'fonts'), { recursive: true, filter: (src) => !src.endsWith('.py') });
  for (const name of ['rotations', 'cropbox']) {
    execFileSync('qpdf', ['--encrypt', '', 'owner-secret', '256', '--', join(fixtures, `${name}.pdf`), join(fixtures, `encrypted-${name}.pdf`)]);
  }
  return outDir;
}
