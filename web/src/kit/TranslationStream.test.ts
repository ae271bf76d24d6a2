// The translation stream's state rules, countdown and stop timing, with a fake socket and fake
// timers. The real socket against the speech stand-in is in the browser tests.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeClockAndQuietConsole } from '../testing/fakeClock';
import { TranslationSessionManager } from './TranslationSessionManager';
import { maskToken, TranslationStreamClient, translationStreamUrl } from './TranslationStreamClient';
import type { ConnectionStatus } from './types';

class FakeSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static all: FakeSocket[] = [];
  readyState = FakeSocket.CONNECTING;
  readonly sent: unknown[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;
  constructor(readonly url: string) {
    if (!/^wss?:\/\/[^/]/.test(url)) throw new SyntaxError(`The URL '${url}' is invalid.`);
    FakeSocket.all.push(this);
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = FakeSocket.CLOSING;
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.();
  }
  error() {
    this.onerror?.({ type: 'error' });
  }
  closed(code: number, reason = '') {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({ code, reason });
  }
  /** A connection attempt that fails: an error while already closed, then 1006. */
  refuse() {
    this.readyState = FakeSocket.CLOSED;
    this.error();
    this.closed(1006);
  }
}

const last = () => FakeSocket.all.at(-1)!;

installFakeClockAndQuietConsole();
beforeEach(() => {
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
});

function client() {
  const statuses: ConnectionStatus[] = [];
  const messages: unknown[] = [];
  const c = new TranslationStreamClient((m) => messages.push(m), (s) => statuses.push(s), 16000, 'session-7');
  return { c, statuses, messages };
}

describe('address', () => {
  it.each([
    ['https://api.example.com', 'wss://api.example.com/ws/s-1?sample_rate=16000&token=t'],
    ['http://127.0.0.1:8789', 'ws://127.0.0.1:8789/ws/s-1?sample_rate=16000&token=t'],
    ['https://api.example.com/v2', 'wss://api.example.com/v2/ws/s-1?sample_rate=16000&token=t'],
  ])('%s', (base, expected) => {
    expect(translationStreamUrl(base, 's-1', 16000, 't')).toBe(expected);
  });

  it('encodes the token and masks everything from "token=" when logged', () => {
    const url = translationStreamUrl('https://h', 's-1', 16000, 'a+b/c=&d');
    expect(url).toBe('wss://h/ws/s-1?sample_rate=16000&token=a%2Bb%2Fc%3D%26d');
    expect(maskToken(url)).toBe('wss://h/ws/s-1?sample_rate=16000&token=***');
  });
});

describe('status reports', () => {
  it.each([
    [1006, '', { state: 'error', error: 'Connection lost unexpectedly' }],
    [1000, '', { state: 'disconnected' }],
    [1011, 'internal', { state: 'disconnected' }],
    [4000, '', { state: 'error', error: 'Server rejected connection' }],
    [4001, 'Token expired', { state: 'error', error: 'Token expired' }],
  ])('a close with code %i (reason "%s")', (code, reason, expected) => {
    const { c, statuses } = client();
    c.connect('http://h', 't');
    last().open();
    last().closed(code, reason);
    expect(statuses.slice(2, 4)).toEqual([expected, { ...expected, reconnectCountdown: 3 }]);
  });

  it('counts down 3, 2, 1 in 100 ms ticks, reconnects, and keeps the error text until connected', async () => {
    const { c, statuses } = client();
    c.connect('http://h', 't');
    last().refuse();
    expect(statuses).toEqual([
      { state: 'connecting' },
      { state: 'error', error: 'Unable to connect to server' },
      { state: 'error', error: 'Connection lost unexpectedly' },
      { state: 'error', error: 'Connection lost unexpectedly', reconnectCountdown: 3 },
    ]);
    await vi.advanceTimersByTimeAsync(2999);
    const ticks = statuses.slice(4);
    expect(ticks).toHaveLength(29);
    expect(ticks.map((s) => s.reconnectCountdown)).toEqual([...Array(9).fill(3), ...Array(10).fill(2), ...Array(10).fill(1)]);
    expect(FakeSocket.all).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeSocket.all).toHaveLength(2);
    expect(statuses.at(-1)).toEqual({ state: 'connecting', error: 'Connection lost unexpectedly' });
    last().open();
    last().closed(1000);
    expect(statuses.slice(-3)).toEqual([{ state: 'connected' }, { state: 'disconnected' }, { state: 'disconnected', reconnectCountdown: 3 }]);
  });

  it('reports "Connection failed" for an error on a live socket, and starts no countdown for it', async () => {
    const { c, statuses } = client();
    c.connect('http://h', 't');
    last().open();
    last().error();
    await vi.advanceTimersByTimeAsync(5000);
    expect(statuses.at(-1)).toEqual({ state: 'error', error: 'Connection failed' });
    expect(FakeSocket.all).toHaveLength(1);
    // The text stays with a later plain close, until "connected".
    last().closed(1000);
    expect(statuses.at(-2)).toEqual({ state: 'disconnected', error: 'Connection failed' });
  });

  it('drops frames that are not JSON objects and survives a failing owner', () => {
    const { c, messages } = client();
    c.connect('http://h', 't');
    last().open();
    for (const data of ['not json', '[1]', 'null', '3', new ArrayBuffer(2)]) last().onmessage?.({ data });
    last().onmessage?.({ data: '{"type":"speech_started"}' });
    expect(messages).toEqual([{ type: 'speech_started' }]);
    expect(console.error).toHaveBeenCalledTimes(5);
    const failing = new TranslationStreamClient(() => { throw new Error('owner'); }, () => {}, 16000, 's');
    failing.connect('http://h', 't');
    last().open();
    last().onmessage?.({ data: '{"type":"x"}' });
    expect(console.error).toHaveBeenLastCalledWith('Error parsing WebSocket message:', expect.any(Error));
    expect(failing.isConnected()).toBe(true);
  });

  it('drops a message sent while not open, without queueing it', () => {
    const { c } = client();
    c.connect('http://h', 't');
    c.sendLanguages(['ko']);
    last().open();
    expect(last().sent).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('WebSocket not connected, cannot send:', '{"type":"set_languages","languages":["ko"]}');
  });
});

