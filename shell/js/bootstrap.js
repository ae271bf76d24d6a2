// The page's side of the shell bridge: defines window.__VESSA_INTERNALS__ before any page script
// runs. The shell wraps this file in a function that receives `metadata` (the window's labels).
//
// This runs in the page's own script world, where the page's scripts may change any built-in, so it
// checks nothing on the shell's behalf: it hands each call as text to the bridge's world, which
// alone holds the web channel and checks what crosses (see bridge_world.js), and runs the callbacks
// the shell answers.
'use strict';
if (window.__VESSA_INTERNALS__) return;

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

window.addEventListener('vessa:bridge-deliver', (event) => {
  if (typeof event.detail !== 'string') return;
  let messages;
  try {
    messages = JSON.parse(event.detail);
  } catch (e) {
    return;
  }
  if (!Array.isArray(messages)) return;
  for (const message of messages) if (message) runCallback(message.id, message.payload);
});

// Calls the bridge's world did not take (it was not ready yet) wait here until it says it is.
let waiting = [];

/** Hands one call to the bridge's world; whether it was taken. */
const handOver = (detail) => !window.dispatchEvent(new CustomEvent('vessa:bridge-call', { detail, cancelable: true }));

window.addEventListener('vessa:bridge-ready', () => {
  const calls = waiting;
  waiting = [];
  for (const detail of calls) if (!handOver(detail)) waiting.push(detail);
});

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
    const detail = { text, callback, error };
    if (waiting.length > 0 || !handOver(detail)) waiting.push(detail);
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
