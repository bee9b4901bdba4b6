// The client's connection life against a scripted socket: requests made while no service
// answers, the back-off, a refused origin, the state events, and pens after a new connection.
import { afterEach, test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { QuintarClient, connect, encodeMessage, encodePenMessage, health, int32Payload } from '../../web/quintar.js';
import { fakeFetch, fakeSocketClass, nextEvent, noService, settledAtOnce } from './fake-service.mjs';

const versionReply = (m, s) => { if (m.code === 13) s.reply(encodeMessage(24, int32Payload(3))); };

afterEach(() => mock.timers.reset());

test('requests while not connected fail at once with a kind that says why, sending nothing', async (t) => {
  // No request limit at all: only the client's own knowledge can end these requests.
  const options = { timeout: 0, fetch: noService };

  await t.test('never opened', async () => {
    const q = new QuintarClient({ WebSocket: fakeSocketClass(versionReply), ...options });
    const got = await settledAtOnce(q.getVersion());
    assert.equal(got.error?.kind, 'closed');
    assert.match(got.error.message, /^getVersion\('A'\): not connected to .*call open\(\)/);
    assert.throws(() => q.send(13), { kind: 'closed' });
  });

  await t.test('no service at the address: the attempt decides, then later requests fail at once', async () => {
    const WebSocket = fakeSocketClass(versionReply, { refuse: Infinity });
    const q = connect({ WebSocket, ...options });
    // Made during the first attempt: waits for it, then fails with it.
    await assert.rejects(q.getVersion(), (e) => e.kind === 'offline'
      && /^getVersion\('A'\): not connected: no Quintar service answers at ws:\/\/127\.0\.0\.1:6080/.test(e.message));
    const later = await settledAtOnce(q.getFile('config.ini'));
    assert.equal(later.error?.kind, 'offline');
    assert.match(later.error.message, /^getFile\("config.ini"\): not connected/);
    assert.throws(() => q.send(13), { kind: 'offline' });
    assert.ok(WebSocket.sockets.every((s) => s.sent.length === 0));
    q.close();
  });

  await t.test('after close(): requests and whenOpen() reject at once', async () => {
    const WebSocket = fakeSocketClass(versionReply);
    const q = connect({ WebSocket, ...options });
    await q.whenOpen();
    assert.equal(await q.getVersion(), 3);
    q.close();
    for (const call of [() => q.getVersion(), () => q.whenOpen(), () => q.penInit()]) {
      const got = await settledAtOnce(call());
      assert.equal(got.error?.kind, 'closed');
      assert.match(got.error.message, /the page closed its connection/);
    }
    assert.equal(WebSocket.sockets[0].sent.length, 1);
  });

  await t.test('without reconnecting, a service that was never there is not called lost', async () => {
    const q = connect({ WebSocket: fakeSocketClass(versionReply, { refuse: 1 }), reconnect: false, ...options });
    const closed = nextEvent(q, 'state', (e) => e.state === 'closed');
    await assert.rejects(q.whenOpen(), (e) => e.kind === 'offline' && /could not connect to/.test(e.message) && !/lost/.test(e.message));
    assert.equal((await closed).closeCode, 1006);
    assert.equal((await settledAtOnce(q.getVersion())).error?.kind, 'offline');
  });

  await t.test('a lost connection gives its close code', async () => {
    const WebSocket = fakeSocketClass(() => {});
    const q = connect({ WebSocket, reconnect: false, ...options });
    await q.whenOpen();
    const inFlight = q.getVersion();
    WebSocket.sockets[0].drop(1011);
    await assert.rejects(inFlight, { kind: 'closed', closeCode: 1011 });
    const after = await settledAtOnce(q.getVersion());
    assert.equal(after.error?.kind, 'closed');
    assert.equal(after.error.closeCode, 1011);
  });
});

test('the default back-off doubles from 250 ms to 2 s, and whenOpen() waits as long as the client tries', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const refused = 9; // 250 + 500 + 1000 + 6 × 2000 ms: longer than any request time-out
  const WebSocket = fakeSocketClass(versionReply, { refuse: refused });
  const q = new QuintarClient({ WebSocket, fetch: noService });
  const delays = [];
  let retried;
  const nextRetry = () => new Promise((resolve) => { retried = resolve; });
  q.on('state', (e) => { if (e.state === 'reconnecting') { delays.push(e.delay); retried(e); } });
  const opened = q.whenOpen();
  let next = nextRetry();
  q.open();
  for (let i = 0; i < refused; i++) {
    const e = await next;
    next = nextRetry();
    mock.timers.tick(e.delay);
  }
  await opened;
  assert.deepEqual(delays, [250, 500, 1000, 2000, 2000, 2000, 2000, 2000, 2000]);
  assert.equal(WebSocket.sockets.length, refused + 1);
  // A limit is still honoured when given.
  q.close();
  const limited = connect({ WebSocket: fakeSocketClass(() => {}, { refuse: Infinity }), fetch: noService });
  const gaveUp = assert.rejects(limited.whenOpen(1000), { kind: 'timeout' });
  mock.timers.tick(1000);
  await gaveUp;
  limited.close();
});

