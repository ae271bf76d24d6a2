// Caption list redraw cost: time from one relayed event to the updated list painted, in Debian's
// Chromium, with thousands of captions on the page. Prints p50/p99 per list size; never fails.
import { fileURLToPath } from 'node:url';
import { percentile } from '../../bench/lib.mjs';
import { startFixture } from '../tests/kit/harness.mjs';

const SIZES = [500, 1000, 2500, 5000, 10000];
const WARM_UP = 60;
const SAMPLES = 600;

// Frames as soon as the work is done, so the figures show the cost, not the wait for vsync.
const fixture = await startFixture(fileURLToPath(new URL('./fixture/', import.meta.url)), {
  extraArgs: ['--disable-gpu-vsync', '--disable-frame-rate-limit'],
  production: true,
});

/** Fills the store through the same handlers the overlay uses, batched into one redraw. */
function seed(count) {
  const { bench } = window;
  for (let i = 0; i < count; i++) {
    const id = `seed-${i}`;
    bench.receive('handleRealtimeAPIMessage', { type: 'input_audio_buffer.speech_started', item_id: id });
    bench.receive('handleRealtimeAPIMessage', { type: 'input_audio_buffer.committed', item_id: id });
    bench.receive('handleRealtimeAPIMessage', { type: 'conversation.item.added', item: { id } });
    bench.receive('handleRealtimeAPIMessage', {
      type: 'conversation.item.input_audio_transcription.completed',
      item_id: id,
      transcript: `Seeded caption number ${i}, a sentence of a typical length for a caption.`,
    });
  }
}

/** Streams utterances event by event; each sample runs from the handler call to after the paint. */
async function stream(total) {
  const { bench } = window;
  function* events() {
    for (let u = 0; ; u++) {
      const id = `live-${u}`;
      yield ['handleRealtimeAPIMessage', { type: 'input_audio_buffer.speech_started', item_id: id }];
      yield ['handleSpeechTimeoutProgress', { remainingMs: 9000, totalMs: 10000 }];
      yield ['handleSpeechTimeoutProgress', { remainingMs: 8500, totalMs: 10000 }];
      yield ['handleRealtimeAPIMessage', { type: 'input_audio_buffer.committed', item_id: id }];
      yield ['handleSpeechTimeoutProgress', null];
      yield ['handleRealtimeAPIMessage', { type: 'conversation.item.added', item: { id } }];
      for (let k = 0; k < 30; k++) {
        yield ['handleRealtimeAPIMessage', { type: 'conversation.item.input_audio_transcription.delta', item_id: id, delta: ` word${k}` }];
      }
      yield ['handleRealtimeAPIMessage', { type: 'conversation.item.input_audio_transcription.completed', item_id: id, transcript: 'Final.' }];
    }
  }
  const sample = ([handler, payload]) =>
    new Promise((resolve, reject) => {
      const start = performance.now();
      const timer = setTimeout(() => reject(new Error('no commit')), 5000);
      bench.onCommit = () => {
        bench.onCommit = null;
        const committed = performance.now() - start;
        requestAnimationFrame(() => {
          // A task queued in the frame runs once that frame's style, layout and paint are done.
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            clearTimeout(timer);
            resolve([committed, performance.now() - start]);
          };
          channel.port2.postMessage(0);
        });
      };
      bench.receive(handler, payload);
    });
  const results = [];
  const source = events();
  for (let i = 0; i < total; i++) results.push(await sample(source.next().value));
  return results;
}

const ms = (value) => value.toFixed(2).padStart(7);

console.log(`Chromium ${fixture.browser.version()}; ${SAMPLES} events per size after ${WARM_UP} warm-up events`);
console.log('records | event->commit p50   p99 | event->painted p50   p99 | painted p50 per 1k records');
try {
  for (const size of SIZES) {
    const page = await fixture.browser.newPage({ viewport: { width: 600, height: 400 } });
    await page.goto(fixture.url);
    await page.waitForFunction(() => window.bench?.hook !== undefined);
    await page.evaluate(seed, size);
    await page.waitForFunction((n) => window.bench.count() === n, size);
    await page.waitForTimeout(1000); // fade-ins and the start-up jumps are over
    const results = await page.evaluate(stream, WARM_UP + SAMPLES);
    const measured = results.slice(WARM_UP);
    const commit = measured.map(([c]) => c);
    const painted = measured.map(([, p]) => p);
    const p50 = percentile(painted, 50);
    console.log(
      `${String(size).padStart(7)} | ${ms(percentile(commit, 50))} ${ms(percentile(commit, 99))}  | ` +
        `${ms(p50)} ${ms(percentile(painted, 99))}        | ${ms((p50 / size) * 1000)}`,
    );
    await page.close();
  }
} finally {
  await fixture.close();
}
