// The type declarations under the current TypeScript (tests/web/package.json), used as the
// README says: quintar.d.ts copied beside quintar.js. Checked with --strict: the README's page
// example (its module script, as written), a typed usage file, and a classic-script page
// against quintar.global.d.ts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { readmeExample } from './readme.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const tsc = path.join(here, 'node_modules', '.bin', 'tsc');

test('quintar.d.ts and quintar.global.d.ts pass tsc --strict for the README example, a typed page and a classic-script page', () => {
  assert.ok(fs.existsSync(tsc), 'TypeScript is not installed: run scripts/prepare-tests');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quintar-types-'));
  try {
    for (const name of ['quintar.js', 'quintar.d.ts', 'quintar.global.d.ts']) fs.copyFileSync(path.join(repo, 'web', name), path.join(dir, name));
    for (const name of ['usage.ts', 'global-page.ts']) fs.copyFileSync(path.join(here, 'types', name), path.join(dir, name));
    // What the example takes from its page (see the README): show(), draw(), penUp() and the <img>.
    const page = 'declare function show(text: string): void;\n'
      + 'declare function draw(x: number, y: number, pressure: number): void;\n'
      + 'declare function penUp(): void;\n'
      + 'declare const img: HTMLImageElement;\n';
    fs.writeFileSync(path.join(dir, 'readme-example.ts'), page + readmeExample().script);
    const run = spawnSync(tsc, ['--strict', '--noEmit', '--target', 'es2022', '--module', 'esnext',
      '--moduleResolution', 'bundler', '--lib', 'es2022,dom', 'readme-example.ts', 'usage.ts', 'global-page.ts'],
    { cwd: dir, encoding: 'utf8' });
    assert.equal(run.status, 0, `tsc ${run.status}:\n${run.stdout}${run.stderr}`);
    const version = spawnSync(tsc, ['--version'], { encoding: 'utf8' }).stdout.trim();
    console.log(`checked with ${version}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('quintar.global.d.ts names every type of quintar.d.ts under Quintar', () => {
  const read = (name) => fs.readFileSync(path.join(repo, 'web', name), 'utf8');
  const exported = [...read('quintar.d.ts').matchAll(/^export (?:type|interface|declare class) (\w+)/gm)].map((m) => m[1]);
  const named = [...read('quintar.global.d.ts').matchAll(/^ {2}type (\w+) = import\('\.\/quintar\.js'\)\.(\w+);$/gm)]
    .map((m) => { assert.equal(m[1], m[2]); return m[1]; });
  assert.ok(exported.length > 10);
  assert.deepEqual(named, exported);
});
