// The page client's codec, byte for byte against the wire examples of the service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  encodeMessage, decodeMessage, encodePenMessage, textPayload, int32Payload, nameField,
  fileSetPayload, dsStartPayload, audStartPayload, camStartPayload, imageSize, QuintarError,
} from '../../web/quintar.js';

const hex = (s) => Uint8Array.from(s.trim().split(/\s+/).map((h) => parseInt(h, 16)));
const toHex = (b) => Buffer.from(b).toString('hex').replace(/(..)(?!$)/g, '$1 ').toUpperCase();
const be = { bigEndian: true };

// Messages the service sends, as (how to build them, their bytes, what decoding gives).
const serviceMessages = [
  ['text reply 109 "0", flag 1', () => encodeMessage(109, textPayload('0'), { ...be, flag: 0 }),
    '00 6D 00 00 00 00 00 02 30 00', { code: 109, bigEndian: true, flag: 0, length: 2, text: '0', volume: 0 }],
  ['text reply 109 "0", flag 0', () => encodeMessage(109, textPayload('0')),
    '6D 00 00 00 02 00 00 00 30 00', { code: 109, bigEndian: false, length: 2, text: '0' }],
  ['status 81, flag 1', () => encodeMessage(81, null, be),
    '00 51 01 00 00 00 00 00', { code: 81, name: 'WS_CMD_RESTART_OK', bigEndian: true, flag: 1, length: 0 }],
  ['status 81, flag 0', () => encodeMessage(81),
    '51 00 00 00 00 00 00 00', { code: 81, bigEndian: false, flag: 0, length: 0 }],
  ['value 24 = 3, flag 1', () => encodeMessage(24, int32Payload(3, true), be),
    '00 18 01 00 00 00 00 04 00 00 00 03', { code: 24, value: 3, bigEndian: true }],
  ['value 24 = 3, flag 0', () => encodeMessage(24, int32Payload(3)),
    '18 00 00 00 04 00 00 00 03 00 00 00', { code: 24, value: 3, bigEndian: false }],
  ['version reply 25 = 3, flag 1', () => encodeMessage(25, int32Payload(3, true), be),
    '00 19 01 00 00 00 00 04 00 00 00 03', { code: 25, name: 'WS_CMD_VERSION_REPLY_B', value: 3 }],
  ['RTMP port 1935', () => encodeMessage(105, textPayload('1935')),
    '69 00 00 00 05 00 00 00 31 39 33 35 00', { code: 105, text: '1935', port: 1935, length: 5 }],
  ['clipboard 73, flag 1', () => encodeMessage(73, null, { ...be, flag: 0 }), '00 49 00 00 00 00 00 00', { code: 73, bigEndian: true }],
  ['clipboard 76, flag 1', () => encodeMessage(76, null, { ...be, flag: 0 }), '00 4C 00 00 00 00 00 00', { code: 76, bigEndian: true }],
  ['clipboard 73, flag 0', () => encodeMessage(73), '49 00 00 00 00 00 00 00', { code: 73, bigEndian: false }],
  ['audio names failure 54, flag 1', () => encodeMessage(54, null, { ...be, flag: 0 }), '00 36 00 00 00 00 00 00', { code: 54, name: 'WS_CMD_AUDIO_INPUT_NAMES_FAIL' }],
  ['aud start failure 60, flag 1', () => encodeMessage(60, null, { ...be, flag: 0 }), '00 3C 00 00 00 00 00 00', { code: 60 }],
  ['reason reply 12 (length 0, reason 4), flag 1', () => encodeMessage(12, int32Payload(4, true), { ...be, flag: 0, length: 0 }),
    '00 0C 00 00 00 00 00 00 00 00 00 04', { code: 12, length: 0, reason: 4 }],
  ['rec stop 17, flag 1', () => encodeMessage(17, null, be), '00 11 01 00 00 00 00 00', { code: 17, flag: 1 }],
  ['rec stop 17, flag 0', () => encodeMessage(17), '11 00 00 00 00 00 00 00', { code: 17, flag: 0 }],
];

