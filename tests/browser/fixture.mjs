// The real quintar in a temporary service folder, with its own free ports, an Xvfb display
// whose clipboard holds a picture, and the demo pen scenario; plus Chromium through Playwright.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '../..');
export const SERVICE_DIR = process.env.QUINTAR_SERVICE_DIR ?? path.join(REPO, 'build', 'bin');
export const SCREENSHOT_DIR = process.env.QUINTAR_SCREENSHOT_DIR ?? path.join(path.dirname(SERVICE_DIR), 'browser-screenshots');

// Defaults of the service folder, not the program: a test brings its own.
const DEFAULT_FILES = new Set(['config.ini', 'security.ini', 'quintar.ini', 'crossdomain.xml', 'robotpen.scenario', 'quintar.log']);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const c = net.connect({ host: '127.0.0.1', port });
    c.once('connect', () => { c.destroy(); resolve(true); });
    c.once('error', () => resolve(false));
  });
}

function stopProcess(child, timeout = 15000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    child.kill('SIGTERM');
  });
}

// ---------------------------------------------------------------------------------------------
// A PNG picture made here: stripes and a frame, so its size and content are known.

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
export function makePng(width, height) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const edge = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
      const stripe = Math.floor((x + y) / 24) % 2 === 0;
      const [r, g, b] = edge ? [20, 20, 20] : stripe ? [47, 111, 235] : [250, 200, 60];
      row[1 + x * 3] = r; row[2 + x * 3] = g; row[3 + x * 3] = b;
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 2; // 8-bit RGB
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

// ---------------------------------------------------------------------------------------------