test('a refused origin, as /health tells it, stops the retries with kind origin-refused', async (t) => {
  await t.test('refused', async () => {
    const WebSocket = fakeSocketClass(() => {}, { refuse: Infinity });
    const fetch = fakeFetch({ service: 'quintar', version: '1.0.10', originAllowed: false });
    const q = connect({ WebSocket, fetch, url: 'ws://127.0.0.1:7001', minDelay: 60000 });
    const closed = nextEvent(q, 'state', (e) => e.state === 'closed');
    await assert.rejects(q.whenOpen(), (e) => e.kind === 'origin-refused' && /ALLOWED_ORIGINS/.test(e.message));
    assert.equal((await closed).error.kind, 'origin-refused');
    assert.deepEqual(fetch.calls, ['http://127.0.0.1:7001/health']);
    assert.equal(WebSocket.sockets.length, 1); // no retry after the answer
    assert.equal(q.state, 'closed');
    assert.equal((await settledAtOnce(q.getVersion())).error?.kind, 'origin-refused');
  });

  for (const answer of [{ service: 'quintar', version: '1.0.10', originAllowed: true }, { service: 'quintar', version: '1.0.10' }, null]) {
    await t.test(`not refused: /health answers ${JSON.stringify(answer)}`, async () => {
      const WebSocket = fakeSocketClass(versionReply, { refuse: 2 });
      const q = connect({ WebSocket, fetch: fakeFetch(answer), minDelay: 1, maxDelay: 1 });
      await q.whenOpen();
      assert.equal(await q.getVersion(), 3);
      assert.equal(WebSocket.sockets.length, 3);
      q.close();
    });
  }
});

