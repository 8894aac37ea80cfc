// Builds the engine test page (the adapter plus pdf.js's served files) into a
// folder, with the PDF fixtures copied beside it under fixtures/.
import { cpSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { buildTestPage } from '../harness';

export async function buildEnginePage(): Promise<string> {
  const outDir = await buildTestPage(__dirname, 'engine');
  cpSync(resolve(__dirname, '../../fixtures/pdf'), join(outDir, 'fixtures'), {
    recursive: true,
    filter: (src) => !src.endsWith('.mjs'),
  });
  return outDir;
}
