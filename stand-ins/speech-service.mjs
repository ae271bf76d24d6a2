#!/usr/bin/env node
// speech-service: a local stand-in for the transcription backend and the realtime speech service, in
// one process because the backend follows the calls registered to a session.
//
//   node stand-ins/speech-service.mjs [--backend-port N] [--realtime-port N] [--script FILE]
//                                     [--exit-with-stdin]
//
//   --backend-port N    backend on 127.0.0.1:N (default: the port of PARLANDO_BACKEND_BASE_URL;
//                       0 lets the system pick a free port)
//   --realtime-port N   realtime service on 127.0.0.1:N (default: the port of
//                       PARLANDO_REALTIME_CALLS_URL; 0 picks a free port)
//   --script FILE       the sentences "heard", one per line and utterance (default speech-script.txt)
//   --exit-with-stdin   end when standard input closes
//
// The first line on standard output is
//   "speech-service listening on backend http://127.0.0.1:<port> realtime http://127.0.0.1:<port>/v1/realtime/calls"
//
// Backend (bearer token = the sign-in token, a JSON Web Token whose "exp" lies ahead; the signature
// is not checked here):
//   GET  /languages                                  {"languages": [...]}
//   GET  /api/session/<id>/link                      {"link"}; 401 bad token, 404 session not seen yet
//                                                    (a session is known once a call is registered to
//                                                    it or its stream has connected)
//   POST /api/realtime-api-sessions                  {"value": ephemeral key}; the body's speaker_language,
//                                                    turn_detection and input_audio_noise_reduction
//                                                    become the call's first session settings
//   POST /api/sessions/<id>/realtime/<call id>       register the call (and keep-alive); recorded
//   DELETE /api/sessions/<id>/realtime/<call id>     end it; recorded
//   WebSocket /ws/<id>?sample_rate=&token=           per-session stream: for each utterance of a call
//                                                    registered to the session "speech_started",
//                                                    "transcribing", then per language of the last
//                                                    "set_languages" "translation_streaming_start",
//                                                    "translation_streaming" (growing), "translation_complete".
//                                                    {"type":"control","action":"stop"} ends the output.
// Realtime service (bearer key = an ephemeral key the backend issued):
//   POST /v1/realtime/calls                          SDP offer in, answer out with "Location" =
//                                                    /v1/realtime/calls/<call id>; a real WebRTC peer with
//                                                    the "oai-events" channel. It detects speech in the
//                                                    received audio (decoded Opus, energy threshold) and
//                                                    sends the transcription events of each utterance.
// Test controls (backend port, JSON bodies; "call" is {callId} or {sessionId} for its newest call):
//   POST /control/settings   merge: keyStatus, keyOmitValue, sdpStatus, sdpJson, sdpContentType,
//                            sdpGarbage, sdpDelayMs, omitLocation, location, refuseStreamTokens,
//                            link (the share link to hand out instead of the stand-in's own),
//                            languages (codes: the language list holds only these; records
//                            (objects): added after them as they stand)
//   POST /control/reset      settings back to defaults, records cleared
//   GET  /control/clock      {"now"}: this process's clock in ms since the epoch, sub-millisecond;
//                            as a WebSocket it answers each frame with the same
//   GET  /control/records    what was asked and sent: keyRequests, sdpRequests, registrations,
//                            streamMessages, calls (with recordsRepeated: data channel records the
//                            peer sent under a record number already used, which the page drops),
//                            events; openStreams (session ids of the streams open and not stopped)
//   POST /control/call/send      {..call, frames: [text]}        raw frames on the data channel
//   POST /control/call/expire    {..call}                        "error" with code "session_expired"
//   POST /control/call/silence   {..call}                        stop answering: the page's link fails
//   POST /control/call/deaf      {..call, deaf}                  hear nothing from the microphone
//   POST /control/call/burst     {..call, count, gapMs, event}   timestamped events (benchmarks; below)
//   POST /control/stream/send    {sessionId, frames, repeat}     raw frames on the session's sockets
//   POST /control/stream/big     {sessionId, bytes}              one frame of that size
//   POST /control/stream/drop    {sessionId}                     end without a closing handshake (1006)
//   POST /control/stream/close   {sessionId, code, reason}       close with that code and reason
//   POST /control/stream/burst   {sessionId, count, gapMs, event} timestamped messages (benchmarks)
//
// A burst sends `count` events `gapMs` apart, each stamped with `seq` and `sent_at` (this process's
// clock, as /control/clock gives it). Without `event` they are "bench.tick" events; with it each is
// a copy of that object in which "{seq}" inside a text member becomes the sequence number, so a
// benchmark can time caption updates the pages really draw. The records' `utterances` hold, per
// utterance heard, the same clock's times of its first audio packet, its speech start and end and
// the moment its transcription went out.
//
// Everything listens on the loopback address only, and the WebRTC peer gathers loopback candidates
// only and asks no outside STUN server.
import { randomBytes } from 'node:crypto';
import http from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { defaultPort } from '../tools/build-settings.mjs';
import OpusScript from 'opusscript';
import { RTCPeerConnection } from 'werift';
import { WebSocketServer } from 'ws';

