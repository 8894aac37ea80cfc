import { defineConfig } from 'vite';
import { resolve } from 'node:path';
import { pdfjsAssets } from '../../ui/pdf-sign/engine/pdfjs-assets';

// The reference pages of bench/open.mjs, bench/save.mjs and bench/runs.mjs, built like the app's page.
export default defineConfig({
  root: import.meta.dirname,
  base: './',
  publicDir: false,
  logLevel: 'warn',
  plugins: [pdfjsAssets()],
  build: {
    outDir: process.env.BENCH_PAGE_OUT ?? '/tmp/quiverly-bench/page',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        floor: resolve(import.meta.dirname, 'floor.html'),
        adapter: resolve(import.meta.dirname, 'adapter.html'),
        'floor-legacy': resolve(import.meta.dirname, 'floor-legacy.html'),
        save: resolve(import.meta.dirname, 'save.html'),
        runs: resolve(import.meta.dirname, 'runs.html'),
      },
    },
  },
});
