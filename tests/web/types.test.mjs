// The type declarations under the current TypeScript (tests/web/package.json), used as the
// README says: quintar.d.ts copied beside quintar.js. Checked with --strict: the README's page
// example (its module script, as written) and a typed usage file.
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

test('quintar.d.ts passes tsc --strict for the README example and a typed page', () => {
  assert.ok(fs.existsSync(tsc), 'TypeScript is not installed: run scripts/prepare-tests');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quintar-types-'));
  try {
    for (const name of ['quintar.js', 'quintar.d.ts']) fs.copyFileSync(path.join(repo, 'web', name), path.join(dir, name));
    fs.copyFileSync(path.join(here, 'types', 'usage.ts'), path.join(dir, 'usage.ts'));
    // What the example takes from its page (see the README): show(), draw(), penUp() and the <img>.
    const page = 'declare function show(text: string): void;\n'
      + 'declare function draw(x: number, y: number, pressure: number): void;\n'
      + 'declare function penUp(): void;\n'
      + 'declare const img: HTMLImageElement;\n';
    fs.writeFileSync(path.join(dir, 'readme-example.ts'), page + readmeExample().script);
    const run = spawnSync(tsc, ['--strict', '--noEmit', '--target', 'es2022', '--module', 'esnext',
      '--moduleResolution', 'bundler', '--lib', 'es2022,dom', 'readme-example.ts', 'usage.ts'],
    { cwd: dir, encoding: 'utf8' });
    assert.equal(run.status, 0, `tsc ${run.status}:\n${run.stdout}${run.stderr}`);
    const version = spawnSync(tsc, ['--version'], { encoding: 'utf8' }).stdout.trim();
    console.log(`checked with ${version}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
