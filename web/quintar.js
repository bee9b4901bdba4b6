// quintar.js: the page-side client of the Quintar local service.
//
// An ES module without dependencies, for browsers and Node 20 (pass a WebSocket class, e.g.
// the one of the npm package "ws", when the platform has none):
//
//   import { connect } from './quintar.js';
//   const quintar = connect();                    // ws://127.0.0.1:6080, little-endian
//   quintar.on('pen', (e) => { if (e.type === 'point') draw(e.x, e.y, e.pressure); });
//   console.log(await quintar.getVersion());
//
// The build also makes quintar.global.js from this file, a classic script that sets
// window.Quintar, for pages that cannot import modules (a page opened from a file). So this
// file imports nothing and keeps every export at the start of a line.
//
// Every message is an 8-byte header (code u16, byte-order flag u8, reserved u8, payload length
// u32) and a payload. The page chooses the byte order of what it sends; the service answers in
// the byte order of the last message it received from any page, so each incoming message is
// decoded by its own header, never by our own choice.

export const DEFAULT_URL = 'ws://127.0.0.1:6080';
export const HEADER_SIZE = 8;
/** Size of the file-name field of the file messages. */
export const NAME_FIELD_SIZE = 256;

/** Commands, page to service. */
export const Command = Object.freeze({
  MOV_STOP: 2, MOV_PAUSE: 3, MOV_RESUME: 4, MOV_SEEK: 5,
  SS_START: 6, SS_STOP: 7, REC_START: 8, REC_STOP: 9,
  VERSION_QUERY_A: 13, VERSION_QUERY_B: 14, VERSION_QUERY_C: 15,
  QAV_LOGOUT: 17,
  GET_AUDIO_INPUT_NAMES: 26, DS_START: 27, DS_STOP: 28, AUD_START: 29, AUD_STOP: 30,
  CONN_CLOSE: 31,
  CBD_QUERY: 36, CBD_GET: 37, FILE_GET: 38, FILE_SET: 39, RESTART: 40,
  GET_VIDEO_INPUT_NAMES: 41, CAM_START: 42, CAM_STOP: 43,
  SET_VIDEO_PARAM: 46, GET_VIDEO_PARAM: 47, START_RECORD: 48, STOP_RECORD: 49,
  START_PUSH: 50, STOP_PUSH: 51, GET_RTMP_PORT: 52, SET_MIC_VOL: 53, GET_MIC_VOL: 54,
  SET_CONFIG: 55, GET_CONFIG: 56, EXT_INPUT: 57,
});

/** Messages, service to page (numbered independently of the commands). */
export const Reply = Object.freeze({
  MOV_STOP_OK: 2, MOV_PAUSE_OK: 4, MOV_RESUME_FAIL: 7, MOV_SEEK_OK: 8, MOV_SEEK_FAIL: 9,
  MOV_PROPERTY: 10, SS_START_FAIL: 12, SS_STOP_OK: 13, REC_START_FAIL: 16, REC_STOP_OK: 17,
  VERSION_REPLY_A: 24, VERSION_REPLY_B: 25, VERSION_REPLY_C: 26,
  REC_FILE_CANCEL: 52, AUDIO_INPUT_NAMES: 53, AUDIO_INPUT_NAMES_FAIL: 54,
  DS_START_FAIL: 56, DS_STOP_OK: 57, AUD_START_FAIL: 60, AUD_STOP_OK: 61,
  CBD_HAS_IMAGE: 73, CBD_NO_IMAGE: 74, CBD_IMAGE: 75, CBD_GET_FAIL: 76,
  FILE_DATA: 77, FILE_GET_FAIL: 78, FILE_SET_OK: 79, FILE_SET_FAIL: 80,
  RESTART_OK: 81, RESTART_FAIL: 82, VIDEO_INPUT_NAMES: 83, VIDEO_INPUT_NAMES_FAIL: 84,
  CAM_START_FAIL: 86, CAM_STOP_OK: 87, SET_VIDEO_PARAM_FAIL: 94, GET_VIDEO_PARAM_FAIL: 96,
  START_RECORD_FAIL: 98, STOP_RECORD_OK: 99, START_PUSH_FAIL: 102, STOP_PUSH_OK: 103,
  RTMP_PORT: 105, RTMP_PORT_FAIL: 106, MIC_VOL_SET: 107, MIC_VOL: 109,
  SET_CONFIG_OK: 115, SET_CONFIG_FAIL: 116, GET_CONFIG_OK: 117, GET_CONFIG_FAIL: 118,
  EXT_INPUT_EVENT: 119,
});

const REPLY_NAMES = new Map(Object.entries(Reply).map(([k, v]) => [v, `WS_CMD_${k}`]));
const COMMAND_NAMES = new Map(Object.entries(Command).map(([k, v]) => [v, `WS_CMD_${k}`]));

/** The name of a message the service sends, e.g. 81 → "WS_CMD_RESTART_OK". */
export function replyName(code) { return REPLY_NAMES.get(code) ?? `message ${code}`; }
/** The name of a command, e.g. 40 → "WS_CMD_RESTART". */
export function commandName(code) { return COMMAND_NAMES.get(code) ?? `command ${code}`; }

/** First payload byte of code 119. */
export const PenKind = Object.freeze({
  RESOLUTION: 1, POINT: 2, STATUS: 3,
  PENDO_CONNECT: 10, PENDO_DISCONNECT: 11, PENDO_REALTIME: 12, PENDO_POINT: 14,
});

/** Names of the robot pen status codes (0: a refresh found no usable device). */
export const PEN_STATUS_NAMES = Object.freeze({
  0: 'no device', 4: 'none', 5: 'standby', 6: 'scanning', 7: 'connecting', 8: 'connected',
  9: 'disconnecting', 10: 'reconnecting',
});

/** Sub-commands of command 57. */
export const ExtInput = Object.freeze({
  PEN_INIT: 0, PEN_UNINIT: 1, PEN_ROTATE: 2,
  PENDO_CONNECT: 10, PENDO_DISCONNECT: 11, PENDO_REALTIME: 12,
});

export const ClipboardFormat = Object.freeze({ jpg: 0, png: 1 });
const CLIPBOARD_FORMATS = ['jpg', 'png'];
const CLIPBOARD_MIME = ['image/jpeg', 'image/png'];
// The spellings a page may use for the two formats, compared ignoring case.
const CLIPBOARD_FORMAT_NAMES = new Map([['jpg', 'jpg'], ['jpeg', 'jpg'], ['png', 'png']]);

// Messages that go to every connected page; the rest answer only the asking page.
const BROADCAST_CODES = new Set([2, 4, 7, 8, 9, 10, 12, 13, 16, 17, 56, 57, 60, 61, 73, 74, 75, 76,
  77, 78, 79, 80, 86, 87, 105, 106, 119]);
// Messages whose whole payload is a text with its terminating zero byte.
const TEXT_CODES = new Set([52, 94, 96, 98, 99, 102, 103, 105, 109, 115, 116, 117, 118]);
// Media failures that carry a 32-bit reason after a header whose length says 0.
const REASON_CODES = new Set([12, 56, 86]);

export const REASONS = Object.freeze({ 1: 'the request had no payload', 4: 'no media engine' });

/**
 * The error of every rejected request. Kinds:
 * - 'failure': the service sent the request's failure reply (`code`, `reply`);
 * - 'timeout': the request was sent and no reply came in time;
 * - 'offline': nothing was sent: no service answers at the address (the client keeps trying);
 * - 'closed': the connection ended (`closeCode` when it had been open), or the page closed
 *   the client, or never opened it;
 * - 'origin-pending': the service's user has not answered yet whether pages of this origin may
 *   connect (its dialog asks on the desktop); the client keeps trying, and whenOpen() waits;
 * - 'origin-refused': the service does not allow pages of this origin (the user blocked the
 *   site, or it is no site a user can be asked about); the client has stopped;
 * - 'other-user': the service at the address belongs to another user of this machine; the
 *   client has stopped;
 * - 'invalid': the request cannot be sent as asked (nothing was sent), or the address has no ws:// or wss://;
 * - 'unavailable': no WebSocket implementation, or /health could not be read.
 */