test('service messages: bytes and decoded fields, both byte orders', async (t) => {
  for (const [name, build, bytes, fields] of serviceMessages) {
    await t.test(name, () => {
      assert.equal(toHex(build()), toHex(hex(bytes)));
      const msg = decodeMessage(hex(bytes));
      for (const [k, v] of Object.entries(fields)) assert.deepEqual(msg[k], v, `${name}: ${k}`);
    });
  }
});

// The pen notifications: code and length always little-endian, the length counting the header.
const penMessages = [
  ['resolution 14335 x 8191, flag 1', { kind: 1, flag: 1, width: 14335, height: 8191 },
    '77 00 01 00 0D 00 00 00 01 37 FF 1F FF', { type: 'resolution', width: 14335, height: 8191, length: 13, bigEndian: true }],
  ['resolution 14335 x 8191, flag 0', { kind: 1, flag: 0, width: 14335, height: 8191 },
    '77 00 00 00 0D 00 00 00 01 FF 37 FF 1F', { type: 'resolution', width: 14335, height: 8191, bigEndian: false }],
  ['resolution width 70000 keeps its low 16 bits', { kind: 1, width: 70000, height: 8191 },
    '77 00 00 00 0D 00 00 00 01 70 11 FF 1F', { width: 4464 }],
  ['status connected, flag 0', { kind: 3, flag: 0, status: 8 },
    '77 00 00 00 0A 00 00 00 03 08', { type: 'status', status: 8, statusName: 'connected', length: 10 }],
  ['status no device, flag 1', { kind: 3, flag: 1, status: 0 },
    '77 00 01 00 0A 00 00 00 03 00', { type: 'status', status: 0, statusName: 'no device' }],
  ['robot point, flag 1', { kind: 2, flag: 1, pressure: 300, x: 1000, y: 2000 },
    '77 00 01 00 11 00 00 00 02 01 2C 03 E8 07 D0 00 00', { type: 'point', pressure: 300, x: 1000, y: 2000, length: 17 }],
  ['robot point, flag 0', { kind: 2, flag: 0, pressure: 1, x: 513, y: 2 },
    '77 00 00 00 11 00 00 00 02 01 00 01 02 02 00 00 00', { type: 'point', pressure: 1, x: 513, y: 2 }],
  ['Pendo point, flag 0', { kind: 14, flag: 0, pressure: 300, x: 1000, y: 2000 },
    '77 00 00 00 0F 00 00 00 0E 2C 01 E8 03 D0 07', { type: 'pendo-point', pressure: 300, x: 1000, y: 2000, length: 15 }],
  ['Pendo point, flag 1', { kind: 14, flag: 1, pressure: 300, x: 1000, y: 2000 },
    '77 00 01 00 0F 00 00 00 0E 01 2C 03 E8 07 D0', { type: 'pendo-point', pressure: 300, x: 1000, y: 2000 }],
  ['Pendo connect result -1', { kind: 10, flag: 0, result: -1 },
    '77 00 00 00 0D 00 00 00 0A FF FF FF FF', { type: 'pendo-result', action: 'connect', result: -1 }],
  ['Pendo disconnect result 5, flag 1', { kind: 11, flag: 1, result: 5 },
    '77 00 01 00 0D 00 00 00 0B 00 00 00 05', { type: 'pendo-result', action: 'disconnect', result: 5 }],
];

test('pen messages (code 119): fixed little-endian header, payload by byte 2', async (t) => {
  for (const [name, event, bytes, fields] of penMessages) {
    await t.test(name, () => {
      assert.equal(toHex(encodePenMessage(event)), toHex(hex(bytes)));
      const msg = decodeMessage(hex(bytes));
      assert.equal(msg.code, 119);
      for (const [k, v] of Object.entries(fields)) assert.deepEqual(msg[k], v, `${name}: ${k}`);
    });
  }
});