const HOST = '127.0.0.1';
const here = dirname(fileURLToPath(import.meta.url));

const portOf = (url, fallback) => {
  try {
    return url ? Number(new URL(url).port) || fallback : fallback;
  } catch {
    return fallback;
  }
};

const { values: args } = parseArgs({
  options: {
    'backend-port': { type: 'string' },
    'realtime-port': { type: 'string' },
    script: { type: 'string' },
    'exit-with-stdin': { type: 'boolean' },
  },
});
const backendPort = Number(args['backend-port'] ?? portOf(process.env.PARLANDO_BACKEND_BASE_URL, defaultPort('PARLANDO_BACKEND_BASE_URL')));
const realtimePort = Number(args['realtime-port'] ?? portOf(process.env.PARLANDO_REALTIME_CALLS_URL, defaultPort('PARLANDO_REALTIME_CALLS_URL')));
const sentences = readFileSync(args.script ?? join(here, 'speech-script.txt'), 'utf8')
  .split('\n')
  .map((line) => line.trim())
  .filter(Boolean);

// ---- speech detection --------------------------------------------------------------------------
const SPEECH_DBFS = -45;
const HANGOVER_MS = 400;
const MAX_BODY = 1 << 20;

const LANGUAGES = [
  ['en', 'English', 'English', '영어', 'United States', '미국', true],
  ['ko', '한국어', 'Korean', '한국어', 'South Korea', '대한민국', true],
  ['ja', '日本語', 'Japanese', '일본어', 'Japan', '일본', false],
  ['de', 'Deutsch', 'German', '독일어', 'Germany', '독일', false],
  ['fr', 'Français', 'French', '프랑스어', 'France', '프랑스', false],
].map(([code, native, english, korean, country, countryKo, priority]) => ({
  code,
  native_name: native,
  english_name: english,
  korean_name: korean,
  country_english_name: country,
  country_korean_name: countryKo,
  is_priority: priority,
  supports_transcription: true,
}));

const DEFAULT_SETTINGS = {
  keyStatus: null,
  keyOmitValue: false,
  sdpStatus: null,
  sdpJson: true,
  sdpContentType: null,
  sdpGarbage: false,
  sdpDelayMs: 0,
  omitLocation: false,
  location: null,
  refuseStreamTokens: false,
  link: null,
  languages: null,
};

const state = {
  settings: { ...DEFAULT_SETTINGS },
  keys: new Map(), // ephemeral key -> first session settings of its call
  calls: new Map(), // call id -> Call
  sessions: new Map(), // session id -> Session
  records: null,
};
function resetRecords() {
  state.records = { keyRequests: [], sdpRequests: [], registrations: [], streamMessages: [], events: [], utterances: [] };
}
resetRecords();

const nowMs = () => performance.timeOrigin + performance.now();
const eventId = () => 'event_' + randomBytes(8).toString('hex');

function session(id) {
  let s = state.sessions.get(id);
  if (!s) {
    s = { id, languages: [], sockets: new Set(), known: false };
    state.sessions.set(id, s);
  }
  return s;
}

