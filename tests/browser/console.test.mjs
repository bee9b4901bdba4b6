// The console page in Chromium, and the page client in Node, against the real service: one
// service for the whole file (it waits 3 s before it listens).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { connect, health } from '../../web/quintar.js';
import { launchBrowser, makePng, scenarioSource, screenshotPath, startDisplay, startService } from './fixture.mjs';
import { scenarioPointCount, singlePass } from './scenario.mjs';

const PICTURE = { width: 800, height: 450 };

// The demo scenario, its endless drawing loop played once so that the point count is known.
const scenarioFile = scenarioSource();
const scenario = scenarioFile ? singlePass(fs.readFileSync(scenarioFile, 'utf8')) : null;

let displayRoot;
let display;
let service;
let browser;
let page;
const pageErrors = [];

before(async () => {
  displayRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'quintar-display-'));
  display = await startDisplay(displayRoot, makePng(PICTURE.width, PICTURE.height));
  service = await startService({
    display: display.display,
    config: { ConfigInfo: { version: 7 } },
    files: scenario ? { 'robotpen.scenario': scenario } : {},
  });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 1000 }, deviceScaleFactor: 1 });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(service.url);
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await display?.stop();
  if (displayRoot) fs.rmSync(displayRoot, { recursive: true, force: true });
});

describe('the console', () => {
  test('connects to the service it was loaded from and shows its version and config.ini\'s', async () => {
    await page.waitForSelector('#state[data-state="open"]');
    assert.equal(await page.textContent('#url'), service.wsUrl);
    await page.waitForFunction(() => document.querySelector('#config-version').textContent !== '–');
    assert.equal(await page.textContent('#version'), (await health(service.wsUrl)).version);
    assert.match(await page.textContent('#version'), /^\d+\.\d+\.\d+$/);
    assert.equal(await page.textContent('#config-version'), '7');
    assert.match(await page.textContent('#rtmp-port'), /^(\d+|none)$/);
    await page.screenshot({ path: screenshotPath('console-connected.png'), fullPage: true });
  });

  test('sets a configuration key and reads it back', async () => {
    await page.fill('#cfg-key', 'Console.greeting');
    await page.fill('#cfg-value', 'hello from the page');
    await page.click('#cfg-set');
    await page.waitForFunction(() => /set to/.test(document.querySelector('#cfg-result').textContent));
    assert.match(service.file('config.ini').toString(), /\[Console\][^[]*greeting=hello from the page/);
    await page.fill('#cfg-value', '');
    await page.click('#cfg-get');
    await page.waitForFunction(() => document.querySelector('#cfg-value').value !== '');
    assert.equal(await page.inputValue('#cfg-value'), 'hello from the page');
    assert.equal(await page.textContent('#cfg-result'), 'Console.greeting = hello from the page');
  });

  test('fetches a file of the service folder, shows it and downloads it', async () => {
    await page.fill('#file-name', 'config.ini');
    await page.click('#file-get');
    await page.waitForSelector('#file-text:not([hidden])');
    assert.equal(await page.inputValue('#file-text'), service.file('config.ini').toString());
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#file-download')]);
    assert.equal(download.suggestedFilename(), 'config.ini');
    assert.deepEqual(fs.readFileSync(await download.path()), service.file('config.ini'));
    await page.fill('#file-name', 'no-such-file.txt');
    await page.click('#file-get');
    await page.waitForFunction(() => /missing/.test(document.querySelector('#file-result').textContent));
    assert.equal(await page.isHidden('#file-view'), true);
  });

  test('uploads a file into the service folder', async () => {
    const contents = Buffer.from('uploaded from the console\n');
    await page.setInputFiles('#file-upload', { name: 'upload.txt', mimeType: 'text/plain', buffer: contents });
    assert.equal(await page.inputValue('#file-name'), 'upload.txt');
    await page.click('#file-set');
    await page.waitForFunction(() => /stored/.test(document.querySelector('#file-result').textContent));
    assert.deepEqual(service.file('upload.txt'), contents);
  });

  test('shows the clipboard picture at its own size', async () => {
    await page.click('#clip-png');
    await page.waitForFunction(() => {
      const img = document.querySelector('#clip-img');
      return !img.hidden && img.complete && img.naturalWidth > 0;
    });
    const shown = await page.$eval('#clip-img', (img) => {
      const box = img.getBoundingClientRect();
      return { naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight, width: box.width, height: box.height };
    });
    assert.deepEqual(shown, { naturalWidth: PICTURE.width, naturalHeight: PICTURE.height, width: PICTURE.width, height: PICTURE.height });
    await page.waitForFunction(() => document.querySelector('#clip-size').textContent !== '');
    assert.match(await page.textContent('#clip-size'), new RegExp(`^${PICTURE.width} × ${PICTURE.height} px · PNG`));
    await page.locator('#card-clipboard').screenshot({ path: screenshotPath('console-clipboard.png') });
  });

  test('reads the replies after switching to big-endian (the pen test below runs so)', async () => {
    await page.selectOption('#byte-order', 'big');
    await page.evaluate(() => { document.querySelector('#config-version').textContent = '–'; });
    await page.click('#service-refresh');
    await page.waitForFunction(() => document.querySelector('#config-version').textContent !== '–');
    assert.equal(await page.textContent('#config-version'), '7');
    assert.equal(await page.textContent('#reply-order'), 'big-endian');
  });

  test('draws the pen strokes of the demo scenario, every point counted', async () => {
    assert.ok(scenario, 'robotpen.scenario is neither in the service folder nor in dist/');
    const expected = scenarioPointCount(scenario);
    assert.ok(expected > 0, 'the demo scenario draws no point');
    const blank = await page.$eval('#pen-canvas', (c) => c.toDataURL());
    await page.click('#pen-init');
    await page.waitForFunction((n) => Number(document.querySelector('#pen-points').textContent) >= n, expected, { timeout: 60000 });
    await page.locator('#card-pen').scrollIntoViewIfNeeded();
    // Let the last animation frame paint the final points before looking at the canvas.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(Number(await page.textContent('#pen-points')), expected);
    assert.ok(Number(await page.textContent('#pen-strokes')) > 0);
    // Pixels in the robot pen's ink (dark blue), not the frame of the pen area.
    const inked = await page.$eval('#pen-canvas', (c) => {
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && data[i] < 120 && data[i + 2] > 100) n++;
      return n;
    });
    assert.ok(inked > 100, `only ${inked} inked pixels on the pen canvas`);
    assert.notEqual(await page.$eval('#pen-canvas', (c) => c.toDataURL()), blank);
    await page.locator('#card-pen').screenshot({ path: screenshotPath('console-pen.png') });
  });

  test('answers the media commands with their replies in the log', async () => {
    await page.click('[data-media="startPush"]');
    await page.waitForFunction(() => /102 WS_CMD_START_PUSH_FAIL/.test(document.querySelector('#log').textContent));
    await page.click('[data-media="movStop"]');
    await page.waitForFunction(() => /2 WS_CMD_MOV_STOP_OK/.test(document.querySelector('#log').textContent));
    await page.screenshot({ path: screenshotPath('console-full.png'), fullPage: true });
  });

  test('raised no error in the page', () => {
    assert.deepEqual(pageErrors, []);
  });
});

