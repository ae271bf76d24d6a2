import type { Breadcrumb, createTransport } from '@sentry/browser';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeInternals } from '../testing/fakeInternals';
import { createCrashBridge } from './crashBridge';

const transportOptions = { url: 'http://127.0.0.1:9/api/1/envelope/', recordDroppedEvent: () => {} };
type Envelope = Parameters<ReturnType<typeof createTransport>['send']>[0];
const eventEnvelope = (id: string) =>
  [{ event_id: id }, [[{ type: 'event' }, { event_id: id, message: 'boom' }]]] as unknown as Envelope;
const flushPromises = () => new Promise((resolve) => setTimeout(resolve, 0));

// A window whose bridge calls the shell refuses from the `refuseFrom`-th call on (1-based).
let fake: FakeInternals;
function refuseFrom(nth: number) {
  let seen = 0;
  fake.handler = () => {
    seen += 1;
    if (seen >= nth) throw 'Command not allowed by ACL';
    return null;
  };
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  fake = new FakeInternals().install();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__VESSA_INTERNALS__;
});

describe('crash-report bridge', () => {
  it('hands each serialized envelope to the native client and always reports success', async () => {
    const bridge = createCrashBridge();
    const transport = bridge.transport(transportOptions);
    refuseFrom(2);

    await expect(transport.send(eventEnvelope('a'.repeat(32)))).resolves.toEqual({ statusCode: 200 });
    expect(fake.commands).toEqual(['sentry|envelope']);
    const text = fake.argsOf('sentry|envelope')[0].envelope as string;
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
      refuseFrom(1);
      await bridge.transport(transportOptions).send(eventEnvelope('c'.repeat(32)));
    }],
    ['a breadcrumb', async (bridge: ReturnType<typeof createCrashBridge>) => {
      refuseFrom(1);
      bridge.beforeBreadcrumb({ category: 'ui.click', message: 'button' });
      await flushPromises();
    }],
  ])('stops forwarding for good after failing on %s', async (_what, failOnce) => {
    const bridge = createCrashBridge();
    await failOnce(bridge);
    expect(bridge.isForwarding()).toBe(false);
    expect(consoleError).toHaveBeenCalledTimes(1);
    fake.handler = () => null;
    const callsBefore = fake.calls.length;

    await expect(bridge.transport(transportOptions).send(eventEnvelope('d'.repeat(32)))).resolves.toEqual({
      statusCode: 200,
    });
    expect(bridge.beforeBreadcrumb({ category: 'console', message: 'later' })).toBeNull();
    await flushPromises();
    expect(fake.calls.length).toBe(callsBefore);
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
    const bridge = createCrashBridge();
    expect(bridge.beforeBreadcrumb(breadcrumb)).toBeNull();
    expect(fake.argsOf('sentry|breadcrumb')).toEqual(forwarded ? [{ breadcrumb }] : []);
    await flushPromises();
    expect(bridge.isForwarding()).toBe(true);
  });
});
