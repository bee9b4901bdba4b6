// The client in one file, made here by the build's own step (web/bundle.cmake) from quintar.js
// and its modules: the module quintar.js the service folder and the npm package hold, which
// imports nothing and exports what the public module exports, and the classic script
// quintar.global.js, which sets window.Quintar with every export; both work the same. And the
// step's rules: modules it could not join as they run fail the build, named.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as module from '../../web/quintar.js';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

// { status, stderr, module, global }: the texts it wrote, when it did.
function runBundle(entry, dir) {
  const out = { module: path.join(dir, 'out', 'quintar.js'), global: path.join(dir, 'out', 'quintar.global.js') };
  fs.mkdirSync(path.dirname(out.module), { recursive: true });
  const run = spawnSync('cmake', [`-DENTRY=${entry}`, `-DMODULE=${out.module}`, `-DGLOBAL=${out.global}`,
    '-P', path.join(web, 'bundle.cmake')], { encoding: 'utf8' });
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : undefined);
  return { status: run.status, stderr: run.stderr, module: read(out.module), global: read(out.global) };
}

function inScratch(work) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quintar-bundle-'));
  try { return work(dir); } finally { fs.rmSync(dir, { recursive: true, force: true }); }
}

function makeBundle() {
  return inScratch((dir) => {
    const made = runBundle(path.join(web, 'quintar.js'), dir);
    assert.equal(made.status, 0, made.stderr);
    return made;
  });
}

function runClassic(text) {
  const window = { TextEncoder, TextDecoder, URL, AbortController, setTimeout, clearTimeout, queueMicrotask, console };
  window.globalThis = window;
  window.window = window;
  const before = new Set(Object.keys(window));
  vm.runInNewContext(text, window, { filename: 'quintar.global.js' });
  return { window, added: Object.keys(window).filter((k) => !before.has(k)) };
}

