// The translation stream in Debian's Chromium over a real WebSocket to the speech stand-in.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { after, before, describe, it } from 'node:test';
import { heapAfterGc, makeToken, never, newSessionId, openKitPage, startKitBrowser, startSpeechService, until } from './session-harness.mjs';

let service;
let fixture;
before(async () => {
  service = await startSpeechService();
  fixture = await startKitBrowser();
});
after(async () => {
  await fixture?.close();
  service?.close();
});

/** A page with a running translation stream; `statuses()` are the reports so far. */
async function streamingPage({ languages = ['ko'], backendUrl = service.backendUrl, token = makeToken(), wait = true } = {}) {
  const { page, consoleLines } = await openKitPage(fixture);
  const sessionId = newSessionId();
  await page.evaluate((o) => window.sessionKit.startTranslation(o), { sessionId, authToken: token, backendUrl, languages });
  const statuses = async () => (await page.evaluate(() => window.sessionKit.log)).filter((e) => e.kind === 'status').map((e) => e.payload);
  const sent = async () => (await service.records()).streamMessages.filter((m) => m.sessionId === sessionId).map((m) => m.message);
  if (wait) await until(async () => (await sent()).length > 0, 20000, 'set_languages');
  return { page, consoleLines, sessionId, token, statuses, sent };
}

/** The reports from `from` on, until the next "connected". */
async function reconnection(statuses, from) {
  return until(async () => {
    const all = (await statuses()).slice(from);
    const end = all.findIndex((s) => s.state === 'connected');
    return end >= 0 && all.slice(0, end + 1);
  }, 20000, 'the reconnection');
}

/** The countdown's reports collapsed to their distinct values, as a person would see them. */
const distinct = (list) => list.filter((s, i) => i === 0 || JSON.stringify(s) !== JSON.stringify(list[i - 1]));

