// The web channel's end in the page: runs in a script world of its own, which the page's scripts
// cannot reach (they see none of its objects and cannot replace its built-ins), and is the only
// place a message to the shell is written. The shell wraps this file in a function that receives
// `metadata` (the shell's limits) and puts the web channel's client library in scope as
// `QWebChannel`.
//
// The page hands calls over with a "vessa:bridge-call" event on the window (detail: {text, callback,
// error}, the call as JSON text and its two callback ids) and hears answers as "vessa:bridge-deliver"
// events (detail: a JSON array of {id, payload}). Everything that crosses is checked here first: a
// message above the shell's cap never reaches the shell's GUI thread, whatever the page's scripts did
// to their own built-ins.
'use strict';

const MAX_MESSAGE_BYTES = metadata.maxMessageBytes;
const MAX_EVENT_PAYLOAD_BYTES = metadata.maxEventPayloadBytes;
// One post carries at most this many calls and bytes (or a single call), and the next post waits
// for the shell's answer to this one: the shell holds at most one post of this page at a time, so a
// burst is spread over many turns and other windows' calls are read between.
const MAX_BATCH_CALLS = metadata.maxBatchCalls;
const MAX_BATCH_BYTES = metadata.maxBatchBytes;
const EVENT_COMMANDS = new Set(['plugin:event|emit', 'plugin:event|emit_to']);

const encoder = new TextEncoder();
const utf8Length = (text) => encoder.encode(text).length;

const deliverToPage = (text) => window.dispatchEvent(new CustomEvent('vessa:bridge-deliver', { detail: text }));
const refuse = (error, reason) => deliverToPage(JSON.stringify([{ id: error, payload: reason }]));

const isId = (value) => Number.isSafeInteger(value) && value >= 0;

/** The call `text` (answered to `callback` or `error`) as the message the shell reads, or the reason it is refused. */
function encode(text, callback, error) {
  // A UTF-16 unit is at least one UTF-8 byte: a longer text is too large before any reading.
  if (text.length > MAX_MESSAGE_BYTES) return { refusal: `message too large: ${utf8Length(text)} bytes, at most ${MAX_MESSAGE_BYTES}` };
  let call;
  try {
    call = JSON.parse(text);
  } catch (e) {
    return { refusal: 'message is not JSON' };
  }
  if (!call || typeof call !== 'object' || Array.isArray(call)) return { refusal: 'message is not a call' };
  call.callback = callback;
  call.error = error;
  const message = JSON.stringify(call);
  // A UTF-16 unit is at most 3 UTF-8 bytes: shorter texts need no count.
  if (message.length > MAX_MESSAGE_BYTES / 3) {
    const bytes = utf8Length(message);
    if (bytes > MAX_MESSAGE_BYTES) return { refusal: `message too large: ${bytes} bytes, at most ${MAX_MESSAGE_BYTES}` };
  }
  const args = call.payload;
  if (EVENT_COMMANDS.has(call.cmd) && message.length > MAX_EVENT_PAYLOAD_BYTES / 3 && args && typeof args === 'object') {
    const payload = JSON.stringify(args.payload);
    if (payload !== undefined) {
      const bytes = utf8Length(payload);
      if (bytes > MAX_EVENT_PAYLOAD_BYTES) return { refusal: `event payload too large: ${bytes} bytes, at most ${MAX_EVENT_PAYLOAD_BYTES}` };
    }
  }
  return { message };
}

let bridge = null;
let queue = [];
let head = 0;
let inFlight = false;
let pumpQueued = false;

// Calls wait until the end of the current task (so a burst leaves as few posts as it can), until
// the channel is up, and until the shell has answered the previous post.
function pump() {
  pumpQueued = false;
  if (!bridge || inFlight || head === queue.length) return;
  const batch = [];
  let length = 0;
  while (head < queue.length && batch.length < MAX_BATCH_CALLS) {
    const text = queue[head];
    if (batch.length > 0 && length + text.length > MAX_BATCH_BYTES) break;
    batch.push(text);
    length += text.length;
    queue[head++] = undefined;
  }
  if (head === queue.length) {
    queue = [];
    head = 0;
  }
  inFlight = true;
  bridge.post(batch, () => {
    inFlight = false;
    pump();
  });
}

function schedule() {
  if (pumpQueued) return;
  pumpQueued = true;
  queueMicrotask(pump);
}

window.addEventListener('vessa:bridge-call', (event) => {
  const detail = event.detail;
  // Taken: the page's side keeps calls nobody took until this script is ready.
  event.preventDefault();
  if (!detail || !isId(detail.callback) || !isId(detail.error)) return;
  const { message, refusal } =
    typeof detail.text === 'string' ? encode(detail.text, detail.callback, detail.error) : { refusal: 'message is not JSON' };
  if (refusal) {
    refuse(detail.error, refusal);
    return;
  }
  queue.push(message);
  schedule();
});

function connect(transport) {
  new QWebChannel(transport, (channel) => {
    const object = channel.objects.vessa;
    object.deliver.connect(deliverToPage);
    object.attach();
    bridge = object;
    schedule();
  });
}

// The engine puts the transport at `qt.webChannelTransport` by assignment, now or shortly after the
// document is created.
if (window.qt && window.qt.webChannelTransport) {
  connect(window.qt.webChannelTransport);
} else {
  let taken = null;
  const slot = {};
  Object.defineProperty(slot, 'webChannelTransport', {
    get: () => taken,
    set: (transport) => {
      if (taken || !transport) return;
      taken = transport;
      connect(transport);
    },
  });
  window.qt = slot;
}

// Calls the page made before this script ran come again now.
window.dispatchEvent(new CustomEvent('vessa:bridge-ready'));
