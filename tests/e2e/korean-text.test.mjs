// The main screen in Korean as the presenter reads it: the page is marked Korean, prose wraps between
// words, never inside one, and the share-link placeholder is shown whole. The backend is out of
// reach, so the placeholder stays and the settings show the built-in languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { BUILT_IN, SOURCE, Stage, screenshot, signIn } from './stage.mjs';

const catalogue = readFileSync(join(SOURCE, 'web/src/i18n/ko.ts'), 'utf8');
const ko = (id) => new RegExp(`\\b${id}:\\s*'([^']*)'`).exec(catalogue)[1];
let stage, main;

before(async () => {
  stage = await Stage.start({ fakeMic: false, bare: true });
  stage.proxy.block(new URL(BUILT_IN.backend).host);
  const program = await stage.launch({ lang: 'ko_KR.UTF-8' });
  main = await program.window('main');
  await signIn(main);
  // The last card to settle: the microphone list, or its notice where the machine has none.
  await main.waitForSelector('#microphone-select, .no-microphone');
});

after(async () => {
  await stage?.stop();
});

test('the page says it is in Korean, so the engine sets it as Korean', async () => {
  assert.equal(await main.evaluate(() => document.documentElement.lang), 'ko');
});

test('Korean prose breaks lines only between words', async () => {
  await screenshot(stage.display, 'ko-main-screen-wrapping');
  const { wrapped, inside } = await main.evaluate(() => {
    const hangul = /[\uac00-\ud7a3]/;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const found = { wrapped: [], inside: [] };
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent;
      if (!hangul.test(text)) continue;
      const range = document.createRange();
      let lastTop = null;
      let lines = 1;
      for (let i = 0; i < text.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = range.getClientRects()[0];
        if (!rect || /\s/.test(text[i])) continue;
        if (lastTop !== null && rect.top > lastTop + rect.height / 2) {
          lines += 1;
          // A break with a Korean letter on both sides cuts a word in two.
          const before = text.slice(0, i).trimEnd().at(-1);
          if (hangul.test(before) && hangul.test(text[i]) && !/\s/.test(text[i - 1])) {
            found.inside.push(`${text.slice(Math.max(0, i - 6), i)} / ${text.slice(i, i + 6)}`);
          }
        }
        lastTop = rect.top;
      }
      if (lines > 1) found.wrapped.push(text);
    }
    return found;
  });
  // The notes under the speech-time and noise-reduction lists are long enough to wrap.
  for (const note of ['maxSpeechTimeDescription', 'noiseReductionDescription']) assert.ok(wrapped.includes(ko(note)), `${note}: ${wrapped.join(' | ')}`);
  assert.deepEqual(inside, []);
});

test('the Korean share-link placeholder fits its box', async () => {
  const text = await main.waitForSelector('.share-panel__link-text');
  const shown = await text.evaluate((el) => ({ text: el.textContent, needed: el.scrollWidth, box: el.clientWidth }));
  assert.equal(shown.text, ko('shareLinkLoading'));
  assert.ok(shown.needed <= shown.box, `needs ${shown.needed} px in a box of ${shown.box} px`);
});