test('a pen message shorter than its kind needs is reported as unknown, not read past', () => {
  const msg = decodeMessage(hex('77 00 00 00 0B 00 00 00 02 01 00'));
  assert.equal(msg.type, 'unknown');
  assert.equal(msg.x, undefined);
});

test('commands as the page sends them, both byte orders', async (t) => {
  const cases = [
    ['pause at 256, big-endian', encodeMessage(3, int32Payload(256, true), be), '00 03 01 00 00 00 00 04 00 00 01 00'],
    ['pause at 65536, little-endian', encodeMessage(3, int32Payload(65536)), '03 00 00 00 04 00 00 00 00 00 01 00'],
    ['config read, big-endian', encodeMessage(56, textPayload('ConfigInfo.version'), be),
      '00 38 01 00 00 00 00 13 ' + toHex(Buffer.from('ConfigInfo.version')) + ' 00'],
    ['pen init, little-endian', encodeMessage(57, Uint8Array.of(0)), '39 00 00 00 01 00 00 00 00'],
    ['version query without payload, big-endian', encodeMessage(13, null, be), '00 0D 01 00 00 00 00 00'],
  ];
  for (const [name, got, want] of cases) await t.test(name, () => assert.equal(toHex(got), toHex(hex(want))));
});

test('file set: 256-byte name field, then the contents', () => {
  const payload = fileSetPayload('config.ini', Uint8Array.of(0x41));
  assert.equal(payload.length, 257);
  assert.equal(Buffer.from(payload.subarray(0, 10)).toString(), 'config.ini');
  assert.ok(payload.subarray(10, 256).every((b) => b === 0));
  assert.equal(payload[256], 0x41);
  // Nothing or a name that cannot fit would be dropped or misread by the service: refuse here.
  assert.throws(() => fileSetPayload('a', new Uint8Array(0)), QuintarError);
  assert.throws(() => nameField('x'.repeat(256)), QuintarError);
  assert.equal(nameField('x'.repeat(255)).length, 256);
  assert.throws(() => nameField(''), QuintarError);
});

test('media request layouts', () => {
  const ds = dsStartPayload({ x: 1, y: 2, width: 640, height: 480, inputName: 'in', outputName: 'out' }, true);
  assert.equal(toHex(ds.subarray(0, 16)), '00 00 00 01 00 00 00 02 00 00 02 80 00 00 01 E0');
  assert.equal(Buffer.from(ds.subarray(24, 26)).toString(), 'in');
  assert.equal(Buffer.from(ds.subarray(280)).toString(), 'out\0');
  // The audio request's two lengths are never reordered by the service: always little-endian.
  const aud = audStartPayload({ mic: 'Mic', uri: 'rtmp://h/a' });
  assert.equal(toHex(aud.subarray(0, 8)), '03 00 00 00 0A 00 00 00');
  assert.equal(Buffer.from(aud.subarray(264)).toString(), 'rtmp://h/a\0');
  const cam = camStartPayload({ cam: 'Cam', uri: 'u' });
  assert.equal(cam.length, 8 + 256 + 2);
  assert.equal(Buffer.from(cam.subarray(8, 11)).toString(), 'Cam');
});

function namesMessage(code, names, bigEndian) {
  const entries = names.map((n) => {
    const bytes = Buffer.from(n, 'utf8');
    return Buffer.concat([Buffer.from(int32Payload(bytes.length + 1, bigEndian)), bytes, Buffer.of(0)]);
  });
  return encodeMessage(code, Buffer.concat([Buffer.from(int32Payload(names.length, bigEndian)), ...entries]), { bigEndian });
}

test('device name lists: UTF-8 names, lengths counting bytes, both byte orders', () => {
  const names = ['Mikrofon Küche links!', 'Line in']; // 22 and 7 bytes
  for (const bigEndian of [false, true]) {
    const bytes = namesMessage(53, names, bigEndian);
    const msg = decodeMessage(bytes);
    assert.equal(msg.length, 4 + (22 + 5) + (7 + 5));
    assert.deepEqual(msg.names, names);
    assert.equal(msg.bigEndian, bigEndian);
  }
  assert.equal(toHex(namesMessage(83, ['A'], true).subarray(0, 16)), '00 53 01 00 00 00 00 0A 00 00 00 01 00 00 00 02');
  // A count larger than the entries that arrived yields only the entries that are there.
  const cut = namesMessage(53, ['abc'], false);
  cut[8] = 5;
  assert.deepEqual(decodeMessage(cut).names, ['abc']);
  assert.deepEqual(decodeMessage(encodeMessage(83, int32Payload(0))).names, []);
});

