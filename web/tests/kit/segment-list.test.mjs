// The caption list's scrolling behaviour, drawn by a real engine with a controlled clock.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startFixture, waitInPage } from './harness.mjs';

const T0 = Date.UTC(2030, 0, 1);
const VIEWPORT = { width: 400, height: 300 };

const bubble = (i, fields = {}) => ({
  id: `s${i}`,
  speaker_id: 'unknown',
  text: `Caption number ${i}`,
  timestamp: T0 + i,
  duration: 0,
  avatar_seed: 'unknown',
  status: 'complete',
  ...fields,
});
const bubbles = (count) => Array.from({ length: count }, (_, i) => bubble(i));

let fixture;
before(async () => {
  fixture = await startFixture(fileURLToPath(new URL('./fixture/', import.meta.url)));
});
after(() => fixture?.close());

/** A fresh page with the list showing `segments`, settled: every start-up jump has happened. */
async function openList(segments = bubbles(20)) {
  const page = await fixture.browser.newPage({ viewport: VIEWPORT });
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);
  await page.goto(fixture.url);
  await waitInPage(page, () => window.kit?.resizes > 0);
  // The first captions make the list jump; its scroll event arrives with the next real frame.
  await page.evaluate((list) => window.kit.set({ segments: list }), segments);
  if (segments.length > 1) await waitInPage(page, () => window.kit.scrolls > 0);
  await page.clock.runFor(500);
  assert.equal(await atBottom(page), true, 'settled at the bottom');
  return page;
}

const atBottom = (page) =>
  page.evaluate(() => {
    const box = window.kit.box();
    return Math.abs(box.scrollTop - (box.scrollHeight - box.clientHeight)) < 1;
  });
const scrollTop = (page) => page.evaluate(() => window.kit.box().scrollTop);
const button = (page) => page.$('button[aria-label="Scroll to bottom"]');
/** Lets React finish work that the last event scheduled (its scheduler posts messages, like this). */
const settleReact = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(0);
      }),
  );

/** Scrolls the box as a reader would and waits until the engine has dispatched the scroll event. */
function scrollBoxTo(page, top) {
  return page.evaluate(
    (y) =>
      new Promise((resolve) => {
        const box = window.kit.box();
        box.addEventListener('scroll', resolve, { once: true });
        box.scrollTo(0, y);
      }),
    top,
  );
}

/**
 * Scroll position at which the second-to-last bubble's top edge lies `offset` px from the box's
 * top, measured once the fade-ins (which shift a bubble while they run) are over.
 */
const secondToLastAt = (page, offset) =>
  page.evaluate(async (delta) => {
    await Promise.all(document.getAnimations().filter((a) => a.animationName === 'fadeIn').map((a) => a.finished));
    const box = window.kit.box();
    const all = box.getElementsByClassName('speech-bubble-geometry');
    const distance = all[all.length - 2].getBoundingClientRect().top - box.getBoundingClientRect().top;
    return box.scrollTop + distance - delta;
  }, offset);

async function addBubble(page, i) {
  await page.evaluate((b) => {
    const { kit } = window;
    kit.set({ segments: [...kit.currentSegments(), b] });
  }, bubble(i));
}

