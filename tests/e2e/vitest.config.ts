import { defineConfig } from 'vitest/config';

// The real app in a real window: one app at a time, generous timeouts for start-up.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 90_000,
  },
});
