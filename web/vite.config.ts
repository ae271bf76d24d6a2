import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';

// Build-time settings reach the pages as defines; CMake passes them in the environment.
const setting = (name: string, fallback: string) => JSON.stringify(process.env[name] ?? fallback);

export default defineConfig({
  plugins: [react()],
  base: '/',
  define: {
    __ACCOUNT_BASE_URL__: setting('PARLANDO_ACCOUNT_BASE_URL', 'http://127.0.0.1:8788'),
    __BACKEND_BASE_URL__: setting('PARLANDO_BACKEND_BASE_URL', 'http://127.0.0.1:8789'),
    __REALTIME_CALLS_URL__: setting('PARLANDO_REALTIME_CALLS_URL', 'http://127.0.0.1:8790/v1/realtime/calls'),
    __SENTRY_DSN__: setting('PARLANDO_SENTRY_DSN', 'http://0123456789abcdef0123456789abcdef@127.0.0.1:8791/1'),
  },
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        overlay: resolve(import.meta.dirname, 'overlay.html'),
        qr: resolve(import.meta.dirname, 'qr.html'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // The suite runs beside the native and end-to-end tests: on a loaded machine the first tree of a
    // file can take seconds to draw. No test measures time.
    testTimeout: 20_000,
  },
});
