// The recorder's reactions to service events, its timers and its clean-up, with the platform's
// peer connection, capture and network replaced by small fakes and the clock by fake timers. What
// needs a real peer is proven in the browser tests against the speech stand-in.
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { AudioRecorder } from './AudioRecorder';
import { installFakeClockAndQuietConsole } from '../testing/fakeClock';
import { isStaleDeviceError } from './isStaleDeviceError';
import type { RealtimeCallbacks } from './realtimeTypes';
import { registerRealtimeCall } from './recorder/registerRealtimeCall';

class FakeTrack {
  readyState: 'live' | 'ended' = 'live';
  enabled = true;
  readonly listeners = new Set<() => void>();
  constructor(readonly deviceId = 'mic-1', readonly label = 'Desk microphone') {}
  addEventListener(_: string, listener: () => void) {
    this.listeners.add(listener);
  }
  removeEventListener(_: string, listener: () => void) {
    this.listeners.delete(listener);
  }
  stop() {
    this.readyState = 'ended';
  }
  getSettings() {
    return { deviceId: this.deviceId };
  }
  /** The platform ends the track (device unplugged). */
  end() {
    this.readyState = 'ended';
    this.listeners.forEach((listener) => listener());
  }
}

const fakeStream = (track: FakeTrack) => ({ getAudioTracks: () => [track], getTracks: () => [track] });

class FakeChannel extends EventTarget {
  readyState: RTCDataChannelState = 'connecting';
  readonly sent: unknown[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
}

class FakePeer {
  static all: FakePeer[] = [];
  connectionState: RTCPeerConnectionState = 'new';
  signalingState = 'stable';
  onconnectionstatechange: (() => void) | null = null;
  readonly senders: { track: unknown; replaceTrack: (t: unknown) => Promise<void> }[] = [];
  channel = new FakeChannel();
  constructor() {
    FakePeer.all.push(this);
  }
  createDataChannel() {
    return this.channel;
  }
  addTrack(track: unknown) {
    const sender = { track, replaceTrack: async (t: unknown) => void (sender.track = t) };
    this.senders.push(sender);
    return sender;
  }
  removeTrack(sender: { track: unknown }) {
    sender.track = null;
  }
  getSenders() {
    return this.senders;
  }
  async createOffer() {
    return { type: 'offer', sdp: 'v=0 offer' };
  }
  async setLocalDescription() {}
  async setRemoteDescription() {}
  close() {
    this.signalingState = 'closed';
    this.connectionState = 'closed';
  }
  report(state: RTCPeerConnectionState) {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
}

type Route = (init: RequestInit) => Response | Promise<Response>;
interface Call {
  method: string;
  url: string;
  body?: unknown;
}

let calls: Call[];
let routes: Record<string, Route>;
let tracks: FakeTrack[];
let getUserMedia: Mock<(constraints: { audio: { deviceId?: { exact: string } } }) => Promise<ReturnType<typeof fakeStream>>>;

function defaultRoutes(): Record<string, Route> {
  let keys = 0;
  let callIds = 0;
  return {
    'POST /api/realtime-api-sessions': () => Response.json({ value: `ek_${++keys}` }),
    'POST /v1/realtime/calls': () =>
      new Response('v=0 answer', { status: 201, headers: { Location: `/v1/realtime/calls/rtc_${++callIds}` } }),
    'POST /api/sessions/': () => new Response('{}'),
    'DELETE /api/sessions/': () => new Response('{}'),
  };
}

installFakeClockAndQuietConsole();
beforeEach(() => {
  FakePeer.all = [];
  calls = [];
  tracks = [];
  routes = defaultRoutes();
  vi.stubGlobal('RTCPeerConnection', FakePeer);
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname;
    const method = init.method ?? 'GET';
    calls.push({ method, url: path, body: typeof init.body === 'string' && init.body.startsWith('{') ? JSON.parse(init.body) : init.body });
    const route = Object.entries(routes).find(([key]) => `${method} ${path}`.startsWith(key));
    if (!route) throw new TypeError('Failed to fetch');
    return route[1](init);
  });
  getUserMedia = vi.fn(async (constraints: { audio: { deviceId?: { exact: string } } }) => {
    const track = new FakeTrack(constraints.audio.deviceId?.exact ?? 'default');
    tracks.push(track);
    return fakeStream(track);
  });
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
});

