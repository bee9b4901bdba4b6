// The page client's request matching, events and reconnecting, against a scripted socket
// that stands in for the service (the real service is driven by the browser tests).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect, decodeMessage, encodeMessage, encodePenMessage, int32Payload, nameField } from '../../web/quintar.js';
import { fakeSocketClass, noService, sentText, text } from './fake-service.mjs';

test('requests resolve with their decoded replies, in either byte order of the service', async () => {
  const WebSocket = fakeSocketClass((m, s) => {
    if (m.code === 13) s.reply(encodeMessage(24, int32Payload(3, true), { bigEndian: true })); // another page chose big-endian
    if (m.code === 52) s.reply(text(105, '1935'));
    if (m.code === 26) s.reply(encodeMessage(53, Buffer.from('0100000004000000616263000000', 'hex')));
    if (m.code === 54) s.reply(text(109, '0', true));
  });
  const q = connect({ WebSocket, byteOrder: 'big' });
  await q.whenOpen();
  assert.deepEqual(await Promise.all([q.getVersion(), q.getRtmpPort(), q.getAudioInputNames(), q.getMicVolume()]),
    [3, 1935, ['abc'], 0]);
  // The page's own choice decides what it sends: big-endian header, byte 2 = 1.
  assert.deepEqual([...WebSocket.sockets[0].sent[0].raw], [0, 13, 1, 0, 0, 0, 0, 0]);
  q.close();
});

test('failure replies reject with the reply; silence rejects with a time-out', async () => {
  const WebSocket = fakeSocketClass((m, s) => {
    if (m.code === 56) s.reply(text(118, sentText(m)));
    if (m.code === 40) s.reply(encodeMessage(82, null, { flag: 0 }));
  });
  const q = connect({ WebSocket });
  await q.whenOpen();
  await assert.rejects(q.getConfig('nodot'), (e) => e.kind === 'failure' && e.code === 118 && /WS_CMD_GET_CONFIG_FAIL "nodot"/.test(e.message));
  await assert.rejects(q.restart('abc'), (e) => e.kind === 'failure' && e.code === 82);
  await assert.rejects(q.pendoDisconnect({ timeout: 30 }), (e) => e.kind === 'timeout' && /pendoDisconnect/.test(e.message));
  q.close();
});

test('requests that share reply codes go one at a time and each gets its own reply', async () => {
  const store = new Map();
  const WebSocket = fakeSocketClass((m, s) => {
    const t = sentText(m);
    if (m.code === 55) {
      const [path, value] = t.split('=');
      store.set(path, value);
      s.reply(text(115, t)); s.reply(text(115, t)); // a write is acknowledged twice
    }
    if (m.code === 56) s.reply(text(117, `${t}=${store.get(t) ?? ''}`));
  });
  const q = connect({ WebSocket });
  await q.whenOpen();
  const results = await Promise.all([
    q.setConfig('A.k', '1'), q.getConfig('A.k'), q.setConfig('A.k', '1'), q.setConfig('A.k', '2'), q.getConfig('A.k'),
  ]);
  assert.deepEqual(results, ['A.k=1', '1', 'A.k=1', 'A.k=2', '2']);
  // Never two config requests in flight: each was sent after the previous one's replies.
  assert.deepEqual(WebSocket.sockets[0].sent.map((m) => m.code), [55, 56, 55, 55, 56]);
  q.close();
});

test('file replies of other pages do not answer this page', async () => {
  const WebSocket = fakeSocketClass((m, s) => {
    if (m.code !== 38) return;
    s.reply(encodeMessage(77, Buffer.concat([nameField('other.txt'), Buffer.from('theirs')]), { flag: 0 }));
    s.reply(encodeMessage(77, Buffer.concat([nameField(sentText(m)), Buffer.from('mine')]), { flag: 0 }));
  });
  const q = connect({ WebSocket });
  const files = [];
  q.on('file', (e) => files.push(e.fileName));
  await q.whenOpen();
  const got = await q.getFile('config.ini');
  assert.equal(Buffer.from(got.data).toString(), 'mine');
  assert.deepEqual(files, ['other.txt', 'config.ini']); // broadcasts still arrive as events
  // The service would drop both unanswered (a payload of the name field alone).
  for (const empty of [new Uint8Array(0), '', new ArrayBuffer(0)]) {
    await assert.rejects(q.setFile('x', empty), (e) => e.kind === 'invalid' && /at least one byte/.test(e.message));
  }
  q.close();
});

