import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import { contentSecurityPolicy } from './src/build/contentSecurityPolicy';

// Build-time settings reach the pages as defines; CMake passes them in the environment.
const value = (name: string, fallback: string) => process.env[name] ?? fallback;
const setting = (name: string, fallback: string) => JSON.stringify(value(name, fallback));
// How much longer than on an idle machine the tests wait (tests/e2e/harness.mjs): 3 unless set.
const patience = Number(process.env.PARLANDO_TEST_PATIENCE) > 0 ? Number(process.env.PARLANDO_TEST_PATIENCE) : 3;

const services = {
  accountBaseUrl: value('PARLANDO_ACCOUNT_BASE_URL', 'http://127.0.0.1:8788'),
  backendBaseUrl: value('PARLANDO_BACKEND_BASE_URL', 'http://127.0.0.1:8789'),
  realtimeCallsUrl: value('PARLANDO_REALTIME_CALLS_URL', 'http://127.0.0.1:8790/v1/realtime/calls'),
  sentryDsn: value('PARLANDO_SENTRY_DSN', 'http://0123456789abcdef0123456789abcdef@127.0.0.1:8791/1'),
  updateBaseUrl: value('PARLANDO_UPDATE_BASE_URL', 'http://127.0.0.1:8792'),
};

// Every built page carries the policy as the first element of its head, so it covers everything
// the page loads. The development server (hot reload runs inline scripts) goes without.
const securityPolicy = (): Plugin => ({
  name: 'parlando-content-security-policy',
  apply: 'build',
  transformIndexHtml: () => [
    {
      tag: 'meta',
      attrs: { 'http-equiv': 'Content-Security-Policy', content: contentSecurityPolicy(services) },
      injectTo: 'head-prepend',
    },
  ],
});

export default defineConfig({
  plugins: [react(), securityPolicy()],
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
    // CTest reserves this many processors for the page tests (tests/CMakeLists.txt): a worker for
    // each core of a busy machine is slower to start than vitest waits for it.
    maxWorkers: Number(process.env.PARLANDO_TEST_WORKERS) || undefined,
    // Guards against hangs, not speed goals: the first test of a file pays for loading jsdom and
    // React, which takes seconds on a busy machine (30 s by default).
    testTimeout: 10_000 * patience,
    hookTimeout: 10_000 * patience,
  },
});