describe('caption list scrolling', () => {
  it('holds still for 30 s after the reader scrolls up, then follows new captions again', async () => {
    const page = await openList();
    await scrollBoxTo(page, 0);
    await waitInPage(page, () => !!document.querySelector('button[aria-label="Scroll to bottom"]'));

    await addBubble(page, 20);
    assert.equal(await scrollTop(page), 0);
    await page.clock.runFor(29_999);
    await addBubble(page, 21);
    assert.equal(await scrollTop(page), 0, 'still paused just before 30 s');
    await page.clock.runFor(1);
    await addBubble(page, 22);
    assert.equal(await atBottom(page), true, 'the first change after 30 s jumps');
    await page.close();
  });

  it('ends the pause at once when the second-to-last bubble is back in view', async () => {
    const page = await openList();
    await scrollBoxTo(page, 0);
    await waitInPage(page, () => !!document.querySelector('button[aria-label="Scroll to bottom"]'));
    const clientHeight = await page.evaluate(() => window.kit.box().clientHeight);

    // Its top edge just below the visible area: still away from the bottom.
    await scrollBoxTo(page, await secondToLastAt(page, clientHeight + 2));
    const held = await scrollTop(page);
    await addBubble(page, 20);
    assert.equal(await scrollTop(page), held);
    assert.ok(await button(page));

    // Its top edge just inside: near the bottom again although the last bubble is cut off.
    await scrollBoxTo(page, await secondToLastAt(page, clientHeight - 2));
    assert.equal(await atBottom(page), false);
    await waitInPage(page, () => !document.querySelector('button[aria-label="Scroll to bottom"]'));
    await addBubble(page, 21);
    assert.equal(await atBottom(page), true);
    await page.close();
  });

  it('shows the round button in the corner while scrolled up, and jumps on a click', async () => {
    const page = await openList();
    assert.equal(await button(page), null);
    await scrollBoxTo(page, 0);
    await waitInPage(page, () => !!document.querySelector('button[aria-label="Scroll to bottom"]'));
    const look = await page.evaluate(() => {
      const b = document.querySelector('button[aria-label="Scroll to bottom"]');
      const { x, y, width, height } = b.getBoundingClientRect();
      const s = getComputedStyle(b);
      return {
        rect: { x, y, width, height },
        borderRadius: s.borderRadius,
        background: s.backgroundColor,
        border: `${s.borderTopWidth} ${s.borderTopStyle} ${s.borderTopColor}`,
        shadow: s.boxShadow,
        zIndex: s.zIndex,
        cursor: s.cursor,
        polylines: [...b.querySelectorAll('polyline')].map((p) => p.getAttribute('points')),
      };
    });
    assert.deepEqual(look, {
      rect: { x: VIEWPORT.width - 60, y: VIEWPORT.height - 60, width: 40, height: 40 },
      borderRadius: '50%',
      background: 'rgb(255, 255, 255)',
      border: '1px solid rgb(224, 224, 224)',
      shadow: 'rgba(0, 0, 0, 0.15) 0px 2px 8px 0px',
      zIndex: '1000',
      cursor: 'pointer',
      polylines: ['7 6 12 11 17 6', '7 13 12 18 17 13'],
    });

    await page.hover('button[aria-label="Scroll to bottom"]');
    const hovered = await page.$eval('button[aria-label="Scroll to bottom"]', (b) => [b.style.transform, b.style.boxShadow]);
    assert.deepEqual(hovered, ['scale(1.1)', 'rgba(0, 0, 0, 0.2) 0px 4px 12px']);

    await page.click('button[aria-label="Scroll to bottom"]');
    assert.equal(await atBottom(page), true);
    await waitInPage(page, () => !document.querySelector('button[aria-label="Scroll to bottom"]'));
    await page.close();
  });

  it('never shows the button with a single bubble, however far it is scrolled', async () => {
    const page = await openList([bubble(0, { text: 'word '.repeat(400) })]);
    await scrollBoxTo(page, 0);
    await settleReact(page);
    assert.equal(await button(page), null);
    await addBubble(page, 1);
    // Two bubbles now; the second-to-last (the long one) starts above the view, so still near.
    await scrollBoxTo(page, 5);
    await settleReact(page);
    assert.equal(await button(page), null);
    await page.close();
  });

  it('replaces the bubbles by the banner while offline and jumps to the bottom on reconnect', async () => {
    const page = await openList();
    await scrollBoxTo(page, 0);
    await page.evaluate(() => window.kit.set({ connectionStatus: { state: 'connecting' } }));
    const banner = await page.evaluate(() => {
      const box = document.querySelector('.connection-status-banner');
      const [animation] = box.getAnimations();
      return {
        bubbles: document.querySelectorAll('.speech-bubble-geometry').length,
        text: box.textContent,
        // The banner's own "pulse" (opacity) must win over the page's rival one (transform).
        properties: animation.effect.getKeyframes().flatMap((frame) => Object.keys(frame)),
      };
    });
    assert.equal(banner.bubbles, 0);
    assert.equal(banner.text, 'Connecting to server...');
    assert.ok(banner.properties.includes('opacity'));
    assert.ok(!banner.properties.includes('transform'));

    await page.evaluate(() => window.kit.set({ connectionStatus: { state: 'connected' } }));
    assert.equal(await page.evaluate(() => document.querySelectorAll('.speech-bubble-geometry').length), 20);
    assert.equal(await atBottom(page), true, 'reconnecting jumps whatever the pause');
    await page.close();
  });

  it('jumps once, 500 ms after the last of a burst of resizes, and ends the pause', async () => {
    const page = await openList();
    await scrollBoxTo(page, 0);
    const jumps = await page.evaluate(() => window.kit.jumps);
    for (let i = 1; i <= 4; i++) {
      const resizes = await page.evaluate(() => window.kit.resizes);
      await page.setViewportSize({ width: VIEWPORT.width + 10 * i, height: VIEWPORT.height + 10 * i });
      await waitInPage(page, (n) => window.kit.resizes > n, resizes);
      await page.clock.runFor(200);
    }
    assert.equal(await page.evaluate(() => window.kit.jumps), jumps, 'no jump during the burst');
    await page.clock.runFor(299);
    assert.equal(await page.evaluate(() => window.kit.jumps), jumps);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => window.kit.jumps), jumps + 1);
    assert.equal(await atBottom(page), true);

    // A resize alone ends a fresh pause: the next caption is followed at once.
    await scrollBoxTo(page, 0);
    const resizes = await page.evaluate(() => window.kit.resizes);
    await page.setViewportSize(VIEWPORT);
    await waitInPage(page, (n) => window.kit.resizes > n, resizes);
    await addBubble(page, 20);
    assert.equal(await atBottom(page), true);
    await page.close();
  });

  it('follows a growing streaming caption only at 100 and 200 characters', async () => {
    const page = await openList([...bubbles(20), bubble(20, { status: 'streaming', text: '' })]);
    const jumpedAt = await page.evaluate(() => {
      const { kit } = window;
      const list = kit.currentSegments();
      const last = list[list.length - 1];
      const lengths = [];
      for (let length = 1; length <= 250; length++) {
        const before = kit.jumps;
        const text = 'abcd '.repeat(50).slice(0, length);
        kit.set({ segments: [...list.slice(0, -1), { ...last, text }] });
        if (kit.jumps !== before) lengths.push(length);
      }
      return lengths;
    });
    assert.deepEqual(jumpedAt, [100, 200]);
    await page.close();
  });
});
