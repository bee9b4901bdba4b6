// The README's page example, read from the section "Using Quintar from a page", so that the
// tests run and type-check it as it is written there.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/** { html, script }: the example's whole HTML and its module script. */
export function readmeExample() {
  const readme = fs.readFileSync(path.join(repo, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## Using Quintar from a page'));
  const html = section.match(/```html\n([\s\S]*?)```/)?.[1];
  if (!html) throw new Error('no html example in the README section "Using Quintar from a page"');
  const script = html.match(/<script type="module">\n([\s\S]*?)<\/script>/)?.[1];
  if (!script) throw new Error('the README example has no module script');
  return { html, script };
}
