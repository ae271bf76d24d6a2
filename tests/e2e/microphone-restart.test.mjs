// The chosen microphone across a restart, with the engine's fake capture devices. The engine gives
// every device a new id on each start, so the choice is found again by the label stored beside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stage, idle, signIn, signedIn, startPresentation, stopPresentation, waitFor } from './stage.mjs';

const ID_KEY = 'quorin_selected_microphone_id';
const LABEL_KEY = 'quorin_selected_microphone_label';
let stage;

before(async () => {
  stage = await Stage.start({ bare: true });
});

after(async () => {
  await stage?.stop();
});

/** The microphone list's entries once listed: [{value, label}] without the default entry. */
async function listedMicrophones(main) {
  return waitFor(
    async () => {
      const entries = await main.$$eval('#microphone-select option', (options) =>
        options.map((o) => ({ value: o.value, label: o.textContent.replace(/ ✓$/, '') })),
      );
      return entries.length > 2 ? entries.slice(1) : null;
    },
    { what: 'the fake microphones listed' },
  );
}

test('a chosen microphone stays chosen, and is captured from, after a restart', async () => {
  let program = await stage.launch();
  let main = await program.window('main');
  await signIn(main);
  // The last fake device: never the one the engine takes by default.
  const chosen = (await listedMicrophones(main)).at(-1);
  await main.selectOption('#microphone-select', chosen.value);
  // The id and its label are two changes of the store, which may reach the file in two writes.
  await waitFor(
    () => {
      const stored = stage.settings();
      return stored?.[ID_KEY] === chosen.value && stored[LABEL_KEY] === chosen.label;
    },
    { what: 'the choice stored with its label' },
  );
  await program.stop();

  program = await stage.launch();
  main = await program.window('main');
  await signedIn(main);
  const again = (await listedMicrophones(main)).find((entry) => entry.label === chosen.label);
  assert.ok(again, `"${chosen.label}" is listed after the restart`);
  // The engine gives the same device a new id at every start, which makes the stored id useless on
  // its own; that is the engine's doing, so it is told, not asserted.
  console.log(`"${chosen.label}": id ${again.value === chosen.value ? 'kept' : 'changed'} across the restart`);
  await waitFor(async () => (await main.inputValue('#microphone-select')) === again.value, { what: 'the device chosen again' });
  await waitFor(() => stage.settings()?.[ID_KEY] === again.value, { what: 'the new id stored' });
  assert.equal(stage.settings()[LABEL_KEY], chosen.label);

  await startPresentation(main);
  try {
    const active = await main.waitForSelector('.currently-active');
    assert.equal(await active.innerText(), `Currently active: ${chosen.label}`);
  } finally {
    await stopPresentation(main);
    await idle(main);
  }
});
