// Builds the overlay manager and relay into the main window's page (as `window.OverlayKit`), and reads
// what a caption overlay shows.
import { join } from 'node:path';
import { Display, Program, pageScript, waitFor } from './harness.mjs';

/** Loads the overlay kit into `page` once; answers the page. */
export async function withOverlayKit(page) {
  const c = await pageScript(join(import.meta.dirname, 'overlay-kit-entry.ts'), 'OverlayKit');
  await page.evaluate((source) => {
    if (!window.OverlayKit) (0, eval)(source);
  }, c);
  return page;
}

/**
 * A display with a window manager, the program on it and its main window with the overlay kit and a
 * manager (below). `beforeProgram` runs between display and program.
 */
export async function startProgramWithOverlayKit({ beforeProgram } = {}) {
  const display = await Display.start({ windowManager: true });
  await beforeProgram?.(display);
  const program = await Program.start({ display });
  const main = await withOverlayKit(await program.window('main'));
  await makeManager(main);
  return { display, program, main };
}

/**
 * Makes an `OverlayManager` in the main window as `window.manager`, recording its callbacks in
 * `window.destroyedByUser`.
 */
export async function makeManager(main) {
  await main.evaluate(() => {
    window.destroyedByUser = [];
    window.manager = new OverlayKit.OverlayManager({
      onDestroyTranslation: (code) => window.destroyedByUser.push(code),
      onDestroyTranscription: () => window.destroyedByUser.push('transcription'),
    });
  });
}

/** What an overlay shows: banner, empty state, bubbles (text and status), header and panel state. */
export function overlayView(page) {
  return page.evaluate(() => {
    const wrapper = document.querySelector('.overlay-wrapper');
    return {
      body: document.body.innerText.trim(),
      banner: document.querySelector('.connection-status-banner')?.textContent ?? null,
      empty: document.querySelector('.overlay-empty-message')?.textContent ?? null,
      bubbles: [...document.querySelectorAll('.speech-bubble-geometry')].map((b) => [b.getAttribute('data-status'), b.textContent]),
      panel: wrapper ? wrapper.classList.contains('background-shown') : null,
      header: wrapper ? getComputedStyle(document.querySelector('.overlay-header')).visibility : null,
    };
  });
}

/** Waits until `overlayView(page)` satisfies `check`; answers that view. */
export async function waitForView(page, check, what = 'the overlay to show it') {
  let last;
  try {
    return await waitFor(async () => {
      last = await overlayView(page);
      return check(last) ? last : null;
    }, { what });
  } catch (e) {
    e.message += `; last view: ${JSON.stringify(last)}`;
    throw e;
  }
}
