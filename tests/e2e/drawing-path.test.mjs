// How the program draws on a machine without a graphics card: under Xvfb OpenGL is Mesa's llvmpipe,
// a rasterizer on the CPU, and the program leaves it out (the windows and the engine draw in
// software). The look of the translucent overlays on this path is checked by overlay-look.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Display, Program, waitFor } from './harness.mjs';

let display, program;

after(async () => {
  await program?.stop();
  await display?.stop();
});

test('with only a CPU rasterizer for OpenGL, the engine gets no OpenGL and composites in software', async () => {
  display = await Display.start({ windowManager: true });
  program = await Program.start({ display });
  await program.window('main');
  const cdp = await program.browser.newBrowserCDPSession();
  // The engine learns these facts from its GPU process, which may still be starting; it answers with
  // what it has after a few seconds, so it is asked until its answer names a renderer.
  const gpu = await waitFor(async () => {
    const { gpu: facts } = await cdp.send('SystemInfo.getInfo');
    return facts.auxAttributes.glRenderer ? facts : null;
  }, { what: "the engine's GPU facts" });
  // With OpenGL in use the engine names its renderer here ("llvmpipe (LLVM …)") and marks OpenGL
  // "unavailable": it was there, but refused for compositing.
  assert.equal(gpu.auxAttributes.glRenderer, 'Disabled');
  assert.equal(gpu.featureStatus.opengl, 'disabled_off');
  assert.equal(gpu.featureStatus.gpu_compositing, 'disabled_software');
});
