// The Quintar console: every capability of the service on one page, through quintar.js.
import { connect, replyName } from './quintar.js';

const $ = (id) => document.getElementById(id);

// The service serves this page itself, so its WebSocket is on the same host and port; a page
// opened from a file talks to the default address (or to ?ws=... when given).
function serviceUrl() {
  const given = new URLSearchParams(location.search).get('ws');
  // The client takes only ws:// and wss:// addresses; here ?ws=127.0.0.1:6081 means ws://.
  if (given) return /^wss?:\/\//i.test(given) ? given : `ws://${given}`;
  if (location.protocol === 'http:' || location.protocol === 'https:') {
    return `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}`;
  }
  return 'ws://127.0.0.1:6080';
}

const client = connect({ url: serviceUrl(), byteOrder: $('byte-order').value, autoConnect: false });
window.quintar = client; // for a person poking at the console from the developer tools

// ---------------------------------------------------------------------------------------------
// Log

const LOG_LIMIT = 400;

function time() {
  const d = new Date();
  return `${d.toTimeString().slice(0, 8)}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

function log(dir, text, bad = false) {
  const li = document.createElement('li');
  li.className = `${dir === '→' ? 'out' : 'in'}${bad ? ' bad' : ''}`;
  for (const [cls, value] of [['time', time()], ['dir', dir], ['text', text]]) {
    const span = document.createElement('span');
    span.className = cls;
    span.textContent = value;
    li.append(span);
  }
  const list = $('log');
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  list.append(li);
  while (list.children.length > LOG_LIMIT) list.firstElementChild.remove();
  if (atBottom) list.scrollTop = list.scrollHeight;
}

function describe(m) {
  const parts = [`${m.code} ${m.name}`];
  if (m.text !== undefined && m.text !== '') parts.push(`"${m.text}"`);
  if (m.value !== undefined) parts.push(`value ${m.value}`);
  if (m.names) parts.push(`[${m.names.join(', ')}]`);
  if (m.fileName !== undefined) parts.push(`"${m.fileName}"${m.data ? `, ${m.data.length} bytes` : ''}`);
  if (m.image) parts.push(`${m.formatName}, ${m.size} bytes${m.width ? `, ${m.width} × ${m.height}` : ''}`);
  if (m.reason !== undefined) parts.push(`reason ${m.reason}`);
  if (m.position !== undefined) parts.push(`position ${m.position}`);
  if (m.type === 'status') parts.push(`pen status ${m.status} (${m.statusName})`);
  if (m.type === 'resolution') parts.push(`resolution ${m.width} × ${m.height}`);
  if (m.type === 'pendo-result') parts.push(`Pendo ${m.action}: ${m.result}`);
  return parts.join(' · ');
}

function setResult(el, text, ok = true) {
  el.textContent = text;
  el.classList.toggle('ok', ok);
  el.classList.toggle('bad', !ok);
}

// Runs one request: logs it going out and how it ended; returns the result or undefined.
async function run(label, call) {
  log('→', label);
  try {
    const result = await call();
    log('✓', `${label} done`);
    return { ok: true, result };
  } catch (error) {
    log('✗', `${label}: ${error.message}`, true);
    return { ok: false, error };
  }
}

$('log-clear').addEventListener('click', () => { $('log').replaceChildren(); });

// ---------------------------------------------------------------------------------------------
// Connection

$('url').textContent = client.url;

// What stopped or holds up the connection, beside the state: the user has not answered about
// this page's origin yet, the site is refused, the service is another user's.
const WHY = { 'origin-pending': 'waiting for the user to allow this page', 'origin-refused': 'this page is refused',
  'other-user': "another user's service" };

let pending = false; // until the connection opens or the client stops

client.on('origin-pending', (e) => {
  pending = true;
  $('state').dataset.state = 'pending';
  $('state').textContent = WHY['origin-pending'];
  log('·', e.error.message, true);
});

client.on('state', (e) => {
  const el = $('state');
  if (e.state === 'open' || e.state === 'closed') pending = false;
  el.dataset.state = pending ? 'pending' : e.state;
  el.textContent = e.state === 'reconnecting' && e.delay ? `reconnecting in ${(e.delay / 1000).toFixed(1)} s` : e.state;
  if (pending) el.textContent += `: ${WHY['origin-pending']}`;
  if (e.state === 'closed' && e.error) {
    if (WHY[e.error.kind]) el.textContent = `closed: ${WHY[e.error.kind]}`;
    log('✗', e.error.message, true); // e.g. this origin is refused, or the service is another user's
  }
  if (e.state === 'open') {
    log('·', `connected to ${client.url}`);
    refreshService();
    refreshDevices();
  } else if (e.previous === 'open') {
    log('·', 'connection lost', true);
  }
});

$('byte-order').addEventListener('change', (e) => {
  client.byteOrder = e.target.value;
  log('·', `sending ${client.byteOrder}-endian from now on`);
});

$('reconnect').addEventListener('click', () => { client.close(); client.open(); });

client.on('message', (m) => {
  $('reply-order').textContent = m.bigEndian ? 'big-endian' : 'little-endian';
  if (m.type === 'point' || m.type === 'pendo-point') return; // counted, not logged one by one
  log('←', describe(m));
});
client.on('error', (e) => log('✗', e.message, true));

// ---------------------------------------------------------------------------------------------
// Service and configuration

// The service's version is the one its /health gives; command 13 answers the number that
// config.ini's [ConfigInfo] version holds, which is the pages' own.
async function refreshService() {
  const info = await run('health', () => client.health());
  $('version').textContent = info.ok && typeof info.result.version === 'string' ? info.result.version : '–';
  const configVersion = await run('getVersion', () => client.getVersion('A'));
  $('config-version').textContent = configVersion.ok ? String(configVersion.result) : '–';
  const port = await run('getRtmpPort', () => client.getRtmpPort());
  $('rtmp-port').textContent = port.ok ? String(port.result) : (port.error.code === 106 ? 'none' : '–');
}
$('service-refresh').addEventListener('click', refreshService);

$('config-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const key = $('cfg-key').value.trim();
  const r = await run(`getConfig ${key}`, () => client.getConfig(key));
  if (r.ok) {
    $('cfg-value').value = r.result;
    setResult($('cfg-result'), r.result === '' ? `${key} is empty or missing` : `${key} = ${r.result}`);
  } else {
    setResult($('cfg-result'), r.error.message, false);
  }
});

$('cfg-set').addEventListener('click', async () => {
  const key = $('cfg-key').value.trim();
  const value = $('cfg-value').value;
  const r = await run(`setConfig ${key}`, () => client.setConfig(key, value));
  setResult($('cfg-result'), r.ok ? `${key} set to ${value}` : r.error.message, r.ok);
});

// ---------------------------------------------------------------------------------------------
// Capture devices

function fillList(el, names) {
  el.replaceChildren(...(names.length ? names : ['(none)']).map((n) => {
    const li = document.createElement('li');
    li.textContent = n;
    if (!names.length) li.className = 'muted';
    return li;
  }));
}

async function refreshDevices() {
  const audio = await run('getAudioInputNames', () => client.getAudioInputNames());
  fillList($('audio-devices'), audio.ok ? audio.result : []);
  const video = await run('getVideoInputNames', () => client.getVideoInputNames());
  fillList($('video-devices'), video.ok ? video.result : []);
  const vol = await run('getMicVolume', () => client.getMicVolume());
  $('mic-volume').textContent = vol.ok ? String(vol.result) : '–';
}
$('devices-refresh').addEventListener('click', refreshDevices);

// ---------------------------------------------------------------------------------------------
// Files

let fileUrl = null;

function looksLikeText(bytes) {
  try {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    // eslint-disable-next-line no-control-regex
    return /[\u0000-\u0008\u000b\u000e-\u001f]/.test(text) ? null : text;
  } catch {
    return null;
  }
}

function imageMime(b) {
  if (b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'image/png';
  if (b[0] === 0xff && b[1] === 0xd8) return 'image/jpeg';
  if (b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return 'image/gif';
  return null;
}

function hexDump(bytes, limit = 1024) {
  const lines = [];
  for (let at = 0; at < Math.min(bytes.length, limit); at += 16) {
    const row = [...bytes.subarray(at, at + 16)];
    const hex = row.map((b) => b.toString(16).padStart(2, '0')).join(' ');
    const ascii = row.map((b) => (b >= 32 && b < 127 ? String.fromCharCode(b) : '.')).join('');
    lines.push(`${at.toString(16).padStart(8, '0')}  ${hex.padEnd(47)}  ${ascii}`);
  }
  if (bytes.length > limit) lines.push(`… ${bytes.length - limit} more bytes`);
  return lines.join('\n');
}

function showFile(name, data) {
  if (fileUrl) URL.revokeObjectURL(fileUrl);
  const mime = imageMime(data);
  fileUrl = URL.createObjectURL(new Blob([data], { type: mime ?? 'application/octet-stream' }));
  const link = $('file-download');
  link.href = fileUrl;
  link.download = name.split(/[\\/]/).pop();
  link.hidden = false;

  const text = mime ? null : looksLikeText(data);
  $('file-view').hidden = false;
  $('file-text').hidden = text === null;
  $('file-text-actions').hidden = text === null;
  $('file-image').hidden = !mime;
  $('file-hex').hidden = Boolean(mime) || text !== null;
  if (text !== null) $('file-text').value = text;
  else if (mime) $('file-image').src = fileUrl;
  else $('file-hex').textContent = hexDump(data);
}

$('file-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const name = $('file-name').value.trim();
  const r = await run(`getFile ${name}`, () => client.getFile(name));
  if (r.ok) {
    setResult($('file-result'), `${name}: ${r.result.data.length} bytes`);
    showFile(name, r.result.data);
  } else {
    $('file-view').hidden = true;
    $('file-download').hidden = true;
    setResult($('file-result'), r.error.code === 78 ? `${name}: missing, empty, unreadable or refused` : r.error.message, false);
  }
});

async function putFile(name, bytes) {
  const r = await run(`setFile ${name}`, () => client.setFile(name, bytes));
  setResult($('file-result'), r.ok ? `${name}: ${bytes.length} bytes stored` : r.error.message, r.ok);
  return r.ok;
}

$('file-upload').addEventListener('change', (e) => {
  const file = e.target.files[0];
  $('file-set').disabled = !file;
  if (file) $('file-name').value = file.name;
});

$('file-set').addEventListener('click', async () => {
  const file = $('file-upload').files[0];
  if (!file) return;
  const name = $('file-name').value.trim() || file.name;
  await putFile(name, new Uint8Array(await file.arrayBuffer()));
});

$('file-save').addEventListener('click', async () => {
  const name = $('file-name').value.trim();
  await putFile(name, new TextEncoder().encode($('file-text').value));
});

// ---------------------------------------------------------------------------------------------
// Clipboard

let clipUrl = null;

function showClipboard(m) {
  if (clipUrl) URL.revokeObjectURL(clipUrl);
  clipUrl = URL.createObjectURL(new Blob([m.image], { type: m.mime }));
  const img = $('clip-img');
  img.onload = () => {
    $('clip-size').textContent = `${img.naturalWidth} × ${img.naturalHeight} px · ${m.formatName.toUpperCase()} · ${(m.size / 1024).toFixed(1)} KiB`;
  };
  img.src = clipUrl;
  img.hidden = false;
}

// Any page's request shows the picture here too: the service sends it to every page.
client.on('clipboard', (m) => { if (m.image) showClipboard(m); });

$('clip-query').addEventListener('click', async () => {
  const r = await run('clipboardHasImage', () => client.clipboardHasImage());
  if (r.ok) setResult($('clip-result'), r.result ? 'The clipboard holds a picture.' : 'No picture on the clipboard.', r.result);
  else setResult($('clip-result'), r.error.message, false);
});

for (const format of ['png', 'jpg']) {
  $(`clip-${format}`).addEventListener('click', async () => {
    const r = await run(`getClipboardImage ${format}`, () => client.getClipboardImage(format));
    if (r.ok) setResult($('clip-result'), `${r.result.width} × ${r.result.height} ${format.toUpperCase()}, ${r.result.size} bytes`);
    else setResult($('clip-result'), r.error.code === 76 ? 'No picture on the clipboard.' : r.error.message, false);
  });
}

// ---------------------------------------------------------------------------------------------
// Pens: a live canvas, strokes drawn as points arrive, the line width following the pressure.

const canvas = $('pen-canvas');
const ctx = canvas.getContext('2d');
const pen = {
  width: 14335, height: 8191, maxPressure: 1,
  robot: { strokes: [], current: null, points: 0, colour: '#1d3f8f' },
  pendo: { strokes: [], current: null, points: 0, colour: '#b3461d' },
  drawn: new Map(), // stroke → number of its points already on the canvas
  fullRedraw: true, frame: 0,
};

function schedule(full = false) {
  pen.fullRedraw ||= full;
  if (!pen.frame) pen.frame = requestAnimationFrame(paint);
}

function fitCanvas() {
  const dpr = window.devicePixelRatio || 1;
  const w = Math.round(canvas.clientWidth * dpr);
  const h = Math.round(canvas.clientHeight * dpr);
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
    schedule(true);
  }
}

// The pen's area keeps its proportions inside the canvas, centred.
function penTransform() {
  const scale = Math.min(canvas.width / pen.width, canvas.height / pen.height);
  return { scale, dx: (canvas.width - pen.width * scale) / 2, dy: (canvas.height - pen.height * scale) / 2 };
}

function paintStroke(stroke, from, colour) {
  const { scale, dx, dy } = penTransform();
  const at = (p) => [dx + p.x * scale, dy + p.y * scale];
  const base = Math.max(1, canvas.width / 900);
  ctx.strokeStyle = colour;
  ctx.fillStyle = colour;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  if (stroke.length === 1 && from === 0) { // a dot
    const p = stroke[0];
    ctx.beginPath();
    ctx.arc(...at(p), base * (0.6 + 1.8 * (p.pressure / pen.maxPressure)), 0, Math.PI * 2);
    ctx.fill();
    return;
  }
  for (let i = Math.max(1, from); i < stroke.length; i++) {
    const a = stroke[i - 1];
    const b = stroke[i];
    ctx.lineWidth = base * (0.6 + 3.4 * (b.pressure / pen.maxPressure));
    ctx.beginPath();
    ctx.moveTo(...at(a));
    ctx.lineTo(...at(b));
    ctx.stroke();
  }
}

function paint() {
  pen.frame = 0;
  if (pen.fullRedraw) {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const { scale, dx, dy } = penTransform();
    ctx.strokeStyle = '#d5dbe6';
    ctx.lineWidth = 1;
    ctx.strokeRect(dx + 0.5, dy + 0.5, pen.width * scale - 1, pen.height * scale - 1);
    pen.drawn.clear();
    pen.fullRedraw = false;
  }
  for (const source of [pen.robot, pen.pendo]) {
    for (const stroke of source.strokes) {
      const done = pen.drawn.get(stroke) ?? 0;
      if (done < stroke.length) {
        paintStroke(stroke, done, source.colour);
        pen.drawn.set(stroke, stroke.length);
      }
    }
  }
}

function addPoint(source, e) {
  source.points += 1;
  if (e.pressure > pen.maxPressure) { pen.maxPressure = e.pressure; schedule(true); }
  if (e.pressure === 0) { source.current = null; return; } // pen lifted: the stroke ends
  if (!source.current) { source.current = []; source.strokes.push(source.current); }
  source.current.push({ x: e.x, y: e.y, pressure: e.pressure });
  schedule();
}

function showPenCounts() {
  $('pen-points').textContent = String(pen.robot.points);
  $('pen-strokes').textContent = String(pen.robot.strokes.length + pen.pendo.strokes.length);
  $('pendo-points').textContent = String(pen.pendo.points);
}

client.on('pen', (e) => {
  if (e.type === 'point') addPoint(pen.robot, e);
  else if (e.type === 'pendo-point') addPoint(pen.pendo, e);
  else if (e.type === 'status') $('pen-status').textContent = `${e.statusName} (${e.status})`;
  else if (e.type === 'resolution' && e.width > 0 && e.height > 0) {
    pen.width = e.width;
    pen.height = e.height;
    $('pen-resolution').textContent = `${e.width} × ${e.height}`;
    canvas.style.aspectRatio = `${e.width} / ${e.height}`;
    fitCanvas();
    schedule(true);
  } else if (e.type === 'pendo-result') {
    $('pendo-result').textContent = `${e.action}: ${e.result === 0 ? 'ok' : `failed (${e.result})`}`;
  }
  if (e.type === 'point' || e.type === 'pendo-point') showPenCounts();
});

function clearPen() {
  for (const source of [pen.robot, pen.pendo]) Object.assign(source, { strokes: [], current: null, points: 0 });
  pen.maxPressure = 1;
  showPenCounts();
  schedule(true);
}

$('pen-init').addEventListener('click', async () => {
  const r = await run('penInit', () => client.penInit());
  const found = { 'no-device': ', no device found', starting: ', starting' };
  if (r.ok) $('pen-status').textContent = `${r.result.statusName} (${r.result.status})${found[r.result.pen] ?? ''}`;
});
$('pen-uninit').addEventListener('click', () => run('penUninit', () => client.penUninit()));
$('pen-rotate').addEventListener('click', () => run('penRotate', () => client.penRotate()));
$('pen-clear').addEventListener('click', clearPen);
$('pendo-connect').addEventListener('click', () => run('pendoConnect', () => client.pendoConnect()));
$('pendo-disconnect').addEventListener('click', () => run('pendoDisconnect', () => client.pendoDisconnect()));
$('pendo-realtime').addEventListener('click', () => run('pendoRealtime', () => client.pendoRealtime()));

new ResizeObserver(fitCanvas).observe(canvas);
fitCanvas();

// ---------------------------------------------------------------------------------------------
// Media commands: without a media engine the service refuses to start anything; the log
// shows each reply.

const value = (id) => $(id).value;
const optional = (id) => (value(id) === '' ? undefined : value(id));
const position = () => (value('mov-pos') === '' ? undefined : Number(value('mov-pos')));

const media = {
  movPause: () => client.movPause(position()),
  movSeek: () => client.movSeek(position()),
  movResume: () => client.movResume(),
  movStop: () => client.movStop(),
  ssStart: () => client.ssStart(value('ss-uri')),
  ssStop: () => client.ssStop(),
  dsStart: () => {
    const [x, y, width, height] = value('ds-rect').trim().split(/\s+/).map(Number);
    return client.dsStart({ x, y, width, height, inputName: value('ds-input'), outputName: value('ds-output') });
  },
  dsStop: () => client.dsStop(),
  camStart: () => client.camStart({ cam: value('cam-name'), uri: value('cam-uri') }),
  camStop: () => client.camStop(),
  audStart: () => client.audStart({ mic: value('aud-mic'), uri: value('aud-uri') }),
  audStop: () => client.audStop(),
  recStart: () => { log('·', 'the service asks for a file name in a dialog on the desktop'); return client.recStart(value('rec-mic')); },
  recStop: () => client.recStop(),
  startRecord: () => { log('·', 'the service asks for a file name in a dialog on the desktop'); return client.startRecord(optional('rec-param')); },
  stopRecord: () => client.stopRecord(optional('rec-param')),
  startPush: () => client.startPush(optional('push-param')),
  stopPush: () => client.stopPush(optional('push-param')),
  setVideoParam: () => client.setVideoParam(optional('video-param')),
  getVideoParam: () => client.getVideoParam(optional('video-param')),
  restart: () => client.restart(value('restart-port')),
};

for (const button of document.querySelectorAll('[data-media]')) {
  button.addEventListener('click', () => run(button.dataset.media, media[button.dataset.media]));
}

// ---------------------------------------------------------------------------------------------

log('·', `console for ${client.url}; replies are named as the service names them (e.g. ${replyName(81)})`);
client.open();
