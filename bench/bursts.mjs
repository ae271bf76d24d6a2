// What one window's burst of bridge traffic costs another: the main window presents (speaker
// captions and one translation overlay) and calls a small command back to back, while the speaker
// overlay's page script attacks the bridge. Reported per attack: the main window's longest wait for
// an answer during the attack, beside the same calls in an idle stretch of the same length right
// after it (same program, same windows, nothing else changed), with the load average of each.
//   - a page script that wraps JSON.stringify so the web channel's own message carries 10 MB / 50 MB
//   - 50,000 small calls at once
//   - 200 events of 64 KiB the main window listens to
//   - 30 calls of about 1 MiB
//   - 2,000 "kelvara:overlay-ready" announcements (also: how many state copies the other overlay got)
// Besides the longest wait: the 99th percentile and how many waits passed 50 ms.
// BENCH_ROUNDS repeats each attack (2); BENCH_ATTACKS (text) runs only the attacks whose name holds it.
import { loadavg } from 'node:os';
import { sleep } from '../tests/e2e/harness.mjs';
import { presentation } from './presentation.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 2);
const ONLY = process.env.BENCH_ATTACKS ?? '';
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
const ms = (x) => `${x.toFixed(1)} ms`;

// In the main window: small calls back to back until stopped; the longest round trip.
const startWaits = (main) =>
  main.evaluate(() => {
    const state = (window.__benchWaits = { waits: [], stop: false });
    state.done = (async () => {
      while (!state.stop) {
        const t = performance.now();
        await __VESSA_INTERNALS__.invoke('plugin:app|version');
        state.waits.push(performance.now() - t);
      }
    })();
  });
const stopWaits = (main) =>
  main.evaluate(async () => {
    const state = window.__benchWaits;
    state.stop = true;
    await state.done;
    const waits = state.waits.sort((a, b) => a - b);
    return { max: waits.at(-1) ?? NaN, p99: waits[Math.floor(waits.length * 0.99)] ?? NaN, over50: waits.filter((w) => w > 50).length, calls: waits.length };
  });
const waitsText = (w) => `longest ${ms(w.max)}, p99 ${ms(w.p99)}, ${w.over50} of ${w.calls} calls over 50 ms`;

// Each runs in the attacking overlay and settles when every call it made has.
const ATTACKS = {
  'wrapped JSON.stringify, 10 MB': [10e6],
  'wrapped JSON.stringify, 50 MB': [50e6],
  '50,000 small calls': [],
  '200 x 64 KiB events main hears': [],
  '30 x ~1 MiB calls': [],
  '2,000 announcements': [],
};

async function attack(page, name, arg) {
  return page.evaluate(
    async ([name, arg]) => {
      const i = __VESSA_INTERNALS__;
      const all = (n, call) => Promise.all(Array.from({ length: n }, (_, k) => call(k).catch(() => {})));
      if (name.startsWith('wrapped')) {
        const original = JSON.stringify;
        const pad = 'x'.repeat(arg);
        // The web channel's message (or, where the channel is out of reach, the call) grows on its way out.
        JSON.stringify = function (value, ...rest) {
          if (value && value.type === 6 && Array.isArray(value.args?.[0])) {
            const calls = value.args[0].map((text) => original(Object.assign(JSON.parse(text), { pad })));
            value = { ...value, args: [calls] };
          } else if (value && typeof value.cmd === 'string') {
            value = { ...value, pad };
          }
          return original.call(this, value, ...rest);
        };
        try {
          return String(await i.invoke('plugin:event|emit', { event: 'bench:none' }).catch((e) => e));
        } finally {
          JSON.stringify = original;
        }
      }
      if (name === '50,000 small calls') return all(50000, (k) => i.invoke('plugin:event|emit', { event: 'bench:burst', payload: k }));
      if (name.startsWith('200 x 64 KiB')) {
        const payload = 'x'.repeat(64 * 1024 - 16);
        return all(200, () => i.invoke('plugin:event|emit', { event: 'bench:heard', payload }));
      }
      if (name.startsWith('30 x')) {
        const pad = 'x'.repeat(1000 * 1024);
        return all(30, () => i.invoke('plugin:event|emit', { event: 'bench:none', pad }));
      }
      return all(2000, () => i.invoke('plugin:event|emit', { event: 'kelvara:overlay-ready' }));
    },
    [name, arg],
  );
}

const run = await presentation({ languages: ['ko'] });
try {
  const { main, pages } = run;
  const attacker = pages['overlay:transcription'];
  const other = pages['overlay:translation-ko'];
  // The main window hears the attacker's big events; the other overlay counts the state copies.
  await main.evaluate(() => {
    const i = __VESSA_INTERNALS__;
    window.__heard = 0;
    return i.invoke('plugin:event|listen', { event: 'bench:heard', target: { kind: 'Any' }, handler: i.transformCallback(() => (window.__heard += 1)) });
  });
  await other.evaluate(() => {
    const i = __VESSA_INTERNALS__;
    window.__copies = 0;
    const handler = i.transformCallback((e) => {
      if (e.sender === 'main') window.__copies += 1;
    });
    return i.invoke('plugin:event|listen', { event: 'kelvara:connection-status', target: { kind: 'Any' }, handler });
  });
  console.log(`program ${process.env.PARLANDO_BIN ?? 'build/app/parlando'}`);
  for (let round = 1; round <= ROUNDS; round++) {
    for (const [name, [arg]] of Object.entries(ATTACKS)) {
      if (!name.includes(ONLY)) continue;
      const copiesBefore = await other.evaluate(() => window.__copies);
      const loadBefore = load();
      await startWaits(main);
      const t = performance.now();
      const outcome = await attack(attacker, name, arg);
      const took = performance.now() - t;
      const attacked = await stopWaits(main);
      const loadAttack = load();
      await sleep(300);
      const copies = (await other.evaluate(() => window.__copies)) - copiesBefore;
      await startWaits(main);
      await sleep(Math.max(took, 300));
      const idle = await stopWaits(main);
      const said = typeof outcome === 'string' ? ` (answered: ${outcome.slice(0, 60)})` : '';
      const copyNote = name.startsWith('2,000') ? `, state copies to the other overlay ${copies}` : '';
      console.log(
        `round ${round} ${name}: attack ${ms(took)}; main's waits: ${waitsText(attacked)} (load ${loadBefore} -> ${loadAttack}); idle: ${waitsText(idle)} (load ${load()})${copyNote}${said}`,
      );
    }
  }
} finally {
  await run.stop();
}
