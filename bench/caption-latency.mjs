// Caption latency in the real program during a presentation against the stand-ins: the time from the
// stand-in sending a realtime event (data channel) or a stream message (WebSocket) to the updated
// bubble painted in the overlay, and where that time goes:
//   stand-in send -> main window's relay emit   (loopback transport, the main page's handling)
//   relay emit -> overlay receipt               (the shell's event bus between the two pages)
//   overlay receipt -> bubble updated            (caption model and React's render and commit)
//   bubble updated -> painted                    (style, layout and paint: the task after the next frame)
// Every time is put on the stand-in's clock with each page's measured clock offset.
//   BENCH_EVENTS (default 250 per feed), BENCH_GAP_MS (default 33)
import { sleep, waitFor } from '../tests/e2e/harness.mjs';
import { clockOffset, installEmitProbe, installPaintProbe, installReceiptProbe, printTable, readProbe, summary } from './lib.mjs';
import { BUILT_IN, presentation } from './presentation.mjs';

const EVENTS = Number(process.env.BENCH_EVENTS ?? 250);
const GAP_MS = Number(process.env.BENCH_GAP_MS ?? 33);
const PER_BUBBLE = 50;

const run = await presentation({ languages: ['ko'], deaf: true });
const { stage, main } = run;
const speaker = run.pages['overlay:transcription'];
const korean = run.pages['overlay:translation-ko'];
try {
  // Captions of the spoken script would mix with the measured ones: the call hears nothing from now.
  await sleep(2000);

  const offsets = {};
  for (const [name, page] of [['main', main], ['speaker', speaker], ['ko', korean]]) {
    offsets[name] = await clockOffset(page, BUILT_IN.backend);
  }
  await installEmitProbe(main);
  // The last "<bubble>:<seq>" in the bubble names the sample.
  const marker = /.*\b(\d+:\d+)/s;
  await installPaintProbe(speaker, marker);
  await installPaintProbe(korean, marker);
  await installReceiptProbe(speaker, ['kelvara:realtime-message']);
  await installReceiptProbe(korean, ['kelvara:websocket-message']);

  const call = { sessionId: run.sessionId };
  const feeds = {
    realtime: {
      page: speaker,
      offset: offsets.speaker,
      event: 'kelvara:realtime-message',
      async open(k) {
        const item = `bench-item-${k}`;
        const frames = [
          { type: 'input_audio_buffer.speech_started', event_id: `b${k}a`, audio_start_ms: 0, item_id: item },
          { type: 'input_audio_buffer.committed', event_id: `b${k}b`, previous_item_id: null, item_id: item },
          { type: 'conversation.item.added', event_id: `b${k}c`, item: { id: item, type: 'message', role: 'user', content: [] } },
        ];
        await stage.speech.control('/control/call/send', { ...call, frames: frames.map((f) => JSON.stringify(f)) });
        return { type: 'conversation.item.input_audio_transcription.delta', event_id: 'bench', item_id: item, content_index: 0, delta: ` ${k}:{seq}`, key: `${k}:{seq}` };
      },
      burst: '/control/call/burst',
    },
    stream: {
      page: korean,
      offset: offsets.ko,
      event: 'kelvara:websocket-message',
      async open(k) {
        const bubble = `bench-bubble-${k}`;
        const frames = [
          { type: 'speech_started', bubble_id: bubble, timestamp: Date.now() },
          { type: 'transcribing', bubble_id: bubble, duration: 1 },
          { type: 'translation_streaming_start', bubble_id: bubble, timestamp: Date.now(), language: 'ko' },
        ];
        await stage.speech.control('/control/stream/send', { sessionId: run.sessionId, frames: frames.map((f) => JSON.stringify(f)) });
        return { type: 'translation_streaming', bubble_id: bubble, translated_text: `번역 ${k}:{seq}`, language: 'ko', key: `${k}:{seq}` };
      },
      burst: '/control/stream/burst',
    },
  };

  // One sample set: bubbles of PER_BUBBLE updates each, until EVENTS updates have been sent.
  let bubble = 0;
  const measure = async (name, feed) => {
    const parts = { total: [], transport: [], relay: [], react: [], paint: [], program: [], merged: 0 };
    for (let sent = 0; sent < EVENTS; sent += PER_BUBBLE) {
      const count = Math.min(PER_BUBBLE, EVENTS - sent);
      const k = bubble++;
      const event = await feed.open(k);
      await sleep(300);
      await readProbe(main, { clear: true });
      await readProbe(feed.page, { clear: true });
      await stage.speech.control(feed.burst, { ...call, count, gapMs: GAP_MS, event });
      // Updates that fall into one frame are painted once: fewer paints than events is no failure.
      await waitFor(async () => Object.keys((await readProbe(feed.page)).painted).length >= count, {
        timeout: 10000 + count * GAP_MS,
        what: `${count} painted ${name} captions`,
      }).catch(() => {});
      await sleep(100);
      const overlay = await readProbe(feed.page);
      const emitted = (await readProbe(main)).emitted;
      const at = (t, offset) => (t === undefined ? undefined : t + offset.offset);
      // An update the next one replaced before the bubble was drawn reaches the screen with it.
      const shownWith = (seq) => {
        for (let later = seq; later < count; later++) if (overlay.painted[`${k}:${later}`] !== undefined) return `${k}:${later}`;
        return undefined;
      };
      for (let seq = 0; seq < count; seq++) {
        const key = `${k}:${seq}`;
        const shown = shownWith(seq);
        if (shown !== key) parts.merged += 1;
        const sentAt = overlay.sent[`${feed.event}#${key}`];
        const emit = at(emitted[`${feed.event}#${key}`], offsets.main);
        const received = at(overlay.received[`${feed.event}#${key}`], feed.offset);
        const updated = at(overlay.updated[shown], feed.offset);
        const painted = at(overlay.painted[shown], feed.offset);
        if (sentAt === undefined || painted === undefined) continue;
        parts.total.push(painted - sentAt);
        if (emit !== undefined) {
          parts.transport.push(emit - sentAt);
          parts.program.push(painted - emit);
        }
        if (emit !== undefined && received !== undefined) parts.relay.push(received - emit);
        if (received !== undefined && updated !== undefined && shown === key) parts.react.push(updated - received);
        if (updated !== undefined) parts.paint.push(painted - updated);
      }
    }
    return parts;
  };

  // The driver listens to every page's console, which nobody does in a presenter's program, and the
  // pages log every message they receive: the second pass mutes the consoles to show that cost.
  for (const pass of ['pages log as built', 'consoles muted']) {
    if (pass === 'consoles muted') {
      for (const page of [main, speaker, korean]) await page.evaluate(() => (console.log = console.warn = console.info = () => {}));
    }
    for (const [name, feed] of Object.entries(feeds)) {
      const parts = await measure(name, feed);
      const what = name === 'realtime' ? 'realtime events (data channel) -> speaker overlay' : 'stream messages (WebSocket, through the routing proxy) -> "ko" overlay';
      printTable(`[${pass}] ${what}: ${EVENTS} events ${GAP_MS} ms apart, ${parts.total.length} painted, ${parts.merged} of them in the frame of a later one; ms`, [
        { label: 'stand-in send -> painted (total)', values: parts.total },
        { label: '  send -> main relay emit', values: parts.transport },
        { label: '  emit -> overlay receipt', values: parts.relay },
        { label: '  receipt -> bubble updated', values: parts.react },
        { label: '  updated -> painted', values: parts.paint },
        { label: 'added by the program (emit -> painted)', values: parts.program },
      ]);
      console.log(`  goal p95 <= 50 ms added by the program: p95 ${summary(parts.program).p95.toFixed(1)} ms`);
    }
  }
  const o = (x) => `${x.offset.toFixed(2)} ms (best round trip ${x.rtt.toFixed(2)} ms)`;
  console.log(`clock offsets stand-in - page: main ${o(offsets.main)}, speaker overlay ${o(offsets.speaker)}, ko overlay ${o(offsets.ko)}`);
} finally {
  await run.stop();
}