/** A sign-in token is good when it is a JSON Web Token whose "exp" lies ahead. */
function tokenIsGood(token) {
  const parts = typeof token === 'string' ? token.split('.') : [];
  if (parts.length !== 3) return false;
  try {
    const payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    return typeof payload.exp === 'number' && payload.exp * 1000 > Date.now();
  } catch {
    return false;
  }
}
const bearer = (req) => /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];

// ---- HTTP helpers ------------------------------------------------------------------------------
const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
  'Access-Control-Allow-Methods': 'GET, POST, DELETE, OPTIONS',
  'Access-Control-Expose-Headers': 'Location',
};
function send(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  const type = typeof body === 'string' ? 'text/plain' : 'application/json';
  res.writeHead(status, { 'Content-Type': type, ...CORS, ...headers });
  res.end(text);
}
function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Error('body too large'));
        req.destroy();
      } else chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}
const parseJson = (text) => {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
};

// ---- realtime calls ----------------------------------------------------------------------------
class Call {
  constructor(id, key, settings) {
    this.id = id;
    this.key = key;
    this.sessionId = null;
    this.input = settings;
    this.dc = null;
    this.pc = null;
    this.silent = false;
    this.deaf = false;
    this.closed = false;
    this.opened = false;
    this.decoder = new OpusScript(48000, 1, OpusScript.Application.VOIP);
    this.audioMs = 0;
    this.speaking = false;
    this.quietMs = 0;
    this.heardSinceCommit = false;
    this.itemId = null;
    this.lastItemId = null;
    this.utterances = 0;
    this.recordsRepeated = 0;
  }

  send(event) {
    if (this.closed || this.silent || this.dc?.readyState !== 'open') return;
    this.dc.send(typeof event === 'string' ? event : JSON.stringify(event));
  }

  sessionObject() {
    return { type: 'transcription', id: 'sess_' + this.id, object: 'realtime.session', audio: { input: this.input } };
  }

  /** The backend side of the same utterance, on the registered session's sockets. */
  toSession(message) {
    if (!this.sessionId) return;
    const s = state.sessions.get(this.sessionId);
    if (!s) return;
    for (const socket of s.sockets) {
      if (!socket.stopped && socket.readyState === socket.OPEN) socket.send(JSON.stringify(message));
    }
  }

  onOpen() {
    if (this.opened) return;
    this.opened = true;
    this.send({ type: 'session.created', event_id: eventId(), session: this.sessionObject() });
  }

  onClientEvent(data) {
    const event = parseJson(typeof data === 'string' ? data : data.toString('utf8'));
    state.records.events.push({ callId: this.id, at: Date.now(), event: event ?? String(data) });
    if (typeof event !== 'object' || event === null) {
      return this.error('invalid_json', 'The event could not be parsed as JSON.');
    }
    if (event.type === 'session.update') {
      const input = event.session?.audio?.input;
      if (typeof input !== 'object' || input === null) {
        return this.error('invalid_value', 'session.audio.input is missing.');
      }
      for (const member of ['transcription', 'turn_detection', 'noise_reduction']) {
        if (member in input) this.input = { ...this.input, [member]: input[member] };
      }
      this.send({ type: 'session.updated', event_id: eventId(), session: this.sessionObject() });
    } else if (event.type === 'input_audio_buffer.commit') {
      if (!this.heardSinceCommit) {
        return this.error(
          'input_audio_buffer_commit_empty',
          'Error committing input audio buffer: buffer too small. Expected at least 100ms of audio, but buffer only has 0.00ms of audio.',
        );
      }
      this.commit(false);
    } else {
      this.error('invalid_value', `Unsupported event type: ${event.type}`);
    }
  }

  error(code, message) {
    this.send({ type: 'error', event_id: eventId(), error: { type: 'invalid_request_error', code, message, param: null } });
  }