/** Everything the owner received, in order: events by type (and item id), progress as numbers. */
function owner() {
  const seen: unknown[] = [];
  const callbacks: RealtimeCallbacks = {
    onRealtimeMessage: (event) => seen.push(`${String(event.type)}${event.item_id ? ' ' + String(event.item_id) : ''}`),
    onTrackEnded: () => seen.push('track ended'),
    onConnectionState: (state) => seen.push(`state ${state}`),
    onSpeechTimeoutProgress: (progress) => seen.push(progress && [progress.remainingMs, progress.totalMs]),
    onStaleDeviceId: (id) => seen.push(`stale ${id}`),
  };
  return { seen, callbacks };
}

const START = {
  backendUrl: 'http://backend.test',
  realtimeCallsUrl: 'http://realtime.test/v1/realtime/calls',
  authToken: 'token',
  sessionId: 'session-1',
  speakerLanguage: 'en',
  noiseReduction: 'near_field' as const,
};

async function started(callbacks = owner().callbacks) {
  const recorder = new AudioRecorder(callbacks);
  await recorder.start(START);
  const peer = FakePeer.all.at(-1)!;
  peer.channel.readyState = 'open';
  return { recorder, peer };
}

const deliver = (peer: FakePeer, event: object | string) =>
  peer.channel.onmessage?.({ data: typeof event === 'string' ? event : JSON.stringify(event) });

const EK_IN_ERROR = 'ek_68f1c0ffee5eed1234567890abcdef01';

/** The audio inputs of the session updates sent on `peer`'s channel, in order. */
const sentInputs = (peer: FakePeer) => peer.channel.sent.map((e) => (e as { session: { audio: { input: unknown } } }).session.audio.input);

describe('choices made before the service reports its session', () => {
  const REPORTED = { transcription: { model: 'whisper-x', prompt: 'p', language: 'en' }, noise_reduction: { type: 'near_field' } };
  it.each<{ what: string; choose: (r: AudioRecorder) => void; sent: unknown[] }>([
    { what: 'a speaker language', choose: (r) => r.setSpeakerLanguage('ko'), sent: [{ transcription: { model: 'whisper-x', prompt: 'p', language: 'ko' } }] },
    { what: 'automatic detection', choose: (r) => r.setSpeakerLanguage(null), sent: [{ transcription: { model: 'whisper-x', prompt: 'p' } }] },
    { what: 'the last of two languages', choose: (r) => (r.setSpeakerLanguage('ko'), r.setSpeakerLanguage('ja')), sent: [{ transcription: { model: 'whisper-x', prompt: 'p', language: 'ja' } }] },
    { what: 'a noise reduction', choose: (r) => r.setNoiseReduction('far_field'), sent: [{ noise_reduction: { type: 'far_field' } }] },
    { what: 'noise reduction off', choose: (r) => r.setNoiseReduction('off'), sent: [{ noise_reduction: null }] },
    { what: 'what the service holds already', choose: (r) => (r.setSpeakerLanguage('en'), r.setNoiseReduction('near_field')), sent: [] },
  ])('$what, chosen while the channel is open, goes out once the report is in, merged into it', async ({ choose, sent }) => {
    const { recorder, peer } = await started();
    choose(recorder);
    expect(peer.channel.sent).toEqual([]);
    deliver(peer, { type: 'session.created', session: { audio: { input: REPORTED } } });
    expect(sentInputs(peer)).toEqual(sent);
    // Later reports send nothing again.
    deliver(peer, { type: 'session.updated', session: { audio: { input: REPORTED } } });
    expect(sentInputs(peer)).toEqual(sent);
    expect(console.warn).not.toHaveBeenCalledWith('Setting speaker language without an existing realtimeAudioConfign configuration');
  });

  it('a link replaced before its report asks for the choices made since the start', async () => {
    const { recorder, peer } = await started();
    recorder.setSpeakerLanguage('ko');
    recorder.setNoiseReduction('off');
    peer.report('failed');
    await vi.advanceTimersByTimeAsync(0);
    const keyRequests = calls.filter((c) => c.url === '/api/realtime-api-sessions');
    expect(keyRequests.map((c) => c.body)).toEqual([
      { speaker_language: 'en', input_audio_noise_reduction: 'near_field' },
      { speaker_language: 'ko', input_audio_noise_reduction: 'off' },
    ]);
    // The new link's report holds them: nothing more to send.
    const next = FakePeer.all[1];
    next.channel.readyState = 'open';
    deliver(next, { type: 'session.created', session: { audio: { input: { transcription: { model: 'm', language: 'ko' }, noise_reduction: null } } } });
    expect([peer.channel.sent, next.channel.sent]).toEqual([[], []]);
  });
});

