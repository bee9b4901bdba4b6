// The page client as a site would use it, in Chromium against the real service: the README's
// page example as written, on an origin of its own and loaded before the service starts; the
// same page across a service restart; a refused origin; the classic script in a file:// page;
// and, in Node, a dead port.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { connect } from '../../web/quintar.js';
import { readmeExample } from '../web/readme.mjs';
import {
  SERVICE_DIR, answerQuestion, freePort, launchBrowser, makePng, scenarioSource, screenshotPath, servePages, startDisplay,
  startService,
} from './fixture.mjs';
import { scenarioPointCount, singlePass } from './scenario.mjs';

const PICTURE = { width: 640, height: 360 };
const scenarioFile = scenarioSource();
const scenario = scenarioFile ? singlePass(fs.readFileSync(scenarioFile, 'utf8')) : null;

let root;
let display;
let pages;
let browser;
const services = [];
const pageErrors = [];

async function service(options) {
  const s = await startService({ display: display.display, config: { ConfigInfo: { version: 7 } },
    files: scenario ? { 'robotpen.scenario': scenario } : {}, ...options });
  services.push(s);
  return s;
}

async function newPage() {
  const page = await browser.newPage();
  page.on('pageerror', (e) => pageErrors.push(e.message));
  return page;
}

// The console lines of a page, and a wait for one of them.
function consoleOf(page) {
  const lines = [];
  const waiters = [];
  page.on('console', (m) => {
    lines.push(m.text());
    for (const w of [...waiters]) if (w.match(m.text())) { waiters.splice(waiters.indexOf(w), 1); w.resolve(m.text()); }
  });
  return {
    lines,
    waitFor: (pattern) => {
      const match = (line) => (pattern instanceof RegExp ? pattern.test(line) : line === pattern);
      const seen = lines.find(match);
      return seen !== undefined ? Promise.resolve(seen) : new Promise((resolve) => waiters.push({ match, resolve }));
    },
  };
}

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'quintar-pages-'));
  display = await startDisplay(root, makePng(PICTURE.width, PICTURE.height));
  pages = await servePages(root);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await pages?.close();
  for (const s of services) await s.stop();
  await display?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

