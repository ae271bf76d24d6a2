// The program killed outright (SIGKILL) during a presentation and while "settings.json" is being
// written: after a restart the settings file is whole, old or new, and the presenter is still signed
// in. What the stand-in backend sees of the orphaned call registration is reported.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { never } from './harness.mjs';
import { SETTINGS_FILE, SENTENCES, Stage, captionText, signIn, signedIn, startPresentation, waitFor } from './stage.mjs';

const ROUNDS = 5;
const KEEP_ALIVE_MS = 5000;
let stage, program, main;

before(async () => {
  stage = await Stage.start();
});

after(async () => {
  await stage?.stop();
});

async function kill() {
  program.proc.kill('SIGKILL');
  const { signal } = await program.exited;
  assert.equal(signal, 'SIGKILL');
}

async function restart() {
  program = await stage.launch();
  main = await program.window('main');
  await signedIn(main);
}

test('killed while presenting: a restart is signed in; the orphaned registration just stops its keep-alive', async () => {
  program = await stage.launch();
  main = await program.window('main');
  await signIn(main);
  await startPresentation(main);
  // Captions relayed before the overlay listens never reach it, and on a busy machine the first
  // sentence can be over by then: any sentence of the script shows that speech came through.
  const speaker = await program.window('overlay:transcription');
  await waitFor(async () => {
    const shown = await captionText(speaker);
    return SENTENCES.some((sentence) => shown.includes(sentence));
  }, { what: 'a caption of the script' });
  const call = (await stage.records()).calls.at(-1);
  // Once the keep-alive has come at least once.
  await waitFor(async () => (await stage.records()).registrations.filter((r) => r.callId === call.callId).length >= 2, {
    what: 'a keep-alive',
  });
  await kill();
  const killedAt = Date.now();

  await restart();
  // The registration's keep-alive comes every 5 s; two periods show that it stopped. A request the
  // program had already sent when it was killed may still arrive on a busy machine, but not a whole
  // period later.
  const registrations = async () => (await stage.records()).registrations.filter((r) => r.callId === call.callId);
  await never(async () => (await registrations()).find((r) => r.at > killedAt + KEEP_ALIVE_MS), {
    within: Math.max(0, killedAt + 2 * KEEP_ALIVE_MS + 1000 - Date.now()),
    what: 'a keep-alive from the killed program',
  });
  const records = await stage.records();
  const mine = records.registrations.filter((r) => r.callId === call.callId);
  assert.equal(mine.filter((r) => r.method === 'DELETE').length, 0);
  const left = records.calls.find((c) => c.callId === call.callId);
  console.log(
    `killed while presenting: ${mine.length} registrations of the call before the kill, none after; ` +
      `no DELETE; the call is still registered to ${call.sessionId}; the stand-in's peer for it is ${left.closed ? 'closed' : 'still open'} ${Date.now() - killedAt} ms after; ` +
      `streams open: ${records.openStreams.length}`,
  );
  assert.ok(!(await main.$('.presentation-button.active')), 'a restart does not resume the presentation');
});

test('killed while settings.json is being written: the file is whole, old or new, every time', async () => {
  const padding = 'p'.repeat(256 * 1024);
  const states = [0, 1].map((n) => ({ n, padding: `${n}${padding}` }));
  for (let round = 0; round < ROUNDS; round++) {
    // Writes alternate between two whole states of about 256 KiB, each saved at once, as fast as the
    // page can.
    await main.evaluate((states) => {
      const call = (cmd, args) => window.__VESSA_INTERNALS__.invoke(`plugin:store|${cmd}`, args);
      window.__writes = 0;
      void (async () => {
        const rid = await call('load', { path: 'settings.json' });
        for (let i = 0; ; i++) {
          await call('set', { rid, key: 'kill_test_state', value: states[i % 2] });
          await call('save', { rid });
          window.__writes = i + 1;
        }
      })();
    }, states);
    // Killed after a few more saves, a number chosen at random, so the kill falls anywhere in a save.
    const more = 3 + Math.floor(Math.random() * 4);
    await waitFor(() => main.evaluate((n) => window.__writes > n, more), { what: 'writes under way' });
    const writes = await main.evaluate(() => window.__writes);
    await kill();
    const text = readFileSync(join(stage.dataDir, SETTINGS_FILE), 'utf8');
    const stored = JSON.parse(text).kill_test_state;
    assert.ok(states.some((s) => JSON.stringify(s) === JSON.stringify(stored)), `round ${round}: ${text.slice(0, 80)}`);
    console.log(`round ${round}: killed after ${writes} saves of 256 KiB; the file holds state ${stored.n}, whole`);
    await restart();
  }
});
