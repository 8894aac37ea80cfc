import { defineConfig } from 'vitest/config';

// The signature clean-up benchmark: drives the real app; prints numbers and asserts nothing.
export default defineConfig({
  test: {
    include: ['bench/signatures.bench.ts'],
    environment: 'node',
    testTimeout: 900_000,
  },
});
