import { defineConfig } from 'vitest/config';

// Items on a crowded page in the real app: prints numbers, asserts nothing.
export default defineConfig({
  test: {
    include: ['bench/items.bench.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 60_000,
  },
});