  onAudio(payload) {
    // The session begins with the channel: audio before "session.created" is not listened to.
    if (this.closed || !this.opened) return;
    let pcm;
    try {
      pcm = this.decoder.decode(payload);
    } catch {
      return;
    }
    const samples = new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length >> 1);
    if (samples.length === 0) return;
    let sum = 0;
    for (const s of samples) sum += s * s;
    const dbfs = 20 * Math.log10(Math.sqrt(sum / samples.length) / 32768 + 1e-12);
    const frameMs = samples.length / 48;
    this.audioMs += frameMs;
    const loud = !this.deaf && dbfs > SPEECH_DBFS;
    if (loud && !this.speaking) this.speechStarted();
    else if (loud) this.quietMs = 0;
    else if (this.speaking) {
      this.quietMs += frameMs;
      if (this.quietMs >= HANGOVER_MS) this.speechStopped();
    }
  }

  speechStarted() {
    this.speaking = true;
    this.quietMs = 0;
    // The packet that crossed the threshold is the utterance's first audio.
    this.timing = { callId: this.id, itemId: null, firstAudioAt: nowMs() };
    this.heardSinceCommit = true;
    this.itemId = 'item_' + randomBytes(8).toString('hex');
    this.sentence = sentences[this.utterances++ % sentences.length];
    this.startedAt = Date.now();
    this.timing.itemId = this.itemId;
    state.records.utterances.push(this.timing);
    this.send({
      type: 'input_audio_buffer.speech_started',
      event_id: eventId(),
      audio_start_ms: Math.round(this.audioMs),
      item_id: this.itemId,
    });
    this.toSession({ type: 'speech_started', bubble_id: this.itemId, timestamp: this.startedAt });
  }

  speechStopped() {
    this.speaking = false;
    if (this.timing) this.timing.speechStoppedAt = nowMs();
    this.send({
      type: 'input_audio_buffer.speech_stopped',
      event_id: eventId(),
      audio_end_ms: Math.round(this.audioMs - this.quietMs),
      item_id: this.itemId,
    });
    this.commit(true);
  }

  /** Commits the current item; while speech goes on (a forced commit) a new item continues it. */
  commit(ended) {
    const itemId = this.itemId;
    const sentence = this.sentence;
    const duration = (Date.now() - this.startedAt) / 1000;
    this.heardSinceCommit = this.speaking;
    this.send({ type: 'input_audio_buffer.committed', event_id: eventId(), previous_item_id: this.lastItemId, item_id: itemId });
    this.toSession({ type: 'transcribing', bubble_id: itemId, duration });
    const item = { id: itemId, type: 'message', role: 'user', content: [{ type: 'input_audio', transcript: null }] };
    this.send({ type: 'conversation.item.added', event_id: eventId(), previous_item_id: this.lastItemId, item });
    this.lastItemId = itemId;
    if (!ended) {
      this.itemId = 'item_' + randomBytes(8).toString('hex');
      this.startedAt = Date.now();
      this.toSession({ type: 'speech_started', bubble_id: this.itemId, timestamp: this.startedAt });
    }
    const timing = this.timing;
    setTimeout(() => {
      this.transcribe(itemId, sentence, duration);
      if (timing?.itemId === itemId) timing.transcriptSentAt = nowMs();
    }, 30);
  }

  transcribe(itemId, sentence, duration) {
    const words = sentence.split(' ');
    words.forEach((word, i) => {
      this.send({
        type: 'conversation.item.input_audio_transcription.delta',
        event_id: eventId(),
        item_id: itemId,
        content_index: 0,
        delta: i === 0 ? word : ' ' + word,
      });
    });
    this.send({
      type: 'conversation.item.input_audio_transcription.completed',
      event_id: eventId(),
      item_id: itemId,
      content_index: 0,
      transcript: sentence,
    });
    this.send({
      type: 'conversation.item.done',
      event_id: eventId(),
      item: { id: itemId, type: 'message', role: 'user', content: [{ type: 'input_audio', transcript: sentence }] },
    });
    const s = this.sessionId && state.sessions.get(this.sessionId);
    for (const language of s ? s.languages : []) {
      const translated = `[${language}] ${sentence}`.split(' ');
      const timestamp = Date.now();
      this.toSession({ type: 'translation_streaming_start', bubble_id: itemId, timestamp, language });
      for (let n = 1; n <= translated.length; n++) {
        this.toSession({ type: 'translation_streaming', bubble_id: itemId, translated_text: translated.slice(0, n).join(' '), language });
      }
      this.toSession({
        type: 'translation_complete',
        bubble_id: itemId,
        timestamp,
        translated_text: translated.join(' '),
        duration,
        is_audible: true,
        language,
      });
    }
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.pc?.close().catch(() => {});
    try {
      this.decoder.delete();
    } catch {
      // already released
    }
  }
}

