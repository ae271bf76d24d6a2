// The pages carry a content-security policy: a script that gets into a page as HTML does not run,
// while the program's own pages still draw and work, React's inline styles included.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display, Program, patient, replayedEvents, waitFor, withShellModule } from './harness.mjs';

let display, program, main;

before(async () => {
  display = await Display.start();
  program = await Program.start({ display });
  main = await withShellModule(await program.window('main'));
  for (const [label, url] of [
    ['overlay:csp', 'overlay.html?overlay-type=transcription'],
    ['qr-code-window', `qr.html?url=${encodeURIComponent('https://example.test/s/1')}`],
  ]) {
    await main.evaluate(
      ([l, u]) =>
        new Promise((resolve, reject) => {
          const w = new VessaShell.WebviewWindow(l, { url: u, title: l });
          w.once('vessa://created', resolve);
          w.once('vessa://error', (e) => reject(new Error(String(e.payload))));
        }),
      [label, url],
    );
  }
});

after(async () => {
  await program?.stop();
  await display?.stop();
});

// What the engine logged about the policy since the page loaded.
async function policyReports(page) {
  const texts = await replayedEvents(page, 'Log.enable', 'Log.entryAdded', ({ entry }) => entry.text);
  return texts.filter((t) => /Content Security Policy/i.test(t));
}

for (const label of ['main', 'overlay:csp', 'qr-code-window']) {
  test(`${label}: draws under the policy, and a script injected as HTML does not run`, async () => {
    const page = await program.window(label);
    await waitFor(() => page.evaluate(() => document.querySelector('#root')?.childElementCount > 0), { what: 'the page to draw' });
    const policy = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content);
    assert.match(policy, /script-src 'self';/);
    assert.match(policy, /object-src 'none'/);
    assert.match(policy, /frame-src 'none'/);
    assert.deepEqual(await policyReports(page), [], 'the page itself breaks no rule of its policy');

    // Inline styles set by the page's code take effect.
    assert.equal(
      await page.evaluate(() => {
        const el = document.createElement('div');
        el.style.width = '123px';
        document.body.append(el);
        const width = getComputedStyle(el).width;
        el.remove();
        return width;
      }),
      '123px',
    );

    // The injections: an event-handler attribute, a script element, eval.
    const outcome = await page.evaluate(async (patience) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const box = document.createElement('div');
      box.innerHTML = '<img src="data:," onerror="window.__ranHandler = true">';
      document.body.append(box);
      const script = document.createElement('script');
      script.textContent = 'window.__ranScript = true';
      document.body.append(script);
      // Run from a timer, as page code: code the debugger evaluates may use eval whatever the policy.
      const evalRefused = await new Promise((resolve) =>
        setTimeout(() => {
          try {
            (0, eval)('window.__ranEval = true');
            resolve(false);
          } catch {
            resolve(true);
          }
        }),
      );
      // Each refusal is reported; once all three are in, nothing can run any more.
      for (const end = Date.now() + patience; Date.now() < end && violations.length < 3; ) await new Promise((r) => setTimeout(r, 25));
      box.remove();
      script.remove();
      return { violations: violations.sort(), ran: [window.__ranHandler, window.__ranScript, window.__ranEval], evalRefused };
    }, patient(5000));
    assert.deepEqual(outcome.ran, [undefined, undefined, undefined]);
    assert.equal(outcome.evalRefused, true);
    assert.equal(outcome.violations.length, 3, outcome.violations.join());
    assert.ok(outcome.violations.every((d) => d.startsWith('script-src')), outcome.violations.join());
  });
}