test('what /health says of the origin decides: blocked or refused stop, another user stops, pending waits', async (t) => {
  const fields = { service: 'quintar', version: '1.0.10', originAllowed: false };
  for (const [origin, why] of [['blocked', /its user blocked this site when asked/], ['refused', /ALLOWED_ORIGINS/]]) {
    await t.test(origin, async () => {
      const WebSocket = fakeSocketClass(() => {}, { refuse: Infinity });
      const q = connect({ WebSocket, fetch: fakeFetch({ ...fields, origin }), minDelay: 60000 });
      await assert.rejects(q.whenOpen(), (e) => e.kind === 'origin-refused' && why.test(e.message));
      assert.equal(WebSocket.sockets.length, 1);
      assert.equal((await settledAtOnce(q.getVersion())).error?.kind, 'origin-refused');
    });
  }

  await t.test('another user of the machine', async () => {
    const WebSocket = fakeSocketClass(() => {}, { refuse: Infinity });
    const fetch = fakeFetch({ service: 'quintar', version: '1.0.10', error: 'other-user', reason: '...' }, 403);
    const q = connect({ WebSocket, fetch, url: 'ws://127.0.0.1:7002', minDelay: 60000 });
    const closed = nextEvent(q, 'state', (e) => e.state === 'closed');
    await assert.rejects(q.whenOpen(), (e) => e.kind === 'other-user'
      && /^the Quintar service at http:\/\/127\.0\.0\.1:7002 belongs to another user of this machine/.test(e.message));
    assert.equal((await closed).error.kind, 'other-user');
    await assert.rejects(q.health(), { kind: 'other-user' });
    await assert.rejects(health('ws://127.0.0.1:7002', { fetch: fakeFetch({ error: 'other' }, 403) }), { kind: 'unavailable' });
  });

  await t.test('pending: requests fail with origin-pending, whenOpen() waits until the user allows', async () => {
    // Each attempt is refused (the wait ran out) until the user has answered.
    const WebSocket = fakeSocketClass(versionReply, { refuse: 2 });
    let answered = false;
    const fetch = fakeFetch(() => ({ ...fields, originAllowed: answered, origin: answered ? 'allowed' : 'pending' }));
    const q = connect({ WebSocket, fetch, minDelay: 20, maxDelay: 20 });
    const told = nextEvent(q, 'origin-pending');
    const opened = q.whenOpen();
    const event = await told;
    assert.equal(event.error.kind, 'origin-pending');
    assert.match(event.error.message, /has not answered yet whether pages of .* may connect/);
    const early = await settledAtOnce(q.getVersion());
    assert.equal(early.error?.kind, 'origin-pending');
    assert.match(early.error.message, /^getVersion\('A'\): the user of the Quintar service/);
    answered = true;
    await opened;
    assert.equal(await q.getVersion(), 3);
    q.close();
  });

  await t.test('pending while the handshake is held: learnt from /health before the attempt ends', async () => {
    const WebSocket = fakeSocketClass(versionReply, { hold: 1 });
    const q = connect({ WebSocket, fetch: fakeFetch({ ...fields, origin: 'pending' }) });
    const waiting = q.getVersion();
    const told = await nextEvent(q, 'origin-pending');
    assert.equal(told.error.kind, 'origin-pending');
    await assert.rejects(waiting, { kind: 'origin-pending' });
    assert.equal(q.state, 'connecting');
    WebSocket.sockets[0].accept(); // the user allowed the site
    await q.whenOpen();
    assert.equal(await q.getVersion(), 3);
    q.close();
  });
});

test('state events come after the call that caused them, once per change', async () => {
  const WebSocket = fakeSocketClass(() => {}, { refuse: 2 });
  const q = connect({ WebSocket, fetch: noService, minDelay: 1, maxDelay: 1 });
  const states = [];
  q.on('state', (e) => states.push(e.state === 'reconnecting' ? `reconnecting:${e.attempt}` : `${e.previous}->${e.state}`));
  assert.equal(q.state, 'connecting'); // the property changes at once, the event follows
  assert.deepEqual(states, []);
  await q.whenOpen();
  await new Promise((resolve) => setImmediate(resolve));
  q.close();
  q.close(); // no change, no event
  assert.equal(states.at(-1), 'reconnecting->open'); // 'closed' follows once close() has returned
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(states, ['idle->connecting', 'reconnecting:1', 'reconnecting:2', 'reconnecting->open', 'open->closed']);
});

