import type { Breadcrumb, createTransport } from '@sentry/browser';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { addBreadcrumb, sendEnvelope } from '../shell';
import { createCrashBridge } from './crashBridge';
import { FILTERED, MAX_TEXT_CHARS, scrubEnvelope, scrubText, scrubValue } from './scrubSecrets';

vi.mock('../shell', () => ({ addBreadcrumb: vi.fn(), sendEnvelope: vi.fn() }));
const breadcrumbMock = vi.mocked(addBreadcrumb);
const envelopeMock = vi.mocked(sendEnvelope);

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4iLCJleHAiOjE3MDB9.c2lnbmF0dXJlLWJ5dGVz';
const EK = 'ek_68f1c0ffee5eed1234567890abcdef01';
const API_KEY = 'sk-proj-Zq8RbT4wXy2LmN6vKp0sJd3HfG5tEa9C';
const HEX_JWT = Array.from(new TextEncoder().encode(JWT), (byte) => byte.toString(16).padStart(2, '0')).join('');
const encodeTimes = (text: string, times: number): string => (times === 0 ? text : encodeTimes(encodeURIComponent(text), times - 1));
const SECRETS = [JWT, 'eyJzdWIiOiJhbm4iLCJleHAiOjE3MDB9', EK, API_KEY, 'hunter2', 'ann@example.com', 'inner-value'];

