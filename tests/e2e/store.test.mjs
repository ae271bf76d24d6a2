// The key-value stores of the real program: what a page keeps, the files they land in (their exact
// text), when those are written, what is refused, and the save when the program ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, readdirSync, symlinkSync, watch, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Display, Program, waitFor, invoke } from './harness.mjs';
import { IDENTITY } from '../../tools/build-settings.mjs';

let display, program, main, folder;

before(async () => {
  display = await Display.start();
  const root = mkdtempSync(join(tmpdir(), 'parlando-store-'));
  folder = join(root, 'data', IDENTITY.identifier);
  mkdirSync(folder, { recursive: true });
  program = await Program.start({ display, dataRoot: root });
  main = await program.window('main');
});

after(async () => {
  await program?.stop();
  await display?.stop();
  if (program) rmSync(program.root, { recursive: true, force: true });
});

const store = (cmd, args) => invoke(main, `plugin:store|${cmd}`, args);
async function load(path) {
  const loaded = await store('load', { path });
  assert.ok(loaded.ok, loaded.error);
  return loaded.value;
}
const fileText = (name) => readFileSync(join(folder, name), 'utf8');

// `value` re-ordered to follow the member order of `like`, so that the exact text can be compared
// with the file whatever order the program wrote the members in.
function inOrderOf(value, like) {
  if (Array.isArray(value)) return value.map((v, i) => inOrderOf(v, like[i]));
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(Object.keys(like).map((k) => [k, inOrderOf(value[k], like[k])]));
}

// Counts the completed writes of one file (each one is a rename into place).
function countWrites(name) {
  const watcher = watch(folder);
  const counter = { count: 0, close: () => watcher.close() };
  watcher.on('change', (type, file) => {
    if (type === 'rename' && file === name && existsSync(join(folder, name))) counter.count += 1;
  });
  return counter;
}

test('a store keeps values of every JSON type and writes them in the two-space text form', async () => {
  const rid = await load('settings.json');
  assert.equal(typeof rid, 'number');
  assert.deepEqual(await store('load', { path: 'settings.json' }), { ok: true, value: rid });
  assert.deepEqual(await store('load', { path: './sub/../settings.json' }), { ok: true, value: rid }, 'one store per file');
  assert.deepEqual(await store('get_store', { path: 'settings.json' }), { ok: true, value: rid });
  assert.deepEqual(await store('get_store', { path: 'never-opened.json' }), { ok: true, value: null });
  assert.equal(existsSync(join(folder, 'settings.json')), false, 'not created by loading');

  const values = {
    speakerLanguage: 'auto',
    selectedLanguages: ['ko', 'en-US'],
    showTranscriptionOverlay: true,
    darkMode: false,
    maxSpeechTimeMs: null,
    bubbleOpacity: 0.85,
    count: -42,
    big: 12345678901234,
    text: 'Ünïcödé 한국어 "quoted" \\ tab\t line\n',
    nested: { a: { b: [1, { c: [] }, {}] }, empty: {} },
    emptyList: [],
  };
  assert.deepEqual(await store('get', { rid, key: 'darkMode' }), { ok: true, value: [null, false] });
  for (const [key, value] of Object.entries(values)) assert.deepEqual(await store('set', { rid, key, value }), { ok: true, value: null });
  assert.deepEqual(await store('get', { rid, key: 'nested' }), { ok: true, value: [values.nested, true] });
  assert.deepEqual(await store('get', { rid, key: 'maxSpeechTimeMs' }), { ok: true, value: [null, true] });
  assert.deepEqual(await store('has', { rid, key: 'darkMode' }), { ok: true, value: true });
  assert.deepEqual(await store('length', { rid }), { ok: true, value: Object.keys(values).length });
  assert.deepEqual((await store('keys', { rid })).value.sort(), Object.keys(values).sort());
  assert.deepEqual(await store('save', { rid }), { ok: true, value: null });

  const text = fileText('settings.json');
  const written = JSON.parse(text);
  assert.deepEqual(written, values);
  assert.equal(text, JSON.stringify(inOrderOf(values, written), null, 2));
  assert.ok(!text.endsWith('\n'));

  // The rest of the commands a store offers.
  const entries = (await store('entries', { rid })).value;
  assert.deepEqual(Object.fromEntries(entries), values);
  assert.deepEqual((await store('values', { rid })).value, entries.map(([, v]) => v));
  assert.deepEqual(await store('delete', { rid, key: 'count' }), { ok: true, value: null });
  assert.deepEqual(await store('has', { rid, key: 'count' }), { ok: true, value: false });
  await store('clear', { rid });
  assert.deepEqual(await store('length', { rid }), { ok: true, value: 0 });
  // The delete and the clear each start the automatic save, which a busy machine lets run before the
  // reload: once it has written the empty store, the file is given the saved values again.
  await afterPendingSaves();
  writeFileSync(join(folder, 'settings.json'), text);
  assert.deepEqual(await store('reload', { rid }), { ok: true, value: null });
  assert.deepEqual(await store('length', { rid }), { ok: true, value: Object.keys(values).length }, 'read back from the file');
  await store('reset', { rid });
  await store('save', { rid });
  assert.equal(fileText('settings.json'), '{}');
});

