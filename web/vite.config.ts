import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import { contentSecurityPolicy } from './src/build/contentSecurityPolicy';

// Build-time settings reach the pages as defines. Their defaults are written once, in
// config/build-settings.json; CMake passes a build's own values in the environment.
const defaults = JSON.parse(readFileSync(resolve(import.meta.dirname, '../config/build-settings.json'), 'utf8')) as Record<
  string,
  { default: string }
>;
const value = (name: string): string => {
  const setting = defaults[name];
  if (!setting) throw new Error(`config/build-settings.json has no ${name}`);
  return process.env[name] ?? setting.default;
};
// How much longer than on an idle machine the tests wait (tests/e2e/harness.mjs): 3 unless set.
const patience = Number(process.env.PARLANDO_TEST_PATIENCE) > 0 ? Number(process.env.PARLANDO_TEST_PATIENCE) : 3;

const services = {
  accountBaseUrl: value('PARLANDO_ACCOUNT_BASE_URL'),
  backendBaseUrl: value('PARLANDO_BACKEND_BASE_URL'),
  realtimeCallsUrl: value('PARLANDO_REALTIME_CALLS_URL'),
  sentryDsn: value('PARLANDO_SENTRY_DSN'),
  updateBaseUrl: value('PARLANDO_UPDATE_BASE_URL'),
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
    __ACCOUNT_BASE_URL__: JSON.stringify(services.accountBaseUrl),
    __BACKEND_BASE_URL__: JSON.stringify(services.backendBaseUrl),
    __REALTIME_CALLS_URL__: JSON.stringify(services.realtimeCallsUrl),
    __SENTRY_DSN__: JSON.stringify(services.sentryDsn),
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
