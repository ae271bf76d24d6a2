// A page's error report travels through the crash-report bridge and is sent by the native client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { Display, Program, patient, waitFor, consoleMessages, recordBridgeCalls, bridgeCalls } from './harness.mjs';
import { defaultPort } from '../../tools/build-settings.mjs';

// The default build reports to the stand-in on this port.
const INGEST_PORT = defaultPort('PARLANDO_SENTRY_DSN');
let display, ingest;

async function envelopes() {
  return (await fetch(`http://127.0.0.1:${INGEST_PORT}/envelopes`)).json();
}

// Throws `message` in `page` and waits until the page's crash reporting has done all it will with
// it: the error event has fired and the crash-reporting client has nothing left to process or send.
function throwAndSettle(page, message) {
  return page.evaluate(async ([text, limit]) => {
    const thrown = new Promise((resolve) => window.addEventListener('error', resolve, { once: true }));
    setTimeout(() => {
      throw new Error(text);
    });
    await thrown;
    const sentry = window.__SENTRY__[window.__SENTRY__.version];
    return sentry.defaultCurrentScope.getClient().flush(limit);
  }, [message, patient(10000)]);
}

before(async () => {
  display = await Display.start();
  const script = join(process.env.PARLANDO_SOURCE_DIR ?? join(import.meta.dirname, '../..'), 'stand-ins/crash-ingest.mjs');
  ingest = spawn(process.execPath, [script, '--port', String(INGEST_PORT), '--exit-with-stdin'], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    ingest.stdout.once('data', resolve);
    ingest.once('exit', (code) => reject(new Error(`crash-ingest ended with ${code}; is port ${INGEST_PORT} taken?`)));
  });
});
after(async () => {
  ingest?.kill();
  await display.stop();
});

test('an error thrown in a page arrives as an envelope sent by the native client', async () => {
  const program = await Program.start({ display, env: { SENTRY_ENVIRONMENT: 'e2e' } });
  try {
    const page = await program.window('main');
    await waitFor(() => page.evaluate(() => document.querySelector('#root')?.childElementCount > 0));
    await page.evaluate(() => setTimeout(() => { throw new Error('page-error-marker-1'); }));
    const found = await waitFor(async () => (await envelopes()).find((e) => e.raw.includes('page-error-marker-1')), {
      what: 'the page error at the ingest endpoint',
    });
    // Sent by the native transport, not by the page's own network stack.
    assert.match(found.auth, /sentry_client=parlando-native/);
    assert.doesNotMatch(found.user_agent ?? '', /Chrome/);
    const event = found.items.find((i) => i.header.type === 'event').payload;
    assert.equal(event.exception.values[0].value, 'page-error-marker-1');
  } finally {
    await program.stop();
  }
});

test('after one refused bridge call a page forwards nothing more', async () => {
  const program = await Program.start({ display });
  try {
    const main = await program.window('main');
    await waitFor(() => main.evaluate(() => document.querySelector('#root')?.childElementCount > 0));
    // A window whose label matches no grant: every bridge call of its page is refused.
    await main.evaluate(() =>
      __VESSA_INTERNALS__.invoke('plugin:webview|create_webview_window', {
        options: { label: 'no-grants', url: 'index.html', title: 'no-grants' },
      }),
    );
    const other = await program.window('no-grants');
    await waitFor(() => other.evaluate(() => document.querySelector('#root')?.childElementCount > 0));
    // Its first bridge call (a start-up breadcrumb, or the report of the error below) is refused.
    assert.equal(await throwAndSettle(other, 'refused-marker-1'), true);
    await waitFor(async () => (await consoleMessages(other)).some((t) => t.includes('nothing more is forwarded from this page')), {
      what: 'the refusal in the console',
    });
    // From then on the page keeps its reports to itself: a console line becomes a breadcrumb at
    // once, an error's report once the client has settled; neither reaches the bridge.
    await recordBridgeCalls(other);
    await other.evaluate(() => console.log('a breadcrumb that must stay here'));
    assert.equal(await throwAndSettle(other, 'refused-marker-2'), true);
    assert.deepEqual(await bridgeCalls(other), []);
    // The main window, whose calls are admitted, still reports.
    await main.evaluate(() => setTimeout(() => { throw new Error('admitted-marker'); }));
    await waitFor(async () => (await envelopes()).some((e) => e.raw.includes('admitted-marker')), { what: 'the main report' });
    const refusal = await other.evaluate(() =>
      __VESSA_INTERNALS__.invoke('plugin:sentry|breadcrumb', { breadcrumb: {} }).then(() => 'admitted', (e) => String(e)),
    );
    assert.match(refusal, /Command plugin:sentry\|breadcrumb not allowed by ACL/);
    const raw = (await envelopes()).map((e) => e.raw).join('\n');
    assert.ok(!raw.includes('refused-marker'), 'nothing of the refused page reached the endpoint');
  } finally {
    await program.stop();
  }
});
