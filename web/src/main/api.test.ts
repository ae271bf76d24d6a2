import { describe, expect, it } from 'vitest';
import { API_ENDPOINTS, ACCOUNT_BASE_URL, BACKEND_BASE_URL, webSocketBase } from './api';

describe('service addresses', () => {
  it('build the sign-in and share-link addresses on their bases', () => {
    expect(API_ENDPOINTS.AUTH).toBe(`${ACCOUNT_BASE_URL}/transcription-sessions`);
    expect(API_ENDPOINTS.SESSION_LINK('session-1700000000')).toBe(`${BACKEND_BASE_URL}/api/session/session-1700000000/link`);
  });

  it.each([
    ['https://api.example.com', 'wss://api.example.com'],
    ['https://api.example.com/v2', 'wss://api.example.com/v2'],
    ['http://127.0.0.1:8789', 'ws://127.0.0.1:8789'],
    ['HTTPS://api.example.com', 'ws://api.example.com'],
  ])('the WebSocket base of %s is %s', (base, expected) => {
    expect(webSocketBase(base)).toBe(expected);
  });
});
