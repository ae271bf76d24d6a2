import type { Breadcrumb, createTransport } from '@sentry/browser';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { addBreadcrumb, sendEnvelope } from '../shell';
import { createCrashBridge } from './crashBridge';
import { FILTERED, scrubEnvelope, scrubText, scrubValue } from './scrubSecrets';

vi.mock('../shell', () => ({ addBreadcrumb: vi.fn(), sendEnvelope: vi.fn() }));
const breadcrumbMock = vi.mocked(addBreadcrumb);
const envelopeMock = vi.mocked(sendEnvelope);

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4iLCJleHAiOjE3MDB9.c2lnbmF0dXJlLWJ5dGVz';

describe('scrubbing secrets out of crash-report data', () => {
  it.each([
    ['a bearer token', 'GET /me Authorization: Bearer abc.DEF-123_x~', `GET /me Authorization: Bearer ${FILTERED}`],
    ['a JWT on its own', `token expired: ${JWT} (retrying)`, `token expired: ${FILTERED} (retrying)`],
    ['a password in JSON', '{"username":"ann","password":"hunter2"}', `{"username":"ann","password":${FILTERED}}`],
    ['a password in a query', 'POST /login?user=ann&password=hunter2&x=1', `POST /login?user=ann&password=${FILTERED}&x=1`],
    ['an access token field', "access_token: 'abc123'", `access_token: ${FILTERED}`],
    ['plain text', 'Update check failed: HTTP 404', 'Update check failed: HTTP 404'],
  ])('%s', (_, text, expected) => {
    expect(scrubText(text)).toBe(expected);
  });

  it('filters values under secret keys at any depth and leaves the rest', () => {
    expect(
      scrubValue({ category: 'console', data: { arguments: ['login', { password: 'hunter2', user: 'ann', nested: { token: 42 } }] } }),
    ).toEqual({ category: 'console', data: { arguments: ['login', { password: FILTERED, user: 'ann', nested: { token: FILTERED } }] } });
  });

  it('rewrites an envelope line by line and keeps item lengths true', () => {
    const payload = JSON.stringify({ message: `failed with Bearer ${JWT}` });
    const envelope = [JSON.stringify({ event_id: 'e' }), JSON.stringify({ type: 'event', length: payload.length }), payload].join('\n');
    const [, header, body] = scrubEnvelope(envelope).split('\n');
    expect(JSON.parse(body)).toEqual({ message: `failed with Bearer ${FILTERED}` });
    expect(JSON.parse(header).length).toBe(new TextEncoder().encode(body).length);
  });
});

describe('the crash-report bridge', () => {
  beforeEach(() => {
    for (const mock of [breadcrumbMock, envelopeMock]) {
      mock.mockReset();
      mock.mockResolvedValue(undefined);
    }
  });

  it('forwards no secret a page logged, neither in breadcrumbs nor in event messages', async () => {
    const bridge = createCrashBridge();
    const logged: Breadcrumb = { category: 'console', level: 'log', message: `Authorization: Bearer ${JWT}`, data: { arguments: [{ password: 'hunter2' }] } };
    bridge.beforeBreadcrumb(logged);
    type Envelope = Parameters<ReturnType<typeof createTransport>['send']>[0];
    const envelope = [{ event_id: 'f'.repeat(32) }, [[{ type: 'event' }, { message: `login failed for password=hunter2 token ${JWT}` }]]] as unknown as Envelope;
    const transportOptions = { url: 'http://127.0.0.1:9/api/1/envelope/', recordDroppedEvent: () => {} };
    await bridge.transport(transportOptions).send(envelope);

    expect(envelopeMock).toHaveBeenCalledTimes(1);
    const sent = JSON.stringify([breadcrumbMock.mock.calls, envelopeMock.mock.calls]);
    expect(sent).not.toContain('hunter2');
    expect(sent).not.toContain(JWT);
    expect(breadcrumbMock).toHaveBeenCalledWith({
      ...logged,
      message: `Authorization: Bearer ${FILTERED}`,
      data: { arguments: [{ password: FILTERED }] },
    });
  });
});