// Waits until an automatic save started now has been written: a save of `path` that was waiting
// already has been written by then too, since every wait is the same 100 ms.
let sentinels = 0;
async function afterPendingSaves() {
  const name = `sentinel-${++sentinels}.json`;
  await store('set', { rid: await load(name), key: 'n', value: sentinels });
  await waitFor(() => existsSync(join(folder, name)), { what: `the automatic save of ${name}` });
}

test('changes within 100 ms end in one write; an explicit save writes at once and cancels the wait', async () => {
  const rid = await load('burst.json');
  const writes = countWrites('burst.json');
  try {
    await main.evaluate(async (r) => {
      const inv = __VESSA_INTERNALS__.invoke;
      await inv('plugin:store|set', { rid: r, key: 'a', value: 1 });
      await inv('plugin:store|set', { rid: r, key: 'b', value: 2 });
      await inv('plugin:store|delete', { rid: r, key: 'a' });
    }, rid);
    await waitFor(() => existsSync(join(folder, 'burst.json')), { what: 'the automatic save' });
    await afterPendingSaves();
    assert.equal(writes.count, 1);
    assert.deepEqual(JSON.parse(fileText('burst.json')), { b: 2 });

    const afterSave = await main.evaluate(async (r) => {
      const inv = __VESSA_INTERNALS__.invoke;
      await inv('plugin:store|set', { rid: r, key: 'c', value: 3 });
      return inv('plugin:store|save', { rid: r });
    }, rid);
    assert.equal(afterSave, null);
    assert.deepEqual(JSON.parse(fileText('burst.json')), { b: 2, c: 3 }, 'written when the save answers');
    await afterPendingSaves();
    assert.equal(writes.count, 2, 'no automatic save after the explicit one');
  } finally {
    writes.close();
  }
});

test('deleting a key the store does not hold is a change too: it is saved after the wait', async () => {
  const rid = await load('delete-missing.json');
  assert.deepEqual(await store('delete', { rid, key: 'never-set' }), { ok: true, value: null });
  await waitFor(() => existsSync(join(folder, 'delete-missing.json')), { what: 'the automatic save after the delete' });
  assert.equal(fileText('delete-missing.json'), '{}');
});

test('a missing, unreadable or malformed file reads as empty and is replaced by the next save', async () => {
  const cases = {
    'invalid.json': '{"a": 1,',
    'list.json': '[1, 2]',
    'text.json': '"just text"',
    'empty.json': '',
    'binary.json': Buffer.from([0xff, 0xfe, 0x00, 0x7b]),
    'nul.json': 'null',
  };
  for (const [name, content] of Object.entries(cases)) {
    writeFileSync(join(folder, name), content);
    const rid = await load(name);
    assert.deepEqual(await store('keys', { rid }), { ok: true, value: [] }, name);
    assert.deepEqual(readFileSync(join(folder, name)), Buffer.from(content), `${name} left alone until a save`);
  }
  const rid = await load('invalid.json');
  await store('set', { rid, key: 'fixed', value: true });
  await store('save', { rid });
  assert.equal(fileText('invalid.json'), '{\n  "fixed": true\n}');
});

