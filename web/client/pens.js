// The pen requests (command 57): the robot pen manager and the Pendo pen, and the pens a page
// has started, to start them again on a new connection.
import { Command, ExtInput, PenKind, Reply } from './codes.js';

export class PenRequests {
  #requests;
  #client;
  // Pens the page has started, to start again on a new connection; the epochs tell a start
  // that ends after a later stop.
  #pens = { robot: false, robotEpoch: 0, pendo: false, pendoEpoch: 0 };

  /** `client`: whose penInit() and pendoConnect() start the pens again. */
  constructor(requests, client) {
    this.#requests = requests;
    this.#client = client;
  }

  /** Starts again, on a new connection, the pens the page had started. */
  resume() {
    if (this.#pens.robot && !this.#requests.waiting('pen', 'penInit()')) this.#client.penInit().catch(() => { /* reported as pen events */ });
    if (this.#pens.pendo && !this.#requests.waiting('pendo', 'pendoConnect()')) this.#client.pendoConnect().catch(() => { /* as above */ });
  }

  #penSend(label, sub, options) {
    // Fire-and-forget, but queued with the pen requests so the service sees them in call order.
    return this.#requests.request({
      family: 'pen', command: Command.EXT_INPUT, label, build: () => Uint8Array.of(sub),
      timeout: this.#requests.timeout(options), handle: () => undefined,
      afterSend: (req) => this.#requests.settle(req, 'resolve', undefined),
    });
  }

  /**
   * Starts the robot pen manager. Resolves with the status report that ends it:
   * { status, statusName, noDevice, resolution?, pen }, where `pen` says what the replies tell:
   * 'connected' (a pen is connected, points follow), 'no-device' (the service found no usable
   * device) or 'starting' (the dongle is on its way; its next states arrive as 'pen' status
   * events). A service that has no device at all answers its first start with state 4 'none'
   * and nothing after it, which reads as 'starting' too: only the absence of further status
   * events tells it apart.
   *
   * While `resumePens` is on (the default), the client starts the pens again on every new
   * connection, until penUninit().
   */
  penInit(options) {
    let noDevice = false;
    let resolution;
    const epoch = this.#pens.robotEpoch;
    return this.#requests.request({
      family: 'pen', command: Command.EXT_INPUT, label: 'penInit()', build: () => Uint8Array.of(ExtInput.PEN_INIT),
      timeout: this.#requests.timeout(options),
      handle: (m) => {
        if (m.code !== Reply.EXT_INPUT_EVENT) return undefined;
        if (m.type === 'resolution') { resolution = { width: m.width, height: m.height }; return 'wait'; }
        if (m.type !== 'status') return undefined;
        // A first start may report "no device" from its refresh before the closing report.
        if (m.status === 0) { noDevice = true; return 'wait'; }
        let pen = 'starting';
        if (noDevice) pen = 'no-device';
        else if (m.status === 8) pen = 'connected';
        return ['resolve', { status: m.status, statusName: m.statusName, noDevice, resolution, pen }];
      },
    }).then((result) => {
      if (epoch === this.#pens.robotEpoch) this.#pens.robot = true;
      return result;
    });
  }

  penUninit(options) {
    this.#pens.robot = false;
    this.#pens.robotEpoch += 1;
    return this.#penSend('penUninit()', ExtInput.PEN_UNINIT, options);
  }
  penRotate(options) { return this.#penSend('penRotate()', ExtInput.PEN_ROTATE, options); }

  /** Sends sub-command `sub` of command 57 and waits for nothing. */
  extInput(sub, options) { return this.#penSend(`extInput(${sub})`, sub & 0xff, options); }

  #pendo(label, sub, kind, options) {
    return this.#requests.request({
      family: 'pendo', command: Command.EXT_INPUT, label, build: () => Uint8Array.of(sub),
      timeout: this.#requests.timeout(options),
      handle: (m) => {
        if (m.code !== Reply.EXT_INPUT_EVENT || m.kind !== kind) return undefined;
        return m.result === 0 ? ['resolve', 0] : ['reject', m];
      },
    });
  }

  /**
   * Loads the Pendo library if needed, connects the pen, switches to real-time mode. Repeated
   * on every new connection while `resumePens` is on, until pendoDisconnect().
   */
  pendoConnect(options) {
    const epoch = this.#pens.pendoEpoch;
    return this.#pendo('pendoConnect()', ExtInput.PENDO_CONNECT, PenKind.PENDO_CONNECT, options).then((result) => {
      if (epoch === this.#pens.pendoEpoch) this.#pens.pendo = true;
      return result;
    });
  }
  /** Disconnects the Pendo pen; unanswered (time-out) before a first connect. */
  pendoDisconnect(options) {
    this.#pens.pendo = false;
    this.#pens.pendoEpoch += 1;
    return this.#pendo('pendoDisconnect()', ExtInput.PENDO_DISCONNECT, PenKind.PENDO_DISCONNECT, options);
  }
  pendoRealtime(options) { return this.#pendo('pendoRealtime()', ExtInput.PENDO_REALTIME, PenKind.PENDO_REALTIME, options); }
}
