// A window that may not be maximized under a window manager that keeps every maximize it is asked
// for, as tiling ones do: the window asks a few times to have it taken back, then leaves it, instead
// of asking again at every write of the state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { Display, Program, invoke, never, waitFor, withShellModule, xTool, xWindow } from './harness.mjs';

const run = promisify(execFile);
let display, wm, program, main;
let refused = 0;

before(async () => {
  display = await Display.start();
  wm = spawn(await xTool('refusing-wm'), [], { env: { ...process.env, DISPLAY: display.name }, stdio: ['ignore', 'pipe', 'inherit'] });
  let ready = false;
  createInterface({ input: wm.stdout }).on('line', (line) => {
    if (line === 'ready') ready = true;
    const count = /^refused (\d+)$/.exec(line);
    if (count) refused = Number(count[1]);
  });
  await waitFor(() => ready, { what: 'the window manager' });
  program = await Program.start({ display });
  main = await withShellModule(await program.window('main'));
});

after(async () => {
  await program?.stop();
  wm?.kill('SIGTERM');
  await display?.stop();
});

test('a maximize or full screen the window manager keeps is asked back a few times, not at every write', async () => {
  const outcome = await main.evaluate(
    (options) =>
      new Promise((resolve) => {
        const w = new VessaShell.WebviewWindow('overlay:fixed', options);
        w.once('vessa://created', () => resolve('created'));
        w.once('vessa://error', (e) => resolve(String(e.payload)));
      }),
    { url: 'overlay.html?overlay-type=transcription', title: 'No maximize', width: 500, height: 300, decorations: false, transparent: true, alwaysOnTop: true, maximizable: false },
  );
  assert.equal(outcome, 'created');
  const { id } = await xWindow(display, 'No maximize');
  const requests = await xTool('x-requests');
  for (const states of [['MAXIMIZED_VERT', 'MAXIMIZED_HORZ'], ['FULLSCREEN']]) {
    const before = refused;
    await run(requests, ['add-state', id, ...states], { env: { ...process.env, DISPLAY: display.name } });
    await waitFor(() => refused > before, { what: `a take-back of ${states}` });
    // Each refusal writes the state again; a window that asked at every write would go on for ever.
    // A few asks per burst (the shell's and the toolkit's own, for each state held) stay well below.
    await never(() => refused - before > 30 && `${refused - before} requests`, { within: 3000, what: `asking again and again for ${states}` });
    console.log(`${states.join(' + ')}: ${refused - before} take-back requests refused`);
  }
  // The program is still there to be driven.
  assert.equal((await invoke(main, 'plugin:window|is_maximizable', { label: 'overlay:fixed' })).value, false);
});
