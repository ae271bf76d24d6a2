// Live session kit in Debian's Chromium against the speech stand-in: how long a message takes from
// leaving the stand-in (data channel or WebSocket) to the owner's callback having run, and how long a
// presentation takes to start beside a bare WebRTC connect to the same peer. Reports; never fails.
import { clockOffset, percentile } from '../../bench/lib.mjs';
import { makeToken, newSessionId, openKitPage, startKitBrowser, startSpeechService, until } from '../tests/session/session-harness.mjs';

const ROUNDS = 10;
const MESSAGES = 1000;
const GAP_MS = 2;

const service = await startSpeechService();
const fixture = await startKitBrowser({ production: true });
const row = (label, values) =>
  console.log(`${label.padEnd(44)} p50 ${percentile(values, 50).toFixed(3).padStart(8)} ms   p99 ${percentile(values, 99).toFixed(3).padStart(8)} ms   (n=${values.length})`);

try {
  const { page } = await openKitPage(fixture);
  const token = makeToken();
  const base = { authToken: token, backendUrl: service.backendUrl, realtimeCallsUrl: service.realtimeCallsUrl, speakerLanguage: 'en', noiseReduction: 'near_field' };

  // Bare connect: offer, answer from the same stand-in peer, until the data channel is open.
  const bare = [];
  for (let i = 0; i < ROUNDS; i++) {
    bare.push(
      await page.evaluate(async ({ backendUrl, realtimeCallsUrl, authToken }) => {
        const key = await (await fetch(`${backendUrl}/api/realtime-api-sessions`, {
          method: 'POST',
          headers: { Authorization: `Bearer ${authToken}`, 'Content-Type': 'application/json' },
          body: '{}',
        })).json();
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        const started = performance.now();
        const pc = new RTCPeerConnection();
        pc.addTrack(stream.getAudioTracks()[0], stream);
        const dc = pc.createDataChannel('oai-events');
        const opened = new Promise((resolve) => (dc.onopen = resolve));
        const firstMessage = new Promise((resolve) => (dc.onmessage = resolve));
        await pc.setLocalDescription(await pc.createOffer());
        const answer = await fetch(realtimeCallsUrl, {
          method: 'POST',
          headers: { Authorization: `Bearer ${key.value}`, 'Content-Type': 'application/sdp' },
          body: pc.localDescription.sdp,
        });
        await pc.setRemoteDescription({ type: 'answer', sdp: await answer.text() });
        await opened;
        await firstMessage;
        const elapsed = performance.now() - started;
        pc.close();
        stream.getTracks().forEach((t) => t.stop());
        return elapsed;
      }, base),
    );
  }

  // A presentation's start: the start call until "connected" and the first "session.created".
  const startUp = [];
  for (let i = 0; i < ROUNDS; i++) {
    const options = { ...base, sessionId: newSessionId() };
    startUp.push(
      await page.evaluate(async (o) => {
        const kit = window.sessionKit;
        const from = kit.log.length;
        const started = performance.now();
        const result = await kit.startRealtime(o);
        if (!result.ok) throw new Error(result.error);
        const ready = () =>
          kit.log.slice(from).some((e) => e.kind === 'state' && e.payload === 'connected') &&
          kit.log.slice(from).some((e) => e.kind === 'message' && e.payload.type === 'session.created');
        while (!ready()) await new Promise((resolve) => setTimeout(resolve, 1));
        const elapsed = performance.now() - started;
        kit.realtime.stopSession();
        return elapsed;
      }, options),
    );
  }

  // Message latency on a running presentation, both feeds.
  const sessionId = newSessionId();
  await page.evaluate((o) => window.sessionKit.startRealtime(o), { ...base, sessionId });
  await page.evaluate((o) => window.sessionKit.startTranslation(o), { ...base, sessionId, languages: ['ko'] });
  await until(() => page.evaluate(() => window.sessionKit.log.some((e) => e.payload?.type === 'session.created')), 10000);
  await until(async () => (await service.records()).streamMessages.some((m) => m.sessionId === sessionId), 10000);
  await service.control('/control/call/deaf', { sessionId, deaf: true });
  const measure = async (route) => {
    await page.evaluate(() => (window.sessionKit.latencies.length = 0));
    await service.control(route, { sessionId, count: MESSAGES, gapMs: GAP_MS });
    await until(() => page.evaluate((n) => window.sessionKit.latencies.length >= n, MESSAGES), 60000, route);
    return page.evaluate(() => [...window.sessionKit.latencies]);
  };
  // The stand-in stamps with its own clock: the offset to the page's clock comes from the round
  // trips of the fastest clock readings (their error is at most half such a round trip).
  const offset = await clockOffset(page, service.backendUrl, 500);
  const channel = (await measure('/control/call/burst')).map((ms) => ms + offset.offset);
  const socket = (await measure('/control/stream/burst')).map((ms) => ms + offset.offset);
  // The same with the page's console muted: the driver listens to the console, which the program's
  // own windows do not, so this shows what the logging costs here.
  await page.evaluate(() => {
    console.log = () => {};
    console.warn = () => {};
  });
  const channelQuiet = (await measure('/control/call/burst')).map((ms) => ms + offset.offset);
  const socketQuiet = (await measure('/control/stream/burst')).map((ms) => ms + offset.offset);

  console.log(`Chromium ${fixture.browser.version()}, stand-in on loopback; ${MESSAGES} messages ${GAP_MS} ms apart per feed`);
  console.log(`clock offset stand-in - page ${offset.offset.toFixed(3)} ms (best round trip ${offset.rtt.toFixed(3)} ms)`);
  row('data channel message -> onRealtimeMessage', channel);
  row('WebSocket message -> onWebSocketMessage', socket);
  row('  same, console muted (data channel)', channelQuiet);
  row('  same, console muted (WebSocket)', socketQuiet);
  row('presentation start -> connected + session.created', startUp);
  row('bare WebRTC connect (offer -> first message)', bare);
} finally {
  await fixture.close();
  service.close();
}
