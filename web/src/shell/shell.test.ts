import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeInternals } from '../testing/fakeInternals';
import {
  addBreadcrumb,
  Channel,
  check,
  downloadAndInstall,
  emit,
  emitTo,
  getCurrentWindow,
  getVersion,
  invoke,
  listen,
  message,
  once,
  relaunch,
  sendEnvelope,
  WebviewWindow,
  WindowHandle,
  writeText,
} from './index';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// A fake shell with an event bus: listen answers ids, emit runs the listeners' callbacks, naming the
// emitting page's window (`sender` for a page of another window).
function shellWithEvents(label = 'main', sender = label) {
  const fake = new FakeInternals(label).install();
  const listeners: { id: number; event: string; handler: number }[] = [];
  let nextEventId = 100;
  fake.handler = (cmd, args) => {
    if (cmd === 'event|listen') {
      const id = nextEventId++;
      listeners.push({ id, event: args.event as string, handler: args.handler as number });
      return id;
    }
    if (cmd === 'event|unlisten') {
      listeners.splice(listeners.findIndex((l) => l.id === args.eventId), 1);
      return null;
    }
    if (cmd === 'event|emit' || cmd === 'event|emit_to') {
      for (const l of [...listeners]) if (l.event === args.event) fake.run(l.handler, { event: l.event, sender, id: l.id, payload: args.payload ?? null });
      return null;
    }
    return null;
  };
  return { fake, listeners };
}

afterEach(() => {
  delete window.__VESSA_INTERNALS__;
});

describe('invoke', () => {
  it('passes the key and arguments and settles with the answer', async () => {
    const fake = new FakeInternals().install();
    fake.handler = (cmd) => (cmd === 'app|version' ? '0.1.17' : null);
    await expect(invoke('plugin:app|version')).resolves.toBe('0.1.17');
    expect(fake.calls).toEqual([{ cmd: 'plugin:app|version', args: {} }]);
  });

  it('rejects with the shell\'s text, and outside the program', async () => {
    new FakeInternals().install().handler = () => {
      throw 'Command plugin:window|destroy not allowed by ACL';
    };
    await expect(invoke('plugin:window|destroy', { label: 'main' })).rejects.toBe('Command plugin:window|destroy not allowed by ACL');
    delete window.__VESSA_INTERNALS__;
    await expect(invoke('plugin:app|version')).rejects.toThrow('The shell bridge is not available in this page');
  });
});

describe('events', () => {
  it('listens with a scope and a handler id, and stops listening', async () => {
    const { fake, listeners } = shellWithEvents();
    const got: unknown[] = [];
    const stop = listen<number>('kelvara:x', (e) => got.push(e.payload));
    await stop.registered;
    await listen('vessa://focus', () => {}, { target: 'overlay:a' }).registered;
    expect(fake.calls.map((c) => c.args.target)).toEqual([{ kind: 'Any' }, { kind: 'WebviewWindow', label: 'overlay:a' }]);
    await emit('kelvara:x', 1);
    await emitTo({ kind: 'WebviewWindow', label: 'main' }, 'kelvara:x', 2);
    expect(got).toEqual([1, 2]);
    expect(fake.calls.at(-1)).toEqual({ cmd: 'plugin:event|emit_to', args: { target: { kind: 'WebviewWindow', label: 'main' }, event: 'kelvara:x', payload: 2 } });
    const before = fake.callbackCount;
    stop();
    await flush();
    expect(fake.calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'kelvara:x', eventId: 100 } });
    expect(fake.callbackCount).toBe(before - 1);
    expect(listeners.map((l) => l.event)).toEqual(['vessa://focus']);
  });

  it('once runs its handler a single time; a refused listen leaves no callback behind', async () => {
    const { fake } = shellWithEvents();
    const handler = vi.fn();
    await once('kelvara:y', handler).registered;
    await emit('kelvara:y', 'a');
    await emit('kelvara:y', 'b');
    expect(handler).toHaveBeenCalledTimes(1);
    const count = fake.callbackCount;
    fake.handler = () => {
      throw 'Command plugin:event|listen not allowed by ACL';
    };
    await expect(listen('kelvara:z', () => {}).registered).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(fake.callbackCount).toBe(count);
  });

  it('stops at once while the shell has not yet confirmed the listener, and removes it when it does', async () => {
    const { fake, listeners } = shellWithEvents();
    // The shell holds the listener before its answer reaches the page.
    const serve = fake.handler;
    let confirm!: () => void;
    fake.handler = (cmd, args) => {
      const result = serve(cmd, args);
      return cmd === 'event|listen' ? new Promise((resolve) => (confirm = () => resolve(result))) : result;
    };
    const handler = vi.fn();
    const stop = listen('kelvara:p', handler);
    await flush();
    stop();
    await emit('kelvara:p', 'after the stop');
    expect(handler).not.toHaveBeenCalled();
    expect(listeners).toHaveLength(1);
    confirm();
    await stop.registered;
    await flush();
    expect(listeners).toEqual([]);
    expect(fake.calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'kelvara:p', eventId: 100 } });
    stop();
    expect(fake.commands.filter((c) => c === 'event|unlisten')).toHaveLength(1);
  });

  it('keeps listeners registered together only if every one is in place', async () => {
    const { fake, listeners } = shellWithEvents('overlay:a');
    const serve = fake.handler;
    fake.handler = (cmd, args) => {
      if (cmd === 'event|listen' && args.event === 'vessa://blur') throw 'Command plugin:event|listen not allowed by ACL';
      return serve(cmd, args);
    };
    const seen = vi.fn();
    await expect(getCurrentWindow().onFocusChanged(seen).registered).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    await flush();
    expect(listeners).toEqual([]);
    await emit('vessa://focus');
    expect(seen).not.toHaveBeenCalled();
  });
});