// A module's text imported as the file `name` of a scratch folder.
async function importText(text, name = 'quintar.js') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quintar-bundled-'));
  try {
    fs.writeFileSync(path.join(dir, 'package.json'), '{"type": "module"}');
    fs.writeFileSync(path.join(dir, name), text);
    return await import(pathToFileURL(path.join(dir, name)).href);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const names = (o) => Object.keys(o).filter((k) => k !== 'default').sort();

test('the classic script sets window.Quintar with the module\'s exports, and nothing else global', () => {
  const { window, added } = runClassic(makeBundle().global);
  assert.deepEqual(added, ['Quintar']);
  assert.deepEqual(names(window.Quintar), names(module));
  assert.deepEqual(Object.keys(window.Quintar.default).sort(), Object.keys(module.default).sort());
  assert.ok(Object.isFrozen(window.Quintar));
  // The same code: the same bytes for the same message, the same decoding.
  const sent = window.Quintar.encodeMessage(55, window.Quintar.textPayload('A.k=1'), { bigEndian: true });
  assert.deepEqual([...sent], [...module.encodeMessage(55, module.textPayload('A.k=1'), { bigEndian: true })]);
  assert.equal(window.Quintar.decodeMessage(module.encodeMessage(109, module.textPayload('42'))).volume, 42);
  assert.equal(typeof window.Quintar.connect, 'function');
});

test('the one-file module imports nothing and exports what quintar.js exports, working the same', async () => {
  const { module: text } = makeBundle();
  assert.doesNotMatch(text, /^\s*import\b/m);
  const bundled = await importText(text);
  assert.deepEqual(names(bundled), names(module));
  assert.deepEqual(Object.keys(bundled.default), Object.keys(module.default));
  for (const name of names(module)) assert.equal(typeof bundled[name], typeof module[name], name);
  assert.deepEqual(bundled.Command, module.Command);
  assert.deepEqual(Object.getOwnPropertyNames(bundled.QuintarClient.prototype),
    Object.getOwnPropertyNames(module.QuintarClient.prototype));
  const sent = bundled.encodeMessage(39, bundled.fileSetPayload('a.txt', 'x'), { bigEndian: true });
  assert.deepEqual([...sent], [...module.encodeMessage(39, module.fileSetPayload('a.txt', 'x'), { bigEndian: true })]);
  assert.equal(bundled.decodeMessage(module.encodeMessage(105, module.textPayload('1935'))).port, 1935);
  const client = bundled.connect({ autoConnect: false });
  assert.equal(client.state, 'idle');
  await assert.rejects(client.getVersion(), (e) => e instanceof bundled.QuintarError && e.kind === 'closed');
});

test('the service folder holds the one-file module and classic script as the build makes them', { skip: !process.env.QUINTAR_SERVICE_DIR }, () => {
  const made = makeBundle();
  const www = path.join(process.env.QUINTAR_SERVICE_DIR, 'www');
  assert.equal(fs.readFileSync(path.join(www, 'quintar.js'), 'utf8'), made.module);
  assert.equal(fs.readFileSync(path.join(www, 'quintar.global.js'), 'utf8'), made.global);
  assert.ok(!fs.existsSync(path.join(www, 'client')), 'www/ holds the modules, not only the one file');
});

test('each module keeps its own names, and runs after the modules it imports', async () => {
  const made = inScratch((dir) => {
    fs.mkdirSync(path.join(dir, 'parts'));
    const files = {
      'parts/log.js': "const hidden = 'log';\nexport const log = [hidden];\n",
      'parts/b.js': "import { log } from './log.js';\nconst hidden = 'b';\nlog.push(hidden);\nexport function b() { return hidden; }\n",
      'parts/a.js': "import { log } from './log.js';\nimport { b } from './b.js';\nconst hidden = 'a';\nlog.push(hidden);\nexport const a = () => hidden + b();\n",
      'entry.js': "// The entry.\nexport { a } from './parts/a.js';\nexport { b } from './parts/b.js';\nexport { log } from './parts/log.js';\n"
        + "import { a } from './parts/a.js';\nexport default { a };\n",
    };
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
    return runBundle(path.join(dir, 'entry.js'), dir);
  });
  assert.equal(made.status, 0, made.stderr);
  const bundled = await importText(made.module, 'entry.js');
  assert.deepEqual(bundled.log, ['log', 'b', 'a']);
  assert.equal(bundled.a(), 'ab');
  assert.equal(bundled.default.a, bundled.a);
  const { window } = runClassic(made.global);
  assert.deepEqual(Object.keys(window.Quintar), ['a', 'b', 'log', 'default']);
  assert.deepEqual([...window.Quintar.log], ['log', 'b', 'a']);
});

test('modules the step cannot join as they would run fail the build, and say why', () => {
  const entry = "export { x } from './a.js';\nexport default {};\n";
  const cases = [
    ['a namespace import', { 'a.js': "import * as b from './b.js';\nexport const x = b;\n", 'b.js': 'export const y = 1;\n' }, /an import this bundle cannot take/],
    ['a renamed import', { 'a.js': "import { y as z } from './b.js';\nexport const x = z;\n", 'b.js': 'export const y = 1;\n' }, /'as'/],
    ['a name the other module does not export', { 'a.js': "import { z } from './b.js';\nexport const x = z;\n", 'b.js': 'export const y = 1;\n' }, /imports z from b\.js, which does not export it/],
    ['one name exported by two modules', { 'a.js': "import { y } from './b.js';\nexport const x = y;\n", 'b.js': 'export const y = 1;\nexport const x = 2;\n' }, /exports x, as another module does/],
    ['an import cycle', { 'a.js': "import { y } from './b.js';\nexport const x = 1;\n", 'b.js': "import { x } from './a.js';\nexport const y = 1;\n" }, /no cycles/],
    ['a package import', { 'a.js': "import { WebSocket } from 'ws';\nexport const x = WebSocket;\n" }, /only modules of this client/],
    ['an export list', { 'a.js': 'const x = 1;\nexport { x };\n' }, /an export this bundle cannot take/],
    ['an exported let', { 'a.js': 'export let x = 1;\n' }, /an export this bundle cannot take/],
    ['a name the global script keeps', { 'entry.js': "export { global } from './a.js';\nexport default {};\n", 'a.js': 'export const global = 1;\n' }, /a name the global script keeps for itself/],
    ['a module that passes names on', { 'a.js': "export { y } from './b.js';\nexport const x = 1;\n", 'b.js': 'export const y = 1;\n' }, /a\.js: only entry\.js passes on other modules' names/],
    ['code in the entry', { 'entry.js': `${entry}const extra = 1;\n`, 'a.js': 'export const x = 1;\n' }, /the entry holds only/],
    ['an entry without a default export', { 'entry.js': "export { x } from './a.js';\n", 'a.js': 'export const x = 1;\n' }, /no default export/],
    ['a missing module', { 'entry.js': "export { x } from './gone.js';\nexport default {};\n" }, /gone\.js: no such module/],
  ];
  for (const [what, files, message] of cases) {
    const made = inScratch((dir) => {
      for (const [name, text] of Object.entries({ 'entry.js': entry, ...files })) fs.writeFileSync(path.join(dir, name), text);
      return runBundle(path.join(dir, 'entry.js'), dir);
    });
    assert.notEqual(made.status, 0, `${what}: the build went through`);
    assert.match(made.stderr.replace(/\s+/g, ' '), message, what); // CMake breaks long lines
    assert.equal(made.module, undefined, `${what}: a file was written`);
  }
});