test('pen messages arrive as events; pen init waits past the no-device report', async () => {
  const WebSocket = fakeSocketClass((m, s) => {
    if (m.code !== 57 || m.payload[0] !== 0) return;
    s.reply(encodePenMessage({ kind: 3, status: 0 }));
    s.reply(encodePenMessage({ kind: 1, flag: 1, width: 14335, height: 8191 }));
    s.reply(encodePenMessage({ kind: 3, flag: 1, status: 8 }));
    s.reply(encodePenMessage({ kind: 2, flag: 1, pressure: 12, x: 100, y: 200 }));
  });
  const q = connect({ WebSocket });
  const events = [];
  q.on('pen', (e) => events.push(e.type));
  const point = new Promise((resolve) => q.on('pen', (e) => e.type === 'point' && resolve(e)));
  await q.whenOpen();
  // The refresh found no usable device: a dongle state after it is the one left from before.
  assert.deepEqual(await q.penInit(), {
    status: 8, statusName: 'connected', noDevice: true, resolution: { width: 14335, height: 8191 }, pen: 'no-device',
  });
  const p = await point;
  assert.deepEqual([p.pressure, p.x, p.y], [12, 100, 200]);
  assert.deepEqual(events, ['status', 'resolution', 'status', 'point']);
  await q.penRotate();
  assert.deepEqual([...WebSocket.sockets[0].sent.at(-1).payload], [2]);
  q.close();
});

test('a started recording, which has no reply, is closed by the version query after it', async () => {
  let cancel = false;
  const WebSocket = fakeSocketClass((m, s) => {
    if (m.code === 8 && cancel) s.reply(encodeMessage(52, null, { flag: 0 }));
    if (m.code === 13) s.reply(encodeMessage(24, int32Payload(0)));
  });
  const q = connect({ WebSocket });
  await q.whenOpen();
  assert.deepEqual(await q.recStart('Mic'), { started: true });
  cancel = true;
  await assert.rejects(q.recStart('Mic'), (e) => e.code === 52);
  assert.deepEqual(WebSocket.sockets[0].sent.map((m) => m.code), [8, 13, 8, 13]);
  q.close();
});

test('a lost connection rejects the request in flight, reconnects with back-off, and sends what waited', async () => {
  let answer = false;
  const WebSocket = fakeSocketClass((m, s) => { if (answer && m.code === 52) s.reply(text(105, '1935')); }, { refuse: 0 });
  const q = connect({ WebSocket, minDelay: 5, maxDelay: 20, autoConnect: false });
  const states = [];
  q.on('state', (e) => states.push(e.state === 'reconnecting' ? `reconnecting:${e.delay ?? '-'}` : e.state));
  q.open();
  await q.whenOpen();
  const lost = q.getRtmpPort();
  const waiting = q.getRtmpPort(); // same family: queued behind the first
  WebSocket.sockets[0].drop();
  await assert.rejects(lost, { kind: 'closed' });
  answer = true;
  assert.equal(await waiting, 1935);
  assert.equal(WebSocket.sockets.length, 2);
  assert.deepEqual(states, ['connecting', 'open', 'reconnecting:5', 'open']); // one event per change
  q.close();
  assert.equal(q.state, 'closed');
});

test('back-off doubles per refused attempt up to its limit', async () => {
  const WebSocket = fakeSocketClass(() => {}, { refuse: 4 });
  const q = connect({ WebSocket, minDelay: 1, maxDelay: 4, fetch: noService });
  const delays = [];
  q.on('state', (e) => e.delay && delays.push(e.delay));
  await q.whenOpen(2000);
  assert.deepEqual(delays, [1, 2, 4, 4]);
  q.close();
});

test('without a WebSocket class the client says what to pass', () => {
  const saved = globalThis.WebSocket;
  delete globalThis.WebSocket;
  try {
    assert.throws(() => connect(), /pass \{ WebSocket \}/);
  } finally {
    if (saved) globalThis.WebSocket = saved;
  }
});

test('small edges: format spellings, line breaks in settings, file and device failures say what they may mean', async () => {
  const WebSocket = fakeSocketClass((m, s) => {
    if (m.code === 37) {
      const png = sentText(m) === 'image png';
      s.reply(encodeMessage(75, Buffer.concat([Buffer.from(int32Payload(png ? 1 : 0)), Buffer.from(int32Payload(2)), Buffer.from('ok')]), { flag: 0 }));
    }
    if (m.code === 38) s.reply(encodeMessage(78, nameField(sentText(m)), { flag: 0 }));
    if (m.code === 39) s.reply(encodeMessage(80, Buffer.from(m.payload.subarray(0, 256)), { flag: 0 }));
    if (m.code === 26) s.reply(encodeMessage(54, null, { flag: 0 }));
    if (m.code === 41) s.reply(encodeMessage(84, null, { flag: 0 }));
  });
  const q = connect({ WebSocket, fetch: noService });
  await q.whenOpen();
  for (const [format, sent, mime] of [['jpeg', 'image jpg', 'image/jpeg'], ['JPG', 'image jpg', 'image/jpeg'], ['PNG', 'image png', 'image/png'], ['Jpeg', 'image jpg', 'image/jpeg']]) {
    assert.equal((await q.getClipboardImage(format)).mime, mime, format);
    assert.equal(sentText(WebSocket.sockets[0].sent.at(-1)), sent, format);
  }
  const sentBefore = WebSocket.sockets[0].sent.length;
  for (const call of [() => q.getClipboardImage('gif'), () => q.setConfig('Demo.multi', 'x\ny'),
    () => q.setConfig('Demo.multi', 'x\ry'), () => q.setConfig('Demo\n.k', 'x'), () => q.getConfig('Demo.k\n')]) {
    await assert.rejects(call(), { kind: 'invalid' });
  }
  assert.equal(WebSocket.sockets[0].sent.length, sentBefore, 'nothing refused was sent');
  await assert.rejects(q.getFile('../secret.txt'), (e) => e.kind === 'failure' && e.code === 78
    && /getFile\("\.\.\/secret\.txt"\) failed/.test(e.message) && /missing.*refuses its name.*inside its own folder/.test(e.message));
  await assert.rejects(q.setFile('/etc/x', 'data'), (e) => e.code === 80 && /refuses its name/.test(e.message));
  await assert.rejects(q.getAudioInputNames(), (e) => e.code === 54
    && /^getAudioInputNames\(\) failed: the service answered 54 WS_CMD_AUDIO_INPUT_NAMES_FAIL: .*no audio input.*no sound server answers; quintar\.log/.test(e.message));
  await assert.rejects(q.getVideoInputNames(), (e) => e.code === 84 && /no video input: the machine has no camera/.test(e.message));
  q.close();
});

