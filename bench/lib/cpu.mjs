// CPU time of processes and of their threads, from /proc: for benchmarks that say where a program's
// time goes while it runs beside other work.
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { walkProcessTree } from '../lib.mjs';

const TICKS_PER_S = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// utime + stime (seconds) and the name of a /proc/<pid>[/task/<tid>]/stat file; null when it is gone.
function readStat(path) {
  try {
    const text = readFileSync(path, 'utf8');
    const close = text.lastIndexOf(')');
    const name = text.slice(text.indexOf('(') + 1, close);
    const fields = text.slice(close + 2).split(' ');
    // Fields after the name start at "state" (3rd field): utime is the 14th field, stime the 15th.
    return { name, s: (Number(fields[11]) + Number(fields[12])) / TICKS_PER_S };
  } catch {
    return null;
  }
}

/** The processes below `root` (itself included), each {pid, type} with the engine's process type. */
export function processTree(root) {
  const out = [];
  const types = new Map();
  walkProcessTree(root, (pid) => {
    let type = 'browser';
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
      type = args.find((a) => a.startsWith('--type='))?.slice(7) ?? (pid === root ? 'browser' : args[0].split('/').at(-1));
      // A renderer forked by the zygote may keep the zygote's command line.
      const parent = Number(/^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1]);
      if (type === 'zygote' && types.get(parent) === 'zygote') type = 'renderer';
    } catch {
      return false;
    }
    types.set(pid, type);
    out.push({ pid, type });
  });
  return out;
}

/** CPU seconds so far of every thread of `pid`: Map tid -> {name, s}. */
export function threadTimes(pid) {
  const out = new Map();
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tids) {
    const stat = readStat(`/proc/${pid}/task/${tid}/stat`);
    if (stat) out.set(Number(tid), stat);
  }
  return out;
}

/** CPU seconds so far of a whole process (its threads together, ended ones included). */
export const processSeconds = (pid) => readStat(`/proc/${pid}/stat`)?.s ?? 0;

/**
 * A CPU account of the process tree below `root` over a stretch of time: `start()` takes the first
 * reading, `stop()` answers {seconds, gui, browser, tree, byType, threads}: CPU as a share of one core
 * for the browser process's main thread (the GUI thread, which is also the engine's UI thread), the
 * browser process, the whole tree, per process type, and the busiest threads of the browser process
 * grouped by name.
 */
export function cpuAccount(root) {
  let t0;
  let threads0;
  let procs0;
  const procTimes = () => new Map(processTree(root).map((p) => [p.pid, { type: p.type, s: processSeconds(p.pid) }]));
  return {
    start() {
      t0 = performance.now();
      threads0 = threadTimes(root);
      procs0 = procTimes();
    },
    stop() {
      const seconds = (performance.now() - t0) / 1000;
      const threads1 = threadTimes(root);
      const procs1 = procTimes();
      const share = (x) => x / seconds;
      const byName = new Map();
      for (const [tid, t] of threads1) {
        const used = t.s - (threads0.get(tid)?.s ?? 0);
        const name = tid === root ? 'GUI (main thread)' : t.name.replace(/\d+$/, '#');
        byName.set(name, (byName.get(name) ?? 0) + used);
      }
      const byType = {};
      let tree = 0;
      for (const [pid, p] of procs1) {
        const used = p.s - (procs0.get(pid)?.s ?? 0);
        tree += used;
        byType[p.type] = (byType[p.type] ?? 0) + share(used);
      }
      const gui = (threads1.get(root)?.s ?? 0) - (threads0.get(root)?.s ?? 0);
      const browser = (procs1.get(root)?.s ?? 0) - (procs0.get(root)?.s ?? 0);
      const threads = [...byName].map(([name, s]) => ({ name, share: share(s) })).sort((a, b) => b.share - a.share);
      return { seconds, gui: share(gui), browser: share(browser), tree: share(tree), byType, threads };
    },
  };
}

/** "0.42" (cores) with two digits. */
export const cores = (x) => (Number.isFinite(x) ? x.toFixed(2) : 'n/a');
