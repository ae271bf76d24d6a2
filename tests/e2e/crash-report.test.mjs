// A page's error report travels through the crash-report bridge and is sent by the native client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { Display, Program, waitFor, sleep } from './harness.mjs';

// The default build reports to the stand-in on this port.
const INGEST_PORT = 8791;
let display, ingest;

async function envelopes() {
  return (await fetch(`http://127.0.0.1:${INGEST_PORT}/envelopes`)).json();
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
    // Count what the page still tries to send once the first call has been refused.
    await other.evaluate(() => {
      const internals = globalThis.__VESSA_INTERNALS__;
      const invoke = internals.invoke.bind(internals);
      globalThis.sentryCalls = [];
      internals.invoke = (key, args, ...rest) => {
        if (String(key).startsWith('plugin:sentry|')) globalThis.sentryCalls.push(key);
        return invoke(key, args, ...rest);
      };
    });
    // The page's first bridge call (a start-up breadcrumb, or this error's report) is refused;
    // from then on the page keeps its reports to itself.
    await other.evaluate(() => setTimeout(() => { throw new Error('refused-marker-1'); }));
    await sleep(1000);
    const first = await other.evaluate(() => globalThis.sentryCalls.length);
    assert.ok(first <= 1, `at most one refused call, saw ${first}`);
    await other.evaluate(() => {
      console.log('a breadcrumb that must stay here');
      setTimeout(() => { throw new Error('refused-marker-2'); });
    });
    await sleep(1000);
    assert.equal(await other.evaluate(() => globalThis.sentryCalls.length), first);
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