describe('the README example', () => {
  let page;
  let log;
  let port;
  let expected;

  test('runs as written, loaded before the service, once the service is up', async () => {
    assert.ok(scenario, 'robotpen.scenario is neither in the service folder nor in dist/');
    expected = scenarioPointCount(scenario);
    port = await freePort();
    // The site's copy of the client, as the README says; the service of this test listens on
    // its own port, so the copy's default address names that port instead of 6080.
    const client = fs.readFileSync(path.join(SERVICE_DIR, 'www', 'quintar.js'), 'utf8');
    const own = client.replace("const DEFAULT_URL = 'ws://127.0.0.1:6080';", `const DEFAULT_URL = 'ws://127.0.0.1:${port}';`);
    assert.notEqual(own, client, 'quintar.js no longer declares DEFAULT_URL as the test expects');
    fs.writeFileSync(path.join(root, 'quintar.js'), own);
    // The page's own parts the example uses: show(), draw(), penUp() and img.
    fs.writeFileSync(path.join(root, 'readme.html'), `<!doctype html><meta charset="utf-8"><title>README example</title>
<p id="status"></p><img id="picture" alt="">
<script>
  window.shown = [];
  window.points = [];
  window.show = (text) => { shown.push(text); document.querySelector('#status').textContent = text; };
  window.draw = (x, y, pressure) => { points.push([x, y, pressure]); };
  window.ups = [];
  window.penUp = () => { ups.push(points.length); };
  window.img = document.querySelector('#picture');
</script>
${readmeExample().html}`);

    page = await newPage();
    log = consoleOf(page);
    await page.goto(pages.url('readme.html'));
    await page.waitForFunction(() => shown.some((t) => /not running/.test(t)));

    // The site's pages are allowed, as an administrator deploying for it sets them.
    const svc = await service({ port, wait: false, allowedOrigins: `http://127.0.0.1:${pages.port}` });
    await page.waitForFunction(() => shown.at(-1) === 'connected to Quintar', null, { timeout: 30000 });
    assert.equal(await log.waitFor(/^failure /), 'failure 78');
    assert.ok(log.lines.includes('config.ini version 7'), log.lines.join('\n'));
    assert.match(log.lines.find((l) => l.startsWith('pen ')), /^pen (starting|connected)$/);
    assert.match(svc.file('config.ini').toString(), /\[ConfigInfo\][^[]*version=3/);
    await page.waitForFunction(() => picture.complete && picture.naturalWidth > 0);
    assert.deepEqual(await page.$eval('#picture', (i) => [i.naturalWidth, i.naturalHeight]), [PICTURE.width, PICTURE.height]);
    await page.waitForFunction((n) => points.length >= n, expected, { timeout: 60000 });
    assert.equal(await page.evaluate(() => points.length), expected);
    await page.screenshot({ path: screenshotPath('readme-example.png') });
  });

  test('keeps its pens through a service restart without asking again', async () => {
    assert.ok(page, 'the example did not run');
    const first = services.at(-1);
    const { code } = await first.stop();
    assert.equal(code, 0);
    await page.waitForFunction(() => shown.at(-1) !== 'connected to Quintar');
    await service({ port, allowedOrigins: `http://127.0.0.1:${pages.port}` });
    await page.waitForFunction(() => shown.at(-1) === 'connected to Quintar', null, { timeout: 30000 });
    // The drawing of the new service's pen, every point of it, and penInit() ran only once.
    await page.waitForFunction((n) => points.length >= n, 2 * expected, { timeout: 60000 });
    assert.equal(await page.evaluate(() => points.length), 2 * expected);
    assert.equal(log.lines.filter((l) => l.startsWith('pen ')).length, 1);
    // One pen-up, at the loss: the two drawings are not joined.
    assert.deepEqual(await page.evaluate(() => ups), [expected]);
  });
});

describe('origins', () => {
  let svc;
  let others;
  before(async () => {
    // localhost's pages are listed, 127.0.0.1's blocked by the user; the pages of a second
    // server (another port: another origin) are neither.
    svc = await service({ files: { 'security.ini': `[WebSocket]\nALLOWED_ORIGINS=http://localhost:${pages.port}, null\n`
      + `[Origins]\nBLOCKED=http://127.0.0.1:${pages.port}\n` } });
    fs.writeFileSync(path.join(root, 'origin.html'), '<!doctype html><meta charset="utf-8"><title>origin</title>');
    others = await servePages(root);
  });
  after(async () => { await others?.close(); });

  // Health, then a connection and a request, from a page of `host` (on `server`).
  async function tryFrom(host, server = pages, whileWaiting = async () => {}) {
    const page = await newPage();
    await page.goto(server.url('origin.html', host));
    const running = page.evaluate(async (url) => {
      const { connect, health } = await import(new URL('quintar.js', location.href).href);
      const info = await health(url);
      const q = connect({ url });
      const states = [];
      const pending = [];
      q.on('state', (e) => states.push(e.state));
      q.on('origin-pending', (e) => { pending.push(e.error.kind); window.originPending = true; });
      const opening = q.whenOpen().then(() => null, (e) => ({ kind: e.kind, message: e.message }));
      // A request while the user is asked learns it at once; one after the answer goes through.
      const early = await new Promise((resolve) => { q.on('origin-pending', () => resolve(q.getVersion().then((v) => v, (e) => e.kind))); opening.then(() => resolve(null)); });
      const opened = await opening;
      const version = await q.getVersion().then((v) => v, (e) => e.kind);
      await new Promise((resolve) => setTimeout(resolve, 0)); // the last state event
      return { info, opened, early: await early, version, pending, state: q.state, states };
    }, svc.wsUrl);
    await whileWaiting(page);
    const result = await running;
    await page.close();
    return result;
  }

  test('a blocked origin learns it from /health, and the client stops with origin-refused', async () => {
    const r = await tryFrom('127.0.0.1');
    assert.deepEqual(Object.keys(r.info).sort(), ['origin', 'originAllowed', 'service', 'version']);
    assert.equal(r.info.originAllowed, false);
    assert.equal(r.info.origin, 'blocked');
    assert.equal(r.opened?.kind, 'origin-refused');
    assert.match(r.opened.message, new RegExp(`origin http://127\\.0\\.0\\.1:${pages.port} connect: its user blocked`));
    assert.equal(r.version, 'origin-refused');
    assert.equal(r.state, 'closed');
    assert.equal(r.states.at(-1), 'closed');
    assert.match(svc.log(), new RegExp(`Origin "http://127\\.0\\.0\\.1:${pages.port}" is not allowed: the user blocked it`));
  });

  test('an unknown origin waits while the user is asked: origin-pending, then open once allowed', async () => {
    const origin = `http://127.0.0.1:${others.port}`;
    const r = await tryFrom('127.0.0.1', others, async (page) => {
      await page.waitForFunction(() => window.originPending === true, null, { timeout: 30000 });
      await answerQuestion(display.display, origin, 'allow', svc.log);
    });
    assert.equal(r.info.origin, 'unknown');
    assert.deepEqual(r.pending, ['origin-pending']);
    assert.equal(r.early, 'origin-pending');
    assert.equal(r.opened, null);
    assert.equal(r.version, 7);
    assert.match(svc.file('security.ini').toString(), new RegExp(`ALLOWED=${origin.replace(/\./g, '\\.')}`));
  });

  test('an allowed origin is told so and connects', async () => {
    const r = await tryFrom('localhost');
    assert.equal(r.info.originAllowed, true);
    assert.equal(r.opened, null);
    assert.equal(r.version, 7);
  });

  test('the classic script works in a page opened from a file (origin null)', async () => {
    const dir = fs.mkdtempSync(path.join(root, 'file-page-'));
    fs.copyFileSync(path.join(SERVICE_DIR, 'www', 'quintar.global.js'), path.join(dir, 'quintar.global.js'));
    fs.writeFileSync(path.join(dir, 'page.html'), `<!doctype html><meta charset="utf-8"><title>file page</title>
<script src="quintar.global.js"></script>
<script>
  window.result = (async () => {
    const url = ${JSON.stringify(svc.wsUrl)};
    const info = await Quintar.health(url);
    const quintar = Quintar.connect({ url });
    await quintar.whenOpen();
    const version = await quintar.getVersion();
    const file = await quintar.getFile('config.ini');
    quintar.close();
    return { origin: window.origin, info, version, bytes: file.data.length, blob: new Blob([file.data]).size };
  })();
</script>`);
    const page = await newPage();
    await page.goto(`file://${path.join(dir, 'page.html')}`);
    const r = await page.evaluate(() => window.result);
    await page.close();
    assert.equal(r.origin, 'null');
    assert.equal(r.info.originAllowed, true);
    assert.equal(r.version, 7);
    assert.equal(r.bytes, svc.file('config.ini').length);
    assert.equal(r.blob, r.bytes);
  });
});

describe('the page client in Node', () => {
  test('a dead port: the first request waits for the attempt, later ones fail at once, all as offline', async () => {
    const url = `ws://127.0.0.1:${await freePort()}`;
    const q = connect({ url, WebSocket, timeout: 0 }); // no request limit: only the client can end them
    try {
      await assert.rejects(q.getVersion(), (e) => e.kind === 'offline' && e.message.includes(url));
      const next = q.getConfig('ConfigInfo.version');
      const atOnce = await Promise.race([next.then(() => 'resolved', (e) => e.kind),
        new Promise((resolve) => setImmediate(() => resolve('pending')))]);
      assert.equal(atOnce, 'offline');
      assert.equal(q.state, 'reconnecting');
    } finally {
      q.close();
    }
  });
});

describe('the services', () => {
  test('raised no error in the pages', () => {
    assert.deepEqual(pageErrors, []);
  });

  test('stop cleanly, without a sanitizer report', async () => {
    for (const s of services) {
      const { code, signal, stderr } = await s.stop();
      assert.equal(signal, null);
      assert.equal(code, 0, stderr);
      assert.doesNotMatch(stderr, /ERROR: (Address|Leak)Sanitizer|runtime error:/);
    }
  });
});