describe('translation stream', () => {
  it('connects with the token in the address only, and logs the address without it', async () => {
    const { page, consoleLines, sessionId, token, sent } = await streamingPage({ languages: ['ko', 'de'] });
    assert.deepEqual(await sent(), [{ type: 'set_languages', languages: ['ko', 'de'] }]);
    // Console lines reach the test as events of their own, not with the answer to a call.
    const logged = await until(() => consoleLines.find((line) => line.startsWith('Connecting to WebSocket:')), 20000, 'the connection line');
    const port = new URL(service.backendUrl).port;
    assert.equal(logged, `Connecting to WebSocket: ws://127.0.0.1:${port}/ws/${sessionId}?sample_rate=16000&token=***`);
    assert.ok(!consoleLines.some((line) => line.includes(token)));
    await page.close();
  });

  it('after a drop: error, countdown 3 2 1, reconnect, and the list changed meanwhile goes out', async () => {
    const { page, sessionId, statuses, sent } = await streamingPage({ languages: ['ko'] });
    const from = (await statuses()).length;
    await service.control('/control/stream/drop', { sessionId });
    await until(async () => (await statuses()).length > from + 1);
    // Changed while reconnecting: nothing goes out now, the new list at the next "connected".
    await page.evaluate(() => window.sessionKit.translation.updateLanguages(['fr', 'ja']));
    const seen = distinct(await reconnection(statuses, from));
    const lost = 'Connection lost unexpectedly';
    assert.deepEqual(seen, [
      { state: 'error', error: lost },
      { state: 'error', error: lost, reconnectCountdown: 3 },
      { state: 'error', error: lost, reconnectCountdown: 2 },
      { state: 'error', error: lost, reconnectCountdown: 1 },
      { state: 'connecting', error: lost },
      { state: 'connected' },
    ]);
    await until(async () => (await sent()).length === 2);
    assert.deepEqual((await sent())[1], { type: 'set_languages', languages: ['fr', 'ja'] });
    await page.close();
  });

  it('reports each close code by its rule and tries again after the countdown', async () => {
    const { page, sessionId, statuses } = await streamingPage();
    const cases = [
      [{ code: 1000 }, { state: 'disconnected' }],
      [{ code: 4001, reason: 'Session closed by the backend' }, { state: 'error', error: 'Session closed by the backend' }],
      [{ code: 4001 }, { state: 'error', error: 'Server rejected connection' }],
    ];
    for (const [close, expected] of cases) {
      const from = (await statuses()).length;
      await service.control('/control/stream/close', { sessionId, ...close });
      const seen = await reconnection(statuses, from);
      assert.deepEqual(seen[0], expected, JSON.stringify(close));
      assert.deepEqual(seen[1], { ...expected, reconnectCountdown: 3 });
      assert.equal(seen.at(-2).state, 'connecting');
    }
    await page.close();
  });

  it('keeps trying with a refused token, showing the reason', async () => {
    await service.control('/control/settings', { refuseStreamTokens: true });
    try {
      const { page, statuses } = await streamingPage({ wait: false });
      const seen = await until(async () => {
        const all = await statuses();
        return all.filter((s) => s.state === 'connecting').length >= 2 && all;
      }, 20000, 'a second attempt');
      assert.deepEqual(seen[2], { state: 'error', error: 'Invalid token' });
      assert.deepEqual(seen[3], { state: 'error', error: 'Invalid token', reconnectCountdown: 3 });
      await page.evaluate(() => window.sessionKit.translation.stopSession());
      await page.close();
    } finally {
      await service.control('/control/settings', { refuseStreamTokens: false });
    }
  });

  it('with no backend: "Unable to connect to server", then "Connection lost unexpectedly" and a countdown', async () => {
    const closedPort = await new Promise((resolve) => {
      const server = createServer().listen(0, '127.0.0.1', () => {
        const { port } = server.address();
        server.close(() => resolve(port));
      });
    });
    const { page, statuses } = await streamingPage({ backendUrl: `http://127.0.0.1:${closedPort}`, wait: false });
    const seen = await until(async () => {
      const all = await statuses();
      return all.length >= 4 && all;
    });
    assert.deepEqual(seen.slice(0, 4), [
      { state: 'connecting' },
      { state: 'error', error: 'Unable to connect to server' },
      { state: 'error', error: 'Connection lost unexpectedly' },
      { state: 'error', error: 'Connection lost unexpectedly', reconnectCountdown: 3 },
    ]);
    await page.evaluate(() => window.sessionKit.translation.stopSession());
    await page.close();
  });

  it('stop sends the stop control, closes 100 ms later and never reconnects', async () => {
    const { page, sessionId, statuses, sent } = await streamingPage();
    const result = await page.evaluate(() => window.sessionKit.translation.stopSession());
    assert.deepEqual(result, { success: true });
    await until(async () => (await sent()).some((m) => m.type === 'control'));
    assert.deepEqual((await sent()).at(-1), { type: 'control', action: 'stop' });
    await until(async () => (await statuses()).at(-1)?.state === 'disconnected');
    // A reconnect would come after its 3 s countdown.
    await never(async () => (await statuses()).filter((s) => s.state === 'connecting').length > 1, 3500, 'a new attempt');
    assert.deepEqual(await page.evaluate(() => window.sessionKit.translation.queryConnectionStatus()), { state: 'disconnected' });
    const open = (await service.control('/control/stream/send', { sessionId, frames: [] })).sockets;
    assert.equal(open, 0);
    await page.close();
  });

  it('drops frames that are not JSON objects, survives huge and rapid frames, and holds no memory', async () => {
    const { page, sessionId } = await streamingPage();
    await page.evaluate(() => window.sessionKit.keep(false));
    const count = () => page.evaluate(() => window.sessionKit.counts.ws ?? 0);
    await service.control('/control/stream/send', { sessionId, frames: ['not json', '[1,2]', 'null', '42', '{"type":"speech_started","bubble_id":"b"}'] });
    await until(async () => (await count()) === 1, 20000, 'the one object');
    const base = await heapAfterGc(page);
    for (let round = 0; round < 3; round++) {
      await service.control('/control/stream/big', { sessionId, bytes: 10 * 1024 * 1024 });
      await service.control('/control/stream/send', { sessionId, frames: ['{"type":"translation_streaming","bubble_id":"b","translated_text":"x"}'], repeat: 3000 });
    }
    await until(async () => (await count()) === 1 + 3 * 3001, 30000, 'every frame');
    const grown = (await heapAfterGc(page)) - base;
    assert.ok(grown < 8 * 1024 * 1024, `heap grew by ${grown} bytes`);
    assert.equal(await page.evaluate(() => window.sessionKit.translation.queryConnectionStatus().state), 'connected');
    await page.close();
  });
});
