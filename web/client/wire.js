// The wire format: every message is an 8-byte header (code u16, byte-order flag u8, reserved
// u8, payload length u32) and a payload. The page chooses the byte order of what it sends; the
// service answers in the byte order of the last message it received from any page, so each
// incoming message is decoded by its own header, never by our own choice. Here: the sizes of
// the fixed fields, and the byte helpers the encoder and the decoder share.
import { QuintarError } from './errors.js';

export const HEADER_SIZE = 8;
/** Size of the file-name field of the file messages. */
export const NAME_FIELD_SIZE = 256;

export const utf8Encoder = new TextEncoder();
export const utf8Decoder = new TextDecoder('utf-8');

export function bytesOf(data) {
  if (data == null) return new Uint8Array(0);
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof data === 'string') return utf8Encoder.encode(data);
  if (Array.isArray(data)) return Uint8Array.from(data);
  throw new QuintarError('invalid', 'payload must be bytes, an ArrayBuffer or a string');
}

export function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

export function view(bytes) { return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength); }

/** The text of a byte range: its bytes up to the first zero byte or its end. */
export function readText(bytes) {
  const end = bytes.indexOf(0);
  return utf8Decoder.decode(end < 0 ? bytes : bytes.subarray(0, end));
}