export class QuintarError extends Error {
  /**
   * @param {'failure'|'timeout'|'offline'|'closed'|'origin-pending'|'origin-refused'|'other-user'|'invalid'|'unavailable'} kind
   * @param {string} message
   * @param {object} [details] reply (the decoded failure message), command, closeCode
   */
  constructor(kind, message, details = {}) {
    super(message);
    this.name = 'QuintarError';
    this.kind = kind;
    this.reply = details.reply;
    this.code = details.reply?.code;
    this.command = details.command;
    this.closeCode = details.closeCode;
  }
}

// ---------------------------------------------------------------------------------------------
// Codec

const utf8Encoder = new TextEncoder();
const utf8Decoder = new TextDecoder('utf-8');

function bytesOf(data) {
  if (data == null) return new Uint8Array(0);
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof data === 'string') return utf8Encoder.encode(data);
  if (Array.isArray(data)) return Uint8Array.from(data);
  throw new QuintarError('invalid', 'payload must be bytes, an ArrayBuffer or a string');
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

function view(bytes) { return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength); }

/** The text of a byte range: its bytes up to the first zero byte or its end. */
export function readText(bytes) {
  const end = bytes.indexOf(0);
  return utf8Decoder.decode(end < 0 ? bytes : bytes.subarray(0, end));
}

/**
 * One whole message: header and payload.
 * @param {number} code
 * @param {Uint8Array|ArrayBuffer|string} [payload]
 * @param {{bigEndian?: boolean, flag?: number, length?: number}} [options] `flag` is byte 2
 *   (default: 1 when big-endian, else 0); `length` overrides the length field.
 */
export function encodeMessage(code, payload, { bigEndian = false, flag, length } = {}) {
  const body = bytesOf(payload);
  const out = new Uint8Array(HEADER_SIZE + body.length);
  const v = view(out);
  v.setUint16(0, code, !bigEndian);
  out[2] = flag ?? (bigEndian ? 1 : 0);
  out[3] = 0;
  v.setUint32(4, length ?? body.length, !bigEndian);
  out.set(body, HEADER_SIZE);
  return out;
}

// config.ini's limits, in bytes of UTF-8 as the service counts them.
const MAX_CONFIG_NAME = 127;  // a section name, a key
const MAX_CONFIG_VALUE = 1023;

// A request text of at most this many characters is quoted whole in messages; a longer one
// is cut, so that an error never carries a huge text.
const QUOTE_LIMIT = 60;

function quote(text) {
  const s = String(text);
  return JSON.stringify(s.length > QUOTE_LIMIT ? `${s.slice(0, QUOTE_LIMIT)}...` : s);
}

function refuseText(text, what) {
  // The service keeps a configuration text up to its first line break and drops the rest.
  if (/[\r\n]/.test(text)) throw new QuintarError('invalid', `${what} cannot hold a line break`);
  if (text.includes('\0')) throw new QuintarError('invalid', `${what} cannot hold a zero byte`);
}

function refuseLonger(text, what, limit) {
  const size = utf8Encoder.encode(text).length;
  if (size > limit) throw new QuintarError('invalid', `${what} is ${size} bytes long (UTF-8): at most ${limit} fit`);
}

/**
 * Refuses a "Section.key" that config.ini cannot hold as asked. The service ends a key at its
 * first '=' (so "A.a=b" with the value "v" would write the key "a" with "b=v"), a ']' ends a
 * section's line, and a name longer than the file's limit is refused. A path without a dot is
 * left to the service, which answers it with its failure reply.
 */
function refuseConfigName(path) {
  refuseText(path, 'a configuration name');
  const bad = path.match(/[=\]]/);
  if (bad) throw new QuintarError('invalid', `a configuration name cannot hold '${bad[0]}': config.ini could not store it as asked`);
  const dot = path.indexOf('.');
  if (dot < 0) return;
  refuseLonger(path.slice(0, dot).replace(/^ +/, ''), 'the section name', MAX_CONFIG_NAME);
  // The key ends at a blank; the service ignores (getConfig) or refuses (setConfig) the rest.
  refuseLonger(path.slice(dot + 1).split(' ')[0], 'the key', MAX_CONFIG_NAME);
}

/** The text of command 55, "Section.key=value", refused as 'invalid' where the service would not store it as asked. */
function configSetText(path, value) {
  refuseConfigName(path);
  refuseText(value, 'a configuration value');
  refuseLonger(value, 'the value', MAX_CONFIG_VALUE);
  return `${path}=${value}`;
}

/** A text payload: UTF-8 bytes and one zero byte (none at all for null or undefined). */
export function textPayload(text) {
  if (text == null) return new Uint8Array(0);
  const s = String(text);
  if (s.includes('\0')) throw new QuintarError('invalid', 'a text cannot hold a zero byte');
  return concat(utf8Encoder.encode(s), Uint8Array.of(0));
}

/** A signed 32-bit integer in the given byte order. */
export function int32Payload(value, bigEndian = false) {
  const out = new Uint8Array(4);
  view(out).setInt32(0, value | 0, !bigEndian);
  return out;
}

/** The 256-byte name field: the name's bytes, then zero bytes. */
export function nameField(name) {
  const bytes = utf8Encoder.encode(String(name));
  if (bytes.length === 0) throw new QuintarError('invalid', 'a file name cannot be empty');
  if (bytes.includes(0)) throw new QuintarError('invalid', 'a file name cannot hold a zero byte');
  if (bytes.length >= NAME_FIELD_SIZE) {
    throw new QuintarError('invalid', `file name of ${bytes.length} bytes: at most ${NAME_FIELD_SIZE - 1} fit`);
  }
  const field = new Uint8Array(NAME_FIELD_SIZE);
  field.set(bytes);
  return field;
}

function fixedText(text, size) {
  const bytes = utf8Encoder.encode(String(text ?? ''));
  if (bytes.length >= size) throw new QuintarError('invalid', `text of ${bytes.length} bytes: at most ${size - 1} fit`);
  const field = new Uint8Array(size);
  field.set(bytes);
  return field;
}

/** Payload of command 39: the name field, then the new contents (at least one byte). */
export function fileSetPayload(name, contents) {
  const data = bytesOf(contents);
  // The service drops a file set without contents unanswered: the page would only time out.
  if (data.length === 0) throw new QuintarError('invalid', 'a file cannot be set to nothing (the service takes at least one byte and drops an empty set unanswered)');
  return concat(nameField(name), data);
}

/** Payload of command 27: six 32-bit fields in the page's byte order, two names. */
export function dsStartPayload({ x = 0, y = 0, width = 0, height = 0, reserved1 = 0, reserved2 = 0,
  inputName = '', outputName = '' } = {}, bigEndian = false) {
  const ints = new Uint8Array(24);
  const v = view(ints);
  [x, y, width, height, reserved1, reserved2].forEach((n, i) => v.setInt32(i * 4, n | 0, !bigEndian));
  return concat(ints, fixedText(inputName, 256), textPayload(outputName));
}

/** Payload of command 29. Its two length fields are read as they stand: always little-endian. */
export function audStartPayload({ mic = '', uri = '' } = {}) {
  const lengths = new Uint8Array(8);
  const v = view(lengths);
  v.setInt32(0, utf8Encoder.encode(mic).length, true);
  v.setInt32(4, utf8Encoder.encode(uri).length, true);
  return concat(lengths, fixedText(mic, 256), textPayload(uri));
}

/** Payload of command 42: eight unused bytes, the camera name field, the address. */
export function camStartPayload({ cam = '', uri = '' } = {}) {
  return concat(new Uint8Array(8), fixedText(cam, 256), textPayload(uri));
}

/**
 * A pen message (code 119) as the service sends it: code and length always little-endian,
 * the length counting the whole message; the payload fields follow `flag` (1: big-endian).
 * @param {{kind: number, flag?: number, width?: number, height?: number, x?: number,
 *   y?: number, pressure?: number, status?: number, result?: number}} event
 */