test('pens the page started are started again on a new connection, until it stops them', async () => {
  const inits = [];
  const WebSocket = fakeSocketClass((m, s) => {
    if (m.code !== 57) return;
    if (m.payload[0] === 0) {
      inits.push(WebSocket.sockets.indexOf(s));
      s.reply(encodePenMessage({ kind: 3, status: 8 }));
      s.reply(encodePenMessage({ kind: 2, pressure: 1, x: inits.length, y: 2 }));
    }
  });
  const q = connect({ WebSocket, fetch: noService, minDelay: 1, maxDelay: 1 });
  await q.whenOpen();
  assert.equal((await q.penInit()).pen, 'connected');
  const resumed = nextEvent(q, 'pen', (e) => e.type === 'point' && e.x === 2);
  WebSocket.sockets[0].drop(); // e.g. the service restarted
  await resumed; // points again, and the page never called penInit() a second time
  assert.deepEqual(inits, [0, 1]);

  await q.penUninit();
  const reopened = nextEvent(q, 'state', (e) => e.state === 'open');
  WebSocket.sockets[1].drop();
  await reopened; // a resumed start would have gone out as the connection opened
  assert.deepEqual(WebSocket.sockets[2].sent.map((m) => [m.code, ...m.payload]), []);
  assert.deepEqual(inits, [0, 1]);
  q.close();

  const off = connect({ WebSocket: fakeSocketClass((m, s) => { if (m.code === 57) s.reply(encodePenMessage({ kind: 3, status: 4 })); }), fetch: noService, resumePens: false });
  await off.whenOpen();
  assert.deepEqual(await off.penInit(), { status: 4, statusName: 'none', noDevice: false, resolution: undefined, pen: 'starting' });
  off.close();
});

test('health() of a client asks its own address; an address without ws:// or wss:// is refused at once', async () => {
  for (const [url, asked] of [['ws://127.0.0.1:7002', 'http://127.0.0.1:7002/health'], ['wss://localhost:7003/x?y', 'https://localhost:7003/health']]) {
    const fetch = fakeFetch({ service: 'quintar', version: '1.0.10' });
    const q = connect({ WebSocket: fakeSocketClass(() => {}), url, fetch, autoConnect: false });
    assert.deepEqual(await q.health(), { service: 'quintar', version: '1.0.10' });
    assert.deepEqual(fetch.calls, [asked]);
  }
  const WebSocket = fakeSocketClass(() => {});
  const fetch = fakeFetch(null);
  for (const url of ['localhost:6080', '127.0.0.1:6080', '//127.0.0.1:6080', 'http://127.0.0.1:6080', '']) {
    assert.throws(() => connect({ WebSocket, url }), (e) => e.kind === 'invalid'
      && e.message.includes('must begin with ws:// or wss://') && e.message.includes(JSON.stringify(url)), url);
    await assert.rejects(health(url === 'http://127.0.0.1:6080' ? 'ftp://127.0.0.1:6080' : url, { fetch }),
      { kind: 'invalid' }, url);
  }
  assert.equal(WebSocket.sockets.length, 0);
  assert.deepEqual(fetch.calls, []);
});

test("a lost connection lifts every pen: 'pens-reset' comes between the last point before and the first after", async () => {
  const WebSocket = fakeSocketClass((m, s) => {
    if (m.code !== 57 || m.payload[0] !== 0) return;
    const n = WebSocket.sockets.indexOf(s);
    s.reply(encodePenMessage({ kind: 3, status: 8 }));
    s.reply(encodePenMessage({ kind: 2, pressure: 9, x: n, y: 0 }));
  });
  const q = connect({ WebSocket, fetch: noService, minDelay: 1, maxDelay: 1 });
  const events = [];
  q.on('pen', (e) => { if (e.type === 'point') events.push(`point ${e.x}`); });
  q.on('pens-reset', (e) => events.push(`pens-reset ${e.closeCode} ${e.url}`));
  await q.whenOpen();
  await q.penInit();
  await nextEvent(q, 'pen', (e) => e.type === 'point');
  const resumed = nextEvent(q, 'pen', (e) => e.type === 'point' && e.x === 1);
  WebSocket.sockets[0].drop(1001); // the service stopped
  await resumed;
  assert.deepEqual(events, ['point 0', 'pens-reset 1001 ws://127.0.0.1:6080', 'point 1']);
  q.close(); // the page's own close is no loss
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(events.length, 3);
});