describe('maximum speech time', () => {
  it('forces a commit and fakes the start of the speech that goes on, in the order the owner sees', async () => {
    const { seen, callbacks } = owner();
    const { recorder, peer } = await started(callbacks);
    recorder.setSpeechTimeoutMs(10000);
    deliver(peer, { type: 'input_audio_buffer.speech_started', item_id: 'A' });
    // A second start while the timer runs changes nothing; a new limit waits for the next timer.
    await vi.advanceTimersByTimeAsync(1200);
    deliver(peer, { type: 'input_audio_buffer.speech_started', item_id: 'A' });
    recorder.setSpeechTimeoutMs(4000);
    await vi.advanceTimersByTimeAsync(8800);
    expect(peer.channel.sent).toEqual([{ type: 'input_audio_buffer.commit' }]);
    deliver(peer, { type: 'input_audio_buffer.committed', item_id: 'A' });
    deliver(peer, { type: 'conversation.item.added', item: { id: 'A' } });
    await vi.advanceTimersByTimeAsync(9);
    expect(seen.at(-1)).toBe('conversation.item.added');
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([
      [10000, 10000],
      'input_audio_buffer.speech_started A',
      [9500, 10000],
      [9000, 10000],
      'input_audio_buffer.speech_started A',
      ...[8500, 8000, 7500, 7000, 6500, 6000, 5500, 5000, 4500, 4000, 3500, 3000, 2500, 2000, 1500, 1000, 500, 0].map((ms) => [ms, 10000]),
      null,
      'input_audio_buffer.committed A',
      'conversation.item.added',
      'input_audio_buffer.speech_started item_id_fake',
      [4000, 4000],
    ]);
  });

  it.each([
    ['an empty commit', { type: 'error', error: { code: 'input_audio_buffer_commit_empty', message: 'empty' } }, ['input_audio_buffer.speech_stopped item_id_fake', 'error']],
    ['any other error', { type: 'error', error: { code: 'rate_limited', message: 'slow down' } }, ['error']],
  ])('after %s, the next added item brings no synthetic start', async (_, error, expected) => {
    const { seen, callbacks } = owner();
    const { recorder, peer } = await started(callbacks);
    recorder.setSpeechTimeoutMs(1000);
    deliver(peer, { type: 'input_audio_buffer.speech_started', item_id: 'A' });
    await vi.advanceTimersByTimeAsync(1000);
    seen.length = 0;
    deliver(peer, error);
    deliver(peer, { type: 'conversation.item.added', item: { id: 'B' } });
    await vi.advanceTimersByTimeAsync(100);
    expect(seen).toEqual([...expected, 'conversation.item.added']);
  });

  it.each([
    ['a plain error', { code: 'rate_limited', message: 'slow down' }, 'AudioRecorder: service error rate_limited: slow down'],
    [
      'a text with a key, a transcript over many lines and control marks',
      { code: 'invalid_request_error', message: `Bad key ${EK_IN_ERROR}\nGood morning everyone\u202E${'x'.repeat(5000)}` },
      `AudioRecorder: service error invalid_request_error: Bad key [Filtered] Good morning everyone ${'x'.repeat(200 - 'Bad key [Filtered] Good morning everyone '.length)}…`,
    ],
    ['a code that is no code, and no text', { code: '<b>"x"</b>', message: 42 }, 'AudioRecorder: service error unknown: '],
  ])('logs the service error code and a scrubbed, short text: %s', async (_, error, line) => {
    const { peer } = await started();
    deliver(peer, { type: 'error', error });
    expect(vi.mocked(console.error).mock.calls).toEqual([[line]]);
  });

  it('with the channel closed the commit is not sent, yet the next added item still brings a synthetic start', async () => {
    const { seen, callbacks } = owner();
    const { recorder, peer } = await started(callbacks);
    recorder.setSpeechTimeoutMs(1000);
    deliver(peer, { type: 'input_audio_buffer.speech_started', item_id: 'A' });
    peer.channel.readyState = 'closing';
    await vi.advanceTimersByTimeAsync(1000);
    expect(peer.channel.sent).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('attempting to send input_audio_buffer.commit while dataChannel is in readyState: closing');
    deliver(peer, { type: 'conversation.item.added', item: { id: 'B' } });
    await vi.advanceTimersByTimeAsync(10);
    expect(seen.slice(-2)).toEqual(['input_audio_buffer.speech_started item_id_fake', [1000, 1000]]);
  });

  it.each([
    ['stop', (recorder: AudioRecorder) => recorder.stop()],
    ['the end of the track', () => tracks[0].end()],
    ['a service error', (_recorder: AudioRecorder, peer: FakePeer) => deliver(peer, { type: 'error', error: { code: 'rate_limited', message: 'slow down' } })],
  ])('%s inside the delay cancels the synthetic start and everything it would bring', async (_, end) => {
    const { seen, callbacks } = owner();
    const { recorder, peer } = await started(callbacks);
    recorder.setSpeechTimeoutMs(1000);
    deliver(peer, { type: 'input_audio_buffer.speech_started', item_id: 'A' });
    await vi.advanceTimersByTimeAsync(1000);
    deliver(peer, { type: 'conversation.item.added', item: { id: 'A' } });
    await vi.advanceTimersByTimeAsync(5);
    seen.length = 0;
    end(recorder, peer);
    await vi.advanceTimersByTimeAsync(5000);
    expect(seen.filter((s) => s !== null && !String(s).startsWith('state') && s !== 'track ended' && s !== 'error')).toEqual([]);
    expect(peer.channel.sent).toEqual([{ type: 'input_audio_buffer.commit' }]);
  });

  it('without a limit runs no timer but still reports null at every commit and at stop', async () => {
    const { seen, callbacks } = owner();
    const { recorder, peer } = await started(callbacks);
    deliver(peer, { type: 'input_audio_buffer.speech_started', item_id: 'A' });
    await vi.advanceTimersByTimeAsync(60000);
    deliver(peer, { type: 'input_audio_buffer.committed', item_id: 'A' });
    recorder.stop();
    expect(seen.filter((s) => !String(s).startsWith('state'))).toEqual([
      'input_audio_buffer.speech_started A',
      null,
      'input_audio_buffer.committed A',
      null,
    ]);
    expect(peer.channel.sent).toEqual([]);
  });
});