describe('windows', () => {
  it('knows the current window and acts on windows by label', async () => {
    const fake = new FakeInternals('overlay:transcription').install();
    const current = getCurrentWindow();
    expect(current.label).toBe('overlay:transcription');
    await current.close();
    await new WindowHandle('qr-code-window').setFocus();
    await current.startResizeDragging('SouthEast');
    expect(fake.calls).toEqual([
      { cmd: 'plugin:window|close', args: { label: 'overlay:transcription' } },
      { cmd: 'plugin:window|set_focus', args: { label: 'qr-code-window' } },
      { cmd: 'plugin:window|start_resize_dragging', args: { label: 'overlay:transcription', value: 'SouthEast' } },
    ]);
  });

  it('destroys a window after its close request unless the handler prevented it', async () => {
    const { fake } = shellWithEvents();
    let prevent = true;
    await new WindowHandle('overlay:a').onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    await emit('vessa://close-requested');
    await flush();
    expect(fake.calls.some((c) => c.cmd === 'plugin:window|destroy')).toBe(false);
    prevent = false;
    await emit('vessa://close-requested');
    await flush();
    expect(fake.calls.at(-1)).toEqual({ cmd: 'plugin:window|destroy', args: { label: 'overlay:a' } });
  });

  it('logs a close request whose handler fails, and leaves the window open', async () => {
    const { fake } = shellWithEvents();
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    await new WindowHandle('overlay:a').onCloseRequested(() => Promise.reject(new Error('busy')));
    await emit('vessa://close-requested');
    await flush();
    expect(consoleError).toHaveBeenCalledWith('Close request of window "overlay:a" failed:', new Error('busy'));
    expect(fake.calls.some((c) => c.cmd === 'plugin:window|destroy')).toBe(false);
    consoleError.mockRestore();
  });

  it('reports focus changes as true and false', async () => {
    shellWithEvents('overlay:a');
    const seen: boolean[] = [];
    await getCurrentWindow().onFocusChanged((e) => seen.push(e.payload)).registered;
    await emit('vessa://blur');
    await emit('vessa://focus');
    expect(seen).toEqual([false, true]);
  });

  it('announces a created window, or the refusal of its creation', async () => {
    const { fake } = shellWithEvents();
    const created = vi.fn();
    const win = new WebviewWindow('qr-code-window', { url: 'qr.html', width: 800 });
    await win.once('vessa://created', created).registered;
    await flush();
    expect(fake.calls[0]).toEqual({ cmd: 'plugin:webview|create_webview_window', args: { options: { url: 'qr.html', width: 800, label: 'qr-code-window' } } });
    expect(created).toHaveBeenCalledTimes(1);

    const base = fake.handler;
    fake.handler = (cmd, args) => {
      if (cmd === 'webview|create_webview_window') throw 'a webview with label `qr-code-window` already exists';
      return base(cmd, args);
    };
    const failed = vi.fn();
    await new WebviewWindow('qr-code-window').once('vessa://error', (e) => failed(e.payload)).registered;
    await flush();
    expect(failed).toHaveBeenCalledWith('a webview with label `qr-code-window` already exists');
  });

  it("hears a window's creation news only from the window that asked for it", async () => {
    shellWithEvents('main', 'overlay:transcription');
    const heard = vi.fn();
    const win = new WindowHandle('qr-code-window');
    await win.once('vessa://created', heard).registered;
    await win.once('vessa://error', heard).registered;
    const other: unknown[] = [];
    await win.listen('vessa://focus', (e) => other.push(e.sender)).registered;
    // What an overlay sends under these names is its own forgery.
    await emitTo('qr-code-window', 'vessa://created');
    await emitTo('qr-code-window', 'vessa://error', 'FORGED');
    await emitTo('qr-code-window', 'vessa://focus');
    expect(heard).not.toHaveBeenCalled();
    expect(other).toEqual(['overlay:transcription']);
  });
});

