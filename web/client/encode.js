// Messages and payloads as the page sends them.
import { Reply } from './codes.js';
import { QuintarError } from './errors.js';
import { HEADER_SIZE, NAME_FIELD_SIZE, bytesOf, concat, utf8Encoder, view } from './wire.js';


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
