// The build's settings for the scripts beside the program (stand-ins, end-to-end stage, benchmarks):
// the product's identity from config/shell.json and the service addresses from
// config/build-settings.json, the two files CMake reads. A build with other addresses passes them in
// the environment under the same names, as CMake passes them to the page build.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const config = join(import.meta.dirname, '../config');
const readJson = (name) => JSON.parse(readFileSync(join(config, name), 'utf8'));

const shell = readJson('shell.json');
/** What the program calls itself and the version it answers with. */
export const IDENTITY = Object.freeze({
  productName: shell.productName,
  version: shell.version,
  identifier: shell.identifier,
});

/** The version one patch newer, as the build's second program for the update tests (app/parlando_next) has it. */
export const NEXT_VERSION = IDENTITY.version.replace(/\d+$/, (patch) => String(Number(patch) + 1));

const defaults = readJson('build-settings.json');

/** The default of a build-time setting, as a build without -D options has it. */
export function defaultSetting(name) {
  const setting = defaults[name];
  if (!setting) throw new Error(`config/build-settings.json has no ${name}`);
  return setting.default;
}

/** A build-time setting: the environment's value, or the default. */
export function setting(name) {
  return process.env[name] ?? defaultSetting(name);
}

/** The port of a setting's default address (where the stand-in for that service listens). */
export function defaultPort(name) {
  return Number(new URL(defaultSetting(name)).port);
}
