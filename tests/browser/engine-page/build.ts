// Builds the engine test page (the adapter plus pdf.js's served files) into a
// folder, with the PDF fixtures copied beside it under fixtures/.
import { cpSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { pdfjsAssets } from '../../../ui/pdf-sign/engine/pdfjs-assets';

export async function buildEnginePage(outDir = mkdtempSync(join(tmpdir(), 'engine-page-'))): Promise<string> {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: __dirname,
    base: './',
    publicDir: false,
    plugins: [pdfjsAssets()],
    build: { outDir, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  });
  cpSync(resolve(__dirname, '../../fixtures/pdf'), join(outDir, 'fixtures'), {
    recursive: true,
    filter: (src) => !src.endsWith('.mjs'),
  });
  return outDir;
}
