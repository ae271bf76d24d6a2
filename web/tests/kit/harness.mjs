// Serves a fixture folder with Vite and opens it in Debian's Chromium, all on 127.0.0.1.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import react from '@vitejs/plugin-react';
import { build, createServer, preview } from 'vite';
import { privateFolders } from '../../../tests/e2e/harness.mjs';

/**
 * How much longer than on an idle machine the tests wait for a page: PARLANDO_TEST_PATIENCE (a
 * factor, 3 unless set), as in the whole-program tests. The limits the helpers take are idle-machine
 * figures; a wait that runs out only fails the test, so the default is generous.
 */
export const PATIENCE = Number(process.env.PARLANDO_TEST_PATIENCE) > 0 ? Number(process.env.PARLANDO_TEST_PATIENCE) : 3;

// Keeps the browser from reaching anything but the local fixture server.
export const BROWSER_ARGS = [
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

/**
 * Serves `root` on 127.0.0.1 and starts a headless Chromium; call `close()` when done. Tests use
 * Vite's dev server; `production` builds the page first and serves the bundle, as the program ships it.
 */
export async function startFixture(root, { extraArgs = [], production = false } = {}) {
  const cacheDir = await mkdtemp(join(tmpdir(), 'kit-fixture-vite-'));
  const common = { configFile: false, root, cacheDir, logLevel: 'warn', plugins: [react()] };
  const listen = { host: '127.0.0.1', port: 0, strictPort: false };
  let server;
  if (production) {
    const outDir = join(cacheDir, 'dist');
    await build({ ...common, mode: 'production', build: { outDir, target: 'chrome102', emptyOutDir: true } });
    server = await preview({ ...common, build: { outDir }, preview: listen });
  } else {
    server = await createServer({
      ...common,
      server: { ...listen, hmr: false },
      optimizeDeps: {
        // Bundled up front so the page never reloads half-way through a test.
        include: ['react', 'react-dom', 'react-dom/client', 'react/jsx-runtime', 'react/jsx-dev-runtime'],
      },
    });
    await server.listen();
  }
  const { port } = server.httpServer.address();
  // The browser writes its settings, crash folders and sound server links under HOME and the XDG
  // folders: it gets folders of its own, never the person's.
  const folders = privateFolders({ name: 'browser' });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: [...BROWSER_ARGS, ...extraArgs], env: folders.environment() });
  patientPages(browser);
  return {
    url: `http://127.0.0.1:${port}/`,
    browser,
    async close() {
      await browser.close();
      await server.close();
      await rm(cacheDir, { recursive: true, force: true });
      folders.remove();
    },
  };
}

/**
 * Gives every page of `browser` the patience of the tests for its own waits (a navigation, a selector,
 * a click): the engine's 30 s default is an idle machine's figure, and the development server's first
 * answer alone can take longer on a busy one.
 */
function patientPages(browser) {
  const limit = 30_000 * PATIENCE;
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(limit);
    return context;
  };
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (options) => {
    const page = await newPage(options);
    page.setDefaultTimeout(limit);
    return page;
  };
}

/** Polls the page until `predicate(arg)` holds; for things a real frame must deliver. */
export async function waitInPage(page, predicate, arg, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs * PATIENCE;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