describe('scrubbing secrets out of crash-report data', () => {
  it.each([
    ['a bearer token', 'GET /me Authorization: Bearer abc.DEF-123_x~', `GET /me Authorization: ${FILTERED}`],
    ['a bearer token on its own', 'sent Bearer abc.DEF-123_x~ again', `sent Bearer ${FILTERED} again`],
    ['a JWT on its own', `token expired: ${JWT} (retrying)`, `token expired: ${FILTERED} (retrying)`],
    ['a password in JSON', '{"username":"ann","password":"hunter2"}', `{"username":"ann","password":"${FILTERED}"}`],
    ['a password in a query', 'POST /login?user=ann&password=hunter2&x=1', `POST /login?user=ann&password=${FILTERED}&x=1`],
    ['an access token field', "access_token: 'abc123'", `access_token: ${FILTERED}`],
    ['the token URL-encoded', `GET /ws?id%3D1%26token%3D${JWT} 401`, `GET /ws?id=1&token=${FILTERED} 401`],
    ['the token twice URL-encoded', `q=token%253Dabc123`, `q=token=${FILTERED}`],
    ['JSON written as a JSON string', JSON.stringify(JSON.stringify({ token: 'abc123' })), `"{"token":"${FILTERED}"}"`],
    ['JSON, then URL-encoded', encodeURIComponent(JSON.stringify({ authorization: 'abc123' })), `{"authorization":"${FILTERED}"}`],
    ['a nested client secret in a text', `key response {"client_secret":{"value":"inner-value","expires_at":1}} ok`, `key response {"client_secret":"${FILTERED}"} ok`],
    ['an ephemeral key', `Ephemeral key ${EK} issued`, `Ephemeral key ${FILTERED} issued`],
    ['an API key', `calling with ${API_KEY}`, `calling with ${FILTERED}`],
    ['a key-like run of letters and digits', 'x AbCdEfGhIjKlMnOpQrStUvWxYz0123456789 y', `x ${FILTERED} y`],
    ['an e-mail address', 'signed in as ann@example.com.', `signed in as ${FILTERED}.`],
    ['plain text', 'Update check failed: HTTP 404', 'Update check failed: HTTP 404'],
    ['ids, versions and names in reports', 'event 0123456789abcdef0123456789abcdef of orvale@0.1.0 keyboard=1 tokenExpiry=5', 'event 0123456789abcdef0123456789abcdef of orvale@0.1.0 keyboard=1 tokenExpiry=5'],
    ['an encoded text without secrets, as it was', 'vessa://localhost/overlay.html?language=ko%2DKR', 'vessa://localhost/overlay.html?language=ko%2DKR'],
    ['a nested value in a text', "failed {password: {value: 'open sesame 42'}, user: 'ann'}", `failed {password: ${FILTERED}, user: 'ann'}`],
    ['a nested list in a text', 'cookie=[a b, "c"] rest', `cookie=${FILTERED} rest`],
    ['a token in hex', `session ${HEX_JWT} closed`, `session ${FILTERED} closed`],
    ['a 64-digit hex key', `digest ${'ab'.repeat(32)}`, `digest ${FILTERED}`],
    ['the key as decimal HTML entities', '&#112;&#97;&#115;&#115;&#119;&#111;&#114;&#100;&#61;hunter2 sent', `password=${FILTERED} sent`],
    ['the key as hex and named HTML entities', '&#x70;assword&colon; hunter2', `password: ${FILTERED}`],
    ['JSON as HTML entities', '{&quot;password&quot;: &quot;hunter2&quot;}', `{"password":"${FILTERED}"}`],
    ['the key URL-encoded five times', `q=${encodeTimes('password=hunter2', 5)}`, `q=password=${FILTERED}`],
    ['a text still encoded after sixteen rounds', `q=${encodeTimes('password=hunter2', 17)}`, FILTERED],
    ['an e-mail address with accents', 'signed in as jörg.müller@exämple.de.', `signed in as ${FILTERED}.`],
    ['an e-mail address in Cyrillic and Hangul', 'from пользователь@пример.рф to 사용자@예시.한국', `from ${FILTERED} to ${FILTERED}`],
    ['a password in Korean words', '로그인 실패: 비밀번호 hunter2 가 틀렸습니다', `로그인 실패: 비밀번호 ${FILTERED} 가 틀렸습니다`],
    ['a password key with a Korean particle', '사용자의 password는 hunter2입니다', `사용자의 password는 ${FILTERED}`],
    ['a Korean key with a full-width colon', '새비밀번호：hunter2', `새비밀번호：${FILTERED}`],
    ['entities that are no characters stay', 'a &constructor; &#0; &#x110000; &toString; password=hunter2', `a &constructor; &#0; &#x110000; &toString; password=${FILTERED}`],
    ['Korean text naming no value', 'token이 만료되었습니다. 비밀번호를 입력하세요 (암호화 실패)', 'token이 만료되었습니다. 비밀번호를 입력하세요 (암호화 실패)'],
    // Texts made to defeat the rules.
    ['deeply opened brackets before a second key', `x password=${'[{"'.repeat(30)} password=hunter2`, `x password=${FILTERED}`],
    ['a whole line of opened objects', 'key={"'.repeat(2730), `key=${FILTERED}`],
    ['no-break spaces around the sign', 'password\u00a0=\u00a0hunter2 ok', `password\u00a0=\u00a0${FILTERED} ok`],
    ['an ideographic space after a Korean key', '비밀번호\u3000hunter2', `비밀번호\u3000${FILTERED}`],
    ['an object the text does not close', 'failed password={"value": "hunter2", "more', `failed password=${FILTERED}`],
    ['a string the text does not close', 'sent {"token": "abc123', `sent {"token": ${FILTERED}`],
    ["a password in an address's user part", 'GET http://ann:secret@127.0.0.1:8789/x failed', `GET http://ann:${FILTERED}@127.0.0.1:8789/x failed`],
    ['a form in base64', 'body cGFzc3dvcmQ9aHVudGVyMg== sent', `body ${FILTERED} sent`],
    ['JSON in base64 without a dot', 'header eyJwYXNzd29yZCI6Imh1bnRlcjIifQ', `header ${FILTERED}`],
    ['a long run shaped like no token', `id ${'eyJ-'.repeat(4000)}`, `id ${'eyJ-'.repeat(4000)}`],
  ])('%s', (_, text, expected) => {
    expect(scrubText(text)).toBe(expected);
  });

  it('reads no text beyond its bound: a longer one is cut first, and what is left is still masked', () => {
    const hostile = `password=hunter2 ${'eyJ-'.repeat(256 * 1024)}`;
    const scrubbed = scrubValue({ message: hostile, [hostile]: hostile });
    const cut = `password=${FILTERED} ${'eyJ-'.repeat(256 * 1024)}`.slice(0, MAX_TEXT_CHARS - 'hunter2'.length + FILTERED.length) + '…';
    // Compared as names, so that a failure does not print a megabyte.
    const named = (text: string) => (text === cut ? 'the cut text' : `${text.length} characters`);
    expect(Object.entries(scrubbed).map(([key, value]) => [key, value].map(named))).toEqual([
      ['7 characters', 'the cut text'],
      ['the cut text', 'the cut text'],
    ]);
  });

  it('filters whatever lies under a secret key, at any depth, and leaves the rest', () => {
    expect(
      scrubValue({
        category: 'console',
        data: {
          arguments: ['login', { password: 'hunter2', user: 'ann', nested: { token: 42, session: { client_secret: { value: 'inner-value' } } } }],
          authToken: 'abc',
          'X-Api-Key': ['abc'],
          Authorization: 'Basic abc',
          secret: { deeper: 'x' },
          key: 'k',
          tokenExpiry: 5,
        },
      }),
    ).toEqual({
      category: 'console',
      data: {
        arguments: ['login', { password: FILTERED, user: 'ann', nested: { token: FILTERED, session: { client_secret: FILTERED } } }],
        authToken: FILTERED,
        'X-Api-Key': FILTERED,
        Authorization: FILTERED,
        secret: FILTERED,
        key: FILTERED,
        tokenExpiry: 5,
      },
    });
  });

  it('rewrites an envelope line by line, keeps its header and item lengths true, and drops the host name', () => {
    const payload = JSON.stringify({ message: `failed with Bearer ${JWT}`, server_name: 'presenter-laptop', user: { email: 'ann@example.com' } });
    const header = JSON.stringify({ event_id: 'e', dsn: 'http://0123456789abcdef0123456789abcdef@127.0.0.1:8791/1' });
    const envelope = [header, JSON.stringify({ type: 'event', length: payload.length }), payload].join('\n');
    const [sentHeader, itemHeader, body] = scrubEnvelope(envelope).split('\n');
    expect(sentHeader).toBe(header);
    expect(JSON.parse(body)).toEqual({ message: `failed with Bearer ${FILTERED}`, user: { email: FILTERED } });
    expect(JSON.parse(itemHeader).length).toBe(new TextEncoder().encode(body).length);
  });
});

