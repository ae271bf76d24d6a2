// A presentation in the real program for the benchmarks: the stage (stand-ins, proxy, keyring,
// display, fake microphone), the demo account signed in through the sign-in page, the presenter's
// languages stored beforehand, "Start presentation" pressed, and the overlays found by label.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from '../tests/e2e/harness.mjs';
import { BUILT_IN, Stage, overlays, signIn, startPresentation } from '../tests/e2e/stage.mjs';

export { BUILT_IN };

/** The overlay labels a presentation with `languages` opens (speaker captions on). */
export const overlayLabels = (languages) => ['overlay:transcription', ...languages.map((l) => `overlay:translation-${l}`)];

/**
 * Starts the stage and the program, signs in and (unless `start` is false) starts a presentation in
 * `speaker` language with the target `languages`. Answers {stage, program, main, pages, sessionId,
 * clickedAt, stop}; `pages` maps overlay labels to pages; `clickedAt` is the main page's clock at the
 * press of the start button. `env` is added to the program's environment.
 */
export async function presentation({ languages = ['ko'], speaker = 'en', start = true, deaf = false, env = {} } = {}) {
  const stage = await Stage.start();
  try {
    mkdirSync(stage.dataDir, { recursive: true });
    writeFileSync(
      join(stage.dataDir, 'settings.json'),
      JSON.stringify(
        {
          quorin_selected_languages: languages,
          quorin_speaker_language: speaker,
          quorin_show_transcription_overlay: true,
        },
        null,
        2,
      ),
    );
    const program = await stage.launch({ env });
    const main = await program.window('main', { timeout: 60000 });
    await signIn(main);
    const run = { stage, program, main, pages: {}, sessionId: null, clickedAt: null };
    run.stop = async () => {
      await program.stop().catch(() => {});
      await stage.stop();
    };
    if (start) await begin(run, languages, { deaf });
    return run;
  } catch (error) {
    await stage.stop().catch(() => {});
    throw error;
  }
}

/**
 * Presses "Start presentation" and waits for the call's registration and every overlay. `deaf` makes
 * the call hear nothing from the start, before the first spoken sentence: the measured captions are
 * then the benchmark's own, and no "Listening..." bubble animates in the overlays meanwhile.
 */
export async function begin(run, languages, { deaf = false } = {}) {
  const { main, program, stage } = run;
  // The press as the page sees it: the click handler runs in the same task as this listener.
  await main.evaluate(() => {
    window.__benchClickedAt = null;
    document.addEventListener(
      'click',
      (e) => {
        if (e.target.closest?.('.presentation-button')) window.__benchClickedAt ??= performance.timeOrigin + performance.now();
      },
      { capture: true, once: true },
    );
  });
  await startPresentation(main);
  run.clickedAt = await main.evaluate(() => window.__benchClickedAt);
  const registration = await waitFor(async () => (await stage.records()).registrations.find((r) => r.method === 'POST'), {
    timeout: 30000,
    interval: 20,
    what: 'the call registration',
  });
  run.sessionId = registration.sessionId;
  if (deaf) await stage.speech.control('/control/call/deaf', { sessionId: run.sessionId, deaf: true });
  const labels = overlayLabels(languages);
  run.pages = await waitFor(
    async () => {
      const open = await overlays(program);
      return labels.every((l) => open[l]) ? open : null;
    },
    { timeout: 30000, what: `the overlays ${labels.join(', ')}` },
  );
  return run;
}

/** Whether the program's process is still running. */
export const alive = (program) => program.proc.exitCode === null && program.proc.signalCode === null;
