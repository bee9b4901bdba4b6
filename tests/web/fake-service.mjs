// A WebSocket class that stands in for the service in the client's Node tests: its instances
// hand every message the client sends to `script(msg, socket)`, which answers with reply().
// Events arrive as separate macrotasks (setImmediate), as a real socket's do, and without
// setTimeout, so a test may mock the timers to drive the client's back-off.
import { decodeMessage, encodeMessage, textPayload } from '../../web/quintar.js';

/**
 * @param {(msg: object, socket: object) => void} script
 * @param {{refuse?: number, hold?: number}} [options] the first `refuse` attempts fail without
 *   opening (close code 1006, as a dead port or a refused handshake looks to a page); the
 *   first `hold` attempts wait until the test calls accept() or refuse() on them (a handshake
 *   the service holds while its user is asked)
 */
export function fakeSocketClass(script, { refuse = 0, hold = 0 } = {}) {
  const sockets = [];
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.sent = [];
      sockets.push(this);
      if (sockets.length <= hold) return;
      const fail = sockets.length <= refuse;
      setImmediate(() => (fail ? this.onclose?.({ code: 1006 }) : this.onopen?.()));
    }
    accept() { setImmediate(() => this.onopen?.()); }
    refuse() { setImmediate(() => this.onclose?.({ code: 1006 })); }
    send(bytes) {
      const msg = decodeMessage(bytes); // the header reads the same for commands
      msg.raw = Uint8Array.from(bytes);
      this.sent.push(msg);
      script(msg, this);
    }
    reply(bytes) { setImmediate(() => this.onmessage?.({ data: Uint8Array.from(bytes).buffer })); }
    close() { setImmediate(() => this.onclose?.({ code: 1000 })); }
    drop(code = 1006) { this.onclose?.({ code }); }
  }
  FakeSocket.sockets = sockets;
  return FakeSocket;
}

/**
 * A fetch for /health: `answer` is the JSON body (or a function of the call's number giving
 * it), or null for a service that is not there; `status` the HTTP status.
 */
export function fakeFetch(answer, status = 200) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push(String(url));
    if (init?.signal?.aborted) throw new Error('aborted');
    const body = typeof answer === 'function' ? answer(calls.length) : answer;
    if (body === null) throw new TypeError('fetch failed');
    return { ok: status >= 200 && status < 300, status, json: async () => body };
  };
  fetch.calls = calls;
  return fetch;
}

export const noService = fakeFetch(null);

export const text = (code, s, bigEndian = false) => encodeMessage(code, textPayload(s), { bigEndian, flag: 0 });
export const sentText = (msg) => Buffer.from(msg.payload).toString().replace(/\0$/, '');

/** Resolves with the next event of `type` for which `pick(event)` holds. */
export function nextEvent(client, type, pick = () => true) {
  return new Promise((resolve) => {
    const off = client.on(type, (e) => { if (pick(e)) { off(); resolve(e); } });
  });
}

/** Resolves once the promise has settled within the current macrotask, or says it has not. */
export function settledAtOnce(promise) {
  const outcome = promise.then((value) => ({ value }), (error) => ({ error }));
  return Promise.race([outcome, new Promise((resolve) => setImmediate(() => resolve('pending')))]);
}