/**
 * Counts, in `call.recordsRepeated`, the application data records this peer sends with an epoch and
 * record number an earlier record already had, or that a later one takes again (a handshake flight
 * sent again, as this library resends it, does not count): the page's replay check drops such a
 * record unread.
 */
function watchRecordNumbers(call, connection) {
  const APPLICATION_DATA = 23;
  const seen = new Map(); // "epoch:number" -> content type of the first record with it
  const send = connection.send;
  connection.send = (data) => {
    // Records only (content types 20-63); RTP, RTCP and STUN datagrams start otherwise.
    const records = data[0] >= 20 && data[0] <= 63;
    for (let at = 0; records && at + 13 <= data.length; at += 13 + data.readUInt16BE(at + 11)) {
      const type = data[at];
      const number = `${data.readUInt16BE(at + 3)}:${data.readUIntBE(at + 5, 6)}`;
      const first = seen.get(number);
      if (first === undefined) seen.set(number, type);
      else if (first === APPLICATION_DATA || type === APPLICATION_DATA) call.recordsRepeated++;
    }
    return send.call(connection, data);
  };
}

/** Answers an offer with a werift peer bound to loopback; resolves with the answer SDP. */
async function answerOffer(call, offerSdp) {
  const pc = new RTCPeerConnection({
    iceServers: [],
    iceUseIpv4: false,
    iceUseIpv6: false,
    iceAdditionalHostAddresses: [HOST],
    iceInterfaceAddresses: { udp4: HOST },
    // A silent call answers no connectivity checks, so the page's link fails as on a lost network.
    iceFilterStunResponse: () => !call.silent,
  });
  call.pc = pc;
  pc.onDataChannel.subscribe((dc) => {
    if (dc.label !== 'oai-events') return;
    call.dc = dc;
    dc.onMessage.subscribe((data) => {
      if (!call.silent) call.onClientEvent(data);
    });
    // The peer notices the page's close only much later; the channel's end is the call's end.
    dc.stateChanged.subscribe((s) => {
      if (s === 'open') call.onOpen();
      if (s === 'closed') call.close();
    });
    if (dc.readyState === 'open') call.onOpen();
  });
  pc.onTrack.subscribe((track) => {
    track.onReceiveRtp.subscribe((rtp) => {
      if (!call.silent) call.onAudio(rtp.payload);
    });
  });
  pc.connectionStateChange.subscribe((s) => {
    if (s === 'failed' || s === 'closed') call.close();
  });
  await pc.setRemoteDescription({ type: 'offer', sdp: offerSdp });
  // No outside STUN server: loopback host candidates are all a local peer needs.
  for (const transport of pc.iceTransports) {
    transport.connection.stunServer = undefined;
    watchRecordNumbers(call, transport.connection);
  }
  await pc.setLocalDescription(await pc.createAnswer());
  for (const transport of pc.dtlsTransports) {
    transport.onStateChange.subscribe((s) => {
      // This werift release numbers its records after the handshake from zero again, below the
      // number its Finished record already took in the same epoch: the page drops the record that
      // repeats it as a replay, and the message inside waits a second for the association's
      // retransmission. Moving the counter (the socket's record context) past that number avoids it.
      if (s === 'connected' && transport.dtls?.dtls) transport.dtls.dtls.recordSequenceNumber += 64;
    });
  }
  if (pc.iceGatheringState !== 'complete') {
    await new Promise((resolve) => {
      const sub = pc.iceGatheringStateChange.subscribe((s) => {
        if (s === 'complete') {
          sub.unSubscribe?.();
          resolve();
        }
      });
      setTimeout(resolve, 2000);
    });
  }
  return pc.localDescription.sdp;
}

