import { defineConfig } from 'vitest/config';

// What a certificate signature adds to a save: prints numbers, asserts nothing.
export default defineConfig({
  test: {
    include: ['bench/certsign.bench.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 600_000,
  },
});
