import type { Breadcrumb, createTransport } from '@sentry/browser';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../shell';
import { createCrashBridge } from './crashBridge';

vi.mock('../shell', () => ({ invoke: vi.fn() }));
const invokeMock = vi.mocked(invoke);

const transportOptions = { url: 'http://127.0.0.1:9/api/1/envelope/', recordDroppedEvent: () => {} };
type Envelope = Parameters<ReturnType<typeof createTransport>['send']>[0];
const eventEnvelope = (id: string) =>
  [{ event_id: id }, [[{ type: 'event' }, { event_id: id, message: 'boom' }]]] as unknown as Envelope;
const flushPromises = () => new Promise((resolve) => setTimeout(resolve, 0));

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  invokeMock.mockClear();
  invokeMock.mockResolvedValue(null);
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('crash-report bridge', () => {
  it('hands each serialized envelope to the native client and always reports success', async () => {
    const bridge = createCrashBridge();
    const transport = bridge.transport(transportOptions);
    invokeMock.mockResolvedValueOnce(null).mockRejectedValueOnce(new Error('Command plugin:sentry|envelope not allowed by ACL'));

    await expect(transport.send(eventEnvelope('a'.repeat(32)))).resolves.toEqual({ statusCode: 200 });
    expect(invokeMock).toHaveBeenCalledWith('plugin:sentry|envelope', { envelope: expect.any(String) });
    const text = invokeMock.mock.calls[0][1]?.envelope as string;
    expect(text.split('\n').map((line) => JSON.parse(line))).toEqual([
      { event_id: 'a'.repeat(32) },
      { type: 'event' },
      { event_id: 'a'.repeat(32), message: 'boom' },
    ]);

    await expect(transport.send(eventEnvelope('b'.repeat(32)))).resolves.toEqual({ statusCode: 200 });
    expect(bridge.isForwarding()).toBe(false);
    expect(consoleError).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an envelope', async (bridge: ReturnType<typeof createCrashBridge>) => {
      invokeMock.mockRejectedValueOnce(new Error('refused'));
      await bridge.transport(transportOptions).send(eventEnvelope('c'.repeat(32)));
    }],
    ['a breadcrumb', async (bridge: ReturnType<typeof createCrashBridge>) => {
      invokeMock.mockRejectedValueOnce(new Error('refused'));
      bridge.beforeBreadcrumb({ category: 'ui.click', message: 'button' });
      await flushPromises();
    }],
  ])('stops forwarding for good after failing on %s', async (_what, failOnce) => {
    const bridge = createCrashBridge();
    await failOnce(bridge);
    expect(bridge.isForwarding()).toBe(false);
    expect(consoleError).toHaveBeenCalledTimes(1);
    invokeMock.mockClear();
    invokeMock.mockResolvedValue(null);

    await expect(bridge.transport(transportOptions).send(eventEnvelope('d'.repeat(32)))).resolves.toEqual({
      statusCode: 200,
    });
    expect(bridge.beforeBreadcrumb({ category: 'console', message: 'later' })).toBeNull();
    await flushPromises();
    expect(invokeMock).not.toHaveBeenCalled();
    // Another page starts with its own bridge, forwarding again.
    expect(createCrashBridge().isForwarding()).toBe(true);
  });

  it.each<[string, Breadcrumb, boolean]>([
    ['a click', { category: 'ui.click', message: 'body > button' }, true],
    ['a request elsewhere', { category: 'fetch', data: { url: 'http://127.0.0.1:8788/api/login' } }, true],
    ['an ipc:// request', { category: 'fetch', data: { url: 'ipc://localhost/plugin%3Astore%7Cget' } }, false],
    ['http on the IPC host', { category: 'xhr', data: { url: 'http://ipc.localhost/plugin%3Aapp%7Cversion' } }, false],
    ['https on the IPC host', { category: 'fetch', data: { url: 'https://ipc.localhost:443/x' } }, false],
    ['another scheme on the IPC host', { category: 'fetch', data: { url: 'ws://ipc.localhost/x' } }, true],
    ['a host that only starts alike', { category: 'fetch', data: { url: 'http://ipc.localhost.example/x' } }, true],
    ['a url that is no text', { category: 'fetch', data: { url: 42 } }, true],
  ])('forwards %s: %j -> %s, and keeps nothing in the page', async (_what, breadcrumb, forwarded) => {
    invokeMock.mockResolvedValue(null);
    const bridge = createCrashBridge();
    expect(bridge.beforeBreadcrumb(breadcrumb)).toBeNull();
    if (forwarded) expect(invokeMock).toHaveBeenCalledWith('plugin:sentry|breadcrumb', { breadcrumb });
    else expect(invokeMock).not.toHaveBeenCalled();
    await flushPromises();
    expect(bridge.isForwarding()).toBe(true);
  });
});
