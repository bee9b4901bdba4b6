// quintar.global.js, the classic-script build, made here by the build's own step from
// quintar.js: it sets window.Quintar with every export of the module, and works the same.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import * as module from '../../web/quintar.js';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

function makeGlobal() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quintar-global-'));
  const target = path.join(dir, 'quintar.global.js');
  const run = spawnSync('cmake', [`-DSOURCE=${path.join(web, 'quintar.js')}`, `-DTARGET=${target}`, '-P', path.join(web, 'make-global.cmake')],
    { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const text = fs.readFileSync(target, 'utf8');
  fs.rmSync(dir, { recursive: true, force: true });
  return text;
}

test('the classic script sets window.Quintar with the module\'s exports, and nothing else global', () => {
  const text = makeGlobal();
  const window = { TextEncoder, TextDecoder, URL, AbortController, setTimeout, clearTimeout, queueMicrotask, console };
  window.globalThis = window;
  window.window = window;
  const before = new Set(Object.keys(window));
  vm.runInNewContext(text, window, { filename: 'quintar.global.js' });
  assert.deepEqual(Object.keys(window).filter((k) => !before.has(k)), ['Quintar']);
  const names = (o) => Object.keys(o).filter((k) => k !== 'default').sort();
  assert.deepEqual(names(window.Quintar), names(module));
  assert.deepEqual(Object.keys(window.Quintar.default).sort(), Object.keys(module.default).sort());
  assert.ok(Object.isFrozen(window.Quintar));
  // The same code: the same bytes for the same message, the same decoding.
  const sent = window.Quintar.encodeMessage(55, window.Quintar.textPayload('A.k=1'), { bigEndian: true });
  assert.deepEqual([...sent], [...module.encodeMessage(55, module.textPayload('A.k=1'), { bigEndian: true })]);
  assert.equal(window.Quintar.decodeMessage(module.encodeMessage(109, module.textPayload('42'))).volume, 42);
  assert.equal(typeof window.Quintar.connect, 'function');
});

test('the service folder holds the classic script as the build makes it', { skip: !process.env.QUINTAR_SERVICE_DIR }, () => {
  const built = path.join(process.env.QUINTAR_SERVICE_DIR, 'www', 'quintar.global.js');
  assert.equal(fs.readFileSync(built, 'utf8'), makeGlobal());
});