describe('service events', () => {
  it('drops frames that are not JSON objects and forwards every object, typed or not', async () => {
    const received: unknown[] = [];
    const { peer } = await started({ ...owner().callbacks, onRealtimeMessage: (event) => received.push(event) });
    for (const frame of ['not json', '[]', 'null', '5', '{"no":"type"}', '{"type":5}']) deliver(peer, frame);
    peer.channel.onmessage?.({ data: new ArrayBuffer(4) });
    deliver(peer, { type: 'conversation.item.done' });
    expect(received).toEqual([{ no: 'type' }, { type: 5 }, { type: 'conversation.item.done' }]);
  });

  it.each([
    ['null', null, { language: 'fr', model: 'gpt-4o-transcribe' }],
    ['a text', 'mono', { language: 'fr' }],
    ['an object without transcription', { turn_detection: null }, { language: 'fr' }],
  ])('a reported input of %s replaces the settings reported before it', async (_, input, transcription) => {
    const { recorder, peer } = await started();
    deliver(peer, { type: 'session.created', session: { audio: { input: { transcription: { model: 'whisper-x', language: 'en' } } } } });
    deliver(peer, { type: 'session.updated', session: { audio: { input } } });
    recorder.setSpeakerLanguage('fr');
    expect(peer.channel.sent).toEqual([{ type: 'session.update', session: { type: 'transcription', audio: { input: { transcription } } } }]);
    expect(console.warn).not.toHaveBeenCalledWith('Message session.updated was missing event.session.audio');
  });

  it.each([
    ['after a report without audio settings', undefined, 'fr', { language: 'fr', model: 'gpt-4o-transcribe' }],
    ['after a report without audio settings, automatic', undefined, null, { model: 'gpt-4o-transcribe' }],
    ['after a report', { model: 'whisper-x', prompt: 'p', language: 'en' }, 'ko', { model: 'whisper-x', prompt: 'p', language: 'ko' }],
    ['after a report, automatic', { model: 'whisper-x', language: 'en' }, null, { model: 'whisper-x' }],
  ])('a speaker-language update %s', async (_, reported, code, transcription) => {
    const { recorder, peer } = await started();
    deliver(peer, { type: 'session.created', session: reported ? { audio: { input: { transcription: reported } } } : {} });
    recorder.setSpeakerLanguage(code);
    expect(peer.channel.sent).toEqual([
      { type: 'session.update', session: { type: 'transcription', audio: { input: { transcription } } } },
    ]);
    expect(JSON.stringify(peer.channel.sent[0])).toContain(JSON.stringify(transcription));
  });

  it('sends noise reduction "off" as null and turn detection as given', async () => {
    const { recorder, peer } = await started();
    deliver(peer, { type: 'session.created', session: {} });
    recorder.setNoiseReduction('off');
    recorder.setNoiseReduction('far_field');
    recorder.setTurnDetection({ type: 'semantic_vad' });
    expect(sentInputs(peer)).toEqual([{ noise_reduction: null }, { noise_reduction: { type: 'far_field' } }, { turn_detection: { type: 'semantic_vad' } }]);
  });
});

