// QR codes drawn by a real engine and read back with a real decoder: the QR window's page and the
// code component at the share panel's size.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { PATIENCE, startFixture, waitInPage } from '../kit/harness.mjs';

const WHITE = '255,255,255,255';
const BLACK = '0,0,0,255';
const TRICKY = 'https://view.example.test/live/session-1700000000?lang=ko&to=en+fr&q=50%#top 세션 ✓';

let fixture;
before(async () => {
  fixture = await startFixture(fileURLToPath(new URL('./fixture/', import.meta.url)));
});
after(() => fixture?.close());

/** The QR window's page for `content` (or none), in a window of `viewport`. */
async function openPage({ content, viewport = { width: 800, height: 800 }, locale = 'en-US' } = {}) {
  const context = await fixture.browser.newContext({ viewport, locale });
  const page = await context.newPage();
  page.errors = [];
  page.on('console', (m) => m.type() === 'error' && page.errors.push(m.text()));
  const search = content === undefined ? '' : `?content=${encodeURIComponent(content)}`;
  await page.goto(`${fixture.url}${search}`);
  await page.waitForSelector('.qr-window');
  return page;
}

/** Waits until the page has logged `count` errors (console.error). */
async function errorsLogged(page, count) {
  for (const end = Date.now() + 5000 * PATIENCE; page.errors.length < count; ) {
    if (Date.now() > end) throw new Error(`timed out waiting for error ${count}: ${page.errors}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** Resolves once the page has drawn two frames after now: what it rendered by then is on screen. */
const drawn = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

const shownImage = (page) => page.evaluate(() => document.querySelector('img.qrcode-image')?.getAttribute('src') ?? null);
const waitForImage = (page) => waitInPage(page, () => document.querySelector('img.qrcode-image')?.complete === true);

describe('the QR window page', () => {
  it('shows the link whole as a 600 px black-on-white code with one module of quiet zone', async () => {
    const page = await openPage({ content: TRICKY });
    await waitForImage(page);
    const read = await page.evaluate(async () => window.qrFixture.read(document.querySelector('img.qrcode-image').src));
    assert.equal(read.text, TRICKY);
    assert.deepEqual([read.width, read.height], [600, 600]);
    assert.deepEqual(read.colours, [BLACK, WHITE]);
    // 600 px over (modules + 2): the quiet zone is one module wide (the first whole pixel after it).
    const modules = 17 + 4 * read.version;
    assert.equal(read.quietZone, Math.ceil(600 / (modules + 2)));
    assert.equal(await page.title(), 'QR Code');
    assert.equal(await page.$eval('img.qrcode-image', (img) => img.alt), 'Share link QR code');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  it('scales the code to the smaller side of a small window, centred, without scrolling', async () => {
    const page = await openPage({ content: 'https://view.example.test/s/1', viewport: { width: 500, height: 300 } });
    await waitForImage(page);
    // Read the code back from what the window shows.
    const shot = (await page.screenshot()).toString('base64');
    const read = await page.evaluate((png) => window.qrFixture.read(`data:image/png;base64,${png}`), shot);
    assert.equal(read.text, 'https://view.example.test/s/1');
    const { topLeftCorner: tl, topRightCorner: tr, bottomLeftCorner: bl } = read.location;
    const modules = 17 + 4 * read.version;
    const side = (300 * modules) / (modules + 2);
    assert.ok(Math.abs(tr.x - tl.x - side) < 4 && Math.abs(bl.y - tl.y - side) < 4, `code side ${tr.x - tl.x} ~ ${side}`);
    assert.ok(Math.abs((tl.x + tr.x) / 2 - 250) < 3, 'centred across');
    assert.deepEqual(
      await page.evaluate(() => [document.documentElement.scrollHeight, document.documentElement.scrollWidth]),
      [300, 500],
    );
    await page.context().close();
  });

  for (const [name, content] of [['without content', undefined], ['with an empty content', '']]) {
    it(`keeps the placeholder ${name}, at its 600 px minimum and clipped in a small window`, async () => {
      const page = await openPage({ content, viewport: { width: 400, height: 300 } });
      // Nothing to encode: the page never starts a code, so what it draws first is what stays.
      await page.waitForSelector('.qrcode-placeholder');
      await drawn(page);
      const box = await page.$eval('.qrcode-placeholder', (el) => {
        const r = el.getBoundingClientRect();
        const style = getComputedStyle(el);
        return { text: el.textContent, width: r.width, height: r.height, colour: style.color, background: style.backgroundColor, size: style.fontSize };
      });
      assert.deepEqual(box, { text: 'Preparing share link...', width: 600, height: 600, colour: 'rgb(155, 160, 178)', background: 'rgb(250, 250, 254)', size: '13px' });
      assert.deepEqual(await page.evaluate(() => [document.documentElement.scrollHeight, window.scrollY]), [300, 0]);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  it('logs a link too long for a QR code and keeps the placeholder', async () => {
    const page = await openPage({ content: `https://view.example.test/${'x'.repeat(5000)}` });
    // The code is tried and given up on; the page says so and keeps its placeholder.
    await errorsLogged(page, 1);
    await drawn(page);
    assert.equal(await shownImage(page), null);
    assert.equal(page.errors.length, 1);
    assert.match(page.errors[0], /^Error generating QR code:/);
    await page.context().close();
  });

  it('speaks Korean when the system prefers it', async () => {
    const page = await openPage({ locale: 'ko-KR' });
    assert.equal(await page.textContent('.qrcode-placeholder'), '세션 링크를 준비하고 있어요...');
    await page.context().close();
    const withCode = await openPage({ content: 'x', locale: 'ko-KR' });
    await waitForImage(withCode);
    assert.equal(await withCode.$eval('img.qrcode-image', (img) => img.alt), '참여자 링크용 QR 코드');
    await withCode.context().close();
  });
});

