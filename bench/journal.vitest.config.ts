import { defineConfig } from 'vitest/config';

// Crash journals in the real app: prints numbers, asserts nothing.
export default defineConfig({
  test: {
    include: ['bench/journal.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 60_000,
  },
});
