// One connection to the service, re-opened with back-off when lost: the socket, the state and
// its events, the attempts and their delays, and what /health says about a handshake that
// fails or takes long. The client's requests hear of it through `hooks`:
//   opened()        a connection opened: what waits may go out;
//   received(bytes) one message arrived, in arrival order;
//   lost(error)     the connection was lost: what had been sent gets `error`;
//   failAll(error)  everything waiting gets `error`, or error(request) when a function.
import { QuintarError } from './errors.js';
import { health, originPending, originRefusal } from './health.js';
import { bytesOf } from './wire.js';

// How long an attempt may take before /health is asked whether the user is being asked.
const PENDING_PROBE_DELAY = 1000;

export class Connection {
  #options;
  #events;
  #hooks;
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
  #stateEvents = [];
  #blobs = Promise.resolve();

  /** `options` as the client holds them, `events` its Listeners. */
  constructor(options, events, hooks) {
    this.#options = options;
    this.#events = events;
    this.#hooks = hooks;
  }

  get url() { return this.#options.url; }
  get state() { return this.#state; }
  /** Whether a message can go out now. */
  get isOpen() { return this.#state === 'open' && !!this.#socket; }

  /** Sends one whole message; only while isOpen. */
  send(bytes) { this.#socket.send(bytes); }

  /** Opens the connection (and keeps it open, when reconnecting is on). */
  open() {
    if (!this.#stopped) return;
    this.#stopped = false;
    this.#stopError = null;
    this.#reachable = true;
    this.#pending = null;
    this.#attempt = 0;
    this.#cycle += 1;
    this.#dial();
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
  whenOpen(limit, value) {
    const timeout = typeof limit === 'object' && limit !== null ? limit.timeout : limit;
    if (this.#state === 'open') return Promise.resolve(value);
    if (this.#stopped && this.#state !== 'idle') return Promise.reject(this.refusal());
    return new Promise((resolve, reject) => {
      let timer = null;
      const waiter = {
        resolve: () => { done(); resolve(value); },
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
    this.#hooks.failAll(error);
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
      this.#hooks.opened();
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
    this.#events.emit('pens-reset', { url: this.url, closeCode });
    this.#hooks.lost(new QuintarError('closed',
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
    this.#hooks.failAll((req) => (this.#pending ? this.#pendingError(req.label) : this.#offlineError(req.label)));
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
    this.#pending = originPending(this.url);
    this.#hooks.failAll((req) => this.#pendingError(req.label));
    this.#events.emit('origin-pending', { url: this.url, error: this.#pending });
  }

  #receive(data) {
    if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) {
      this.#hooks.received(bytesOf(data));
    } else if (data && typeof data.arrayBuffer === 'function') {
      // A Blob (binaryType not honoured): keep the arrival order while reading it.
      this.#blobs = this.#blobs.then(() => data.arrayBuffer()).then((b) => this.#hooks.received(new Uint8Array(b)));
    } // text frames carry nothing of the protocol
  }

  #offlineError(what) {
    return new QuintarError('offline', `${what ? `${what}: ` : ''}not connected: no Quintar service answers at ${this.url} (the client keeps trying)`);
  }

  // Why a request cannot be sent or wait now; null when it can.
  refusal(what) {
    const prefix = what ? `${what}: ` : '';
    if (this.#stopped) {
      const why = this.#stopError;
      if (!why) return new QuintarError('closed', `${prefix}not connected to ${this.url}: the client is not open (call open())`);
      return new QuintarError(why.kind, `${prefix}${why.message}`, { closeCode: why.closeCode });
    }
    if (this.isOpen) return null;
    if (this.#pending) return this.#pendingError(what);
    return this.#reachable ? null : this.#offlineError(what);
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
    for (const event of events) this.#events.emit('state', event);
  }
}