describe('start', () => {
  it.each([
    ['automatic detection, noise reduction off', { speakerLanguage: null, noiseReduction: 'off' as const }, { input_audio_noise_reduction: 'off' }],
    ['a language', { speakerLanguage: 'ko', turnDetection: { type: 'server_vad' } }, { speaker_language: 'ko', turn_detection: { type: 'server_vad' }, input_audio_noise_reduction: 'near_field' }],
  ])('asks for a key with %s', async (_, options, body) => {
    await new AudioRecorder(owner().callbacks).start({ ...START, ...options });
    expect(calls[0]).toEqual({ method: 'POST', url: '/api/realtime-api-sessions', body });
  });

  it('falls back to the default device for a stale id, but not after a refused permission', async () => {
    const { seen, callbacks } = owner();
    getUserMedia.mockRejectedValueOnce(Object.assign(new Error('gone'), { name: 'OverconstrainedError' }));
    const recorder = new AudioRecorder({ ...callbacks, onDeviceUpdate: (d) => seen.push(d) });
    await recorder.start({ ...START, deviceId: 'old-mic' });
    expect(seen).toEqual(['stale old-mic', { deviceId: 'default', deviceLabel: 'Desk microphone' }]);
    expect(getUserMedia.mock.calls[1][0].audio).toEqual({ sampleRate: 16000, channelCount: 1, echoCancellation: true, noiseSuppression: true });

    getUserMedia.mockRejectedValueOnce(Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }));
    await expect(new AudioRecorder(owner().callbacks).start({ ...START, deviceId: 'old-mic' })).rejects.toThrow('Permission denied');
  });

  it('fails when the captured track has already ended, and leaves nothing open', async () => {
    getUserMedia.mockImplementationOnce(async () => {
      const track = new FakeTrack();
      track.readyState = 'ended';
      return fakeStream(track);
    });
    const recorder = new AudioRecorder(owner().callbacks);
    await expect(recorder.start(START)).rejects.toThrow('Failed to capture the audio from your microphone.');
    expect(FakePeer.all[0].connectionState).toBe('closed');
    expect(calls).toEqual([]);
    expect(recorder.isActive()).toBe(false);
  });
});

