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

test('the main window opens at 600 x 800, centred, showing the embedded main page', async () => {
  const program = await Program.start({ display });
  try {
    const page = await program.window('main');
    await waitFor(() => page.evaluate(() => document.querySelector('#root')?.childElementCount > 0), { what: 'the page to draw' });
    assert.equal(await page.evaluate(() => location.origin), 'vessa://localhost');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.deepEqual(await page.evaluate(() => [window.innerWidth, window.innerHeight]), [600, 800]);
    assert.equal(await page.evaluate(() => window.isSecureContext), true);

    const [win] = await waitFor(() => display.windowsNamed('Parlando').then((w) => (w.length ? w : null)), { what: 'the X window' });
    assert.equal(win.width, 600);
    assert.equal(win.height, 800);
    // Centred on the 1920 x 1080 screen.
    assert.ok(Math.abs(win.x + win.width / 2 - 960) <= 2, `x ${win.x}`);
    assert.ok(Math.abs(win.y + win.height / 2 - 540) <= 2, `y ${win.y}`);

    // Every file the page names comes from the embedded table.
    const logo = await page.evaluate(async () => {
      const img = document.querySelector('img');
      await img.decode();
      return img.naturalWidth;
    });
    assert.ok(logo > 0);
  } finally {
    await program.stop();
  }
});

test('the program ends with exit code 0 when its last window is gone', async () => {
  const program = await Program.start({ display });
  try {
    const page = await program.window('main');
    await page.evaluate(() => window.close()).catch(() => {});
    const { code, signal } = await program.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
  } finally {
    await program.stop();
  }
});