async function handleRealtime(req, res) {
  const path = new URL(req.url, 'http://x').pathname;
  if (req.method === 'OPTIONS') return send(res, 204, '');
  if (req.method !== 'POST' || path !== '/v1/realtime/calls') return send(res, 404, { error: { message: 'Not found' } });
  const body = await readBody(req);
  const key = bearer(req);
  const settings = state.settings;
  const record = { at: Date.now(), key: key ?? null, contentType: req.headers['content-type'] ?? null, sdp: body, callId: null };
  state.records.sdpRequests.push(record);
  const sdpFailure = (status, message) =>
    settings.sdpJson
      ? send(res, status, JSON.stringify({ error: { message, type: 'invalid_request_error' } }), {
          'Content-Type': settings.sdpContentType ?? 'application/json',
        })
      : send(res, status, message, settings.sdpContentType ? { 'Content-Type': settings.sdpContentType } : {});
  if (!key || !state.keys.has(key)) return sdpFailure(401, 'Invalid ephemeral key.');
  if (settings.sdpStatus) return sdpFailure(settings.sdpStatus, 'The call could not be created.');
  if (!body.startsWith('v=0')) return sdpFailure(400, 'The body is not an SDP offer.');

  if (settings.sdpDelayMs) await new Promise((resolve) => setTimeout(resolve, settings.sdpDelayMs));
  const callId = 'rtc_' + randomBytes(12).toString('hex');
  record.callId = callId;
  const call = new Call(callId, key, state.keys.get(key));
  state.calls.set(callId, call);
  let answer;
  try {
    answer = await answerOffer(call, body);
  } catch (error) {
    call.close();
    return sdpFailure(400, `The offer could not be answered: ${error.message}`);
  }
  if (settings.sdpGarbage) answer = 'this is not a session description';
  const headers = { 'Content-Type': 'application/sdp' };
  if (!settings.omitLocation) headers.Location = settings.location ?? `/v1/realtime/calls/${callId}`;
  send(res, 201, answer, headers);
}

// ---- backend -----------------------------------------------------------------------------------
function callFor(body) {
  if (body?.callId) return state.calls.get(body.callId);
  const calls = [...state.calls.values()].filter((c) => c.sessionId === body?.sessionId);
  return calls.at(-1);
}

function socketsOf(body) {
  return [...(state.sessions.get(body?.sessionId)?.sockets ?? [])];
}

async function handleControl(req, res, path) {
  const body = req.method === 'POST' ? (parseJson(await readBody(req)) ?? {}) : {};
  if (path === '/control/records') {
    const calls = [...state.calls.values()].map((c) => ({
      callId: c.id,
      sessionId: c.sessionId,
      closed: c.closed,
      input: c.input,
      utterances: c.utterances,
      recordsRepeated: c.recordsRepeated,
    }));
    // Streams still open and not told to stop: what a finished presentation must not leave behind.
    const openStreams = [...state.sessions.values()].flatMap((s) =>
      [...s.sockets].filter((ws) => !ws.stopped && ws.readyState === ws.OPEN).map(() => s.id),
    );
    return send(res, 200, { ...state.records, calls, openStreams, settings: state.settings });
  }
  if (path === '/control/clock') return send(res, 200, { now: nowMs() });
  if (path === '/control/settings') {
    state.settings = { ...state.settings, ...body };
    return send(res, 200, state.settings);
  }
  if (path === '/control/reset') {
    state.settings = { ...DEFAULT_SETTINGS };
    resetRecords();
    return send(res, 200, { ok: true });
  }
  if (path.startsWith('/control/call/')) {
    const call = callFor(body);
    if (!call) return send(res, 404, { error: 'no such call' });
    const action = path.slice('/control/call/'.length);
    if (action === 'send') for (const frame of body.frames ?? []) call.send(String(frame));
    else if (action === 'expire') call.error('session_expired', 'Your session hit the maximum duration of 60 minutes.');
    else if (action === 'silence') call.silent = true;
    else if (action === 'deaf') {
      // Forget what was heard too, so the next forced commit finds the buffer empty.
      call.deaf = body.deaf !== false;
      call.speaking = false;
      call.heardSinceCommit = false;
    }
    else if (action === 'burst') burst(body, (event) => call.send(event));
    else return send(res, 404, { error: 'no such action' });
    return send(res, 200, { ok: true, callId: call.id });
  }
  if (path.startsWith('/control/stream/')) {
    const sockets = socketsOf(body);
    const action = path.slice('/control/stream/'.length);
    for (const socket of sockets) {
      if (action === 'send') {
        for (let i = 0; i < (body.repeat ?? 1); i++) for (const frame of body.frames ?? []) socket.send(String(frame));
      } else if (action === 'big') {
        socket.send(JSON.stringify({ type: 'translation_streaming', bubble_id: 'big', translated_text: 'x'.repeat(body.bytes ?? 0) }));
      } else if (action === 'drop') socket.terminate();
      else if (action === 'close') socket.close(body.code ?? 1000, body.reason ?? '');
      else if (action === 'burst') burst(body, (event) => socket.send(JSON.stringify(event)));
      else return send(res, 404, { error: 'no such action' });
    }
    return send(res, 200, { ok: true, sockets: sockets.length });
  }
  send(res, 404, { error: 'no such control' });
}