describe('the QR code component', () => {
  /** A page showing one code; `set` changes its inputs. */
  async function openCode() {
    const context = await fixture.browser.newContext({ viewport: { width: 800, height: 800 } });
    const page = await context.newPage();
    page.errors = [];
    page.on('console', (m) => m.type() === 'error' && page.errors.push(m.text()));
    await page.goto(`${fixture.url}?mode=code`);
    await page.waitForSelector('.qrcode-placeholder');
    return page;
  }
  /** Sets the code's inputs; with `expectNew`, waits until an image other than the shown one is there. */
  const set = async (page, props, expectNew = true) => {
    const before = await shownImage(page);
    await page.evaluate((p) => window.qrFixture.set({ alt: 'code', ...p }), props);
    if (expectNew) await waitInPage(page, (old) => { const img = document.querySelector('img.qrcode-image'); return img?.complete && img.getAttribute('src') !== old; }, before);
  };
  const readShown = (page) => page.evaluate(async () => window.qrFixture.read(document.querySelector('img.qrcode-image').src));

  it('fills the width when the symbol fits, else draws 4 px per module', async () => {
    const page = await openCode();
    const link = (n) => `https://view.example.test/${'y'.repeat(n)}`;
    for (const [content, width, expectedWidth] of [
      [link(5), 200, () => 200],
      [link(150), 200, () => 200],
      // Too many modules for 100 px: the image grows beyond the width asked.
      [link(900), 100, (modules) => (modules + 2) * 4],
    ]) {
      await set(page, { content, width });
      const read = await readShown(page);
      assert.equal(read.text, content);
      assert.equal(read.width, expectedWidth(17 + 4 * read.version), `width for ${content.length} characters at ${width}`);
      assert.equal(read.width, read.height);
    }
    await page.context().close();
  });

  it('keeps the last code when the content empties or cannot be encoded, and replaces it when a new one is ready', async () => {
    const page = await openCode();
    await set(page, { content: 'first', width: 200 });
    assert.equal((await readShown(page)).text, 'first');
    // No content starts no code; content too long for one is tried and given up on, with an error.
    await set(page, { content: '', width: 200 }, false);
    await drawn(page);
    assert.equal((await readShown(page)).text, 'first');
    await set(page, { content: 'z'.repeat(5000), width: 200 }, false);
    await errorsLogged(page, 1);
    await drawn(page);
    assert.equal((await readShown(page)).text, 'first');
    assert.match(page.errors[0], /^Error generating QR code:/);
    await set(page, { content: 'second', width: 200 });
    assert.equal((await readShown(page)).text, 'second');
    await page.context().close();
  });
});
