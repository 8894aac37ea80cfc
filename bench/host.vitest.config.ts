import { defineConfig } from 'vitest/config';

// Benchmarks that drive the real app; they print numbers and assert nothing.
export default defineConfig({
  test: {
    include: ['bench/host.bench.ts'],
    environment: 'node',
    testTimeout: 900_000,
  },
});
