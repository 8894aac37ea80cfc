// Build step: pdf.js's worker fetches its decoders (wasm), the standard fonts it
// substitutes for unembedded ones, CJK character maps and a colour profile at run
// time. They are copied beside the page under pdfjs/ so the app serves them from
// its own origin; engine.ts points pdf.js there.

import { cpSync, existsSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import type { Plugin } from 'vite';

const FOLDERS = ['wasm', 'standard_fonts', 'cmaps', 'iccs'];

// The scripting sandbox is never enabled, so its interpreter isn't shipped.
const skip = (path: string): boolean => /quickjs/i.test(path);

export function pdfjsAssets(): Plugin {
  let outDir = '';
  return {
    name: 'quiverly-pdfjs-assets',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    writeBundle() {
      const require = createRequire(import.meta.url);
      const pkg = dirname(require.resolve('pdfjs-dist/package.json'));
      const dest = join(outDir, 'pdfjs');
      mkdirSync(dest, { recursive: true });
      for (const folder of FOLDERS) {
        const from = join(pkg, folder);
        if (!existsSync(from)) throw new Error(`pdfjs-dist has no ${folder} folder`);
        cpSync(from, join(dest, folder), { recursive: true, filter: (src) => !skip(src) });
      }
    },
  };
}
