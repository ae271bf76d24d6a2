// The error page in the real program: it fills the window it replaces the page of, and in a
// caption-overlay window its version line reads "Unknown" because overlays may not ask for the version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display, Program, waitFor } from './harness.mjs';
import { IDENTITY } from '../../tools/build-settings.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(async () => {
  await display.stop();
});

// Makes the page's error boundary take a drawing failure, as if a component had thrown.
async function failDrawing(page, message) {
  await waitFor(() => page.evaluate(() => document.querySelector('#root')?.childElementCount > 0), { what: 'the page' });
  const caught = await page.evaluate((text) => {
    const container = document.getElementById('root');
    const key = Object.keys(container).find((k) => k.startsWith('__reactContainer$'));
    // The container holds the root's first fiber; the tree on screen hangs off the root's current one.
    const stack = [container[key].stateNode.current];
    while (stack.length) {
      const fiber = stack.pop();
      if (!fiber) continue;
      if (fiber.stateNode && typeof fiber.stateNode.componentDidCatch === 'function') {
        fiber.stateNode.setState({ failed: true, error: new Error(text), eventId: '' });
        return true;
      }
      stack.push(fiber.sibling, fiber.child);
    }
    return false;
  }, message);
  assert.ok(caught, 'the page has an error boundary');
  await waitFor(() => page.evaluate(() => document.querySelector('.error-boundary-card') !== null), { what: 'the error page' });
}

async function openOverlay(program, main) {
  await main.evaluate(() =>
    __VESSA_INTERNALS__.invoke('plugin:webview|create_webview_window', {
      options: { label: 'overlay:transcription', url: 'overlay.html?overlay-type=transcription', title: 'Speaker Transcription' },
    }),
  );
  return program.window('overlay:transcription');
}

/** RGBA of the given points of a screenshot of `page`, decoded by the page's own engine. */
async function pixels(page, points) {
  const png = (await page.screenshot()).toString('base64');
  return page.evaluate(
    async ([data, at]) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return at.map(([x, y]) => [...context.getImageData(x < 0 ? image.width + x : x, y < 0 ? image.height + y : y, 1, 1).data]);
    },
    [png, points],
  );
}

test('the error page shows in an overlay window with "Unknown" as its version', async () => {
  const program = await Program.start({ display });
  try {
    const main = await program.window('main');
    const overlay = await openOverlay(program, main);
    await failDrawing(overlay, 'drawing failed in the overlay');
    await waitFor(() => overlay.evaluate(() => document.body.innerText.includes('Unknown')), { what: 'the version line' });
    const text = await overlay.evaluate(() => document.body.innerText);
    assert.match(text, /drawing failed in the overlay/);
    assert.doesNotMatch(text, /Loading\.\.\./);
    // The same question from the main window is answered.
    assert.equal(await main.evaluate(() => __VESSA_INTERNALS__.invoke('plugin:app|version')), IDENTITY.version);
  } finally {
    await program.stop();
  }
});

test('the error page fills the window edge to edge, with nothing to scroll', async () => {
  const program = await Program.start({ display });
  try {
    const main = await program.window('main');
    const overlay = await openOverlay(program, main);
    await failDrawing(overlay, 'drawing failed in the overlay');
    const geometry = await overlay.evaluate(() => {
      const box = document.querySelector('.error-boundary-container').getBoundingClientRect();
      const { scrollWidth, scrollHeight } = document.scrollingElement;
      return { box: [box.left, box.top, box.width, box.height], scroll: [scrollWidth, scrollHeight], window: [innerWidth, innerHeight] };
    });
    assert.deepEqual(geometry.box, [0, 0, ...geometry.window]);
    assert.deepEqual(geometry.scroll, geometry.window, 'the page does not scroll');
    // The corners of the window show the page's gradient: blue-violet, not a white margin (on the
    // right, short of the error page's own scroll bar, which a card taller than the window brings).
    for (const [r, g, b] of await pixels(overlay, [[0, 0], [0, -1], [-24, 0], [-24, -1]])) {
      assert.ok(b > 140 && r < 140 && g < 140, `corner colour ${r},${g},${b}`);
    }
  } finally {
    await program.stop();
  }
});