/** Timestamped events for latency measurements: `sent_at` in ms since the epoch, sub-millisecond. */
function burst({ count = 100, gapMs = 5, event }, emit) {
  const template = typeof event === 'object' && event !== null ? event : { type: 'bench.tick' };
  const stamped = (i) => {
    const copy = {};
    for (const [key, value] of Object.entries(template)) {
      copy[key] = typeof value === 'string' ? value.replaceAll('{seq}', String(i)) : value;
    }
    return { ...copy, seq: i, sent_at: nowMs() };
  };
  let n = 0;
  const next = () => {
    if (n >= count) return;
    const i = n++;
    emit(stamped(i));
    setTimeout(next, gapMs);
  };
  next();
}

async function handleBackend(req, res) {
  const url = new URL(req.url, 'http://x');
  const path = url.pathname;
  if (req.method === 'OPTIONS') return send(res, 204, '');
  if (path.startsWith('/control/')) return handleControl(req, res, path);
  if (req.method === 'GET' && path === '/languages') {
    const only = state.settings.languages;
    if (!Array.isArray(only)) return send(res, 200, { languages: LANGUAGES });
    const records = only.filter((entry) => entry !== null && typeof entry === 'object');
    return send(res, 200, { languages: [...LANGUAGES.filter((l) => only.includes(l.code)), ...records] });
  }

  let m = /^\/api\/session\/([^/]+)\/link$/.exec(path);
  if (req.method === 'GET' && m) {
    if (!tokenIsGood(bearer(req))) return send(res, 401, { detail: 'Invalid token' });
    const id = decodeURIComponent(m[1]);
    if (!state.sessions.get(id)?.known) return send(res, 404, { detail: 'Session not found' });
    if (typeof state.settings.link === 'string') return send(res, 200, { link: state.settings.link });
    return send(res, 200, { link: `http://${HOST}:${backendServer.address().port}/watch/${encodeURIComponent(id)}` });
  }

  if (req.method === 'POST' && path === '/api/realtime-api-sessions') {
    const text = await readBody(req);
    const request = parseJson(text);
    const token = bearer(req);
    state.records.keyRequests.push({ at: Date.now(), body: request ?? text, tokenGood: tokenIsGood(token) });
    if (state.settings.keyStatus) return send(res, state.settings.keyStatus, { detail: 'Refused by test control' });
    if (!tokenIsGood(token)) return send(res, 401, { detail: 'Invalid token' });
    if (typeof request !== 'object' || request === null) return send(res, 400, { detail: 'Body must be a JSON object' });
    if (state.settings.keyOmitValue) return send(res, 200, { expires_at: Math.floor(Date.now() / 1000) + 60 });
    const key = 'ek_' + randomBytes(16).toString('hex');
    const noise = request.input_audio_noise_reduction;
    state.keys.set(key, {
      format: { type: 'audio/pcm', rate: 24000 },
      transcription: {
        model: 'gpt-4o-transcribe',
        ...(typeof request.speaker_language === 'string' ? { language: request.speaker_language } : {}),
        prompt: '',
      },
      turn_detection: request.turn_detection ?? { type: 'server_vad', threshold: 0.5, prefix_padding_ms: 300, silence_duration_ms: 500 },
      noise_reduction: noise && noise !== 'off' ? { type: noise } : null,
    });
    return send(res, 200, { value: key, expires_at: Math.floor(Date.now() / 1000) + 60 });
  }

  m = /^\/api\/sessions\/([^/]+)\/realtime\/([^/]+)$/.exec(path);
  if (m && (req.method === 'POST' || req.method === 'DELETE')) {
    const sessionId = decodeURIComponent(m[1]);
    const callId = decodeURIComponent(m[2]);
    const text = req.method === 'POST' ? await readBody(req) : '';
    const tokenGood = tokenIsGood(bearer(req));
    state.records.registrations.push({ at: Date.now(), method: req.method, sessionId, callId, body: parseJson(text) ?? null, tokenGood });
    if (!tokenGood) return send(res, 401, { detail: 'Invalid token' });
    const call = state.calls.get(callId);
    if (req.method === 'POST') {
      session(sessionId).known = true;
      if (call) call.sessionId = sessionId;
    } else if (call?.sessionId === sessionId) {
      call.sessionId = null;
    }
    return send(res, 200, { status: 'ok' });
  }
  send(res, 404, { detail: 'Not found' });
}

