// The page's side of the shell bridge: defines window.__VESSA_INTERNALS__ before any page script runs.
// The shell wraps this file in a function that receives `metadata` (the window's labels) and puts the
// web channel's client library in scope as `QWebChannel`.
'use strict';
if (window.__VESSA_INTERNALS__) return;

// The shell reads no message larger than this (UTF-8 bytes) and no event payload larger than that:
// refused here, so that such a message never reaches the shell's GUI thread to be read there.
const MAX_MESSAGE_BYTES = metadata.maxMessageBytes;
const MAX_EVENT_PAYLOAD_BYTES = metadata.maxEventPayloadBytes;
const EVENT_COMMANDS = new Set(['plugin:event|emit', 'plugin:event|emit_to']);

const utf8Length = (text) => new TextEncoder().encode(text).length;

/** Why the shell would refuse the call `text` for its size, or null. */
function sizeRefusal(cmd, args, text) {
  // A UTF-16 unit is at most 3 UTF-8 bytes: shorter texts need no count.
  if (text.length > MAX_MESSAGE_BYTES / 3) {
    const bytes = utf8Length(text);
    if (bytes > MAX_MESSAGE_BYTES) return `message too large: ${bytes} bytes, at most ${MAX_MESSAGE_BYTES}`;
  }
  if (EVENT_COMMANDS.has(cmd) && text.length > MAX_EVENT_PAYLOAD_BYTES / 3 && args && args.payload !== undefined) {
    const bytes = utf8Length(JSON.stringify(args.payload));
    if (bytes > MAX_EVENT_PAYLOAD_BYTES) return `event payload too large: ${bytes} bytes, at most ${MAX_EVENT_PAYLOAD_BYTES}`;
  }
  return null;
}

const callbacks = new Map();
let nextCallbackId = 1;

/** Registers `callback` under a new id the shell can run; `once` removes it after its first run. */
function transformCallback(callback, once) {
  const id = nextCallbackId++;
  callbacks.set(id, { callback, once: Boolean(once) });
  return id;
}

function unregisterCallback(id) {
  callbacks.delete(id);
}

function runCallback(id, payload) {
  const entry = callbacks.get(id);
  if (!entry) return;
  if (entry.once) callbacks.delete(id);
  try {
    entry.callback(payload);
  } catch (e) {
    console.error(e);
  }
}

// Calls wait here until the end of the current task (so a burst of calls crosses to the shell as
// one message), and until the channel is up.
let bridge = null;
let pending = [];
let flushQueued = false;

// A batch holds no more than one message's worth of calls (or one call), so the shell reads no more
// than that at a time.
function flush() {
  flushQueued = false;
  if (!bridge || pending.length === 0) return;
  let batch = [];
  let length = 0;
  for (const text of pending) {
    if (batch.length > 0 && length + text.length > MAX_MESSAGE_BYTES) {
      bridge.post(batch);
      batch = [];
      length = 0;
    }
    batch.push(text);
    length += text.length;
  }
  pending = [];
  bridge.post(batch);
}

function post(text) {
  pending.push(text);
  if (bridge && !flushQueued) {
    flushQueued = true;
    queueMicrotask(flush);
  }
}

/** Calls a shell command; the promise settles with the shell's answer. */
function invoke(cmd, args, options) {
  return new Promise((resolve, reject) => {
    const callback = transformCallback((value) => {
      unregisterCallback(error);
      resolve(value);
    }, true);
    const error = transformCallback((reason) => {
      unregisterCallback(callback);
      reject(reason);
    }, true);
    let text;
    try {
      text = JSON.stringify({ cmd, callback, error, payload: args === undefined ? {} : args, options });
    } catch (e) {
      unregisterCallback(callback);
      unregisterCallback(error);
      reject(`invalid arguments of ${String(cmd)}: ${e && e.message}`);
      return;
    }
    const refusal = sizeRefusal(cmd, args, text);
    if (refusal) {
      unregisterCallback(callback);
      unregisterCallback(error);
      reject(refusal);
      return;
    }
    post(text);
  });
}

// The web channel's transport, taken from the page's global scope and kept only here: a page script
// that could reach it would send the shell messages of any size past the checks above, read on the
// shell's GUI thread.
let transport = null;
let onTransport = null;

function takeTransport(value) {
  if (transport || !value || typeof value !== 'object') return;
  transport = value;
  if (onTransport) onTransport();
}

// The engine puts the transport at `qt.webChannelTransport` by assignment, now or shortly after the
// document is created, and reads `qt.webChannelTransport.onmessage` there for each message it brings.
// So take it if it is there, and leave in its place a `qt` whose property hands an assigned transport
// to this script alone and reads as a stand-in that only brings messages in: no page script can send
// on the channel. Neither can be redefined or removed.
takeTransport(window.qt && window.qt.webChannelTransport);
const inbound = Object.freeze({
  onmessage(message) {
    if (transport && typeof transport.onmessage === 'function') transport.onmessage(message);
  },
});
const trap = Object.create(null);
Object.defineProperty(trap, 'webChannelTransport', { get: () => inbound, set: takeTransport, enumerable: false });
Object.freeze(trap);
delete window.qt;
Object.defineProperty(window, 'qt', { get: () => trap, set: () => {}, enumerable: false, configurable: false });

function connect() {
  if (!transport) {
    onTransport = () => {
      onTransport = null;
      connect();
    };
    return;
  }
  new QWebChannel(transport, (channel) => {
    const object = channel.objects.vessa;
    object.deliver.connect((text) => {
      let messages;
      try {
        messages = JSON.parse(text);
      } catch (e) {
        return;
      }
      if (!Array.isArray(messages)) return;
      for (const message of messages) if (message) runCallback(message.id, message.payload);
    });
    object.attach();
    bridge = object;
    flush();
  });
}

Object.defineProperty(window, '__VESSA_INTERNALS__', {
  value: Object.freeze({
    invoke,
    transformCallback,
    unregisterCallback,
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: metadata.label }),
      currentWebview: Object.freeze({ windowLabel: metadata.label, label: metadata.label }),
    }),
  }),
  writable: false,
  configurable: false,
  enumerable: false,
});

connect();