export function encodePenMessage(event) {
  const flag = event.flag ?? 0;
  const le = flag !== 1;
  const sizes = { 1: 13, 2: 17, 3: 10, 10: 13, 11: 13, 12: 13, 14: 15 };
  const size = sizes[event.kind];
  if (!size) throw new QuintarError('invalid', `unknown pen message kind ${event.kind}`);
  const out = new Uint8Array(size);
  const v = view(out);
  v.setUint16(0, Reply.EXT_INPUT_EVENT, true);
  out[2] = flag;
  v.setUint32(4, size, true);
  out[8] = event.kind;
  switch (event.kind) {
    case 1: v.setUint16(9, event.width & 0xffff, le); v.setUint16(11, event.height & 0xffff, le); break;
    case 2: case 14:
      v.setUint16(9, event.pressure & 0xffff, le);
      v.setUint16(11, event.x & 0xffff, le);
      v.setUint16(13, event.y & 0xffff, le);
      break;
    case 3: out[9] = event.status & 0xff; break;
    default: v.setInt32(9, event.result | 0, le);
  }
  return out;
}

function decodePen(bytes, msg) {
  const le = msg.flag !== 1;
  const v = view(bytes);
  const has = (n) => bytes.length >= n;
  msg.bigEndian = !le;
  msg.length = v.getUint32(4, true);
  msg.payload = bytes.subarray(HEADER_SIZE);
  if (!has(9)) return Object.assign(msg, { type: 'unknown', kind: undefined });
  const kind = bytes[8];
  msg.kind = kind;
  if (kind === 1 && has(13)) {
    return Object.assign(msg, { type: 'resolution', width: v.getUint16(9, le), height: v.getUint16(11, le) });
  }
  if ((kind === 2 || kind === 14) && has(15)) {
    return Object.assign(msg, {
      type: kind === 2 ? 'point' : 'pendo-point',
      pressure: v.getUint16(9, le), x: v.getUint16(11, le), y: v.getUint16(13, le),
    });
  }
  if (kind === 3 && has(10)) {
    const status = bytes[9];
    return Object.assign(msg, { type: 'status', status, statusName: PEN_STATUS_NAMES[status] ?? `state ${status}` });
  }
  if (kind >= 10 && kind <= 12 && has(13)) {
    const action = { 10: 'connect', 11: 'disconnect', 12: 'realtime' }[kind];
    return Object.assign(msg, { type: 'pendo-result', action, result: v.getInt32(9, le) });
  }
  return Object.assign(msg, { type: 'unknown' });
}

function decodeNames(payload, le) {
  const names = [];
  if (payload.length < 4) return names;
  const v = view(payload);
  const n = v.getUint32(0, le);
  let at = 4;
  for (let i = 0; i < n && at + 4 <= payload.length; i++) {
    const size = v.getUint32(at, le); // name bytes + the zero byte
    at += 4;
    if (size === 0 || at + size > payload.length) break;
    names.push(utf8Decoder.decode(payload.subarray(at, at + size - 1)));
    at += size;
  }
  return names;
}

/** Width and height of a PNG or JPEG file, or undefined. */
export function imageSize(bytes) {
  const b = bytesOf(bytes);
  const v = view(b);
  if (b.length >= 24 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) {
    return { width: v.getUint32(16, false), height: v.getUint32(20, false) };
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    let at = 2;
    while (at + 9 <= b.length) {
      if (b[at] !== 0xff) { at++; continue; }
      const marker = b[at + 1];
      if (marker === 0xff) { at++; continue; }
      if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) { at += 2; continue; }
      const size = v.getUint16(at + 2, false);
      const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
      if (isFrame) return { width: v.getUint16(at + 7, false), height: v.getUint16(at + 5, false) };
      at += 2 + size;
    }
  }
  return undefined;
}

/**
 * Decodes one message from the service. Its byte order is read from its own code field (all
 * codes the service sends are below 256, so exactly one of the two code bytes is zero); code
 * 119 keeps code and length little-endian and takes its payload order from byte 2.
 * @param {Uint8Array|ArrayBuffer} data
 */
export function decodeMessage(data) {
  let bytes = bytesOf(data);
  // Byte fields are views into the message; they must lie in a plain ArrayBuffer (a Blob part).
  if (!(bytes.buffer instanceof ArrayBuffer)) bytes = Uint8Array.from(bytes);
  if (bytes.length < HEADER_SIZE) {
    throw new QuintarError('invalid', `a message of ${bytes.length} bytes is shorter than its ${HEADER_SIZE}-byte header`);
  }
  const flag = bytes[2];
  if (bytes[0] === Reply.EXT_INPUT_EVENT && bytes[1] === 0) {
    return decodePen(bytes, { code: Reply.EXT_INPUT_EVENT, name: replyName(Reply.EXT_INPUT_EVENT), flag, bytes });
  }
  let le;
  if (bytes[1] === 0 && bytes[0] !== 0) le = true;
  else if (bytes[0] === 0 && bytes[1] !== 0) le = false;
  else le = flag !== 1;
  const v = view(bytes);
  const code = v.getUint16(0, le);
  const payload = bytes.subarray(HEADER_SIZE);
  const msg = { code, name: replyName(code), flag, bigEndian: !le, length: v.getUint32(4, le), payload, bytes };
  const pv = view(payload);
  const p32 = (at) => (payload.length >= at + 4 ? pv.getUint32(at, le) : undefined);

  if (TEXT_CODES.has(code)) {
    msg.text = readText(payload);
    if (code === Reply.RTMP_PORT) msg.port = parseInt(msg.text, 10);
    if (code === Reply.MIC_VOL) msg.volume = parseInt(msg.text, 10);
  } else if (code >= 24 && code <= 26 && payload.length >= 4) {
    msg.value = pv.getInt32(0, le);
  } else if (code === Reply.AUDIO_INPUT_NAMES || code === Reply.VIDEO_INPUT_NAMES) {
    msg.names = decodeNames(payload, le);
  } else if (code === Reply.CBD_IMAGE && payload.length >= 8) {
    const format = p32(0);
    const size = p32(4);
    const image = payload.subarray(8, 8 + size);
    Object.assign(msg, { format, formatName: CLIPBOARD_FORMATS[format], mime: CLIPBOARD_MIME[format] ?? 'application/octet-stream', size, image });
    Object.assign(msg, imageSize(image) ?? {});
  } else if (code >= Reply.FILE_DATA && code <= Reply.FILE_SET_FAIL) {
    msg.fileName = readText(payload.subarray(0, NAME_FIELD_SIZE));
    if (code === Reply.FILE_DATA) msg.data = payload.subarray(NAME_FIELD_SIZE);
  } else if (REASON_CODES.has(code)) {
    msg.reason = p32(0);
  } else if (code === Reply.MOV_PROPERTY && payload.length >= 32) {
    const values = [0, 1, 2, 3, 4, 5, 6, 7].map((i) => pv.getInt32(i * 4, le));
    const nameLength = Math.min(Math.max(values[6], 0), 255, Math.max(payload.length - 32, 0));
    Object.assign(msg, { values, position: values[4], movieName: utf8Decoder.decode(payload.subarray(32, 32 + nameLength)) });
  }
  return msg;
}

// ---------------------------------------------------------------------------------------------
// The client

// A service address with its scheme; anything else is refused at once, since a WebSocket
// would fail on it at every attempt ('localhost:6080' even parses, as the scheme "localhost:").
function serviceUrl(url, schemes) {
  let parsed = null;
  try { parsed = new URL(String(url)); } catch { /* refused below */ }
  if (!parsed || !schemes.includes(parsed.protocol)) {
    const prefixes = schemes.map((p) => `${p}//`);
    throw new QuintarError('invalid', `the service address must begin with ${prefixes.slice(0, -1).join(', ')} or `
      + `${prefixes.at(-1)}, as ${DEFAULT_URL} does, not ${quote(url)}`);
  }
  return parsed;
}

const WS_SCHEMES = ['ws:', 'wss:'];
const HEALTH_SCHEMES = ['ws:', 'wss:', 'http:', 'https:'];

// How long an attempt may take before /health is asked whether the user is being asked.
const PENDING_PROBE_DELAY = 1000;

// The page's own origin, "null" for a file page; undefined outside a browser.
function pageOrigin() {
  return globalThis.origin ?? globalThis.location?.origin;
}

function originRefusal(url, state) {
  const origin = pageOrigin();
  const who = origin ? `the origin ${origin}` : 'this origin';
  const why = state === 'blocked'
    ? 'its user blocked this site when asked (security.ini, [Origins] BLOCKED)'
    : 'it is not in its ALLOWED_ORIGINS setting, and no user can be asked about it';
  return `the Quintar service at ${url} does not let pages of ${who} connect: ${why}`;
}