const wrap = (handler) => (req, res) =>
  handler(req, res).catch((error) => {
    if (!res.headersSent) send(res, 500, { detail: String(error?.message ?? error) });
  });

const backendServer = http.createServer(wrap(handleBackend));
const realtimeServer = http.createServer(wrap(handleRealtime));
const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_BODY });

backendServer.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/control/clock') {
    // Answers every frame with this process's clock, for a page that lines its clock up with ours.
    return wss.handleUpgrade(req, socket, head, (ws) => ws.on('message', () => ws.send(JSON.stringify({ now: nowMs() }))));
  }
  const m = /^\/ws\/([^/]+)$/.exec(url.pathname);
  if (!m) return socket.destroy();
  wss.handleUpgrade(req, socket, head, (ws) => {
    const s = session(decodeURIComponent(m[1]));
    const token = url.searchParams.get('token');
    if (state.settings.refuseStreamTokens || !tokenIsGood(token)) return ws.close(4001, 'Invalid token');
    s.known = true;
    s.sockets.add(ws);
    ws.on('close', () => s.sockets.delete(ws));
    ws.on('error', () => {});
    ws.on('message', (data, isBinary) => {
      const message = isBinary ? null : parseJson(data.toString('utf8'));
      state.records.streamMessages.push({ at: Date.now(), sessionId: s.id, message: message ?? String(data) });
      if (message?.type === 'set_languages' && Array.isArray(message.languages)) {
        s.languages = message.languages.filter((code) => typeof code === 'string');
      } else if (message?.type === 'control' && message.action === 'stop') {
        ws.stopped = true;
      }
    });
  });
});

const listen = (server, port) => new Promise((resolve, reject) => server.once('error', reject).listen(port, HOST, resolve));
await listen(backendServer, backendPort);
await listen(realtimeServer, realtimePort);
console.log(
  `speech-service listening on backend http://${HOST}:${backendServer.address().port}` +
    ` realtime http://${HOST}:${realtimeServer.address().port}/v1/realtime/calls`,
);

function shutdown() {
  for (const call of state.calls.values()) call.close();
  wss.clients.forEach((ws) => ws.terminate());
  backendServer.close();
  realtimeServer.close();
  process.exit(0);
}
// A fault inside one call's peer must not take every other call and the backend down with it.
process.on('uncaughtException', (error) => console.error('speech-service: uncaught error:', error));
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
if (args['exit-with-stdin']) {
  process.stdin.on('end', shutdown);
  process.stdin.on('close', shutdown);
  process.stdin.resume();
}
