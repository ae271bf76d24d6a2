// The error page in a caption-overlay window: its version line reads "Unknown" because overlays may
// not ask for the version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display, Program, waitFor } from './harness.mjs';

let display;
before(async () => {
  display = await Display.start();
});
after(async () => {
  await display.stop();
});

test('the error page shows in an overlay window with "Unknown" as its version', async () => {
  const program = await Program.start({ display });
  try {
    const main = await program.window('main');
    await main.evaluate(() =>
      __VESSA_INTERNALS__.invoke('plugin:webview|create_webview_window', {
        options: { label: 'overlay:transcription', url: 'overlay.html?overlay-type=transcription', title: 'Speaker Transcription' },
      }),
    );
    const overlay = await program.window('overlay:transcription');
    await waitFor(() => overlay.evaluate(() => document.querySelector('#root')?.childElementCount > 0), { what: 'the overlay page' });
    // Make the page's error boundary take a drawing failure, as if a component had thrown.
    const caught = await overlay.evaluate(() => {
      const container = document.getElementById('root');
      const key = Object.keys(container).find((k) => k.startsWith('__reactContainer$'));
      // The container holds the root's first fiber; the tree on screen hangs off the root's current one.
      const stack = [container[key].stateNode.current];
      while (stack.length) {
        const fiber = stack.pop();
        if (!fiber) continue;
        if (fiber.stateNode && typeof fiber.stateNode.componentDidCatch === 'function') {
          const error = new Error('drawing failed in the overlay');
          fiber.stateNode.setState({ failed: true, error, eventId: '' });
          return true;
        }
        stack.push(fiber.sibling, fiber.child);
      }
      return false;
    });
    assert.ok(caught, 'the overlay page has an error boundary');
    await waitFor(() => overlay.evaluate(() => document.body.innerText.includes('Unknown')), { what: 'the version line' });
    const text = await overlay.evaluate(() => document.body.innerText);
    assert.match(text, /drawing failed in the overlay/);
    assert.doesNotMatch(text, /Loading\.\.\./);
    // The same question from the main window is answered.
    assert.equal(await main.evaluate(() => __VESSA_INTERNALS__.invoke('plugin:app|version')), '0.1.17');
  } finally {
    await program.stop();
  }
});
