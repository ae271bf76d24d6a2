import { describe, expect, it } from 'vitest';
import { contentSecurityPolicy } from './contentSecurityPolicy';

const directives = (policy: string) =>
  Object.fromEntries(policy.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1)]));

describe('contentSecurityPolicy', () => {
  const policy = directives(
    contentSecurityPolicy({
      accountBaseUrl: 'https://accounts.example:8443/api/',
      backendBaseUrl: 'https://backend.example',
      realtimeCallsUrl: 'https://rt.example/v1/realtime/calls',
      sentryDsn: 'https://0123456789abcdef0123456789abcdef@crash.example/42',
      updateBaseUrl: 'https://updates.example',
    }),
  );

  it('runs only the program’s own scripts and loads no plugins or frames', () => {
    expect(policy['script-src']).toEqual(["'self'"]);
    for (const name of ['object-src', 'frame-src', 'child-src', 'worker-src', 'base-uri', 'form-action']) {
      expect(policy[name]).toEqual(["'none'"]);
    }
  });

  it('connects only to the configured services, the backend also over its WebSocket scheme', () => {
    expect(policy['connect-src']).toEqual([
      "'self'",
      'https://accounts.example:8443',
      'https://backend.example',
      'https://rt.example',
      'https://crash.example',
      'wss://backend.example',
      'https://updates.example',
    ]);
  });

  it('gives a plain-http backend the ws scheme and keeps the crash key out of the policy', () => {
    const local = contentSecurityPolicy({
      accountBaseUrl: 'http://127.0.0.1:8788',
      backendBaseUrl: 'http://127.0.0.1:8789',
      realtimeCallsUrl: 'http://127.0.0.1:8790/v1/realtime/calls',
      sentryDsn: 'http://0123456789abcdef0123456789abcdef@127.0.0.1:8791/1',
    });
    expect(directives(local)['connect-src']).toContain('ws://127.0.0.1:8789');
    expect(local).not.toContain('0123456789abcdef');
  });

  it('refuses an address of another scheme rather than allowing it', () => {
    expect(() =>
      contentSecurityPolicy({ accountBaseUrl: 'javascript:alert(1)', backendBaseUrl: 'http://a', realtimeCallsUrl: 'http://b', sentryDsn: 'http://k@c/1' }),
    ).toThrow(/not an http/);
  });
});