test('file replies: name field and contents', () => {
  const field = nameField('config.ini');
  const contents = Buffer.from('[Quintar]\nPORT=6080\n');
  for (const bigEndian of [false, true]) {
    const bytes = encodeMessage(77, Buffer.concat([field, contents]), { bigEndian });
    const msg = decodeMessage(bytes);
    assert.equal(msg.fileName, 'config.ini');
    assert.equal(Buffer.from(msg.data).toString(), contents.toString());
    assert.equal(msg.length, contents.length + 256);
    assert.equal(msg.flag, bigEndian ? 1 : 0);
  }
  const prefixes = [[78, '00 4E 00 00 00 00 01 00', '4E 00 00 00 00 01 00 00'],
    [79, '00 4F 00 00 00 00 01 00', '4F 00 00 00 00 01 00 00'], [80, '00 50 00 00 00 00 01 00', '50 00 00 00 00 01 00 00']];
  for (const [code, bigHeader, littleHeader] of prefixes) {
    const big = Buffer.concat([hex(bigHeader), field]);
    const little = Buffer.concat([hex(littleHeader), field]);
    assert.equal(toHex(encodeMessage(code, field, { ...be, flag: 0 })), toHex(big));
    assert.equal(toHex(encodeMessage(code, field)), toHex(little));
    assert.equal(decodeMessage(big).fileName, 'config.ini');
    assert.equal(decodeMessage(little).code, code);
  }
  // A name of 256 bytes fills the field without a terminating zero.
  const full = Buffer.alloc(256, 0x61);
  assert.equal(decodeMessage(encodeMessage(78, full)).fileName, 'a'.repeat(256));
});

// A 3x2 PNG and a 5x4 baseline JPEG header, enough for their sizes.
const png = hex('89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 49 48 44 52 00 00 00 03 00 00 00 02 08 02 00 00 00');
const jpeg = hex('FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00 FF DB 00 03 00 FF C0 00 0B 08 00 04 00 05 01 01 11 00 FF D9');

test('clipboard picture 75: format, size and bytes untouched in both byte orders', () => {
  for (const bigEndian of [false, true]) {
    const bytes = encodeMessage(75, Buffer.concat([int32Payload(1, bigEndian), int32Payload(png.length, bigEndian), png]), { bigEndian });
    const msg = decodeMessage(bytes);
    assert.equal(msg.length, png.length + 8);
    assert.deepEqual({ format: msg.format, formatName: msg.formatName, mime: msg.mime, size: msg.size },
      { format: 1, formatName: 'png', mime: 'image/png', size: png.length });
    assert.deepEqual([...msg.image], [...png]);
    assert.deepEqual({ width: msg.width, height: msg.height }, { width: 3, height: 2 });
  }
  assert.deepEqual(imageSize(jpeg), { width: 5, height: 4 });
  assert.equal(imageSize(Uint8Array.of(1, 2, 3)), undefined);
});

test('movie property 10: the position and the name', () => {
  const payload = new Uint8Array(288);
  payload.set(int32Payload(3000, true), 16);
  const msg = decodeMessage(encodeMessage(10, payload, { ...be, flag: 0 }));
  assert.equal(msg.position, 3000);
  assert.equal(msg.movieName, '');
  assert.deepEqual(msg.values, [0, 0, 0, 0, 3000, 0, 0, 0]);
});

test('a message shorter than its header is an error, not a guess', () => {
  assert.throws(() => decodeMessage(hex('51 00 00')), { name: 'QuintarError', kind: 'invalid' });
});