/** An Xvfb display on a random number 100–999, with xclip owning the clipboard picture. */
export async function startDisplay(root, picture) {
  for (let tries = 0; tries < 10; tries++) {
    const n = 100 + Math.floor(Math.random() * 900);
    if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    for (let i = 0; i < 100 && xvfb.exitCode === null; i++) {
      if (fs.existsSync(`/tmp/.X11-unix/X${n}`)) break;
      await sleep(20);
    }
    if (xvfb.exitCode !== null || !fs.existsSync(`/tmp/.X11-unix/X${n}`)) { await stopProcess(xvfb); continue; }
    const display = `:${n}`;
    const file = path.join(root, 'clipboard.png');
    fs.writeFileSync(file, picture);
    // -quiet keeps xclip in the foreground, so it is ours to stop.
    const xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', file],
      { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    await sleep(200);
    return {
      display,
      stop: async () => {
        await stopProcess(xclip, 2000);
        await stopProcess(xvfb, 5000);
        fs.rmSync(file, { force: true });
      },
    };
  }
  throw new Error('no free X display number found for Xvfb');
}

/**
 * Answers the service's question about `origin` on `display` ('allow' or 'block') with the
 * button's key, as a user would (xdotool): the window is found by its title, "Quintar:
 * ORIGIN", and the key pressed again only while `log()` (the service's log) does not show the
 * answer taken.
 */
export async function answerQuestion(display, origin, answer, log) {
  const env = { ...process.env, DISPLAY: display };
  // Not synchronous: the page being asked about needs this process's event loop meanwhile.
  const xdotool = (...args) => new Promise((resolve) => {
    execFile('xdotool', args, { env, encoding: 'utf8', timeout: 30000 }, (error, stdout, stderr) => {
      resolve({ status: error ? 1 : 0, stdout, stderr });
    });
  });
  const escaped = origin.replace(/[.*+?^$()|[\]\\{}]/g, '\\$&');
  const title = `^Quintar: ${escaped}$`;
  const found = await xdotool('search', '--sync', '--onlyvisible', '--name', title);
  const window = found.stdout.split(/\s+/)[0];
  if (!window) throw new Error(`no question about ${origin}: ${found.stderr}`);
  const taken = `vantor::COriginPolicy::Answer, the user ${answer === 'allow' ? 'allowed' : 'blocked'} pages of ${origin}`;
  const deadline = Date.now() + 20000;
  while (!log().includes(taken)) {
    if (Date.now() > deadline) throw new Error(`the question about ${origin} took no answer`);
    // One command: no other window can take the focus between the two.
    await xdotool('windowfocus', '--sync', window, 'key', '--clearmodifiers', answer === 'allow' ? 'alt+a' : 'alt+b');
    for (let i = 0; i < 40 && !log().includes(taken); i++) await sleep(50);
  }
}

function writeIni(file, sections) {
  const lines = [];
  for (const [section, keys] of Object.entries(sections)) {
    lines.push(`[${section}]`, ...Object.entries(keys).map(([k, v]) => `${k}=${v}`), '');
  }
  fs.writeFileSync(file, lines.join('\n'));
}

/** The scenario the tests play: the one shipped beside the service, else the source copy. */
export function scenarioSource() {
  for (const candidate of [path.join(SERVICE_DIR, 'robotpen.scenario'), path.join(REPO, 'dist', 'robotpen.scenario')]) {
    if (fs.existsSync(candidate)) return candidate;
  }
  return null;
}

/**
 * Copies the built service folder (program, libraries, www/) into a temporary folder, writes
 * its INI files with free ports (or `port`), and starts quintar there. `allowedOrigins` is the
 * [WebSocket] ALLOWED_ORIGINS list, written to security.ini, where the service reads it, and to
 * config.ini, where it was read before. Resolves once the service listens, or at once when
 * `wait` is false (then `listening()` resolves once it does).
 */
export async function startService({ config = {}, display, files = {}, port: fixedPort, allowedOrigins, wait = true } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quintar-browser-'));
  const folder = path.join(root, 'svc');
  fs.mkdirSync(folder);
  for (const entry of fs.readdirSync(SERVICE_DIR, { withFileTypes: true })) {
    if (entry.isFile() && !DEFAULT_FILES.has(entry.name)) fs.copyFileSync(path.join(SERVICE_DIR, entry.name), path.join(folder, entry.name));
  }
  fs.chmodSync(path.join(folder, 'quintar'), 0o755);
  if (!fs.existsSync(path.join(SERVICE_DIR, 'www', 'index.html'))) throw new Error(`no www/index.html in ${SERVICE_DIR}: build the quintar_www target`);
  fs.cpSync(path.join(SERVICE_DIR, 'www'), path.join(folder, 'www'), { recursive: true });
  fs.copyFileSync(path.join(SERVICE_DIR, 'quintar.ini'), path.join(folder, 'quintar.ini'));
  const scenario = scenarioSource();
  if (scenario) fs.copyFileSync(scenario, path.join(folder, 'robotpen.scenario'));
  for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), data);

  const port = fixedPort ?? await freePort();
  const sections = { Quintar: { PORT: port, WSS_PORT: await freePort() }, Security: { PORT: 0 } };
  if (allowedOrigins) sections.WebSocket = { ALLOWED_ORIGINS: allowedOrigins };
  for (const [section, keys] of Object.entries(config)) sections[section] = { ...(sections[section] ?? {}), ...keys };
  writeIni(path.join(folder, 'config.ini'), sections);
  if (allowedOrigins && !files['security.ini']) writeIni(path.join(folder, 'security.ini'), { WebSocket: { ALLOWED_ORIGINS: allowedOrigins } });

  const home = path.join(root, 'home');
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  fs.chmodSync(path.join(home, 'run'), 0o700);
  // Leaks that GLib, GTK and D-Bus keep until exit are theirs, not the service's.
  const suppressions = path.join(root, 'lsan.supp');
  fs.writeFileSync(suppressions, ['libdbus-1.so', 'libglib-2.0.so', 'libgobject-2.0.so', 'libgtk-3.so', 'libgdk-3.so',
    'libfontconfig.so', 'g_memdup'].map((lib) => `leak:${lib}\n`).join(''));
  const sanitizers = {};
  for (const key of ['ASAN_OPTIONS', 'UBSAN_OPTIONS']) if (process.env[key]) sanitizers[key] = process.env[key];
  sanitizers.LSAN_OPTIONS = process.env.LSAN_OPTIONS ?? `suppressions=${suppressions}:fast_unwind_on_malloc=0`;
  const env = {
    PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, XDG_RUNTIME_DIR: path.join(home, 'run'),
    GSETTINGS_BACKEND: 'memory', LANG: 'C.UTF-8', ...(display ? { DISPLAY: display } : {}), ...sanitizers,
  };
  const stderr = fs.openSync(path.join(folder, 'stderr.txt'), 'w');
  const child = spawn(path.join(folder, 'quintar'), [], { cwd: '/', env, stdio: ['ignore', stderr, stderr] });
  const log = () => { try { return fs.readFileSync(path.join(folder, 'quintar.log'), 'utf8'); } catch { return ''; } };

  // The service waits 3 s before it listens.
  let listened = null;
  const listening = () => {
    listened ??= (async () => {
      const deadline = Date.now() + 20000;
      while (!(await canConnect(port))) {
        if (child.exitCode !== null) throw new Error(`quintar exited with ${child.exitCode}:\n${log()}`);
        if (Date.now() > deadline) { await stopProcess(child); throw new Error(`quintar did not listen on ${port}:\n${log()}`); }
        await sleep(50);
      }
    })();
    return listened;
  };
  if (wait) await listening();
  let stopped = null;
  return {
    root, folder, port, log, listening,
    url: `http://127.0.0.1:${port}/`,
    wsUrl: `ws://127.0.0.1:${port}`,
    file: (name) => fs.readFileSync(path.join(folder, name)),
    /** Stops the service; gives its exit code and what it wrote to stderr. */
    stop: async () => {
      if (stopped) return stopped;
      await stopProcess(child);
      fs.closeSync(stderr);
      stopped = { code: child.exitCode, signal: child.signalCode, stderr: fs.readFileSync(path.join(folder, 'stderr.txt'), 'utf8') };
      if (!process.env.QUINTAR_KEEP_TMP) fs.rmSync(root, { recursive: true, force: true });
      return stopped;
    },
  };
}

const PAGE_TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.ts': 'text/plain; charset=utf-8' };

/**
 * A plain HTTP server for the files of `dir` on 127.0.0.1, so that a page runs on an origin of
 * its own, as a site using Quintar would: `url(name, host)` is a page's address.
 */
export async function servePages(dir) {
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, 'http://x').pathname);
    const file = path.join(dir, name);
    if (!name || !fs.existsSync(file)) { response.writeHead(404).end(); return; }
    response.writeHead(200, { 'content-type': PAGE_TYPES[path.extname(name)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    url: (name, host = '127.0.0.1') => `http://${host}:${port}/${name}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

/** Headless Chromium: Debian's build, without the background services of a desktop browser. */
export async function launchBrowser() {
  const executablePath = [process.env.CHROMIUM, '/usr/lib/chromium/chromium', '/usr/bin/chromium']
    .find((p) => p && fs.existsSync(p));
  if (!executablePath) throw new Error('Chromium not found: run scripts/install-deps');
  return chromium.launch({
    executablePath,
    headless: true,
    // The sandbox needs user namespaces that root cannot use; Playwright then adds --no-sandbox.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

export function screenshotPath(name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  return path.join(SCREENSHOT_DIR, name);
}
