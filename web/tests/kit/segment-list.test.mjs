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
/** Captions of one to four lines at the page's width, so that bubbles differ in height. */
const longList = (count) => Array.from({ length: count }, (_, i) => bubble(i, { text: `Caption number ${i}` + ' with more words'.repeat((i * 7) % 11) }));
/** More bubbles than the view and a view's height on either side can hold at this size. */
const MAX_DRAWN = 60;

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
  await reachesBottom(page); // settled at the bottom
  return page;
}

const isAtBottom = () => {
  const box = window.kit.box();
  return Math.abs(box.scrollTop - (box.scrollHeight - box.clientHeight)) < 1;
};
const atBottom = (page) => page.evaluate(isAtBottom);
/**
 * Waits for the list to stand at the bottom after a jump: the jump itself is at once, but drawing the
 * end measures bubbles whose heights were guessed, and the list corrects its position a frame later.
 */
const reachesBottom = (page) => waitInPage(page, isAtBottom);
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
 * Scroll positions of the top edges of the last two bubbles, measured where they are drawn, with
 * the fade-ins (which shift a bubble while they run) over. A scroll position minus d puts that edge
 * d px below the box's top.
 */
const endTops = (page) =>
  page.evaluate(async () => {
    for (const a of document.getAnimations()) if (a.animationName === 'fadeIn') a.finish();
    const box = window.kit.box();
    const all = box.getElementsByClassName('speech-bubble-geometry');
    return [all[all.length - 2], all[all.length - 1]].map((b) => box.scrollTop + b.getBoundingClientRect().top - box.getBoundingClientRect().top);
  });

/** Record time and text of every drawn bubble, in document order. */
const drawnBubbles = (page) =>
  page.evaluate(() => [...window.kit.box().querySelectorAll('.speech-bubble-geometry')].map((b) => [Number(b.getAttribute('data-timestamp')), b.textContent]));

/**
 * The drawn bubbles where the reader sees them (px from the scroll box's top edge), with the box's
 * scroll position and height; measured with every fade-in over (a running one shifts its bubble).
 */
const column = (page) =>
  page.evaluate(() => {
    for (const a of document.getAnimations()) if (a.animationName === 'fadeIn') a.finish();
    const box = window.kit.box();
    const edge = box.getBoundingClientRect().top;
    const list = [...box.querySelectorAll('.speech-bubble-geometry')].map((b) => {
      const r = b.getBoundingClientRect();
      return { timestamp: Number(b.getAttribute('data-timestamp')), top: r.top - edge, bottom: r.bottom - edge };
    });
    return { bubbles: list, scrollTop: box.scrollTop, clientHeight: box.clientHeight };
  });

/** Drawn bubbles are consecutive records, 8 px apart, and cover the view. */
function assertColumn({ bubbles: list, clientHeight }, where) {
  for (let i = 1; i < list.length; i++) {
    assert.equal(list[i].timestamp, list[i - 1].timestamp + 1, `${where}: records in order, none left out`);
    assert.ok(Math.abs(list[i].top - list[i - 1].bottom - 8) < 0.6, `${where}: 8 px below caption ${list[i - 1].timestamp - T0}, not ${list[i].top - list[i - 1].bottom}`);
  }
  assert.ok(list[0].top <= 16 && list.at(-1).bottom >= clientHeight - 16, `${where}: the view is covered`);
}

async function addBubble(page, i) {
  await page.evaluate((b) => {
    const { kit } = window;
    kit.set({ segments: [...kit.currentSegments(), b] });
  }, bubble(i));
}

