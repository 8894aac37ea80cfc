import { defineConfig } from 'vitest/config';

// Signature checking in the real app: prints numbers, asserts nothing.
export default defineConfig({
  test: {
    include: ['bench/sigcheck.bench.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 300_000,
  },
});
