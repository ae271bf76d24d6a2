// The folders the tests' and benchmarks' helper processes get: with a person's own HOME and XDG
// folders set in the environment (as many desktop sessions set them), the keyrings that test files
// start side by side each work in folders of their own, and the person's folders stay as they were.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { privateFolders, startSecretService } from './harness.mjs';

const run = promisify(execFile);
const PERSON_FOLDERS = { HOME: 'home', XDG_DATA_HOME: 'share', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_STATE_HOME: 'state' };
let person;
const saved = {};

before(() => {
  person = mkdtempSync(join(tmpdir(), 'parlando-person-'));
  for (const [variable, sub] of Object.entries(PERSON_FOLDERS)) {
    saved[variable] = process.env[variable];
    process.env[variable] = join(person, sub);
    mkdirSync(process.env[variable]);
  }
  process.env.XDG_DATA_DIRS = join(person, 'share');
});

after(() => {
  for (const [variable, value] of Object.entries(saved)) {
    if (value === undefined) delete process.env[variable];
    else process.env[variable] = value;
  }
  delete process.env.XDG_DATA_DIRS;
  if (person) rmSync(person, { recursive: true, force: true });
});

const personsFiles = () => readdirSync(person, { recursive: true }).filter((p) => !Object.values(PERSON_FOLDERS).includes(String(p)));

test('keyrings started side by side each store in folders of their own, never in the person\'s', async () => {
  const roots = [1, 2, 3].map(() => mkdtempSync(join(tmpdir(), 'parlando-keyring-')));
  const services = await Promise.all(roots.map((root) => startSecretService(root)));
  try {
    const results = await Promise.all(
      services.map(async ({ address }, i) => {
        const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
        const store = execFile('secret-tool', ['store', '--label=parlando test', 'service', 'parlando-test', 'slot', String(i)], { env });
        let refused = '';
        store.stderr.on('data', (c) => (refused += c));
        store.stdin.end(`secret-${i}`);
        await new Promise((resolve) => store.on('close', resolve));
        const stored = await run('secret-tool', ['lookup', 'service', 'parlando-test', 'slot', String(i)], { env }).then(({ stdout }) => stdout, (e) => e.stderr);
        return { refused, stored };
      }),
    );
    assert.deepEqual(results, [0, 1, 2].map((i) => ({ refused: '', stored: `secret-${i}` })));
    assert.deepEqual(personsFiles(), []);
  } finally {
    await Promise.all(services.map((s) => s.stop()));
    for (const root of roots) rmSync(root, { recursive: true, force: true });
  }
});

test('a helper process given the private environment sees none of the person\'s folders', async () => {
  const folders = privateFolders({ name: 'folders-test' });
  try {
    const { stdout } = await run('env', [], { env: { ...folders.environment(), PATH: process.env.PATH } });
    const seen = Object.fromEntries(stdout.split('\n').filter(Boolean).map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));
    const named = Object.entries(seen).filter(([k]) => k === 'HOME' || k.startsWith('XDG_'));
    assert.deepEqual(named.filter(([, v]) => v.startsWith(person)), []);
    for (const variable of [...Object.keys(PERSON_FOLDERS), 'XDG_RUNTIME_DIR']) assert.ok(seen[variable]?.startsWith(`${folders.root}/`), `${variable}=${seen[variable]}`);
  } finally {
    folders.remove();
  }
  assert.deepEqual(personsFiles(), []);
});
