import { defineConfig } from 'vitest/config';

// Typing into a form in the real app: prints numbers, asserts nothing.
export default defineConfig({
  test: {
    include: ['bench/forms.bench.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 60_000,
  },
});
