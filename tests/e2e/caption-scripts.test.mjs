// Captions in the scripts of the language catalogue and the overlays' icons are drawn with real
// glyphs in the real program, not as the empty boxes of a missing font, and each caption in the one
// type of its language. PARLANDO_SCREENSHOTS=<folder> keeps pictures of the screen and of each
// overlay to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startProgramWithOverlayKit, waitForView } from './overlay-kit.mjs';

let display, program, main;

before(async () => {
  ({ display, program, main } = await startProgramWithOverlayKit());
});

after(async () => {
  await program?.stop();
  await display?.stop();
});

async function screenshot(name) {
  const dir = process.env.PARLANDO_SCREENSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await promisify(execFile)('import', ['-window', 'root', join(dir, `${name}.png`)], { env: { ...process.env, DISPLAY: display.name } });
}

// The characters of `text` that `page` draws as the font's missing-glyph box: a character is missing
// when it draws exactly like a code point that no font has, in the overlay's own font list.
function missingGlyphs(page, text) {
  return page.evaluate((t) => {
    const family = getComputedStyle(document.querySelector('.overlay-title')).fontFamily;
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 64;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const draw = (ch) => {
      ctx.clearRect(0, 0, 64, 64);
      ctx.font = `40px ${family}`;
      ctx.fillStyle = '#000';
      ctx.fillText(ch, 4, 48);
      return ctx.getImageData(0, 0, 64, 64).data.join();
    };
    const nothing = draw('\u{10FFFD}');
    return [...t].filter((ch) => ch.trim() && draw(ch) === nothing);
  }, text);
}

const CAPTIONS = {
  ja: '日本語の字幕を表示します。翻訳が届きました',
  zh: '这是中文字幕，显示实时翻译',
  ko: '한국어 자막이 여기에 표시됩니다',
};

test('the overlays draw their icons and captions in Japanese, Chinese and Korean with real glyphs', async () => {
  await main.evaluate(() => {
    window.stopAnswering = OverlayKit.answerOverlayAnnouncements({
      queryConnectionStatus: () => ({ state: 'connected' }),
      queryConnectionState: () => 'connected',
    });
    const open = (label, url, x, y) => new OverlayKit.shell.WebviewWindow(label, { url, title: label, width: 600, height: 300, x, y, decorations: false, transparent: true });
    open('overlay:transcription', 'overlay.html?overlay-type=transcription', 20, 20);
    open('overlay:translation-ja', 'overlay.html?overlay-type=translation&language=ja', 660, 20);
    open('overlay:translation-zh', 'overlay.html?overlay-type=translation&language=zh', 20, 360);
    open('overlay:translation-ko', 'overlay.html?overlay-type=translation&language=ko', 660, 360);
  });
  const speaker = await program.window('overlay:transcription');
  const translations = Object.fromEntries(await Promise.all(Object.keys(CAPTIONS).map(async (code) => [code, await program.window(`overlay:translation-${code}`)])));

  await waitForView(speaker, (v) => v.empty === 'Waiting for speech...');
  for (const page of Object.values(translations)) await waitForView(page, (v) => v.empty === 'Waiting for translations...');
  await screenshot('overlay-icons');
  assert.deepEqual(await missingGlyphs(speaker, '🎤'), []);
  assert.deepEqual(await missingGlyphs(translations.ja, '🌐'), []);

  const relay = (payload) => main.evaluate((p) => OverlayKit.overlayRelay.onWebSocketMessage(p), payload);
  await relay({ type: 'speech_started', bubble_id: 'b1', timestamp: 1000 });
  for (const [language, text] of Object.entries(CAPTIONS)) await relay({ type: 'translation_complete', bubble_id: 'b1', translated_text: text, language, timestamp: 1000 });
  for (const [code, text] of Object.entries(CAPTIONS)) {
    await waitForView(translations[code], (v) => JSON.stringify(v.bubbles) === JSON.stringify([['complete', text]]));
    assert.deepEqual(await missingGlyphs(translations[code], text), [], code);
  }
  await screenshot('overlay-captions');
});

// Han characters that Chinese and Japanese type draw differently (们, 来, 门 …) beside each language's
// own letters: each caption comes in its language's type alone, the one the system's fonts give for
// that language, whichever characters it holds.
const SHARED_HAN = {
  ja: '新しい時代が来る。門の向こうへ',
  zh: '我们的未来来了，门开了',
  ko: '새로운시대가온다',
};
const FONTCONFIG_LANGUAGE = { ja: 'ja', zh: 'zh-cn', ko: 'ko' };

// The platform fonts the engine drew `text` with in `page`, by family.
async function platformFonts(page, text) {
  const marked = await page.evaluate((t) => {
    document.querySelector('[data-font-probe]')?.removeAttribute('data-font-probe');
    const walker = document.createTreeWalker(document.querySelector('.overlay-body'), NodeFilter.SHOW_TEXT);
    let element = null;
    for (let node = walker.nextNode(); node && !element; node = walker.nextNode()) if (node.data === t) element = node.parentElement;
    element?.setAttribute('data-font-probe', '');
    return Boolean(element);
  }, text);
  assert.ok(marked, `the caption "${text}"`);
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '[data-font-probe]' });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => f.familyName);
  } finally {
    await cdp.detach();
  }
}

async function windowShot(page, name) {
  const dir = process.env.PARLANDO_SCREENSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

test('each caption comes in the one type of its language: the translations by their overlay, the speaker by the language the service transcribes', async () => {
  const speaker = await program.window('overlay:transcription');
  const translations = Object.fromEntries(await Promise.all(Object.keys(CAPTIONS).map(async (code) => [code, await program.window(`overlay:translation-${code}`)])));
  const relay = (kind, payload) => main.evaluate(([k, p]) => OverlayKit.overlayRelay[k](p), [kind, payload]);
  await relay('onWebSocketMessage', { type: 'speech_started', bubble_id: 'b2', timestamp: 2000 });
  for (const [language, text] of Object.entries(SHARED_HAN)) {
    await relay('onWebSocketMessage', { type: 'translation_complete', bubble_id: 'b2', translated_text: text, language, timestamp: 2000 });
  }
  // The service reports Japanese as the speaker language; the speaker's words follow.
  await relay('onRealtimeMessage', { type: 'session.updated', session: { type: 'transcription', audio: { input: { transcription: { model: 'm', language: 'ja' } } } } });
  await relay('onRealtimeMessage', { type: 'input_audio_buffer.speech_started', item_id: 'i1' });
  await relay('onRealtimeMessage', { type: 'conversation.item.input_audio_transcription.completed', item_id: 'i1', transcript: SHARED_HAN.ja });

  const drawn = [...Object.entries(SHARED_HAN).map(([code, text]) => [code, translations[code], text, `translation-${code}`]), ['ja', speaker, SHARED_HAN.ja, 'speaker-ja']];
  const found = {};
  for (const [code, page, text, name] of drawn) {
    await waitForView(page, (v) => v.bubbles.some(([status, t]) => status === 'complete' && t === text));
    const { stdout } = await promisify(execFile)('fc-match', ['-f', '%{family[0]}', `sans-serif:lang=${FONTCONFIG_LANGUAGE[code]}`]);
    found[name] = { fonts: await platformFonts(page, text), expected: stdout.trim() };
    await windowShot(page, `caption-type-${name}`);
  }
  console.log(`platform fonts per caption: ${JSON.stringify(found)}`);
  for (const [name, { fonts, expected }] of Object.entries(found)) assert.deepEqual(fonts, [expected], name);
});
