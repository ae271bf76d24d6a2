// A language list from the backend with a code that is markup and address parts: the program offers
// no such language. Stored choices pass the same check and must be in the list besides: a hostile
// one opens no overlay and goes neither to the translation stream nor into the key request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { never } from './harness.mjs';
import { SETTINGS_FILE, Stage, overlays, press, signIn, signedIn, startPresentation, waitFor } from './stage.mjs';

const HOSTILE = 'xx"><img src=x onerror=document.title=1>&overlay-type=transcription#';
// Stored choices another program may have written: markup, a path, an overlong text, a right-to-left
// override, repeats, and many well-formed codes no list offers; among them the two the list offers.
const UNFIT = ['yy"><img src=x onerror=document.title=2>&overlay-type=transcription#', HOSTILE, '../..', 'x'.repeat(220), 'ko\u202Etxt.exe'];
const STORED_CODES = [
  ...UNFIT,
  'ko',
  'ko',
  'qya',
  'qya',
  ...Array.from({ length: 12 }, (_, i) => `zz${i}`),
];
const SPEAKER = '\u202Een"><b>';
const record = (code, name) => ({ code, native_name: name, english_name: name, korean_name: name, is_priority: true });
let stage, program, main;

before(async () => {
  stage = await Stage.start();
  await stage.speech.control('/control/settings', { languages: ['ko', record(HOSTILE, 'Hostile'), record('qya', 'Quenya'), record('sjn', 'Sindarin')] });
  mkdirSync(stage.dataDir, { recursive: true });
  writeFileSync(
    join(stage.dataDir, SETTINGS_FILE),
    JSON.stringify({ quorin_selected_languages: STORED_CODES, quorin_speaker_language: SPEAKER }, null, 2),
  );
  program = await stage.launch();
  main = await program.window('main');
  await signIn(main);
});

after(async () => {
  await stage?.stop();
});

/**
 * The translation picker's entries for `search` (the backend's list is shown once "Sindarin", which
 * only it has and no stored choice holds, is found), read when the list shows that search's result.
 */
async function offered(search) {
  if (!(await main.$('.language-search input'))) await press(main, '#translation-languages');
  await main.fill('.language-search input', 'Sindarin');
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
  assert.deepEqual(await offered('Sindarin'), ['Sindarin']);
});

test('stored codes that are no language tags, repeats and codes the list lacks open no overlay and go to no service', async () => {
  await startPresentation(main);
  // "qya" is offered once the backend's list is in; "ko" by every list.
  const wanted = ['overlay:transcription', 'overlay:translation-ko', 'overlay:translation-qya'];
  const labels = await waitFor(async () => {
    const open = Object.keys(await overlays(program)).sort();
    return wanted.every((label) => open.includes(label)) && open;
  }, { what: 'the overlays of the stored codes the list offers' });
  assert.deepEqual(labels, wanted);

  const languagesSent = (records) => [
    ...new Set(records.streamMessages.filter((m) => m.message?.type === 'set_languages').flatMap((m) => m.message.languages)),
  ];
  const records = await waitFor(async () => {
    const now = await stage.records();
    return languagesSent(now).includes('qya') && now;
  }, { what: 'the languages sent to the translation stream' });
  assert.deepEqual(languagesSent(records).sort(), ['ko', 'qya']);
  // Nothing hostile in the key request or in what the page sends on the speech link afterwards.
  const outgoing = JSON.stringify({ keys: records.keyRequests.map((r) => r.body), events: records.events.map((e) => e.event) });
  const found = [...UNFIT, SPEAKER].filter((code) => outgoing.includes(JSON.stringify(code).slice(1, -1)));
  assert.deepEqual(found, []);
  assert.ok(records.keyRequests.length > 0, 'a key request');
  for (const { body } of records.keyRequests) assert.equal(body.speaker_language, undefined, 'automatic detection');
});

test('codes in every case, and more languages than a presentation takes: one overlay per language, ten at most, and the panel says so', async () => {
  await program.stop();
  const many = Array.from({ length: 40 }, (_, i) => `q${i}-x-zzzzzzzz-yyyyyyyy`);
  const codes = ['ko', 'KO', 'kO', 'x-a', 'X-A', ...many];
  await stage.speech.control('/control/settings', { languages: codes.map((code) => record(code, `Language ${code}`)) });
  writeFileSync(join(stage.dataDir, SETTINGS_FILE), JSON.stringify({ quorin_selected_languages: codes, quorin_show_transcription_overlay: false }, null, 2));
  program = await stage.launch();
  main = await program.window('main');
  await signedIn(main);
  await startPresentation(main);
  const translationOverlays = async () => Object.keys(await overlays(program)).filter((label) => label.startsWith('overlay:translation-'));
  const labels = await waitFor(async () => {
    const open = await translationOverlays();
    return open.length === 10 && open.some((label) => label.startsWith('overlay:translation-q')) && open;
  }, { what: 'ten translation overlays' });
  assert.deepEqual(labels.filter((label) => /^overlay:translation-(ko|x-a)$/i.test(label)).sort(), ['overlay:translation-ko', 'overlay:translation-x-a']);
  await never(async () => {
    const open = await translationOverlays();
    return open.length > 10 && open;
  }, { within: 2000, what: 'more than ten translation overlays' });
  // The panel says why the others open none.
  await main.waitForSelector('.language-limit');
});
