// The settings cards drawn by a real engine: the language lists with their search, order and
// outside click, the look of the open list, and the microphone list following device changes with
// the engine's fake capture devices.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startFixture, waitInPage } from '../kit/harness.mjs';

let fixture;
let backend;
let backendUrl;
let answer = { languages: [] };

before(async () => {
  fixture = await startFixture(fileURLToPath(new URL('./fixture/', import.meta.url)), {
    extraArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
  });
  backend = createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end(JSON.stringify(answer));
  });
  await new Promise((resolve) => backend.listen(0, '127.0.0.1', resolve));
  backendUrl = `http://127.0.0.1:${backend.address().port}`;
});
after(async () => {
  await fixture?.close();
  await new Promise((resolve) => backend?.close(resolve));
});

async function open({ locale = 'en', backendBase } = {}) {
  const page = await fixture.browser.newPage({ viewport: { width: 900, height: 700 } });
  const query = new URLSearchParams({ locale, ...(backendBase ? { backend: backendBase } : {}) });
  await page.goto(`${fixture.url}?${query}`);
  await page.waitForSelector('#speaker-language');
  return page;
}

const entries = (page) => page.$$eval('.language-dropdown .language-option', (list) => list.map((e) => e.textContent));

describe('language cards', () => {
  it('with the backend out of reach: the built-in lists, search, order and outside click', async () => {
    const page = await open();
    await page.click('#speaker-language');
    await waitInPage(page, () => document.activeElement?.placeholder === 'Search languages...');
    const speaker = await entries(page);
    assert.equal(speaker.length, 53);
    assert.equal(speaker[0], 'Auto-detect✓');
    await page.keyboard.type('india');
    assert.equal((await entries(page)).length, 8);
    // A click inside the open list's field keeps it; one elsewhere closes it and clears the search.
    await page.click('.language-search input');
    assert.ok(await page.$('.language-dropdown'));
    await page.click('#outside');
    assert.equal(await page.$('.language-dropdown'), null);

    await page.click('#translation-languages');
    const translation = await entries(page);
    assert.equal(translation.length, 58);
    const priorities = translation.slice(0, 16);
    assert.ok(priorities.includes('English (United States)') && priorities.includes('Монгол · Mongolian (Mongolia)') === false);
    await page.keyboard.type('deu');
    await page.click('text=Deutsch · German (Germany)');
    assert.equal(await page.textContent('#translation-languages'), '1 language selected▾');
    assert.match(await page.textContent('.language-chips'), /German \(Germany\)×/);
    await page.close();
  });

  it('the open list hangs below its button, scrolls within 240 px and stands above the rest', async () => {
    const page = await open();
    await page.click('#speaker-language');
    const look = await page.evaluate(() => {
      const button = document.getElementById('speaker-language').getBoundingClientRect();
      const list = document.querySelector('.language-dropdown');
      const box = list.getBoundingClientRect();
      const options = document.querySelector('.language-options');
      const style = getComputedStyle(list);
      return {
        gap: Math.round(box.top - button.bottom),
        sameWidth: Math.round(box.width) === Math.round(button.width),
        zIndex: style.zIndex,
        radius: style.borderTopLeftRadius,
        height: options.clientHeight,
        scrolls: options.scrollHeight > options.clientHeight,
        selected: getComputedStyle(document.querySelector('.language-option.selected')).color,
      };
    });
    assert.deepEqual(look, { gap: 6, sameWidth: true, zIndex: '10', radius: '12px', height: 240, scrolls: true, selected: 'rgb(52, 64, 255)' });
    await page.close();
  });

  it('shows the backend answer, in Korean on Korean screens', async () => {
    answer = {
      languages: [
        { code: 'de', native_name: 'Deutsch', english_name: 'German', korean_name: '독일어', country_english_name: 'Germany', country_korean_name: '독일', is_priority: false },
        { code: 'ko', native_name: '한국어', english_name: 'Korean', korean_name: '한국어', country_english_name: 'South Korea', country_korean_name: '대한민국', is_priority: true, supports_transcription: false },
        { code: 'xx', is_priority: false },
      ],
    };
    const page = await open({ locale: 'ko', backendBase: backendUrl });
    await page.click('#translation-languages');
    await waitInPage(page, () => document.querySelectorAll('.language-dropdown .language-option').length === 3);
    // A record without names has an empty label, which sorts first in its group.
    assert.deepEqual(await entries(page), ['한국어 (대한민국)', '', 'Deutsch · 독일어 (독일)']);
    // Opening one list leaves the other open; close it first.
    await page.click('#outside');
    await page.click('#speaker-language');
    // Korean cannot be the speaker language here.
    assert.deepEqual((await entries(page)).slice(1), ['', 'Deutsch · 독일어 (독일)']);
    await page.close();
  });
});

