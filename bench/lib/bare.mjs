// The bare engine for side-by-side figures: `bench/bare_window` showing the program's pages in the
// same kinds of windows, on a display of its own (window manager and compositor) and with folders of
// its own, with the engine's network-hygiene flags; its pages can be given what the program's windows
// showed.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { Display, ENGINE_FLAGS, freePort, startCompositor, waitFor } from '../../tests/e2e/harness.mjs';
import { chromium } from '../../tests/node_modules/playwright-core/index.mjs';
import { privateFolders } from '../lib.mjs';

const build = process.env.PARLANDO_BUILD_DIR ?? join(import.meta.dirname, '../../build');

/**
 * Starts the bare engine with one window per page path. `snapshots` maps a path (with its query, or
 * without it for every page of that path) to the markup to put in place of what the page drew itself (without the shell the program's pages only show an error);
 * `engineFlags` go to the engine after the usual ones; `env` is added to its environment. Answers
 * {pid, pages, browser, stop}.
 */
export async function startBare(paths, { snapshots = {}, engineFlags = [], env = {} } = {}) {
  const display = await Display.start({ windowManager: true });
  const compositor = await startCompositor(display);
  const port = await freePort();
  const folders = privateFolders({ name: 'bare' });
  const proc = spawn(join(build, 'bench/bare_window'), paths, {
    env: { ...folders.environment(), DISPLAY: display.name, QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: [...ENGINE_FLAGS, ...engineFlags].join(' '), ...env },
    stdio: 'ignore',
  });
  let browser;
  const stop = async () => {
    await browser?.close().catch(() => {});
    proc.kill('SIGKILL');
    if (proc.exitCode === null && proc.signalCode === null) await new Promise((r) => proc.on('exit', r));
    await compositor.stop();
    await display.stop();
    folders.remove();
  };
  try {
    await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/json/version`)).ok, { timeout: 60000, what: 'the debugging port' });
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true });
    const pages = await waitFor(() => {
      const all = browser.contexts().flatMap((c) => c.pages());
      return all.length >= paths.length ? all : null;
    }, { timeout: 60000, what: 'the bare pages' });
    for (const page of pages) {
      await page.waitForLoadState('load');
      const url = new URL(page.url());
      const html = snapshots[url.pathname + url.search] ?? snapshots[url.pathname];
      if (html !== undefined) await page.evaluate((markup) => (document.documentElement.innerHTML = markup), html);
    }
    return { pid: proc.pid, pages, browser, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

/**
 * The environment that puts the bare engine on the drawing path `programDrawing` (as `drawingPath`
 * reported it for the program): the program draws in software by itself where the machine's OpenGL
 * is only a CPU rasterizer, and the bare engine would otherwise take the slower OpenGL path there.
 */
export const sameDrawingPath = (programDrawing) => (/disabled_software/.test(programDrawing) ? { QT_QUICK_BACKEND: 'software' } : {});