const DEFAULTS = {
  url: DEFAULT_URL,
  byteOrder: 'little',
  timeout: 10000,        // ms for a reply
  dialogTimeout: 600000, // ms for commands that wait for the user's save dialog
  reconnect: true,
  minDelay: 250,         // first reconnect delay, doubled per failed attempt
  maxDelay: 2000,        // the service is on this machine: a restart is back within seconds
  autoConnect: true,
  resumePens: true,      // start the pens again on a new connection when the page had them running
};

// A refusal found before sending, named after the call.
function prefixed(label, error) {
  return new QuintarError(error.kind, `${label}: ${error.message}`);
}

function describeReply(msg) {
  let detail = '';
  if (msg.text) detail = ` ${quote(msg.text)}`;
  else if (msg.fileName) detail = ` for "${msg.fileName}"`;
  if (msg.reason !== undefined) detail += ` (reason ${msg.reason}: ${REASONS[msg.reason] ?? 'unknown'})`;
  if (msg.type === 'pendo-result') detail = ` (result ${msg.result})`;
  return `${msg.code} ${msg.name}${detail}`;
}

// The failure replies carry no reason: what each may mean, for the error text. The file
// replies carry only the name, so a missing file and a refused name read alike; the device
// list replies carry nothing, and the service's log says which cause it was.
const FAILURE_HINTS = {
  [Reply.AUDIO_INPUT_NAMES_FAIL]: 'the service could list no audio input: the machine has none, '
    + 'or (Linux) no sound server answers; quintar.log says which',
  [Reply.VIDEO_INPUT_NAMES_FAIL]: 'the service could list no video input: the machine has no camera '
    + '(Linux: no /dev/video* device that captures); quintar.log says so',
  [Reply.FILE_GET_FAIL]: 'the file is missing, empty or unreadable, or the service refuses its name '
    + '(it serves only files inside its own folder)',
  [Reply.FILE_SET_FAIL]: 'the file could not be written, or the service refuses its name '
    + '(it writes only files inside its own folder)',
};

/**
 * One connection to the service, re-opened with back-off when lost.
 *
 * Replies carry no request tag, so a request is matched to the next message of its reply
 * codes. Requests whose replies share codes form one family and are sent one at a time: the
 * next one of a family goes out when the previous got its reply (or failed). Families do not
 * wait for each other.
 *
 * A request made while no service answers (the last attempt failed) is rejected at once with
 * kind 'offline'; one made while an attempt is under way waits for it, and is rejected as
 * 'offline' when the attempt fails.
 */
export class QuintarClient {
  #options;
  #bigEndian;
  #socket = null;
  #state = 'idle';
  #stopped = true;
  #stopError = null;  // why the client stopped; requests made since are rejected with it
  #reachable = true;  // false from a failed attempt until the next connection
  #attempt = 0;
  #retryTimer = null;
  #cycle = 0;         // changes at open(), at every connection made and when the client stops
  #checkingOrigin = false;
  #pending = null;    // 'origin-pending' while the user has not answered about this page's origin
  #probe = null;      // the timer that asks /health about an attempt that takes long
  #openWaiters = new Set();
  #listeners = new Map();
  #stateEvents = [];
  #families = new Map();
  #blobs = Promise.resolve();
  // Pens the page has started, to start again on a new connection; the epochs tell a start
  // that ends after a later stop.
  #pens = { robot: false, robotEpoch: 0, pendo: false, pendoEpoch: 0 };

