// Builds the signature clean-up test page (the clean-up, its worker and the PDF engine
// with pdf.js's served files) into a folder.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { pdfjsAssets } from '../../../ui/pdf-sign/engine/pdfjs-assets';

export async function buildSignaturesPage(outDir = mkdtempSync(join(tmpdir(), 'signatures-page-'))): Promise<string> {
  await build({
    configFile: false,
    logLevel: 'warn',
    root: __dirname,
    base: './',
    publicDir: false,
    plugins: [pdfjsAssets()],
    build: { outDir, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  });
  return outDir;
}
