import { defineConfig } from 'vitest/config';

// Pure page logic: modules without DOM or with a small jsdom where a test says so.
export default defineConfig({
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  test: {
    include: ['ui/**/*.test.ts', 'ui/**/*.test.tsx'],
    environment: 'node',
  },
});