  /** @param {Partial<typeof DEFAULTS> & {WebSocket?: any, fetch?: typeof fetch}} [options] */
  constructor(options = {}) {
    this.#options = { ...DEFAULTS, ...options };
    serviceUrl(this.#options.url, WS_SCHEMES);
    this.byteOrder = this.#options.byteOrder;
  }

  get url() { return this.#options.url; }
  /** 'idle' | 'connecting' | 'open' | 'reconnecting' | 'closed' */
  get state() { return this.#state; }
  get byteOrder() { return this.#bigEndian ? 'big' : 'little'; }
  set byteOrder(order) {
    if (order !== 'little' && order !== 'big') throw new QuintarError('invalid', `byte order must be 'little' or 'big', not ${order}`);
    this.#bigEndian = order === 'big';
  }

  /**
   * GET /health of the service this client connects to (its `url`), with its `fetch`; see
   * health().
   */
  health(options = {}) {
    return health(this.url, { fetch: this.#options.fetch ?? globalThis.fetch, ...options });
  }

  // -- events -------------------------------------------------------------------------------

  /** Subscribes; returns the function that unsubscribes. */
  on(type, listener) {
    if (!this.#listeners.has(type)) this.#listeners.set(type, new Set());
    this.#listeners.get(type).add(listener);
    return () => this.off(type, listener);
  }
  off(type, listener) { this.#listeners.get(type)?.delete(listener); }
  once(type, listener) {
    const off = this.on(type, (e) => { off(); listener(e); });
    return off;
  }
  #emit(type, event) {
    for (const listener of [...(this.#listeners.get(type) ?? [])]) {
      try { listener(event); } catch (err) {
        // A faulty listener must not stop the others or the message flow.
        if (typeof globalThis.reportError === 'function') globalThis.reportError(err);
        else console.error(err);
      }
    }
  }

  // State events reach the listeners after the call that caused them has returned, in order
  // and one per change (as WebSocket events do), so a listener attached right after connect()
  // sees 'connecting'. Each retry is a change of its own: one 'reconnecting' with its delay.
  #setState(state, extra = {}) {
    const previous = this.#state;
    if (state === previous && state !== 'reconnecting') return;
    this.#state = state;
    this.#stateEvents.push({ state, previous, url: this.url, ...extra });
    if (this.#stateEvents.length === 1) queueMicrotask(() => this.#flushStateEvents());
  }

  #flushStateEvents() {
    const events = this.#stateEvents;
    this.#stateEvents = [];
    for (const event of events) this.#emit('state', event);
  }

  // -- connection ---------------------------------------------------------------------------

  /** Opens the connection (and keeps it open, when reconnecting is on). */
  open() {
    if (!this.#stopped) return this;
    this.#stopped = false;
    this.#stopError = null;
    this.#reachable = true;
    this.#pending = null;
    this.#attempt = 0;
    this.#cycle += 1;
    this.#dial();
    return this;
  }

  /** Closes for good (until open()); pending requests and whenOpen() are rejected. */
  close() {
    this.#stop(new QuintarError('closed', `the page closed its connection to ${this.url}`));
  }

  /**
   * Resolves when the connection is open. Waits as long as the client keeps trying, unless a
   * limit (ms) is given; rejects at once when the client has stopped (close(), a refused
   * origin, a lost connection without reconnecting).
   */
  whenOpen(limit) {
    const timeout = typeof limit === 'object' && limit !== null ? limit.timeout : limit;
    if (this.#state === 'open') return Promise.resolve(this);
    if (this.#stopped && this.#state !== 'idle') return Promise.reject(this.#refusal());
    return new Promise((resolve, reject) => {
      let timer = null;
      const waiter = {
        resolve: () => { done(); resolve(this); },
        reject: (error) => { done(); reject(error); },
      };
      const done = () => { clearTimeout(timer); this.#openWaiters.delete(waiter); };
      if (timeout > 0) {
        timer = setTimeout(() => waiter.reject(new QuintarError('timeout', `not connected to ${this.url} within ${timeout} ms`)), timeout);
      }
      this.#openWaiters.add(waiter);
    });
  }

  // Ends the attempts until the next open(): pending requests and open waiters get `error`.
  #stop(error, extra = {}) {
    this.#stopped = true;
    this.#stopError = error;
    this.#pending = null;
    this.#cycle += 1;
    clearTimeout(this.#retryTimer);
    this.#retryTimer = null;
    clearTimeout(this.#probe);
    this.#probe = null;
    const socket = this.#socket;
    this.#socket = null;
    if (socket) {
      socket.onopen = socket.onclose = socket.onmessage = null;
      socket.onerror = () => {}; // some implementations report closing a connecting socket as an error
      try { socket.close(); } catch { /* already closed */ }
    }
    this.#failAll(error);
    for (const waiter of [...this.#openWaiters]) waiter.reject(error);
    this.#setState('closed', extra);
  }

  #dial() {
    const Impl = this.#options.WebSocket ?? globalThis.WebSocket;
    if (!Impl) {
      const error = new QuintarError('unavailable', 'no WebSocket implementation: pass { WebSocket } (in Node, the class of the "ws" package)');
      this.#stop(error, { error });
      throw error;
    }
    if (this.#state !== 'reconnecting') this.#setState('connecting', { attempt: 0 });
    let socket;
    try {
      socket = new Impl(this.url);
    } catch (error) {
      this.#attemptFailed(error);
      return;
    }
    socket.binaryType = 'arraybuffer';
    this.#socket = socket;
    let opened = false;
    // A handshake the service holds while its user is asked about this origin takes long:
    // /health then says so, and the requests waiting meanwhile learn it at once.
    clearTimeout(this.#probe);
    this.#probe = setTimeout(() => {
      this.#probe = null;
      if (this.#socket === socket && !opened) this.#checkOrigin();
    }, PENDING_PROBE_DELAY);
    socket.onopen = () => {
      opened = true;
      clearTimeout(this.#probe);
      this.#probe = null;
      this.#attempt = 0;
      this.#reachable = true;
      this.#pending = null;
      this.#cycle += 1;
      this.#setState('open');
      for (const waiter of [...this.#openWaiters]) waiter.resolve();
      if (this.#options.resumePens) this.#resumePens();
      for (const family of this.#families.values()) this.#pump(family);
    };
    socket.onmessage = (event) => this.#receive(event.data);
    socket.onerror = () => { /* the close event follows and decides */ };
    socket.onclose = (event) => {
      if (this.#socket !== socket) return;
      this.#socket = null;
      clearTimeout(this.#probe);
      this.#probe = null;
      if (opened) this.#connectionLost(event?.code);
      else this.#attemptFailed(undefined, event?.code);
    };
  }

  #connectionLost(closeCode) {
    // Whatever pen was down is up for the page: the next point may come from a restarted
    // service and must not be joined to the last one before the loss.
    this.#emit('pens-reset', { url: this.url, closeCode });
    this.#failSent(new QuintarError('closed',
      `the connection to ${this.url} was lost before the reply (close code ${closeCode})`, { closeCode }));
    if (!this.#options.reconnect) {
      const error = new QuintarError('closed', `the connection to ${this.url} was lost (close code ${closeCode})`, { closeCode });
      this.#stop(error, { error, closeCode });
      return;
    }
    this.#scheduleRetry(undefined, closeCode);
  }

  // An attempt that never opened: nothing waiting was sent, so it all fails as offline.
  #attemptFailed(error, closeCode) {
    this.#reachable = false;
    if (!this.#options.reconnect) {
      const offline = new QuintarError('offline', `could not connect to ${this.url}: no Quintar service answers there`, { closeCode });
      this.#stop(offline, { error: offline, closeCode });
      return;
    }
    this.#failAll((req) => (this.#pending ? this.#pendingError(req.label) : this.#offlineError(req.label)));
    this.#scheduleRetry(error, closeCode);
    this.#checkOrigin();
  }

  #scheduleRetry(error, closeCode) {
    const { minDelay, maxDelay } = this.#options;
    const delay = Math.min(maxDelay, minDelay * 2 ** Math.min(this.#attempt, 30));
    this.#attempt += 1;
    this.#setState('reconnecting', { attempt: this.#attempt, delay, error, closeCode });
    this.#retryTimer = setTimeout(() => { this.#retryTimer = null; if (!this.#stopped) this.#dial(); }, delay);
  }

  // A refused handshake looks to a page like a dead port (close code 1006), and one the service
  // holds for its user's answer like a slow one. The service's /health says what it makes of
  // the page's origin: refused (the user blocked the site, or no user can be asked about it)
  // and another user's service stop the client; while the user has not answered, requests
  // fail with 'origin-pending' and the client keeps trying.
  #checkOrigin() {
    const fetchImpl = this.#options.fetch ?? globalThis.fetch;
    if (typeof fetchImpl !== 'function' || this.#checkingOrigin) return;
    this.#checkingOrigin = true;
    const cycle = this.#cycle;
    health(this.url, { fetch: fetchImpl }).then((info) => {
      if (cycle !== this.#cycle || this.#stopped) return;
      // Kept: a service that says only originAllowed: false refuses the origin.
      const state = info?.origin ?? (info?.originAllowed === false ? 'refused' : undefined);
      if (state === 'blocked' || state === 'refused') {
        const error = new QuintarError('origin-refused', originRefusal(this.url, state));
        this.#stop(error, { error });
      } else {
        this.#setPending(state === 'pending');
      }
    }, (error) => {
      if (cycle === this.#cycle && !this.#stopped && error?.kind === 'other-user') this.#stop(error, { error });
      // otherwise no service there yet: keep trying
    }).finally(() => { this.#checkingOrigin = false; });
  }

  #pendingError(what) {
    return new QuintarError('origin-pending', `${what ? `${what}: ` : ''}${this.#pending.message}`);
  }

  // The user has (not) answered yet; when that is learnt, the requests waiting for the attempt
  // fail with it, and listeners of 'origin-pending' hear it once.
  #setPending(pending) {
    const was = this.#pending;
    if (!pending) {
      this.#pending = null;
      return;
    }
    if (was) return;
    const origin = pageOrigin();
    this.#pending = new QuintarError('origin-pending', `the user of the Quintar service at ${this.url} has not `
      + `answered yet whether pages of ${origin ? `the origin ${origin}` : 'this origin'} may connect (Quintar asks on `
      + 'the desktop); the client keeps trying');
    this.#failAll((req) => this.#pendingError(req.label));
    this.#emit('origin-pending', { url: this.url, error: this.#pending });
  }

  #resumePens() {
    const waiting = (family, label) => this.#families.get(family)?.queue.some((r) => !r.sent && r.label === label);
    if (this.#pens.robot && !waiting('pen', 'penInit()')) this.penInit().catch(() => { /* reported as pen events */ });
    if (this.#pens.pendo && !waiting('pendo', 'pendoConnect()')) this.pendoConnect().catch(() => { /* as above */ });
  }

  #receive(data) {
    if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) {
      this.#handle(bytesOf(data));
    } else if (data && typeof data.arrayBuffer === 'function') {
      // A Blob (binaryType not honoured): keep the arrival order while reading it.
      this.#blobs = this.#blobs.then(() => data.arrayBuffer()).then((b) => this.#handle(new Uint8Array(b)));
    } // text frames carry nothing of the protocol
  }

  #handle(bytes) {
    let msg;
    try {
      msg = decodeMessage(bytes);
    } catch (error) {
      this.#emit('error', error);
      return;
    }
    this.#emit('message', msg);
    if (msg.code === Reply.EXT_INPUT_EVENT) this.#emit('pen', msg);
    else if (msg.code >= Reply.CBD_HAS_IMAGE && msg.code <= Reply.CBD_GET_FAIL) this.#emit('clipboard', msg);
    else if (msg.code >= Reply.FILE_DATA && msg.code <= Reply.FILE_SET_FAIL) this.#emit('file', msg);
    if (BROADCAST_CODES.has(msg.code)) this.#emit('broadcast', msg);
    this.#offer(msg);
  }

  // -- requests -----------------------------------------------------------------------------

  #offlineError(what) {
    return new QuintarError('offline', `${what ? `${what}: ` : ''}not connected: no Quintar service answers at ${this.url} (the client keeps trying)`);
  }

  // Why a request cannot be sent or wait now; null when it can.
  #refusal(what) {
    const prefix = what ? `${what}: ` : '';
    if (this.#stopped) {
      const why = this.#stopError;
      if (!why) return new QuintarError('closed', `${prefix}not connected to ${this.url}: the client is not open (call open())`);
      return new QuintarError(why.kind, `${prefix}${why.message}`, { closeCode: why.closeCode });
    }
    if (this.#state === 'open' && this.#socket) return null;
    if (this.#pending) return this.#pendingError(what);
    return this.#reachable ? null : this.#offlineError(what);
  }

  /** Sends one command without waiting for anything; throws when not connected. */
  send(code, payload) {
    const refusal = this.#refusal() ?? (this.#state === 'open' && this.#socket ? null
      : new QuintarError('offline', `not connected to ${this.url} yet: wait for whenOpen()`));
    if (refusal) throw refusal;
    this.#socket.send(encodeMessage(code, payload, { bigEndian: this.#bigEndian }));
  }

  /**
   * A request: `build(bigEndian)` gives the payload; `handle(msg, req)` sees every message of
   * the family while the request is the family's head and returns undefined (not mine),
   * 'wait' (mine, more to come), ['resolve', value] or ['reject', reply].
   */
  #request({ family, command, label, build, handle, timeout = this.#options.timeout, linger, afterSend }) {
    const refusal = this.#refusal(label);
    if (refusal) return Promise.reject(refusal);
    return new Promise((resolve, reject) => {
      const req = { family, command, label, build, handle, linger, afterSend, resolve, reject, sent: false, settled: false, timer: null };
      if (timeout > 0) {
        req.timer = setTimeout(() => this.#settle(req, 'reject', new QuintarError('timeout',
          `${label}: no reply within ${timeout} ms`, { command })), timeout);
      }
      let fam = this.#families.get(family);
      if (!fam) { fam = { key: family, queue: [] }; this.#families.set(family, fam); }
      fam.queue.push(req);
      this.#pump(fam);
    });
  }

  #pump(fam) {
    const head = fam.queue[0];
    if (!head || head.sent || this.#state !== 'open' || !this.#socket) return;
    let payload;
    try {
      payload = head.build ? head.build(this.#bigEndian) : undefined;
      head.sent = true;
      this.#socket.send(encodeMessage(head.command, payload, { bigEndian: this.#bigEndian }));
    } catch (error) {
      this.#settle(head, 'reject', error instanceof QuintarError ? error : new QuintarError('invalid', `${head.label}: ${error.message}`));
      return;
    }
    if (head.afterSend) head.afterSend(head);
  }

  #offer(msg) {
    for (const fam of this.#families.values()) {
      const head = fam.queue[0];
      if (!head?.sent) continue;
      if (head.settled) { // lingering: swallowing the known trailing replies of a settled request
        if (head.linger(msg)) this.#release(head);
        continue;
      }
      const verdict = head.handle(msg, head);
      if (!verdict || verdict === 'wait') continue;
      const [how, value] = verdict;
      if (how === 'resolve') { this.#settle(head, 'resolve', value); continue; }
      const hint = FAILURE_HINTS[value.code];
      this.#settle(head, 'reject', new QuintarError('failure',
        `${head.label} failed: the service answered ${describeReply(value)}${hint ? `: ${hint}` : ''}`, { reply: value, command: head.command }));
    }
  }

  #settle(req, how, value) {
    if (req.settled) return;
    req.settled = true;
    clearTimeout(req.timer);
    if (how === 'resolve') req.resolve(value); else req.reject(value);
    if (how === 'resolve' && req.linger && req.sent) {
      // Keep the family closed until the trailing replies have gone by, at most a while.
      req.timer = setTimeout(() => this.#release(req), 2000);
      return;
    }
    this.#release(req);
  }

  #release(req) {
    clearTimeout(req.timer);
    const fam = this.#families.get(req.family);
    if (!fam) return;
    const at = fam.queue.indexOf(req);
    if (at >= 0) fam.queue.splice(at, 1);
    if (at === 0) this.#pump(fam);
  }

  #failSent(error) {
    for (const fam of this.#families.values()) {
      for (const req of [...fam.queue]) {
        if (req.sent) {
          if (req.settled) this.#release(req); else this.#settle(req, 'reject', error);
        }
      }
    }
  }

  // `error`: one error for all, or a function giving each request its own.
  #failAll(error) {
    for (const fam of this.#families.values()) {
      for (const req of [...fam.queue]) {
        if (req.settled) this.#release(req); else this.#settle(req, 'reject', typeof error === 'function' ? error(req) : error);
      }
    }
  }

  // A request answered by one success code or one of some failure codes.
  #simple(label, command, okCodes, failCodes, value = (m) => m, build, extra = {}) {
    const ok = new Set(okCodes);
    const fail = new Set(failCodes);
    return this.#request({
      family: extra.family ?? label, command, label, build, timeout: extra.timeout,
      handle: (m) => {
        if (m.code === Reply.EXT_INPUT_EVENT) return undefined;
        if (ok.has(m.code)) return ['resolve', value(m)];
        if (fail.has(m.code)) return ['reject', m];
        return undefined;
      },
    });
  }

  #text(text) { return () => textPayload(text); }
  #timeout(options, fallback) { return options?.timeout ?? fallback ?? this.#options.timeout; }

  // -- configuration and settings -----------------------------------------------------------

  /** The configured version number ([ConfigInfo] version); variant 'A', 'B' or 'C'. */
  getVersion(variant = 'A', options) {
    const i = ['A', 'B', 'C'].indexOf(variant);
    if (i < 0) return Promise.reject(new QuintarError('invalid', `version variant must be A, B or C, not ${variant}`));
    return this.#simple(`getVersion('${variant}')`, Command.VERSION_QUERY_A + i, [Reply.VERSION_REPLY_A + i], [], (m) => m.value, undefined,
      { family: `version ${variant}`, timeout: this.#timeout(options) });
  }

  /** The local RTMP port; rejected (106) when none is configured. */
  getRtmpPort(options) {
    return this.#simple('getRtmpPort()', Command.GET_RTMP_PORT, [Reply.RTMP_PORT], [Reply.RTMP_PORT_FAIL], (m) => m.port, undefined, { timeout: this.#timeout(options) });
  }

  /**
   * The value of a key of config.ini, named "Section.key" (empty when the key is missing).
   * Names setConfig() refuses are refused here too: no such key can exist.
   */
  getConfig(path, options) {
    const request = String(path);
    const label = `getConfig(${quote(request)})`;
    try { refuseConfigName(request); } catch (e) { return Promise.reject(prefixed(label, e)); }
    return this.#request({
      family: 'config', command: Command.GET_CONFIG, label,
      build: this.#text(request), timeout: this.#timeout(options),
      handle: (m) => {
        if (m.code === Reply.GET_CONFIG_OK && m.text.startsWith(`${request}=`)) return ['resolve', m.text.slice(request.length + 1)];
        if (m.code === Reply.GET_CONFIG_FAIL && m.text === request) return ['reject', m];
        return undefined;
      },
    });
  }

  /**
   * Writes a key of config.ini ("Section.key", value); resolves with the echoed request.
   * Refused as 'invalid' before sending, where config.ini would not hold it as asked: '=' or
   * ']' in the name, a section name or key over 127 bytes (UTF-8), a value over 1023 bytes,
   * a line break or zero byte in either.
   */
  setConfig(path, value, options) {
    const label = `setConfig(${quote(path)})`;
    let request;
    try { request = configSetText(String(path), String(value)); } catch (e) { return Promise.reject(prefixed(label, e)); }
    let echoes = 0;
    return this.#request({
      family: 'config', command: Command.SET_CONFIG, label,
      build: this.#text(request), timeout: this.#timeout(options),
      handle: (m) => {
        if (m.code === Reply.SET_CONFIG_OK && m.text === request) { echoes = 1; return ['resolve', m.text]; }
        if (m.code === Reply.SET_CONFIG_FAIL && m.text === request) return ['reject', m];
        return undefined;
      },
      // A successful write is acknowledged twice; the second must not answer the next request.
      linger: (m) => m.code === Reply.SET_CONFIG_OK && m.text === request && ++echoes >= 2,
    });
  }

  /** Asks the service to end the sibling server listening on `port`. */
  restart(port, options) {
    return this.#simple('restart()', Command.RESTART, [Reply.RESTART_OK], [Reply.RESTART_FAIL], (m) => m, this.#text(port), { timeout: this.#timeout(options) });
  }

  // -- desktop ------------------------------------------------------------------------------

  /** Whether the clipboard holds a picture. */
  clipboardHasImage(options) {
    return this.#simple('clipboardHasImage()', Command.CBD_QUERY, [Reply.CBD_HAS_IMAGE, Reply.CBD_NO_IMAGE], [],
      (m) => m.code === Reply.CBD_HAS_IMAGE, this.#text('image'), { family: 'clipboard-query', timeout: this.#timeout(options) });
  }

  /**
   * The clipboard picture as a PNG or JPEG file: { format, formatName, mime, image, width, height }.
   * `format`: 'png', 'jpg' or 'jpeg', in any case. The picture reaches every connected page.
   */
  getClipboardImage(format = 'png', options) {
    const name = CLIPBOARD_FORMAT_NAMES.get(String(format).toLowerCase());
    if (!name) return Promise.reject(new QuintarError('invalid', `clipboard format must be png, jpg or jpeg, not ${format}`));
    const index = CLIPBOARD_FORMATS.indexOf(name);
    return this.#request({
      family: 'clipboard-get', command: Command.CBD_GET, label: `getClipboardImage('${name}')`,
      build: this.#text(`image ${name}`), timeout: this.#timeout(options),
      handle: (m) => {
        if (m.code === Reply.CBD_IMAGE) return m.format === index ? ['resolve', m] : undefined;
        if (m.code === Reply.CBD_GET_FAIL) return ['reject', m];
        return undefined;
      },
    });
  }

  /**
   * A file of the service folder: { fileName, data }. The service sends the contents to every
   * connected page, so never keep secrets in files a page reads or writes.
   */
  getFile(name, options) {
    let field;
    try { field = nameField(name); } catch (e) { return Promise.reject(e); }
    const sent = readText(field);
    return this.#request({
      family: 'file', command: Command.FILE_GET, label: `getFile(${JSON.stringify(String(name))})`,
      build: this.#text(name), timeout: this.#timeout(options),
      handle: (m) => {
        if (m.fileName !== sent) return undefined; // another page's file
        if (m.code === Reply.FILE_DATA) return ['resolve', { fileName: m.fileName, data: m.data }];
        if (m.code === Reply.FILE_GET_FAIL) return ['reject', m];
        return undefined;
      },
    });
  }

  /**
   * Replaces a file of the service folder with `contents` (at least one byte). Every connected
   * page learns the name; any page can read the contents back.
   */
  setFile(name, contents, options) {
    let payload;
    try { payload = fileSetPayload(name, contents); } catch (e) { return Promise.reject(e); }
    const sent = readText(payload.subarray(0, NAME_FIELD_SIZE));
    return this.#request({
      family: 'file', command: Command.FILE_SET, label: `setFile(${JSON.stringify(String(name))})`,
      build: () => payload, timeout: this.#timeout(options),
      handle: (m) => {
        if (m.fileName !== sent) return undefined;
        if (m.code === Reply.FILE_SET_OK) return ['resolve', m];
        if (m.code === Reply.FILE_SET_FAIL) return ['reject', m];
        return undefined;
      },
    });
  }

  /**
   * Names of the audio capture devices. A machine without any (or, on Linux, without a sound
   * server answering) gets failure 54, not an empty list.
   */
  getAudioInputNames(options) {
    return this.#simple('getAudioInputNames()', Command.GET_AUDIO_INPUT_NAMES, [Reply.AUDIO_INPUT_NAMES], [Reply.AUDIO_INPUT_NAMES_FAIL], (m) => m.names, undefined, { timeout: this.#timeout(options) });
  }

  /** Names of the video capture devices. A machine without a camera gets failure 84, not an empty list. */
  getVideoInputNames(options) {
    return this.#simple('getVideoInputNames()', Command.GET_VIDEO_INPUT_NAMES, [Reply.VIDEO_INPUT_NAMES], [Reply.VIDEO_INPUT_NAMES_FAIL], (m) => m.names, undefined, { timeout: this.#timeout(options) });
  }

  setMicVolume(volume, options) {
    return this.#simple('setMicVolume()', Command.SET_MIC_VOL, [Reply.MIC_VOL_SET], [], (m) => m, this.#text(volume), { timeout: this.#timeout(options) });
  }

  getMicVolume(options) {
    return this.#simple('getMicVolume()', Command.GET_MIC_VOL, [Reply.MIC_VOL], [], (m) => m.volume, undefined, { timeout: this.#timeout(options) });
  }

  // -- pens ---------------------------------------------------------------------------------

  #penSend(label, sub, options) {
    // Fire-and-forget, but queued with the pen requests so the service sees them in call order.
    return this.#request({
      family: 'pen', command: Command.EXT_INPUT, label, build: () => Uint8Array.of(sub),
      timeout: this.#timeout(options), handle: () => undefined,
      afterSend: (req) => this.#settle(req, 'resolve', undefined),
    });
  }

  /**
   * Starts the robot pen manager. Resolves with the status report that ends it:
   * { status, statusName, noDevice, resolution?, pen }, where `pen` says what the replies tell:
   * 'connected' (a pen is connected, points follow), 'no-device' (the service found no usable
   * device) or 'starting' (the dongle is on its way; its next states arrive as 'pen' status
   * events). A service that has no device at all answers its first start with state 4 'none'
   * and nothing after it, which reads as 'starting' too: only the absence of further status
   * events tells it apart.
   *
   * While `resumePens` is on (the default), the client starts the pens again on every new
   * connection, until penUninit().
   */
  penInit(options) {
    let noDevice = false;
    let resolution;
    const epoch = this.#pens.robotEpoch;
    return this.#request({
      family: 'pen', command: Command.EXT_INPUT, label: 'penInit()', build: () => Uint8Array.of(ExtInput.PEN_INIT),
      timeout: this.#timeout(options),
      handle: (m) => {
        if (m.code !== Reply.EXT_INPUT_EVENT) return undefined;
        if (m.type === 'resolution') { resolution = { width: m.width, height: m.height }; return 'wait'; }
        if (m.type !== 'status') return undefined;
        // A first start may report "no device" from its refresh before the closing report.
        if (m.status === 0) { noDevice = true; return 'wait'; }
        let pen = 'starting';
        if (noDevice) pen = 'no-device';
        else if (m.status === 8) pen = 'connected';
        return ['resolve', { status: m.status, statusName: m.statusName, noDevice, resolution, pen }];
      },
    }).then((result) => {
      if (epoch === this.#pens.robotEpoch) this.#pens.robot = true;
      return result;
    });
  }

  penUninit(options) {
    this.#pens.robot = false;
    this.#pens.robotEpoch += 1;
    return this.#penSend('penUninit()', ExtInput.PEN_UNINIT, options);
  }
  penRotate(options) { return this.#penSend('penRotate()', ExtInput.PEN_ROTATE, options); }

  /** Sends sub-command `sub` of command 57 and waits for nothing. */
  extInput(sub, options) { return this.#penSend(`extInput(${sub})`, sub & 0xff, options); }

  #pendo(label, sub, kind, options) {
    return this.#request({
      family: 'pendo', command: Command.EXT_INPUT, label, build: () => Uint8Array.of(sub),
      timeout: this.#timeout(options),
      handle: (m) => {
        if (m.code !== Reply.EXT_INPUT_EVENT || m.kind !== kind) return undefined;
        return m.result === 0 ? ['resolve', 0] : ['reject', m];
      },
    });
  }

  /**
   * Loads the Pendo library if needed, connects the pen, switches to real-time mode. Repeated
   * on every new connection while `resumePens` is on, until pendoDisconnect().
   */
  pendoConnect(options) {
    const epoch = this.#pens.pendoEpoch;
    return this.#pendo('pendoConnect()', ExtInput.PENDO_CONNECT, PenKind.PENDO_CONNECT, options).then((result) => {
      if (epoch === this.#pens.pendoEpoch) this.#pens.pendo = true;
      return result;
    });
  }
  /** Disconnects the Pendo pen; unanswered (time-out) before a first connect. */
  pendoDisconnect(options) {
    this.#pens.pendo = false;
    this.#pens.pendoEpoch += 1;
    return this.#pendo('pendoDisconnect()', ExtInput.PENDO_DISCONNECT, PenKind.PENDO_DISCONNECT, options);
  }
  pendoRealtime(options) { return this.#pendo('pendoRealtime()', ExtInput.PENDO_REALTIME, PenKind.PENDO_REALTIME, options); }

  // -- media --------------------------------------------------------------------------------

  movStop(options) { return this.#simple('movStop()', Command.MOV_STOP, [Reply.MOV_STOP_OK], [], undefined, undefined, { timeout: this.#timeout(options) }); }

  /** Pauses at `position` (at the current position when omitted). */
  movPause(position, options) {
    return this.#simple('movPause()', Command.MOV_PAUSE, [Reply.MOV_PAUSE_OK], [], undefined,
      position == null ? undefined : (be) => int32Payload(position, be), { timeout: this.#timeout(options) });
  }

  movResume(options) { return this.#simple('movResume()', Command.MOV_RESUME, [], [Reply.MOV_RESUME_FAIL], undefined, undefined, { timeout: this.#timeout(options) }); }

  /** Seeks to `position` (0 when omitted); resolves with { reply, property? }. */
  movSeek(position, options) {
    let property;
    return this.#request({
      family: 'movSeek', command: Command.MOV_SEEK, label: 'movSeek()', timeout: this.#timeout(options),
      build: position == null ? undefined : (be) => int32Payload(position, be),
      handle: (m) => {
        if (m.code === Reply.MOV_PROPERTY) { property = m; return 'wait'; }
        if (m.code === Reply.MOV_SEEK_OK) return ['resolve', { reply: m, property }];
        if (m.code === Reply.MOV_SEEK_FAIL) { m.property = property; return ['reject', m]; }
        return undefined;
      },
    });
  }

  ssStart(uri, options) { return this.#simple('ssStart()', Command.SS_START, [], [Reply.SS_START_FAIL], undefined, uri == null ? undefined : this.#text(uri), { timeout: this.#timeout(options) }); }
  ssStop(options) { return this.#simple('ssStop()', Command.SS_STOP, [Reply.SS_STOP_OK], [], undefined, undefined, { timeout: this.#timeout(options) }); }

  /** Shares a document window: { x, y, width, height, inputName, outputName }. */
  dsStart(request, options) {
    return this.#simple('dsStart()', Command.DS_START, [], [Reply.DS_START_FAIL], undefined,
      request == null ? undefined : (be) => dsStartPayload(request, be), { timeout: this.#timeout(options) });
  }
  dsStop(options) { return this.#simple('dsStop()', Command.DS_STOP, [Reply.DS_STOP_OK], [], undefined, undefined, { timeout: this.#timeout(options) }); }

  /** Sends the microphone: { mic, uri }. */
  audStart(request, options) {
    return this.#simple('audStart()', Command.AUD_START, [], [Reply.AUD_START_FAIL], undefined,
      request == null ? undefined : () => audStartPayload(request), { timeout: this.#timeout(options) });
  }
  audStop(options) { return this.#simple('audStop()', Command.AUD_STOP, [Reply.AUD_STOP_OK], [], undefined, undefined, { timeout: this.#timeout(options) }); }

  /** Shares the camera: { cam, uri }. */
  camStart(request, options) {
    return this.#simple('camStart()', Command.CAM_START, [], [Reply.CAM_START_FAIL], undefined,
      request == null ? undefined : () => camStartPayload(request), { timeout: this.#timeout(options) });
  }
  camStop(options) { return this.#simple('camStop()', Command.CAM_STOP, [Reply.CAM_STOP_OK], [], undefined, undefined, { timeout: this.#timeout(options) }); }

  /**
   * Starts recording with the microphone `mic`; the service first asks the user for a file.
   * A started recording has no reply of its own: a version query sent right after it is
   * answered only once the command has been handled, and its answer closes the wait.
   */
  recStart(mic, options) {
    const timeout = this.#timeout(options, this.#options.dialogTimeout);
    return this.#request({
      family: 'record', command: Command.REC_START, label: 'recStart()', timeout,
      build: mic == null ? undefined : this.#text(mic),
      handle: (m) => (m.code === Reply.REC_FILE_CANCEL || m.code === Reply.REC_START_FAIL ? ['reject', m] : undefined),
      afterSend: (req) => {
        this.getVersion('A', { timeout }).then(
          () => this.#settle(req, 'resolve', { started: true }),
          (error) => this.#settle(req, 'reject', error));
      },
    });
  }

  recStop(options) { return this.#simple('recStop()', Command.REC_STOP, [Reply.REC_STOP_OK], [], undefined, undefined, { family: 'record', timeout: this.#timeout(options) }); }

  setVideoParam(param, options) { return this.#simple('setVideoParam()', Command.SET_VIDEO_PARAM, [], [Reply.SET_VIDEO_PARAM_FAIL], undefined, param == null ? undefined : this.#text(param), { timeout: this.#timeout(options) }); }
  getVideoParam(param, options) { return this.#simple('getVideoParam()', Command.GET_VIDEO_PARAM, [], [Reply.GET_VIDEO_PARAM_FAIL], undefined, param == null ? undefined : this.#text(param), { timeout: this.#timeout(options) }); }

  /** Records with a parameter text (e.g. "video=scr audio=mic"); asks the user for a file. */
  startRecord(param, options) {
    return this.#simple('startRecord()', Command.START_RECORD, [], [Reply.START_RECORD_FAIL, Reply.REC_FILE_CANCEL], undefined,
      param == null ? undefined : this.#text(param), { family: 'record', timeout: this.#timeout(options, this.#options.dialogTimeout) });
  }
  stopRecord(param, options) { return this.#simple('stopRecord()', Command.STOP_RECORD, [Reply.STOP_RECORD_OK], [], undefined, param == null ? undefined : this.#text(param), { timeout: this.#timeout(options) }); }

  /** Pushes a stream, e.g. startPush("1 video=cam audio=mic rtmp://host/app"). */
  startPush(param, options) { return this.#simple('startPush()', Command.START_PUSH, [], [Reply.START_PUSH_FAIL], undefined, param == null ? undefined : this.#text(param), { timeout: this.#timeout(options) }); }
  stopPush(param, options) { return this.#simple('stopPush()', Command.STOP_PUSH, [Reply.STOP_PUSH_OK], [], undefined, param == null ? undefined : this.#text(param), { timeout: this.#timeout(options) }); }
}

/**
 * Asks the service's plain HTTP side for GET /health: { service, version, originAllowed?, origin? }.
 * A page can use it to find out quickly whether the service runs (and so let the browser ask
 * for permission to reach the local network) before it opens the WebSocket. A browser sends
 * its page's origin with the request, and then `originAllowed` says whether the service lets
 * pages of that origin open a WebSocket now, and `origin` what it makes of it: 'allowed',
 * 'blocked' (its user blocked the site), 'refused' (no user can be asked about it), 'pending'
 * (the user has not answered yet) or 'unknown' (its next connection asks); a request without
 * an origin gets no such fields. Rejects with kind 'other-user' when the service there is
 * another user's of this machine. Without `url` it asks the default address: a page with a
 * client asks client.health(), which follows the client's address.
 */
export async function health(url = DEFAULT_URL, { timeout = 3000, fetch: fetchImpl = globalThis.fetch } = {}) {
  const base = serviceUrl(url, HEALTH_SCHEMES);
  base.protocol = base.protocol === 'wss:' ? 'https:' : base.protocol === 'ws:' ? 'http:' : base.protocol;
  base.pathname = '/health';
  base.search = '';
  if (typeof fetchImpl !== 'function') throw new QuintarError('unavailable', 'no fetch implementation: pass { fetch }');
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeout);
  try {
    const response = await fetchImpl(base, { signal: abort.signal, cache: 'no-store' });
    if (response.status === 403) {
      const refusal = await response.json().catch(() => null);
      if (refusal?.error === 'other-user') {
        throw new QuintarError('other-user', `the Quintar service at ${base.origin} belongs to another user of this `
          + 'machine: this user\'s Quintar needs a port of its own (the installers\' --port, /PORT=), and the page its address');
      }
    }
    if (!response.ok) throw new QuintarError('unavailable', `${base} answered HTTP ${response.status}`);
    return await response.json();
  } catch (error) {
    if (error instanceof QuintarError) throw error;
    throw new QuintarError(abort.signal.aborted ? 'timeout' : 'unavailable', `no Quintar service at ${base}: ${error.message}`);
  } finally {
    clearTimeout(timer);
  }
}

/** Creates a client and opens its connection (unless `autoConnect` is false). */
export function connect(options = {}) {
  const client = new QuintarClient(options);
  if (options.autoConnect ?? DEFAULTS.autoConnect) client.open();
  return client;
}

export default { connect, health, QuintarClient, QuintarError, Command, Reply };