describe('session manager', () => {
  async function session(languages?: string[]) {
    const statuses: ConnectionStatus[] = [];
    const manager = new TranslationSessionManager({ onConnectionStatus: (s) => statuses.push(s) });
    await manager.startSession({ sessionId: 's-1', authToken: 't', backendUrl: 'http://h', languages });
    return { manager, statuses };
  }

  it('sends the current list on every "connected", and at once when it changes while connected', async () => {
    const { manager } = await session();
    const first = last();
    first.open();
    manager.updateLanguages(['ko']);
    expect(first.sent).toEqual([{ type: 'set_languages', languages: [] }, { type: 'set_languages', languages: ['ko'] }]);
    first.closed(1006);
    manager.updateLanguages(['ko', 'ja']);
    await vi.advanceTimersByTimeAsync(3000);
    last().open();
    expect(last().sent).toEqual([{ type: 'set_languages', languages: ['ko', 'ja'] }]);
  });

  it('stop sends the stop control, disconnects 100 ms later, and still passes on late reports', async () => {
    const { manager, statuses } = await session(['ko']);
    last().open();
    expect(manager.stopSession()).toEqual({ success: true });
    expect(last().sent.at(-1)).toEqual({ type: 'control', action: 'stop' });
    expect(manager.queryConnectionStatus()).toEqual({ state: 'disconnected' });
    await vi.advanceTimersByTimeAsync(99);
    expect(last().readyState).toBe(FakeSocket.OPEN);
    await vi.advanceTimersByTimeAsync(1);
    expect(last().readyState).toBe(FakeSocket.CLOSING);
    last().closed(1000);
    await vi.advanceTimersByTimeAsync(10000);
    expect(statuses.slice(-2)).toEqual([{ state: 'disconnected' }, { state: 'disconnected' }]);
    expect(FakeSocket.all).toHaveLength(1);
    expect(manager.stopSession()).toEqual({ success: true });
  });

  it.each([
    ['mid-countdown', 1000, 1],
    ['when the countdown ends within the last 100 ms', 2950, 2],
  ])('stop %s sends nothing and ends the retries', async (_, delay, sockets) => {
    const { manager } = await session();
    last().refuse();
    await vi.advanceTimersByTimeAsync(delay);
    manager.stopSession();
    await vi.advanceTimersByTimeAsync(10000);
    expect(FakeSocket.all).toHaveLength(sockets);
    expect(FakeSocket.all.every((s) => s.sent.length === 0)).toBe(true);
    expect(last().readyState).not.toBe(FakeSocket.CONNECTING);
  });

  it('fails the start for an address no socket can have, and keeps no session', async () => {
    const manager = new TranslationSessionManager();
    await expect(manager.startSession({ sessionId: 's', authToken: 't', backendUrl: '' })).rejects.toThrow(SyntaxError);
    expect(manager.queryConnectionStatus()).toEqual({ state: 'disconnected' });
    manager.updateLanguages(['ko']);
    expect(manager.stopSession()).toEqual({ success: true });
  });
});
