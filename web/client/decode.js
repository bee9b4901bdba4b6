// Messages from the service, decoded into plain objects (QuintarMessage in quintar.d.ts).
import {
  CLIPBOARD_FORMATS, CLIPBOARD_MIME, PEN_STATUS_NAMES, REASON_CODES, Reply, TEXT_CODES, replyName,
} from './codes.js';
import { QuintarError } from './errors.js';
import { HEADER_SIZE, NAME_FIELD_SIZE, bytesOf, readText, utf8Decoder, view } from './wire.js';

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
