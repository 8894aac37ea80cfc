import { defineConfig } from 'vitest/config';

// Drawing a signature in the real app: prints numbers, asserts nothing.
export default defineConfig({
  test: {
    include: ['bench/signmaking.bench.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 60_000,
  },
});