describe('a long language list', () => {
  it('draws a page of entries and the next one when scrolled to the end; a search starts again', async () => {
    answer = {
      languages: Array.from({ length: 1000 }, (_, i) => ({ code: `l${i}`, native_name: `Lingua ${String(i).padStart(4, '0')}`, english_name: `Lang ${i}`, korean_name: `언어 ${i}`, is_priority: false })),
    };
    const page = await open({ backendBase: backendUrl });
    await page.click('#translation-languages');
    await waitInPage(page, () => document.querySelector('.language-option')?.textContent.startsWith('Lingua 0000'));
    const count = () => page.$$eval('.language-dropdown .language-option', (list) => list.length);
    assert.equal(await count(), 100);
    await page.$eval('.language-options', (list) => list.scrollTo(0, list.scrollHeight));
    await waitInPage(page, () => document.querySelectorAll('.language-dropdown .language-option').length === 200);
    await page.keyboard.type('lingua 09');
    assert.equal(await count(), 100);
    await page.keyboard.type('99');
    assert.deepEqual(await entries(page), ['Lingua 0999 · Lang 999']);
    await page.close();
  });
});

describe('microphone card', () => {
  it('lists the engine\'s fake inputs, follows a device plugged in and out, and stores the choice', async () => {
    const page = await open();
    await page.waitForSelector('#microphone-select');
    const options = () => page.$$eval('#microphone-select option', (list) => list.map((o) => [o.value, o.textContent]));
    const first = await options();
    assert.equal(first[0][1], 'Default microphone');
    assert.ok(first.length >= 2, JSON.stringify(first));
    const before = await page.evaluate(() => window.cards.enumerations());
    await page.evaluate(() => window.cards.plug('usb-headset-0001', 'USB headset'));
    await waitInPage(page, () => [...document.querySelectorAll('#microphone-select option')].some((o) => o.textContent === 'USB headset'), undefined, 5000);
    assert.equal(await page.evaluate(() => window.cards.enumerations()), before + 1);

    await page.selectOption('#microphone-select', 'usb-headset-0001');
    await waitInPage(page, () => (window.cards.saved() ?? '').includes('usb-headset-0001'));
    // Set from outside an event, the state is drawn by a later task.
    await page.evaluate(() => window.cards.recording({ deviceId: 'usb-headset-0001', deviceLabel: 'USB headset' }));
    await waitInPage(page, () => document.querySelector('.currently-active')?.textContent === 'Currently active: USB headset');
    assert.ok((await options()).some(([, text]) => text === 'USB headset ✓'));
    await page.evaluate(() => window.cards.recording(null));

    await page.evaluate(() => window.cards.unplug('usb-headset-0001'));
    await waitInPage(page, () => ![...document.querySelectorAll('#microphone-select option')].some((o) => o.textContent === 'USB headset'), undefined, 5000);
    await page.selectOption('#microphone-select', '');
    await waitInPage(page, () => !(window.cards.saved() ?? '').includes('quorin_selected_microphone_id'));
    await page.close();
  });

  it('speech time and noise reduction go to the settings file', async () => {
    const page = await open();
    await page.selectOption('#speech-timeout-select', '20000');
    await page.selectOption('#noise-reduction-select', 'near_field');
    await page.click('.overlay-switch');
    await waitInPage(page, () => (window.cards.saved() ?? '').includes('quorin_show_transcription_overlay'));
    assert.deepEqual(JSON.parse(await page.evaluate(() => window.cards.saved())), {
      quorin_max_speech_time_ms: 20000,
      quorin_noise_reduction: 'near_field',
      quorin_show_transcription_overlay: false,
    });
    await page.close();
  });
});