test('config names and values config.ini would not hold as asked are refused before sending, saying why', async () => {
  const WebSocket = fakeSocketClass((m, s) => {
    const t = sentText(m);
    if (m.code === 55) { s.reply(text(115, t)); s.reply(text(115, t)); }
    if (m.code === 56) s.reply(text(117, `${t}=`));
  });
  const q = connect({ WebSocket, fetch: noService });
  await q.whenOpen();
  const long = (n, c = 'x') => c.repeat(n);
  const refused = [
    // The service would write the key "a" with the value "b=v".
    [() => q.setConfig('Pagedev.a=b', 'v'), /^setConfig\("Pagedev\.a=b"\): .*cannot hold '='/],
    [() => q.setConfig('Page]dev.a', 'v'), /cannot hold '\]'/],
    [() => q.setConfig('Pagedev.a]', 'v'), /cannot hold '\]'/],
    [() => q.setConfig(`${long(128)}.k`, 'v'), /the section name is 128 bytes long \(UTF-8\): at most 127 fit/],
    [() => q.setConfig(`Demo.${long(128)}`, 'v'), /the key is 128 bytes long \(UTF-8\): at most 127 fit/],
    [() => q.setConfig(`Demo.${long(64, 'é')}`, 'v'), /the key is 128 bytes long/], // bytes, not characters
    [() => q.setConfig('Demo.k', long(1024)), /the value is 1024 bytes long \(UTF-8\): at most 1023 fit/],
    [() => q.setConfig('Demo.k', 'a\0b'), /value cannot hold a zero byte/],
    [() => q.getConfig('Demo.a=b'), /^getConfig\("Demo\.a=b"\): .*cannot hold '='/],
    [() => q.getConfig(`Demo.${long(128)}`), /the key is 128 bytes long/],
  ];
  for (const [call, message] of refused) {
    await assert.rejects(call(), (e) => e.kind === 'invalid' && message.test(e.message), String(message));
  }
  assert.equal(WebSocket.sockets[0].sent.length, 0, 'nothing refused was sent');
  // A huge value is measured, never quoted; a huge name is quoted cut.
  for (const call of [() => q.setConfig('Demo.k', long(70000)), () => q.setConfig(`${long(70000)}.k`, 'v')]) {
    await assert.rejects(call(), (e) => e.kind === 'invalid' && e.message.length < 200 && /70000 bytes/.test(e.message));
  }
  // At the limits, and past them only where the service ignores the text (leading blanks, a key's tail).
  const accepted = [
    [() => q.setConfig(`${long(127)}.${long(127)}`, long(1023)), `${long(127)}.${long(127)}=${long(1023)}`],
    [() => q.setConfig(`   ${long(127)}.k`, 'v'), `   ${long(127)}.k=v`],
    [() => q.getConfig(`Demo.k ${long(200)}`), `Demo.k ${long(200)}`],
    [() => q.setConfig('Demo.k', 'a=b ]'), 'Demo.k=a=b ]'],
  ];
  for (const [call, sent] of accepted) {
    await call();
    assert.equal(sentText(WebSocket.sockets[0].sent.at(-1)), sent);
  }
  q.close();
});

test('messages name the public call, and byte fields lie in plain ArrayBuffers', async () => {
  const WebSocket = fakeSocketClass((m, s) => {
    if (m.code === 38) s.reply(encodeMessage(77, Buffer.concat([nameField('a.txt'), Buffer.from('abc')]), { flag: 0 }));
  });
  const q = connect({ WebSocket, fetch: noService });
  await q.whenOpen();
  await assert.rejects(q.getVersion('A', { timeout: 20 }), (e) => e.kind === 'timeout' && e.message === "getVersion('A'): no reply within 20 ms");
  const file = await q.getFile('a.txt');
  assert.ok(file.data.buffer instanceof ArrayBuffer);
  const shared = new Uint8Array(new SharedArrayBuffer(9));
  shared.set(encodeMessage(77, Buffer.concat([nameField('b'), Buffer.from('x')]), { flag: 0 }).subarray(0, 9));
  assert.ok(decodeMessage(shared).payload.buffer instanceof ArrayBuffer);
  q.close();
});
