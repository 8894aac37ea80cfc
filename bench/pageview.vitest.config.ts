import { defineConfig } from 'vitest/config';

// The page view's memory benchmark: prints numbers, asserts nothing.
export default defineConfig({
  test: {
    include: ['bench/pageview-memory.ts'],
    environment: 'node',
    testTimeout: 3_600_000,
    hookTimeout: 60_000,
  },
});
