import { act, cleanup, render } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { makeSessionId, PAGE_SESSION_ID } from './sessionId';
import { json, startTestBackend, type TestBackend } from '../testing/testBackend';
import { fetchSessionLink, SESSION_LINK_RETRY_MS, useSessionLink, type UseSessionLinkOptions } from './sessionLink';


let backend: TestBackend;
beforeAll(async () => {
  backend = await startTestBackend();
});
afterAll(() => backend.close());
afterEach(() => {
  backend.seen.length = 0;
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const sessionLinkUrl = (id: string) => `${backend.base}/api/session/${encodeURIComponent(id)}/link`;

describe('page session id', () => {
  it('is "session-" and the whole seconds since the epoch, fixed when the page loads', () => {
    expect(makeSessionId(1_700_000_000_999)).toBe('session-1700000000');
    expect(makeSessionId(0)).toBe('session-0');
    expect(PAGE_SESSION_ID).toMatch(/^session-\d+$/);
    expect(Math.abs(Number(PAGE_SESSION_ID.slice('session-'.length)) - Date.now() / 1000)).toBeLessThan(600);
  });
});

describe('fetchSessionLink', () => {
  it('asks for the session with the bearer token and answers the link', async () => {
    backend.answer = json(200, JSON.stringify({ link: 'https://view.test/s/abc?x=1&y=2#z' }));
    const getToken = vi.fn(async () => 'tok.en.value');
    await expect(fetchSessionLink('session-42', { sessionLinkUrl, getToken })).resolves.toBe('https://view.test/s/abc?x=1&y=2#z');
    expect(backend.seen).toHaveLength(1);
    expect(backend.seen[0].url).toBe('/api/session/session-42/link');
    expect(backend.seen[0].headers.authorization).toBe('Bearer tok.en.value');
  });

  it.each([
    [401, '{}', 'Authentication expired. Please log in again.'],
    [404, '{}', 'Session not found'],
    [500, '{"link":"https://x"}', 'Failed to get session link: 500'],
    [403, '', 'Failed to get session link: 403'],
    [200, '{}', 'No link returned from server'],
    [200, '{"link":""}', 'No link returned from server'],
    [200, '{"link":42}', 'No link returned from server'],
    [200, 'null', 'No link returned from server'],
  ])('status %i with body %s fails with "%s"', async (status, body, text) => {
    backend.answer = json(status, body);
    await expect(fetchSessionLink('s', { sessionLinkUrl, getToken: () => 't' })).rejects.toThrow(text);
  });

  it('a body that is not JSON fails', async () => {
    backend.answer = json(200, '<html>');
    await expect(fetchSessionLink('s', { sessionLinkUrl, getToken: () => 't' })).rejects.toThrow();
  });

  it.each([null, ''])('sends nothing without a token (%j)', async (token) => {
    await expect(fetchSessionLink('s', { sessionLinkUrl, getToken: async () => token })).rejects.toThrow('Authentication required. Please log in.');
    expect(backend.seen).toHaveLength(0);
  });
});

describe('useSessionLink', () => {
  let current: string | null = null;
  function Probe(props: UseSessionLinkOptions) {
    current = useSessionLink(props).sessionLink;
    return null;
  }
  const settle = () => act(async () => {});

  it('tries again every 5 s, without limit, until the link arrives, then stops', async () => {
    vi.useFakeTimers();
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fetched = vi.spyOn(globalThis, 'fetch');
    const answers = [new Response('{}', { status: 404 }), new Response('{}', { status: 503 }), Response.json({ link: 'https://view.test/1' })];
    fetched.mockImplementation(async () => answers.shift()!);
    // The token is read afresh at every attempt: the first finds none.
    const tokens = [null, 'a', 'b', 'c'];
    const getToken = vi.fn(() => tokens.shift() ?? null);

    render(<Probe sessionId="session-7" sessionLinkUrl={sessionLinkUrl} getToken={getToken} />);
    await settle();
    expect(errors.mock.calls.map(([e]) => (e as Error).message)).toEqual(['Authentication required. Please log in.']);
    expect(log).toHaveBeenLastCalledWith('Error fetching session link, sleeping.');
    expect(fetched).not.toHaveBeenCalled();

    await act(async () => vi.advanceTimersByTime(SESSION_LINK_RETRY_MS - 1));
    expect(getToken).toHaveBeenCalledTimes(1);
    for (const text of ['Session not found', 'Failed to get session link: 503']) {
      await act(async () => vi.advanceTimersByTime(1));
      await settle();
      expect((errors.mock.lastCall?.[0] as Error).message).toBe(text);
      expect(current).toBeNull();
      await act(async () => vi.advanceTimersByTime(SESSION_LINK_RETRY_MS - 1));
    }
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(current).toBe('https://view.test/1');
    expect(fetched.mock.calls.map(([url]) => url)).toEqual(Array(3).fill(`${backend.base}/api/session/session-7/link`));

    await act(async () => vi.advanceTimersByTime(10 * SESSION_LINK_RETRY_MS));
    expect(fetched).toHaveBeenCalledTimes(3);
    expect(getToken).toHaveBeenCalledTimes(4);
  });

  it('ends the loop when the screen goes away, even with a request under way', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const getToken = vi.fn((): string | null => null);
    const view = render(<Probe sessionId="s" sessionLinkUrl={sessionLinkUrl} getToken={getToken} />);
    await settle();
    view.unmount();
    await act(async () => vi.advanceTimersByTime(5 * SESSION_LINK_RETRY_MS));
    expect(getToken).toHaveBeenCalledTimes(1);

    // Gone while the request is out: its answer is dropped and nothing is tried again.
    let release!: (r: Response) => void;
    vi.spyOn(globalThis, 'fetch').mockImplementation(() => new Promise<Response>((resolve) => (release = resolve)));
    current = null;
    const second = render(<Probe sessionId="s" sessionLinkUrl={sessionLinkUrl} getToken={() => 't'} />);
    await settle();
    second.unmount();
    await act(async () => release(new Response('{}', { status: 404 })));
    await act(async () => vi.advanceTimersByTime(5 * SESSION_LINK_RETRY_MS));
    expect(globalThis.fetch).toHaveBeenCalledTimes(1);
    expect(current).toBeNull();
  });
});
