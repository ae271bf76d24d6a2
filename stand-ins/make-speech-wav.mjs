#!/usr/bin/env node
// Speaks the sentence script with espeak-ng into one WAV file for a fake microphone: a second of
// silence, then each sentence followed by two seconds of silence, so every sentence is one utterance.
//
//   node stand-ins/make-speech-wav.mjs [--script FILE] --out FILE.wav
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

export const DEFAULT_SCRIPT = join(dirname(fileURLToPath(import.meta.url)), 'speech-script.txt');
const LEAD_SILENCE_S = 1;
const GAP_SILENCE_S = 2;

/** The script's sentences: one per non-empty line. */
export function readScript(file = DEFAULT_SCRIPT) {
  return readFileSync(file, 'utf8')
    .split('\n')
    .map((line) => line.trim())
    .filter(Boolean);
}

/** The 16-bit mono samples and rate of a WAV file as espeak-ng writes it. */
function readWav(buffer) {
  let offset = 12;
  let rate = 0;
  while (offset + 8 <= buffer.length) {
    const id = buffer.toString('ascii', offset, offset + 4);
    let size = buffer.readUInt32LE(offset + 4);
    if (id === 'fmt ') rate = buffer.readUInt32LE(offset + 12);
    if (id === 'data') {
      // espeak-ng writing to a pipe leaves the size open; take what is there.
      if (size === 0 || size === 0xffffffff || offset + 8 + size > buffer.length) size = buffer.length - offset - 8;
      return { rate, pcm: buffer.subarray(offset + 8, offset + 8 + size) };
    }
    offset += 8 + size + (size & 1);
  }
  throw new Error('no audio in the espeak-ng output');
}

function wavFile(rate, pcm) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + pcm.length, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(pcm.length, 40);
  return Buffer.concat([header, pcm]);
}

/** Writes the spoken script to `out`; returns the sentences. */
export function makeSpeechWav(out, scriptFile = DEFAULT_SCRIPT) {
  const sentences = readScript(scriptFile);
  const scratch = mkdtempSync(join(tmpdir(), 'speech-wav-'));
  try {
    let rate = 0;
    const parts = [];
    const silence = (seconds) => Buffer.alloc(Math.round(rate * seconds) * 2);
    sentences.forEach((sentence, i) => {
      const file = join(scratch, `${i}.wav`);
      execFileSync('espeak-ng', ['-v', 'en-us', '-s', '160', '-w', file, '--', sentence]);
      const wav = readWav(readFileSync(file));
      if (rate === 0) {
        rate = wav.rate;
        parts.push(silence(LEAD_SILENCE_S));
      }
      parts.push(wav.pcm, silence(GAP_SILENCE_S));
    });
    writeFileSync(out, wavFile(rate, Buffer.concat(parts)));
    return sentences;
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({ options: { script: { type: 'string' }, out: { type: 'string' } } });
  if (!values.out) {
    console.error('usage: make-speech-wav.mjs [--script FILE] --out FILE.wav');
    process.exit(2);
  }
  makeSpeechWav(values.out, values.script ?? DEFAULT_SCRIPT);
  console.log(`spoken script written to ${values.out}`);
}
