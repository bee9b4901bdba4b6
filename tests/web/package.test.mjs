// The client as page developers take it from npm: the tarball `make package` packs from the
// build's staged folder (QUINTAR_NPM_DIR, web/CMakeLists.txt), installed into a scratch project
// that imports it, type-checked with tsc --strict under both module resolutions a project may
// use, bundled with esbuild, and the bundles run. TypeScript and esbuild come from npm
// (tests/web/package.json, npm ci by scripts/prepare-tests).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const npmDir = path.resolve(process.env.QUINTAR_NPM_DIR ?? path.join(repo, 'build', 'npm'));
const bin = (name) => path.join(here, 'node_modules', '.bin', name);

function run(command, args, cwd) {
  const done = spawnSync(command, args, { cwd, encoding: 'utf8' });
  assert.equal(done.status, 0, `${path.basename(command)} ${args.join(' ')}: ${done.status}\n${done.stdout}${done.stderr}`);
  return done.stdout;
}

function projectVersion() {
  const m = /\bproject\(\s*Quintar\s+VERSION\s+([0-9.]+)/.exec(fs.readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8'));
  assert.ok(m, 'CMakeLists.txt names no project version');
  return m[1];
}

// What the scratch project writes: a module page, a classic-script page, and plain JS entries.
const SOURCES = {
  'page.ts': `import { connect, encodeMessage, QuintarError, type ClipboardFormatName, type PenEvent } from 'quintar';
import type { QuintarClient } from 'quintar/quintar.js';

const client: QuintarClient = connect({ url: 'ws://127.0.0.1:6080', autoConnect: false });
client.on('pen', (e: PenEvent) => { if (e.type === 'point') console.log(e.x, e.y, e.pressure); });
client.on('pens-reset', (e) => console.log(e.closeCode));
const format: ClipboardFormatName = 'png';
// @ts-expect-error: not a clipboard format
const wrong: ClipboardFormatName = 'gif';
export const report = { state: client.state, format, wrong, bytes: [...encodeMessage(13)], error: new QuintarError('invalid', 'x').kind };
`,
  'classic.ts': `/// <reference types="quintar/global" />
const classic: Quintar.QuintarClient = Quintar.connect({ autoConnect: false });
// @ts-expect-error: the global is frozen
Quintar.connect = () => classic;
console.log(classic.state);
`,
  'run-page.mjs': `import { report } from './out/page.mjs';
console.log(JSON.stringify(report));
`,
  'classic-entry.mjs': `import 'quintar/global';
console.log(JSON.stringify({ connect: typeof globalThis.Quintar.connect, url: globalThis.Quintar.DEFAULT_URL }));
`,
};

test('the npm package installs into a project, type-checks under --strict and bundles with esbuild', () => {
  for (const tool of ['tsc', 'esbuild']) assert.ok(fs.existsSync(bin(tool)), `${tool} is not installed: run scripts/prepare-tests`);
  assert.ok(fs.existsSync(path.join(npmDir, 'package.json')), `no staged package in ${npmDir}: build first`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quintar-npm-'));
  try {
    // Packed as make package packs it.
    const [packed] = JSON.parse(run('npm', ['pack', '--json', '--pack-destination', dir, npmDir], dir));
    assert.equal(packed.name, 'quintar');
    assert.equal(packed.version, projectVersion());
    assert.deepEqual(packed.files.map((f) => f.path).sort(),
      ['README.md', 'package.json', 'quintar.d.ts', 'quintar.global.d.ts', 'quintar.global.js', 'quintar.js']);

    const project = path.join(dir, 'project');
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'scratch-page', private: true, type: 'module' }));
    run('npm', ['install', '--no-audit', '--no-fund', '--offline', '--ignore-scripts', '--loglevel=error', path.join(dir, packed.filename)], project);
    const installed = path.join(project, 'node_modules', 'quintar');
    // The client in one file, as the service folder serves it: nothing beside it to import.
    assert.doesNotMatch(fs.readFileSync(path.join(installed, 'quintar.js'), 'utf8'), /^\s*import\b/m);
    if (process.env.QUINTAR_SERVICE_DIR) {
      for (const name of ['quintar.js', 'quintar.global.js']) {
        assert.equal(fs.readFileSync(path.join(installed, name), 'utf8'),
          fs.readFileSync(path.join(process.env.QUINTAR_SERVICE_DIR, 'www', name), 'utf8'), name);
      }
    }
    for (const [name, text] of Object.entries(SOURCES)) fs.writeFileSync(path.join(project, name), text);

    for (const [module, resolution] of [['esnext', 'bundler'], ['nodenext', 'nodenext']]) {
      run(bin('tsc'), ['--strict', '--noEmit', '--target', 'es2022', '--lib', 'es2022,dom', '--module', module,
        '--moduleResolution', resolution, 'page.ts', 'classic.ts'], project);
    }

    run(bin('esbuild'), ['page.ts', '--bundle', '--format=esm', '--platform=neutral', '--outfile=out/page.mjs', '--log-level=warning'], project);
    run(bin('esbuild'), ['classic-entry.mjs', '--bundle', '--format=esm', '--platform=neutral', '--outfile=out/classic.mjs', '--log-level=warning'], project);
    // The bundles stand alone: nothing left to import, and they run.
    for (const name of ['page.mjs', 'classic.mjs']) {
      assert.doesNotMatch(fs.readFileSync(path.join(project, 'out', name), 'utf8'), /^\s*import\b|\brequire\(/m, name);
    }
    fs.rmSync(path.join(project, 'node_modules'), { recursive: true });
    assert.deepEqual(JSON.parse(run('node', ['run-page.mjs'], project)),
      { state: 'idle', format: 'png', wrong: 'gif', bytes: [13, 0, 0, 0, 0, 0, 0, 0], error: 'invalid' });
    assert.deepEqual(JSON.parse(run('node', ['out/classic.mjs'], project)), { connect: 'function', url: 'ws://127.0.0.1:6080' });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