describe('caption list scrolling', () => {
  for (const count of [20, 10_000]) {
  it(`holds still for 30 s after the reader scrolls up, then follows new captions again (${count} captions)`, async () => {
    const page = await openList(bubbles(count));
    await scrollBoxTo(page, 0);
    await waitInPage(page, () => !!document.querySelector('button[aria-label="Scroll to bottom"]'));

    await addBubble(page, count);
    assert.equal(await scrollTop(page), 0);
    await page.clock.runFor(29_999);
    await addBubble(page, count + 1);
    assert.equal(await scrollTop(page), 0, 'still paused just before 30 s');
    await page.clock.runFor(1);
    await addBubble(page, count + 2);
    await reachesBottom(page); // the first change after 30 s jumps
    await page.close();
  });

  it(`ends the pause at once when the second-to-last bubble is back in view (${count} captions)`, async () => {
    const page = await openList(bubbles(count));
    const clientHeight = await page.evaluate(() => window.kit.box().clientHeight);
    await scrollBoxTo(page, 0);
    await waitInPage(page, () => !!document.querySelector('button[aria-label="Scroll to bottom"]'));
    // Near the end but not near the bottom, where the last bubbles are drawn and can be measured.
    await scrollBoxTo(page, await page.evaluate(() => window.kit.box().scrollHeight - window.kit.box().clientHeight - 150));
    const [secondToLast, last] = await endTops(page);

    // Its top edge just below the visible area: still away from the bottom.
    await scrollBoxTo(page, secondToLast - (clientHeight + 2));
    const held = await scrollTop(page);
    await addBubble(page, count);
    assert.equal(await scrollTop(page), held);
    await waitInPage(page, () => !!document.querySelector('button[aria-label="Scroll to bottom"]'));

    // The new second-to-last (the former last) with its top edge just inside: near the bottom again
    // although the last bubble is cut off.
    await scrollBoxTo(page, last - (clientHeight - 2));
    assert.equal(await atBottom(page), false);
    await waitInPage(page, () => !document.querySelector('button[aria-label="Scroll to bottom"]'));
    await addBubble(page, count + 1);
    await reachesBottom(page);
    await page.close();
  });
  }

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
    await waitInPage(page, () => document.querySelector('button[aria-label="Scroll to bottom"]').style.transform === 'scale(1.1)');
    const hovered = await page.$eval('button[aria-label="Scroll to bottom"]', (b) => [b.style.transform, b.style.boxShadow]);
    assert.deepEqual(hovered, ['scale(1.1)', 'rgba(0, 0, 0, 0.2) 0px 4px 12px']);

    await page.click('button[aria-label="Scroll to bottom"]');
    await reachesBottom(page);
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
    // The jump lands at once, but the list draws the end a frame or more after it.
    await waitInPage(page, () => [...window.kit.box().querySelectorAll('.speech-bubble-geometry')].at(-1)?.textContent === 'Caption number 19');
    assert.deepEqual((await drawnBubbles(page)).at(-1), [T0 + 19, 'Caption number 19']);
    await reachesBottom(page); // reconnecting jumps whatever the pause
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
    await reachesBottom(page);

    // A resize alone ends a fresh pause: the next caption is followed at once.
    await scrollBoxTo(page, 0);
    const resizes = await page.evaluate(() => window.kit.resizes);
    await page.setViewportSize(VIEWPORT);
    await waitInPage(page, (n) => window.kit.resizes > n, resizes);
    await addBubble(page, 20);
    await reachesBottom(page);
    await page.close();
  });

  it('draws only the bubbles near the view of 10,000, and scrolls up through them without a jump, seam or overlap', async () => {
    // Captions of one to four lines, so that heights differ and bubbles never drawn must be guessed.
    const page = await openList(longList(10_000));
    // Settled at the bottom, the list draws its end a frame or more after the jump.
    await waitInPage(page, (last) => [...window.kit.box().querySelectorAll('.speech-bubble-geometry')].at(-1)?.getAttribute('data-timestamp') === String(last), T0 + 9_999);
    assert.ok((await drawnBubbles(page)).length <= MAX_DRAWN, 'only the end of the list is drawn');
    assert.deepEqual((await drawnBubbles(page)).at(-1), [T0 + 9_999, 'Caption number 9999']);

    // The reader drags the scroll bar half-way up, into captions never drawn, then scrolls up.
    await scrollBoxTo(page, await page.evaluate(() => window.kit.box().scrollHeight / 2));
    for (let step = 0; step < 40; step++) {
      const before = await column(page);
      const mark = before.bubbles.find((b) => b.top >= 0);
      await scrollBoxTo(page, before.scrollTop - 137);
      const after = await column(page);
      const same = after.bubbles.find((b) => b.timestamp === mark.timestamp);
      assert.ok(same, `step ${step}: bubble ${mark.timestamp - T0} at ${mark.top} still drawn; now ${after.bubbles.map((b) => `${b.timestamp - T0}@${Math.round(b.top)}`)}, scrolled ${before.scrollTop} -> ${after.scrollTop}`);
      assert.ok(Math.abs(same.top - mark.top - 137) <= 1, `step ${step}: what the reader sees moves with the scroll, nothing else (${same.top - mark.top})`);
      assertColumn(after, `step ${step}`);
      assert.ok(after.bubbles.length <= MAX_DRAWN);
    }

    // All the way up: the oldest caption stands where one plain column puts it.
    await scrollBoxTo(page, 0);
    const top = await column(page);
    assert.deepEqual([top.bubbles[0].timestamp, Math.round(top.bubbles[0].top)], [T0, 16]);
    assertColumn(top, 'at the top');
    // And down again by a page at a time, each page joining the last.
    for (let step = 0; step < 10; step++) {
      const { scrollTop, clientHeight } = await column(page);
      await scrollBoxTo(page, scrollTop + clientHeight);
      assertColumn(await column(page), `page ${step}`);
    }
    await page.click('button[aria-label="Scroll to bottom"]');
    // The jump lands once the end is drawn, which may take the list more than one frame.
    await waitInPage(page, (last) => [...window.kit.box().querySelectorAll('.speech-bubble-geometry')].at(-1)?.getAttribute('data-timestamp') === String(last), T0 + 9_999);
    const bottom = await column(page);
    assert.equal(bottom.bubbles.at(-1).timestamp, T0 + 9_999);
    await reachesBottom(page);
    await page.close();
  });

  it('fades a bubble in once: not again when the reader scrolls back to it, nor when it moves; it keeps its element while drawn', async () => {
    const page = await openList(bubbles(10_000));
    // Bubbles whose fade-in is running or would run again: what a reader would see appear anew.
    const fading = () =>
      page.evaluate((t0) => {
        const bubbles = [...window.kit.box().querySelectorAll('.speech-bubble-geometry')];
        return bubbles.filter((b) => b.getAnimations().some((a) => a.animationName === 'fadeIn' && a.playState !== 'finished')).map((b) => b.getAttribute('data-timestamp') - t0);
      }, T0);
    // Once the fade-ins have run, drawn bubbles drop them.
    const settle = async () => {
      await page.evaluate(() => document.getAnimations().forEach((a) => a.animationName === 'fadeIn' && a.finish()));
      await waitInPage(page, () => ![...window.kit.box().querySelectorAll('.speech-bubble-geometry')].some((b) => b.style.animationName === 'fadeIn'));
    };
    await settle();
    await page.evaluate(() => ([...window.kit.box().querySelectorAll('.speech-bubble-geometry')].at(-1).dataset.mark = 'kept'));
    // Added and read in one task: the fade-in runs 0.3 s of real time, which a busy machine can
    // spend between two round trips.
    const fadingAtOnce = await page.evaluate(
      ({ b, t0 }) => {
        const { kit } = window;
        kit.set({ segments: [...kit.currentSegments(), b] });
        const bubbles = [...kit.box().querySelectorAll('.speech-bubble-geometry')];
        return bubbles.filter((e) => e.getAnimations().some((a) => a.animationName === 'fadeIn' && a.playState !== 'finished')).map((e) => e.getAttribute('data-timestamp') - t0);
      },
      { b: bubble(10_000), t0: T0 },
    );
    assert.deepEqual(fadingAtOnce, [10_000], 'a new bubble fades in');
    assert.equal(await page.evaluate(() => document.querySelector('[data-mark]')?.getAttribute('data-timestamp')), String(T0 + 9_999), 'the bubble before keeps its element');
    await settle();

    await scrollBoxTo(page, 0);
    assert.equal(await page.evaluate(() => document.querySelector('[data-mark]')), null, 'the end is no longer drawn');
    await settle();
    await page.click('button[aria-label="Scroll to bottom"]');
    // The jump lands once the end is drawn, which may take the list more than one frame.
    await waitInPage(page, () => [...window.kit.box().querySelectorAll('.speech-bubble-geometry')].at(-1)?.textContent === 'Caption number 10000');
    assert.deepEqual(await fading(), [], 'bubbles drawn again do not fade in again');

    // A record given a later time moves to the end, its element taken out and put back.
    await page.evaluate((t) => {
      const { kit } = window;
      const list = kit.currentSegments();
      const moved = { ...list[list.length - 5], timestamp: t };
      kit.set({ segments: [...list.filter((s) => s !== list[list.length - 5]), moved] });
    }, T0 + 20_000);
    await waitInPage(page, () => [...window.kit.box().querySelectorAll('.speech-bubble-geometry')].at(-1)?.textContent === 'Caption number 9996');
    assert.deepEqual(await fading(), [], 'a moved bubble does not fade in again');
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

/**
 * What a presenter sees of the one bubble or banner on the page once `view` is set, as the engine
 * computes it. Every animation is paused at `at` ms so that moving parts can be measured where they
 * stand. The view is set in the same task: the bubble's fade-in runs in real time and may be over by
 * the next round trip on a busy machine.
 */
const lookOf = (page, view, at) =>
  page.evaluate(({ view, time }) => {
    window.kit.set(view);
    const banner = document.querySelector('.connection-status-banner');
    const outer = document.querySelector('.speech-bubble-geometry');
    const box = banner ?? outer.firstElementChild;
    // Opacity at the start of the bubble's own animations: what the first frame shows.
    const fadeIn = outer
      ? outer.getAnimations().map((a) => {
          a.pause();
          a.currentTime = 0;
          return `${a.animationName} ${getComputedStyle(outer).opacity}`;
        })
      : [];
    for (const animation of document.getAnimations()) {
      animation.pause();
      animation.currentTime = time;
    }
    const style = getComputedStyle(box);
    const inner = [...box.querySelectorAll('*')];
    const layer = inner.find((e) => getComputedStyle(e).position === 'absolute');
    const moving = [box, ...inner].filter((e) => getComputedStyle(e).animationName !== 'none');
    return {
      box: {
        background: style.backgroundColor,
        color: style.color,
        border: `${style.borderTopWidth} ${style.borderTopStyle}`,
        borderColor: style.borderTopStyle === 'none' ? null : style.borderTopColor,
        shadow: style.boxShadow,
        radius: style.borderTopLeftRadius,
        padding: style.padding,
        margin: style.margin,
      },
      // Elements that hold text themselves, with the size and dimming it is drawn with.
      text: inner
        .filter((e) => [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()))
        .map((e) => `${e.textContent} ${getComputedStyle(e).fontSize} ${getComputedStyle(e).opacity}`),
      motion: moving.map((e) => {
        const s = getComputedStyle(e);
        return `${s.animationName} ${s.animationDuration} ${s.animationIterationCount} +${s.animationDelay}`;
      }),
      // How far each moving part stands from where it rests, in px.
      lift: moving.map((e) => {
        const top = e.getBoundingClientRect().top;
        e.getAnimations().forEach((a) => (a.currentTime = 0));
        const rest = e.getBoundingClientRect().top;
        e.getAnimations().forEach((a) => (a.currentTime = time));
        return Math.round(top - rest);
      }),
      // Colour of the parts that show activity: the moving marks and the progress layer.
      accent: banner ? [] : [...new Set([...moving, layer].filter(Boolean).map((e) => getComputedStyle(e).backgroundColor))],
      // Share of the bubble's inside (within its border) that the progress layer covers, in percent.
      fill: layer ? Math.round((layer.getBoundingClientRect().width / box.clientWidth) * 100) : null,
      fadeIn,
    };
  }, { view, time: at });

describe('caption look', () => {
  const DARK = { darkMode: true, bubbleOpacity: 0.8 };
  const LIGHT = { darkMode: false, bubbleOpacity: 1 };
  const darkBox = {
    background: 'rgba(20, 20, 20, 0.72)',
    color: 'rgb(240, 240, 240)',
    border: '0px none',
    borderColor: null,
    shadow: 'rgba(0, 0, 0, 0.32) 0px 2px 8px 0px',
    radius: '4px',
    padding: '6px 12px',
    margin: '0px',
  };
  const lightBox = {
    ...darkBox,
    background: 'rgba(255, 255, 255, 0.95)',
    color: 'rgb(51, 51, 51)',
    border: '1px solid',
    borderColor: 'rgba(0, 0, 0, 0.1)',
    shadow: 'rgba(0, 0, 0, 0.15) 0px 2px 8px 0px',
  };
  // `at` is the moment (ms into every animation) at which the view is measured.
  const cases = [
    {
      name: 'listening: three dots bounce one after another',
      look: { ...DARK, fontSize: 200 },
      segment: { status: 'listening', text: '' },
      at: 420,
      box: darkBox,
      text: ['Listening... 28px 1'],
      motion: ['bounce 1.4s infinite +0s', 'bounce 1.4s infinite +0.2s', 'bounce 1.4s infinite +0.4s'],
      accent: ['rgb(77, 171, 255)'],
      lift: (lift) => lift[0] === -10 && lift[0] < lift[1] && lift[1] < lift[2] && lift[2] <= 0,
    },
    {
      name: 'listening with a speech time: a bar fills as the time runs out',
      look: LIGHT,
      segment: { status: 'listening', speechTimeoutRemainingMs: 1000, speechTimeoutTotalMs: 5000 },
      box: lightBox,
      text: [],
      motion: [],
      accent: ['rgb(0, 123, 255)'],
      fill: 80,
    },
    {
      name: 'transcribing: dimmed text beside waving bars',
      look: { ...DARK, fontSize: 200 },
      segment: { status: 'transcribing', text: 'half' },
      at: 700,
      box: darkBox,
      text: ['half 32px 0.7'],
      accent: ['rgb(77, 171, 255)'],
      motion: ['wave 1.2s infinite +0.1s', 'wave 1.2s infinite +0.2s', 'wave 1.2s infinite +0.3s'],
    },
    {
      name: 'streaming: full text and a blinking caret',
      look: LIGHT,
      segment: { status: 'streaming', text: 'so far' },
      box: lightBox,
      text: ['so far 16px 1'],
      motion: ['blink 1s infinite +0s'],
      accent: ['rgb(0, 123, 255)'],
    },
    {
      name: 'complete: still text in the reader\'s size',
      look: { ...LIGHT, fontSize: 50 },
      segment: { status: 'complete', text: 'done' },
      box: lightBox,
      text: ['done 8px 1'],
      motion: [],
    },
    {
      name: 'connecting: a grey banner pulses with a spinning ring',
      connectionStatus: { state: 'connecting' },
      box: {
        background: 'rgb(245, 245, 245)',
        color: 'rgb(102, 102, 102)',
        border: '1px solid',
        borderColor: 'rgb(224, 224, 224)',
        shadow: 'none',
        radius: '8px',
        padding: '16px',
        margin: '16px',
      },
      text: ['Connecting to server... 14px 1'],
      motion: ['pulse 2s infinite +0s', 'spin 1s infinite +0s'],
    },
    {
      name: 'error: a still red banner',
      connectionStatus: { state: 'error', error: 'Server rejected connection' },
      box: {
        background: 'rgb(255, 238, 238)',
        color: 'rgb(136, 0, 0)',
        border: '1px solid',
        borderColor: 'rgb(255, 204, 204)',
        shadow: 'none',
        radius: '8px',
        padding: '16px',
        margin: '16px',
      },
      text: ['Server rejected connection 14px 1'],
      motion: [],
    },
  ];

  it('draws each caption status and banner as the presenter should see it', async () => {
    const page = await fixture.browser.newPage({ viewport: VIEWPORT });
    await page.goto(fixture.url);
    await waitInPage(page, () => !!window.kit?.box());
    for (const [i, row] of cases.entries()) {
      const view = {
        segments: row.segment ? [bubble(100 + i, row.segment)] : [],
        connectionStatus: row.connectionStatus ?? { state: 'connected' },
        look: row.look ?? DARK,
      };
      const seen = await lookOf(page, view, row.at ?? 0);
      assert.deepEqual(
        { box: seen.box, text: seen.text, motion: seen.motion, accent: seen.accent, fill: seen.fill },
        { box: row.box, text: row.text, motion: row.motion, accent: row.accent ?? [], fill: row.fill ?? null },
        row.name,
      );
      if (row.lift) assert.ok(row.lift(seen.lift), `${row.name}: lifts ${seen.lift}`);
      // Every new bubble starts invisible and fades in.
      assert.deepEqual(seen.fadeIn, row.segment ? ['fadeIn 0'] : [], row.name);
    }
    await page.close();
  });

  // While someone speaks, an overlay draws a new frame whenever one of its endless marks moves. The
  // marks are followed through 4.2 s (three bounces, three and a half waves) of their own time,
  // every 2 ms, with the engine's own computed positions and heights.
  it('moves the listening dots and the transcribing bars at most 20 times a second', async () => {
    const page = await fixture.browser.newPage({ viewport: VIEWPORT });
    await page.goto(fixture.url);
    await waitInPage(page, () => !!window.kit?.box());
    for (const [status, marks] of [['listening', 'bounce bounce bounce'], ['transcribing', 'wave wave wave']]) {
      await page.evaluate((list) => window.kit.set({ segments: list, connectionStatus: { state: 'connected' }, look: { darkMode: true, bubbleOpacity: 0.8 } }), [
        bubble(1, { status, text: 'half' }),
      ]);
      const seen = await page.evaluate(() => {
        const endless = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity);
        let last = null;
        let changes = 0;
        for (let t = 0; t <= 4200; t += 2) {
          for (const a of endless) {
            a.pause();
            a.currentTime = t;
          }
          const picture = endless.map((a) => `${getComputedStyle(a.effect.target).transform}/${getComputedStyle(a.effect.target).height}`).join(' ');
          if (last !== null && picture !== last) changes++;
          last = picture;
        }
        return { marks: endless.map((a) => a.animationName).join(' '), changes };
      });
      assert.equal(seen.marks, marks, status);
      assert.ok(seen.changes <= 20 * 4.2, `${status}: the marks changed ${seen.changes} times in 4.2 s`);
    }
    await page.close();
  });
});