describe('the page client in Node', () => {
  test('finds the service through its health address', async () => {
    const info = await health(service.wsUrl);
    assert.equal(typeof info.service, 'string');
    assert.equal(typeof info.version, 'string');
  });

  test('talks to the same service through the ws package, in both byte orders', async () => {
    const client = connect({ url: service.wsUrl, WebSocket, byteOrder: 'big' });
    try {
      await client.whenOpen();
      assert.equal(await client.getVersion('B'), 7);
      assert.equal(await client.getConfig('Console.greeting'), 'hello from the page');
      client.byteOrder = 'little';
      const file = await client.getFile('config.ini');
      assert.deepEqual(Buffer.from(file.data), service.file('config.ini'));
      assert.equal(await client.setConfig('Console.node', 'yes'), 'Console.node=yes');
      assert.equal(await client.getConfig('Console.node'), 'yes');
      await assert.rejects(client.getConfig('no dot here'), { kind: 'failure', code: 118 });
    } finally {
      client.close();
    }
  });
});

describe('the service', () => {
  test('stops cleanly after the session, without a sanitizer report', async () => {
    const { code, signal, stderr } = await service.stop();
    assert.equal(signal, null);
    assert.equal(code, 0, stderr);
    assert.doesNotMatch(stderr, /ERROR: (Address|Leak)Sanitizer|runtime error:/);
  });
});