describe('the crash-report bridge', () => {
  beforeEach(() => {
    for (const mock of [breadcrumbMock, envelopeMock]) {
      mock.mockReset();
      mock.mockResolvedValue(undefined);
    }
  });

  const consoleLine = (level: Breadcrumb['level'], ...args: unknown[]): Breadcrumb => ({
    category: 'console',
    level,
    timestamp: 1700000000.5,
    message: args.map(String).join(' '),
    data: { arguments: args, logger: 'console' },
  });

  it.each<[string, Breadcrumb, string]>([
    ['a plain line', consoleLine('log', 'AudioRecorder: Started recording'), 'AudioRecorder: Started recording'],
    [
      'a realtime event with its transcript',
      consoleLine('log', '[conversation.item.input_audio_transcription.completed]:', { transcript: 'Good morning everyone' }),
      '[conversation.item.input_audio_transcription.completed]',
    ],
    ['a transcript in the text itself', consoleLine('log', 'Rejecting transcription with low avg logprob (-1.5): Good morning everyone'), 'Rejecting transcription with low avg logprob (-1.5)'],
    ['a transcript after the event name', consoleLine('log', '[conversation.item.done]: Good morning everyone'), '[conversation.item.done]'],
    ['a logged form', consoleLine('log', 'Login form', { email: 'ann@example.com', password: 'hunter2' }), 'Login form'],
    ['the token URL-encoded', consoleLine('error', `GET /api?id%3D1%26token%3D${JWT} 401`), `GET /api?id=1&token=${FILTERED} 401`],
    ['a JSON text with a nested secret', consoleLine('log', JSON.stringify({ session: { client_secret: { value: 'inner-value' } } })), `{"session":{"client_secret":"${FILTERED}"}}`],
    ['an error alone', consoleLine('error', new TypeError('Failed to fetch: token=abc')), 'TypeError: Failed to fetch'],
    ['an object alone', consoleLine('log', { client_secret: { value: 'inner-value' } }), ''],
    ['a long line', consoleLine('warning', 'x'.repeat(5000)), 'x'.repeat(100) + '…'],
    ['a second line', consoleLine('warning', 'first line\nGood morning everyone'), 'first line'],
  ])('a console breadcrumb keeps level, logger and a short scrubbed lead text: %s', (_what, breadcrumb, message) => {
    createCrashBridge().beforeBreadcrumb(breadcrumb);
    expect(breadcrumbMock).toHaveBeenCalledWith({
      category: 'console',
      level: breadcrumb.level,
      timestamp: breadcrumb.timestamp,
      message,
      data: { logger: 'console' },
    });
  });

  it('forwards no secret a page logged, neither in breadcrumbs nor in event messages', async () => {
    const bridge = createCrashBridge();
    bridge.beforeBreadcrumb({ category: 'fetch', data: { url: `http://127.0.0.1:8789/api?token=${encodeURIComponent(JWT)}`, method: 'GET' } });
    type Envelope = Parameters<ReturnType<typeof createTransport>['send']>[0];
    const message = `login failed for password=hunter2 token%3D${JWT} ${EK} ${API_KEY} ann@example.com {"client_secret":{"value":"inner-value"}}`;
    const envelope = [{ event_id: 'f'.repeat(32) }, [[{ type: 'event' }, { message, server_name: 'presenter-laptop' }]]] as unknown as Envelope;
    const transportOptions = { url: 'http://127.0.0.1:9/api/1/envelope/', recordDroppedEvent: () => {} };
    await bridge.transport(transportOptions).send(envelope);

    expect(envelopeMock).toHaveBeenCalledTimes(1);
    const sent = JSON.stringify([breadcrumbMock.mock.calls, envelopeMock.mock.calls]);
    for (const secret of [...SECRETS, 'presenter-laptop', 'server_name']) expect(sent).not.toContain(secret);
    expect(breadcrumbMock).toHaveBeenCalledWith({ category: 'fetch', data: { url: `http://127.0.0.1:8789/api?token=${FILTERED}`, method: 'GET' } });
  });
});
