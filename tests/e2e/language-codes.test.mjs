// A language list from the backend with a code that is markup and address parts: the program offers
// no such language, and a code that gets to an overlay all the same (a stored choice) stays one
// encoded value of that overlay's address, so it cannot turn a translation overlay into another one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { SETTINGS_FILE, Stage, overlays, press, signIn, startPresentation, waitFor } from './stage.mjs';

const HOSTILE = 'xx"><img src=x onerror=document.title=1>&overlay-type=transcription#';
// Another one, as a choice stored while an earlier release took any code from the backend.
const STORED = 'yy"><img src=x onerror=document.title=2>&overlay-type=transcription#';
const record = (code, name) => ({ code, native_name: name, english_name: name, korean_name: name, is_priority: true });
let stage, program, main;

before(async () => {
  stage = await Stage.start();
  await stage.speech.control('/control/settings', { languages: ['ko', record(HOSTILE, 'Hostile'), record('qya', 'Quenya')] });
  mkdirSync(stage.dataDir, { recursive: true });
  writeFileSync(join(stage.dataDir, SETTINGS_FILE), JSON.stringify({ quorin_selected_languages: [STORED] }, null, 2));
  program = await stage.launch();
  main = await program.window('main');
  await signIn(main);
});

after(async () => {
  await stage?.stop();
});

/**
 * The translation picker's entries for `search` (the backend's list is shown once "Quenya", which
 * only it has, is found), read when the list shows that search's result.
 */
async function offered(search) {
  if (!(await main.$('.language-search input'))) await press(main, '#translation-languages');
  await main.fill('.language-search input', 'Quenya');
  await main.waitForSelector('.language-options .language-option:not(.no-result)');
  await main.fill('.language-search input', search);
  return waitFor(() =>
    main.evaluate((text) => {
      const options = [...document.querySelectorAll('.language-options .language-option')];
      if (options.some((o) => o.classList.contains('no-result'))) return [];
      const texts = options.map((o) => o.textContent);
      return texts.length > 0 && texts.every((t) => t.toLowerCase().includes(text.toLowerCase())) && texts;
    }, search),
  { what: `the entries for "${search}"` });
}

test('a language whose code is no language tag is not offered; the others of the list are', async () => {
  assert.deepEqual(await offered('Hostile'), []);
  assert.deepEqual(await offered('Quenya'), ['Quenya']);
});

test('a stored code that is no language tag stays one value of its overlay address', async () => {
  await startPresentation(main);
  const label = `overlay:translation-${STORED}`;
  const overlay = await waitFor(async () => (await overlays(program))[label], { what: 'the overlay of the stored code' });
  await overlay.waitForSelector('.overlay-title, .overlay-header');
  const seen = await overlay.evaluate(() => ({
    keys: [...new URLSearchParams(location.search).keys()],
    type: new URLSearchParams(location.search).get('overlay-type'),
    language: new URLSearchParams(location.search).get('language'),
    hash: location.hash,
    images: document.querySelectorAll('img[src="x"]').length,
    title: document.title,
    header: document.body.innerText,
  }));
  assert.deepEqual(
    { keys: seen.keys, type: seen.type, language: seen.language, hash: seen.hash, images: seen.images },
    { keys: ['overlay-type', 'language'], type: 'translation', language: STORED, hash: '', images: 0 },
  );
  assert.ok(seen.header.includes(`Translation - ${STORED}`), seen.header);
  assert.notEqual(seen.title, '2');
  // The speaker overlay is the one the setting asks for, and no other.
  const labels = Object.keys(await overlays(program)).sort();
  assert.deepEqual(labels, ['overlay:transcription', label].sort());
});