describe('stop and reconnection', () => {
  it('retries at once, then after a wait that doubles from 0.5 s up to 15 s, and stops at the first success', async () => {
    const { peer } = await started();
    const attemptTimes: number[] = [];
    routes['POST /api/realtime-api-sessions'] = () => {
      attemptTimes.push(Date.now());
      return attemptTimes.length < 9 ? new Response('', { status: 503 }) : Response.json({ value: 'ek_back' });
    };
    peer.report('failed');
    await vi.advanceTimersByTimeAsync(46000);
    const waits = attemptTimes.slice(1).map((time, i) => time - attemptTimes[i]);
    expect(waits).toEqual([0, 500, 1000, 2000, 4000, 8000, 15000, 15000]);
    expect(console.log).toHaveBeenCalledWith('Reconnection successful');
    await vi.advanceTimersByTimeAsync(60000);
    expect(attemptTimes).toHaveLength(9);
    expect(calls.filter((c) => c.method === 'POST' && c.url.startsWith('/api/sessions/')).at(-1)?.body).toEqual({ ephemeral_key: 'ek_back' });
  });

  it('"disconnected" alone begins nothing; "failed" reconnects once with the reported settings', async () => {
    const { seen, callbacks } = owner();
    const { peer } = await started(callbacks);
    deliver(peer, {
      type: 'session.updated',
      session: { audio: { input: { transcription: { language: null }, turn_detection: null, noise_reduction: { type: 'far_field' } } } },
    });
    peer.report('disconnected');
    expect(FakePeer.all).toHaveLength(1);
    peer.report('failed');
    // A failure of the new connection while its attempt runs begins no second reconnection.
    FakePeer.all[1].report('failed');
    await vi.advanceTimersByTimeAsync(0);
    expect(FakePeer.all).toHaveLength(2);
    expect(seen.filter((s) => String(s).startsWith('state'))).toEqual(['state disconnected', 'state failed', 'state failed']);
    const keyRequests = calls.filter((c) => c.url === '/api/realtime-api-sessions');
    expect(keyRequests[1].body).toEqual({ speaker_language: null, input_audio_noise_reduction: 'far_field' });
    expect(calls.filter((c) => c.method === 'DELETE').map((c) => c.url)).toEqual(['/api/sessions/session-1/realtime/rtc_1']);
    expect(calls.at(-1)?.url).toBe('/api/sessions/session-1/realtime/rtc_2');
  });

  it('an attempt in flight at stop keeps no registration, no keep-alive and no further attempt', async () => {
    const { recorder, peer } = await started();
    let answerRegistration: (r: Response) => void = () => {};
    routes['POST /api/sessions/'] = () => new Promise<Response>((resolve) => (answerRegistration = resolve));
    deliver(peer, { type: 'error', error: { code: 'session_expired', message: 'expired' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.at(-1)).toMatchObject({ method: 'POST', url: '/api/sessions/session-1/realtime/rtc_2' });
    recorder.stop();
    answerRegistration(new Response('{}'));
    await vi.advanceTimersByTimeAsync(60000);
    const after = calls.slice(calls.findIndex((c) => c.url.endsWith('rtc_2')));
    expect(after.map((c) => c.method)).toEqual(['POST', 'DELETE']);
  });

  it('stop during the wait between attempts ends the loop at once', async () => {
    const { recorder, peer } = await started();
    routes['POST /api/realtime-api-sessions'] = () => new Response('', { status: 503 });
    peer.report('failed');
    await vi.advanceTimersByTimeAsync(1600);
    const attempts = calls.filter((c) => c.url === '/api/realtime-api-sessions').length;
    expect(attempts).toBe(1 + 4);
    expect(vi.mocked(console.error).mock.calls.map((c) => c[0])).toEqual([
      'Failed to reconnect, retrying.',
      'Failed to reconnect, retrying after 500ms',
      'Failed to reconnect, retrying after 1000ms',
      'Failed to reconnect, retrying after 2000ms',
    ]);
    recorder.stop();
    await vi.advanceTimersByTimeAsync(60000);
    expect(calls.filter((c) => c.url === '/api/realtime-api-sessions')).toHaveLength(attempts);
  });

  it('an ended track tells the owner and ends the call without reconnecting', async () => {
    const { seen, callbacks } = owner();
    const { recorder, peer } = await started(callbacks);
    tracks[0].end();
    expect(seen).toEqual(['track ended']);
    expect(peer.connectionState).toBe('closed');
    expect(calls.at(-1)?.method).toBe('DELETE');
    await expect(recorder.switchDevice('other')).resolves.toBeUndefined();
    expect(getUserMedia).toHaveBeenCalledTimes(1);
  });
});

describe('microphone switch', () => {
  it('fails with "No RTCRtpSender found" when the connection has no sender', async () => {
    const { recorder, peer } = await started();
    peer.senders.length = 0;
    await expect(recorder.switchDevice('mic-2')).rejects.toThrow('No RTCRtpSender found');
  });

  it.each([
    ['opening the device', 'open'],
    ['replacing the track', 'replace'],
  ])('stop while %s leaves the new microphone closed and reports nothing', async (_, when) => {
    const seen: unknown[] = [];
    const recorder = new AudioRecorder({ ...owner().callbacks, onDeviceUpdate: (d) => seen.push(d.deviceId) });
    await recorder.start({ ...START, deviceId: 'mic-1' });
    const sender = FakePeer.all[0].senders[0];
    let release: () => void = () => {};
    const late = new Promise<void>((resolve) => (release = resolve));
    if (when === 'open') {
      const open = getUserMedia.getMockImplementation()!;
      getUserMedia.mockImplementationOnce(async (constraints) => {
        await late;
        return open(constraints);
      });
    } else {
      // The engine answers the replacement later; by then the presentation may have stopped.
      sender.replaceTrack = async (t: unknown) => {
        await late;
        sender.track = t;
      };
    }
    const switching = recorder.switchDevice('mic-2');
    await vi.advanceTimersByTimeAsync(0);
    recorder.stop();
    release();
    await expect(switching).resolves.toBeUndefined();
    expect(tracks.map((t) => [t.deviceId, t.readyState, t.listeners.size])).toEqual([
      ['mic-1', 'ended', 0],
      ['mic-2', 'ended', 0],
    ]);
    expect(seen).toEqual(['mic-1']);
    expect(console.log).not.toHaveBeenCalledWith('Successfully switched audio device');
    expect(recorder.getCurrentDevice()).toEqual({ deviceLabel: 'No device' });
  });

  it('replaces the track, and after a failure goes back once to an explicitly chosen device', async () => {
    const seen: unknown[] = [];
    const recorder = new AudioRecorder({ ...owner().callbacks, onDeviceUpdate: (d) => seen.push(d.deviceId) });
    await recorder.start({ ...START, deviceId: 'mic-1' });
    const peer = FakePeer.all[0];
    await recorder.switchDevice('mic-2');
    expect(peer.senders[0].track).toBe(tracks[1]);
    expect(tracks[0].readyState).toBe('ended');
    getUserMedia.mockRejectedValueOnce(new Error('busy'));
    await expect(recorder.switchDevice('mic-3')).rejects.toThrow('busy');
    expect(seen).toEqual(['mic-1', 'mic-2', 'mic-2']);
    expect(getUserMedia.mock.calls.map((c) => c[0].audio.deviceId?.exact)).toEqual(['mic-1', 'mic-2', 'mic-3', 'mic-2']);
    expect(peer.senders[0].track).toBe(tracks[2]);
  });
});

describe('call registration', () => {
  it('counts an error answer as registered, keeps pinging through failures, and ends once', async () => {
    routes['POST /api/sessions/'] = () => new Response('nope', { status: 500 });
    // The id comes from the service's answer; it must stay one path segment.
    const cleanup = await registerRealtimeCall({ ...START, callId: 'rtc?9', ephemeralKey: 'ek_9' });
    routes['POST /api/sessions/'] = () => Promise.reject(new TypeError('offline'));
    await vi.advanceTimersByTimeAsync(10000);
    expect(console.error).toHaveBeenCalledWith('Error pinging realtime-session', expect.any(TypeError));
    routes['DELETE /api/sessions/'] = () => Promise.reject(new TypeError('offline'));
    cleanup();
    cleanup();
    await vi.advanceTimersByTimeAsync(10000);
    expect(calls.map((c) => c.method)).toEqual(['POST', 'POST', 'POST', 'DELETE']);
    expect(calls[0].body).toEqual({ ephemeral_key: 'ek_9' });
    expect(console.error).toHaveBeenLastCalledWith('Error raised while deleting realtime-session', expect.any(TypeError));
    expect(new Set(calls.map((c) => c.url))).toEqual(new Set(['/api/sessions/session-1/realtime/rtc%3F9']));
  });
});

it.each([
  [{ name: 'OverconstrainedError' }, true],
  [{ name: 'ConstraintNotSatisfiedError' }, true],
  [{ name: 'NotAllowedError' }, false],
  ['OverconstrainedError', false],
  [null, false],
])('isStaleDeviceError(%j) is %s', (error, expected) => {
  expect(isStaleDeviceError(error)).toBe(expected);
});