describe('plugin wrappers', () => {
  const OFFER = { rid: 3, currentVersion: '0.1.17', version: '0.1.18', date: null, body: null, rawJson: {} };

  it.each([
    ['getVersion', () => getVersion(), 'plugin:app|version', {}, '0.1.17'],
    ['message', () => message('Unable to start recording', { title: 'Error', kind: 'error' }), 'plugin:dialog|message', { message: 'Unable to start recording', title: 'Error', kind: 'error' }, undefined],
    ['message without options', () => message('Hello'), 'plugin:dialog|message', { message: 'Hello' }, undefined],
    ['writeText', () => writeText('https://example.test/s/1'), 'plugin:clipboard-manager|write_text', { text: 'https://example.test/s/1' }, undefined],
    ['relaunch', () => relaunch(), 'plugin:process|restart', {}, undefined],
    ['check', () => check(), 'plugin:updater|check', {}, OFFER],
    ['sendEnvelope', () => sendEnvelope('{}\n{"type":"event"}\n{}'), 'plugin:sentry|envelope', { envelope: '{}\n{"type":"event"}\n{}' }, undefined],
    ['addBreadcrumb', () => addBreadcrumb({ category: 'ui.click' }), 'plugin:sentry|breadcrumb', { breadcrumb: { category: 'ui.click' } }, undefined],
  ] as const)('%s calls %s with its arguments and settles with the answer', async (_name, call, cmd, args, answer) => {
    const fake = new FakeInternals().install();
    fake.handler = () => answer ?? null;
    await expect(call()).resolves.toEqual(answer);
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it('downloads through a progress channel and rejects with the shell\'s refusal', async () => {
    const fake = new FakeInternals().install();
    const events: unknown[] = [];
    fake.handler = (_cmd, args) => {
      const channel = (args.onEvent as Channel).id;
      fake.run(channel, { event: 'Started', data: { contentLength: 10 } });
      fake.run(channel, { event: 'Finished' });
      return null;
    };
    await downloadAndInstall(OFFER, (e) => events.push(e));
    expect(fake.calls[0]).toMatchObject({ cmd: 'plugin:updater|download_and_install', args: { rid: 3 } });
    expect(events).toEqual([{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }]);

    fake.handler = () => {
      throw 'Command plugin:updater|download_and_install not allowed by ACL';
    };
    await expect(downloadAndInstall(OFFER, () => {})).rejects.toBe('Command plugin:updater|download_and_install not allowed by ACL');
  });
});

describe('Channel', () => {
  it('is passed by id and receives what the shell sends to it', () => {
    const fake = new FakeInternals().install();
    const got: number[] = [];
    const channel = new Channel<number>((m) => got.push(m));
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
    fake.run(channel.id, 1);
    fake.run(channel.id, 2);
    channel.close();
    expect(fake.run(channel.id, 3)).toBe(false);
    expect(got).toEqual([1, 2]);
  });
});
