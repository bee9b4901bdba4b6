// Requests and their replies. Replies carry no request tag, so a request is matched to the
// next message of its reply codes. Requests whose replies share codes form one family and are
// sent one at a time: the next one of a family goes out when the previous got its reply (or
// failed). Families do not wait for each other.
import { Reply } from './codes.js';
import { encodeMessage, textPayload } from './encode.js';
import { QuintarError, failureError } from './errors.js';

export class Requests {
  #options;
  #connection;
  #families = new Map();
  /** The byte order of what the page sends. */
  bigEndian = false;

  constructor(options, connection) {
    this.#options = options;
    this.#connection = connection;
  }

  /**
   * A request: `build(bigEndian)` gives the payload; `handle(msg, req)` sees every message of
   * the family while the request is the family's head and returns undefined (not mine),
   * 'wait' (mine, more to come), ['resolve', value] or ['reject', reply].
   */
  request({ family, command, label, build, handle, timeout = this.#options.timeout, linger, afterSend }) {
    const refusal = this.#connection.refusal(label);
    if (refusal) return Promise.reject(refusal);
    return new Promise((resolve, reject) => {
      const req = { family, command, label, build, handle, linger, afterSend, resolve, reject, sent: false, settled: false, timer: null };
      if (timeout > 0) {
        req.timer = setTimeout(() => this.settle(req, 'reject', new QuintarError('timeout',
          `${label}: no reply within ${timeout} ms`, { command })), timeout);
      }
      let fam = this.#families.get(family);
      if (!fam) { fam = { queue: [] }; this.#families.set(family, fam); }
      fam.queue.push(req);
      this.#pump(fam);
    });
  }

  #pump(fam) {
    const head = fam.queue[0];
    if (!head || head.sent || !this.#connection.isOpen) return;
    let payload;
    try {
      payload = head.build ? head.build(this.bigEndian) : undefined;
      head.sent = true;
      this.#connection.send(encodeMessage(head.command, payload, { bigEndian: this.bigEndian }));
    } catch (error) {
      this.settle(head, 'reject', error instanceof QuintarError ? error : new QuintarError('invalid', `${head.label}: ${error.message}`));
      return;
    }
    if (head.afterSend) head.afterSend(head);
  }

  offer(msg) {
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
      if (how === 'resolve') { this.settle(head, 'resolve', value); continue; }
      this.settle(head, 'reject', failureError(head.label, value, head.command));
    }
  }

  settle(req, how, value) {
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

  failSent(error) {
    for (const fam of this.#families.values()) {
      for (const req of [...fam.queue]) {
        if (req.sent) {
          if (req.settled) this.#release(req); else this.settle(req, 'reject', error);
        }
      }
    }
  }

  // `error`: one error for all, or a function giving each request its own.
  failAll(error) {
    for (const fam of this.#families.values()) {
      for (const req of [...fam.queue]) {
        if (req.settled) this.#release(req); else this.settle(req, 'reject', typeof error === 'function' ? error(req) : error);
      }
    }
  }

  // A request answered by one success code or one of some failure codes.
  simple(label, command, okCodes, failCodes, value = (m) => m, build, extra = {}) {
    const ok = new Set(okCodes);
    const fail = new Set(failCodes);
    return this.request({
      family: extra.family ?? label, command, label, build, timeout: extra.timeout,
      handle: (m) => {
        if (m.code === Reply.EXT_INPUT_EVENT) return undefined;
        if (ok.has(m.code)) return ['resolve', value(m)];
        if (fail.has(m.code)) return ['reject', m];
        return undefined;
      },
    });
  }

  text(text) { return () => textPayload(text); }
  timeout(options, fallback) { return options?.timeout ?? fallback ?? this.#options.timeout; }

  /** Sends what waits in every family (a connection opened). */
  pumpAll() {
    for (const family of this.#families.values()) this.#pump(family);
  }

  /** Whether a request `label` of `family` waits to be sent. */
  waiting(family, label) {
    return this.#families.get(family)?.queue.some((r) => !r.sent && r.label === label);
  }
}
