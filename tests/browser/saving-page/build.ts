// Builds the saving test page (saving, the engine and pdf.js's served files) into a folder,
// with the PDF and font fixtures beside it, and encrypted copies of the rotation and crop-box
// fixtures (no user password) so the page-image path can be tried on those pages too.
import { execFileSync } from 'node:child_process';
import { cpSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { buildTestPage } from '../harness';

export async function buildSavingPage(): Promise<string> {
  const outDir = await buildTestPage(__dirname, 'saving');
  const fixtures = join(outDir, 'fixtures');
  cpSync(resolve(__dirname, '../../fixtures/pdf'), fixtures, { recursive: true, filter: (src) => !src.endsWith('.mjs') });
  cpSync(resolve(__dirname, '../../fixtures/fonts'), join(outDir, 'fonts'), { recursive: true, filter: (src) => !src.endsWith('.py') });
  for (const name of ['rotations', 'cropbox', 'form']) {
    execFileSync('qpdf', ['--encrypt', '', 'owner-secret', '256', '--', join(fixtures, `${name}.pdf`), join(fixtures, `encrypted-${name}.pdf`)]);
  }
  return outDir;
}
