import { defineConfig } from 'vite';
import { resolve } from 'node:path';
import { pdfjsAssets } from './ui/pdf-sign/engine/pdfjs-assets';

// The page is built into one folder that the host compiles into its binary.
// QUIVERLY_PAGE_OUT lets the CMake build put it inside its own build tree.
export default defineConfig({
  root: resolve(__dirname, 'ui'),
  base: './',
  publicDir: false,
  plugins: [pdfjsAssets()],
  build: {
    outDir: process.env.QUIVERLY_PAGE_OUT ?? resolve(__dirname, 'build/page'),
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    assetsInlineLimit: 0,
  },
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
});