test('store names stay inside the application-data folder', async () => {
  const outside = mkdtempSync(join(tmpdir(), 'parlando-outside-'));
  symlinkSync(outside, join(folder, 'link'));
  try {
    for (const path of ['../escape.json', '../../escape.json', 'a/../../escape.json', `${outside}/escape.json`, '/etc/passwd', 'link/escape.json', '', '.', 'sub/']) {
      const refused = await store('load', { path });
      assert.equal(refused.ok, false, path);
      assert.match(refused.error, /^Refusing the store name/, path);
    }
    assert.deepEqual(readdirSync(outside), [], 'nothing written outside');
    // Sub-folders inside are fine and made on the first save.
    const rid = await load('deep/er/inside.json');
    await store('set', { rid, key: 'k', value: 'v' });
    await store('save', { rid });
    assert.equal(fileText('deep/er/inside.json'), '{\n  "k": "v"\n}');
  } finally {
    rmSync(outside, { recursive: true, force: true });
  }
});

test('bad calls are refused with a reason, and a failed save is the save\'s error', async () => {
  const rid = await load('calls.json');
  const cases = [
    ['get', { rid: 9999, key: 'x' }, /no store with resource id 9999/],
    ['get', { rid: 'one', key: 'x' }, /`rid`/],
    ['set', { rid, value: 1 }, /missing required argument `key`/],
    ['get', { rid, key: 7 }, /`key`: expected a string/],
    ['load', {}, /missing required argument `path`/],
    ['load', { path: 'x.json', options: { autoSave: false } }, /store options are not supported/],
  ];
  for (const [cmd, args, error] of cases) {
    const answer = await store(cmd, args);
    assert.equal(answer.ok, false, `${cmd} ${JSON.stringify(args)}`);
    assert.match(answer.error, error);
  }
  // An absent value is null, as a page's `undefined` arrives.
  await store('set', { rid, key: 'undef', value: undefined });
  assert.deepEqual(await store('get', { rid, key: 'undef' }), { ok: true, value: [null, true] });

  const blocked = await load('blocked/s.json');
  writeFileSync(join(folder, 'blocked'), 'a file where the folder should be');
  await store('set', { rid: blocked, key: 'k', value: 1 });
  const failed = await store('save', { rid: blocked });
  assert.equal(failed.ok, false);
  assert.match(failed.error, /blocked/);
});

test('every open store is saved when the program ends', async () => {
  const result = await main.evaluate(async () => {
    const inv = __VESSA_INTERNALS__.invoke;
    const a = await inv('plugin:store|load', { path: 'exit-a.json' });
    const b = await inv('plugin:store|load', { path: 'exit-b.json' });
    const settings = await inv('plugin:store|load', { path: 'settings.json' });
    await inv('plugin:store|set', { rid: a, key: 'a', value: 'last words' });
    await inv('plugin:store|set', { rid: b, key: 'b', value: [1, 2] });
    await inv('plugin:store|set', { rid: settings, key: 'darkMode', value: true });
    // Well inside the 100 ms wait: only the save at exit can write these.
    window.close();
    return 'closing';
  }).catch(() => 'closing');
  assert.equal(result, 'closing');
  const { code, signal } = await program.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
  assert.deepEqual(JSON.parse(fileText('exit-a.json')), { a: 'last words' });
  assert.deepEqual(JSON.parse(fileText('exit-b.json')), { b: [1, 2] });
  assert.equal(JSON.parse(fileText('settings.json')).darkMode, true);
  assert.equal(readFileSync(join(folder, 'burst.json'), 'utf8'), '{\n  "b": 2,\n  "c": 3\n}');
});
