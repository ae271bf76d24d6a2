// Command and event round trips in the real program: invoke of a small admitted command (sequential
// latency and concurrent throughput), the bare web-channel round trip underneath it timed in turns
// with it, and the relay of one event from the main window to listeners in four other windows.
import { Display, Program, inBridgeWorld, invoke } from '../tests/e2e/harness.mjs';
import { loadAverage, percentile } from './lib.mjs';

const CALLS = Number(process.env.BENCH_CALLS ?? 10000);
const RELAYS = Number(process.env.BENCH_RELAYS ?? 1000);
// Calls of one kind in a row before the other kind's turn.
const BLOCK = Number(process.env.BENCH_BLOCK ?? 500);

const ms = (x) => `${x.toFixed(3)} ms`;

const display = await Display.start();
const program = await Program.start({ display });
try {
  const main = await program.window('main');
  await main.evaluate(() => __VESSA_INTERNALS__.invoke('plugin:app|version'));

  // The transport alone: the channel's own smallest request (its object listing), answered by Qt. It
  // runs in the bridge's own script world, which holds the channel. Both round trips are timed in the
  // same page, in turns of BLOCK calls each, so that both see the same machine and the same state of
  // the page (its heap, the engine's caches) at every point.
  const invokeBlock = (count) =>
    main.evaluate(async (n) => {
      const times = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now();
        await __VESSA_INTERNALS__.invoke('plugin:app|version');
        times.push(performance.now() - t);
      }
      return times;
    }, count);
  const bareBlock = (count) =>
    inBridgeWorld(main, async (n) => {
      const transport = qt.webChannelTransport;
      const previous = transport.onmessage;
      let answered;
      transport.onmessage = (message) => {
        const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
        if (data.id === 'bench') answered();
        else previous.call(transport, message);
      };
      const times = [];
      try {
        for (let i = 0; i < n; i++) {
          const t = performance.now();
          await new Promise((resolve) => {
            answered = resolve;
            transport.send(JSON.stringify({ type: 3, id: 'bench' }));
          });
          times.push(performance.now() - t);
        }
      } finally {
        transport.onmessage = previous;
      }
      return times;
    }, count);
  const sequential = [];
  const bare = [];
  for (let done = 0; done < CALLS; done += BLOCK) {
    sequential.push(...(await invokeBlock(Math.min(BLOCK, CALLS - done))));
    bare.push(...(await bareBlock(Math.min(BLOCK, CALLS - done))));
  }
  const concurrent = await main.evaluate(async (n) => {
    const t = performance.now();
    await Promise.all(Array.from({ length: n }, () => __VESSA_INTERNALS__.invoke('plugin:app|version')));
    return performance.now() - t;
  }, CALLS);

  const blocks = `interleaved in blocks of ${BLOCK}, load average ${loadAverage()}`;
  console.log(`invoke "plugin:app|version", ${CALLS} sequential (${blocks}): p50 ${ms(percentile(sequential, 50))}, p99 ${ms(percentile(sequential, 99))} (goal p99 <= 1 ms)`);
  console.log(`bare web-channel round trip, ${CALLS} sequential (${blocks}): p50 ${ms(percentile(bare, 50))}, p99 ${ms(percentile(bare, 99))}`);
  console.log(`  invoke / bare round trip: p50 ${(percentile(sequential, 50) / percentile(bare, 50)).toFixed(2)}, p99 ${(percentile(sequential, 99) / percentile(bare, 99)).toFixed(2)}`);
  console.log(`invoke "plugin:app|version", ${CALLS} concurrent: ${Math.round(CALLS / (concurrent / 1000))} calls/s (goal >= 20000; load average ${loadAverage()})`);

  // Relay: main emits, four overlays listen and acknowledge; the time is until the last one ran.
  const labels = ['overlay:bench-1', 'overlay:bench-2', 'overlay:bench-3', 'overlay:bench-4'];
  for (const label of labels) {
    const made = await invoke(main, 'plugin:webview|create_webview_window', { options: { label, url: 'overlay.html', width: 300, height: 200 } });
    if (!made.ok) throw new Error(made.error);
  }
  const overlays = await Promise.all(labels.map((l) => program.window(l)));
  for (const page of overlays) {
    await page.evaluate(async () => {
      window.__received = [];
      const i = __VESSA_INTERNALS__;
      const handler = i.transformCallback((e) => {
        window.__received[e.payload] = performance.timeOrigin + performance.now();
        i.invoke('plugin:event|emit', { event: 'bench:ack', payload: e.payload });
      });
      await i.invoke('plugin:event|listen', { event: 'bench:ping', target: { kind: 'Any' }, handler });
    });
  }
  const sent = await main.evaluate(async ([n, listeners]) => {
    const i = __VESSA_INTERNALS__;
    let acks = 0;
    let wake;
    const handler = i.transformCallback(() => {
      acks += 1;
      if (acks === listeners && wake) wake();
    });
    await i.invoke('plugin:event|listen', { event: 'bench:ack', target: { kind: 'Any' }, handler });
    const sentAt = [];
    for (let seq = 0; seq < n; seq++) {
      acks = 0;
      const done = new Promise((resolve) => (wake = resolve));
      sentAt.push(performance.timeOrigin + performance.now());
      i.invoke('plugin:event|emit', { event: 'bench:ping', payload: seq });
      await done;
    }
    return sentAt;
  }, [RELAYS, labels.length]);
  const received = await Promise.all(overlays.map((p) => p.evaluate(() => window.__received)));
  const relay = sent.map((t, seq) => Math.max(...received.map((r) => r[seq])) - t);
  console.log(`event relay main -> 4 windows, ${RELAYS} events (load average ${loadAverage()}): p50 ${ms(percentile(relay, 50))}, p99 ${ms(percentile(relay, 99))} (goal p50 <= 1 ms, p99 <= 5 ms)`);
} finally {
  await program.stop();
  await display.stop();
}
