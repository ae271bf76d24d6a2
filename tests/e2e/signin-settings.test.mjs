// The settings service of the main page in the real program: "settings.json" as the store plugin
// writes it after every setting has changed, and values of the wrong form read as the defaults.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { Display, Program, pageScript } from './harness.mjs';
import { IDENTITY } from '../../tools/build-settings.mjs';

const SOURCE = process.env.PARLANDO_SOURCE_DIR ?? join(import.meta.dirname, '../..');
let display, root, dataDir, code;

before(async () => {
  display = await Display.start();
  root = mkdtempSync(join(tmpdir(), 'parlando-settings-'));
  dataDir = join(root, 'data', IDENTITY.identifier);
  // The page's settings service built as one script defining `window.ParlandoSettings`.
  code = await pageScript(join(SOURCE, 'web/src/main/SettingsService.ts'), 'ParlandoSettings');
});

after(async () => {
  await display?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

async function withSettings(run, arg) {
  const program = await Program.start({ display, dataRoot: root });
  try {
    const main = await program.window('main');
    // Evaluated by the debugger: the page's own policy allows no eval.
    await main.evaluate(code);
    return await main.evaluate(run, arg);
  } finally {
    await program.stop();
  }
}

const settingsFile = () => readFileSync(join(dataDir, 'settings.json'), 'utf8');

test('every setting changed: the file holds each key in its form, pretty-printed with two spaces', async () => {
  await withSettings(async () => {
    const s = window.ParlandoSettings.SettingsService.getInstance();
    await s.setSelectedLanguages(['de', 'ko', 'fil']);
    await s.setSpeakerLanguage('en');
    await s.setSelectedMicrophoneId('mic-7f3a');
    await s.setShowTranscriptionOverlay(false);
    await s.setNoiseReduction('far_field');
    await s.setMaxSpeechTimeMs(25000);
  });
  const text = settingsFile();
  const values = JSON.parse(text);
  assert.deepEqual(values, {
    quorin_selected_languages: ['de', 'ko', 'fil'],
    quorin_speaker_language: 'en',
    quorin_selected_microphone_id: 'mic-7f3a',
    quorin_show_transcription_overlay: false,
    quorin_noise_reduction: 'far_field',
    quorin_max_speech_time_ms: 25000,
  });
  // Byte for byte the two-space form (in the file's own key order), no line end after the last "}".
  assert.equal(text, JSON.stringify(values, null, 2));

  // The default microphone and "no limit" leave the file as the form says.
  await withSettings(async () => {
    const s = window.ParlandoSettings.SettingsService.getInstance();
    await s.setSelectedMicrophoneId('');
    await s.setMaxSpeechTimeMs(null);
  });
  const after = JSON.parse(settingsFile());
  assert.equal('quorin_selected_microphone_id' in after, false);
  assert.equal(after.quorin_max_speech_time_ms, null);
  assert.equal(settingsFile(), JSON.stringify(after, null, 2));
});

test('values of the wrong form, and a malformed file, read as the defaults', async () => {
  const read = async () => {
    const s = window.ParlandoSettings.SettingsService.getInstance();
    return {
      languages: await s.getSelectedLanguages(),
      speaker: await s.getSpeakerLanguage(),
      microphone: await s.getSelectedMicrophoneId(),
      overlay: await s.getShowTranscriptionOverlay(),
      noise: await s.getNoiseReduction(),
      maxSpeech: await s.getMaxSpeechTimeMs(),
    };
  };
  const defaults = { languages: [], speaker: 'auto', microphone: null, overlay: true, noise: 'off', maxSpeech: null };
  mkdirSync(dirname(join(dataDir, 'settings.json')), { recursive: true });
  writeFileSync(
    join(dataDir, 'settings.json'),
    JSON.stringify({
      quorin_selected_languages: 'de',
      quorin_speaker_language: '',
      quorin_selected_microphone_id: 42,
      quorin_show_transcription_overlay: 'yes',
      quorin_noise_reduction: 'loud',
      quorin_max_speech_time_ms: '20000',
    }),
  );
  assert.deepEqual(await withSettings(read), defaults);
  writeFileSync(join(dataDir, 'settings.json'), '{"quorin_speaker_language": "de",');
  assert.deepEqual(await withSettings(read), defaults);
});
