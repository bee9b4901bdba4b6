// A WebSocket class that stands in for the service in the client's Node tests: its instances
// hand every message the client sends to `script(msg, socket)`, which answers with reply().
// Events arrive as separate macrotasks (setImmediate), as a real socket's do, and without
// setTimeout, so a test may mock the timers to drive the client's back-off.
import { decodeMessage, encodeMessage, textPayload } from '../../web/quintar.js';

/**
 * @param {(msg: object, socket: object) => void} script
 * @param {{refuse?: number}} [options] the first `refuse` attempts fail without opening
 *   (close code 1006, as a dead port or a refused handshake looks to a page)
 */
export function fakeSocketClass(script, { refuse = 0 } = {}) {
  const sockets = [];
  class FakeSocket {
    constructor(url) {
      this.url = url;
      this.sent = [];
      sockets.push(this);
      const fail = sockets.length <= refuse;
      setImmediate(() => (fail ? this.onclose?.({ code: 1006 }) : this.onopen?.()));
    }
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

/** A fetch for /health: `answer` is the JSON body, or null for a service that is not there. */
export function fakeFetch(answer) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push(String(url));
    if (init?.signal?.aborted) throw new Error('aborted');
    if (answer === null) throw new TypeError('fetch failed');
    return { ok: true, status: 200, json: async () => answer };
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
