// QuintarClient, the client of one service address, and connect(). The client holds the
// options, the listeners and the connection; each request goes to the part for its concern
// (settings, clipboard, files, devices, pens, media), and all of them through Requests.
import { DEFAULT_URL, WS_SCHEMES, serviceUrl } from './address.js';
import { ClipboardRequests } from './clipboard.js';
import { BROADCAST_CODES, Reply } from './codes.js';
import { Connection } from './connection.js';
import { decodeMessage } from './decode.js';
import { DeviceRequests } from './devices.js';
import { encodeMessage } from './encode.js';
import { QuintarError } from './errors.js';
import { Listeners } from './events.js';
import { FileRequests } from './files.js';
import { health } from './health.js';
import { MediaRequests } from './media.js';
import { PenRequests } from './pens.js';
import { Requests } from './requests.js';
import { SettingRequests } from './settings.js';

const DEFAULTS = {
  url: DEFAULT_URL,
  byteOrder: 'little',
  timeout: 10000,        // ms for a reply
  dialogTimeout: 600000, // ms for commands that wait for the user's save dialog
  reconnect: true,
  minDelay: 250,         // first reconnect delay, doubled per failed attempt
  maxDelay: 2000,        // the service is on this machine: a restart is back within seconds
  autoConnect: true,
  resumePens: true,      // start the pens again on a new connection when the page had them running
};

/**
 * One connection to the service, re-opened with back-off when lost.
 *
 * Requests whose replies share codes are sent one at a time (requests.js says why).
 *
 * A request made while no service answers (the last attempt failed) is rejected at once with
 * kind 'offline'; one made while an attempt is under way waits for it, and is rejected as
 * 'offline' when the attempt fails.
 */
export class QuintarClient {
  #options;
  #events = new Listeners();
  #connection;
  #requests;
  #settings;
  #clipboard;
  #files;
  #devices;
  #pens;
  #media;

  /** @param {Partial<typeof DEFAULTS> & {WebSocket?: any, fetch?: typeof fetch}} [options] */
  constructor(options = {}) {
    this.#options = { ...DEFAULTS, ...options };
    serviceUrl(this.#options.url, WS_SCHEMES);
    this.#connection = new Connection(this.#options, this.#events, {
      opened: () => {
        if (this.#options.resumePens) this.#pens.resume();
        this.#requests.pumpAll();
      },
      received: (bytes) => this.#handle(bytes),
      lost: (error) => this.#requests.failSent(error),
      failAll: (error) => this.#requests.failAll(error),
    });
    this.#requests = new Requests(this.#options, this.#connection);
    this.#settings = new SettingRequests(this.#requests);
    this.#clipboard = new ClipboardRequests(this.#requests);
    this.#files = new FileRequests(this.#requests);
    this.#devices = new DeviceRequests(this.#requests);
    this.#pens = new PenRequests(this.#requests, this);
    this.#media = new MediaRequests(this.#requests, this, this.#options);
    this.byteOrder = this.#options.byteOrder;
  }

  get url() { return this.#options.url; }
  /** 'idle' | 'connecting' | 'open' | 'reconnecting' | 'closed' */
  get state() { return this.#connection.state; }
  get byteOrder() { return this.#requests.bigEndian ? 'big' : 'little'; }
  set byteOrder(order) {
    if (order !== 'little' && order !== 'big') throw new QuintarError('invalid', `byte order must be 'little' or 'big', not ${order}`);
    this.#requests.bigEndian = order === 'big';
  }

  /**
   * GET /health of the service this client connects to (its `url`), with its `fetch`; see
   * health().
   */
  health(options = {}) {
    return health(this.url, { fetch: this.#options.fetch ?? globalThis.fetch, ...options });
  }

  // -- events -------------------------------------------------------------------------------

  /** Subscribes; returns the function that unsubscribes. */
  on(type, listener) {
    this.#events.add(type, listener);
    return () => this.off(type, listener);
  }
  off(type, listener) { this.#events.remove(type, listener); }
  once(type, listener) {
    const off = this.on(type, (e) => { off(); listener(e); });
    return off;
  }

  // -- connection ---------------------------------------------------------------------------

  /** Opens the connection (and keeps it open, when reconnecting is on). */
  open() {
    this.#connection.open();
    return this;
  }

  /** Closes for good (until open()); pending requests and whenOpen() are rejected. */
  close() { this.#connection.close(); }

  /**
   * Resolves when the connection is open. Waits as long as the client keeps trying, unless a
   * limit (ms) is given; rejects at once when the client has stopped (close(), a refused
   * origin, a lost connection without reconnecting).
   */
  whenOpen(limit) { return this.#connection.whenOpen(limit, this); }

  #handle(bytes) {
    let msg;
    try {
      msg = decodeMessage(bytes);
    } catch (error) {
      this.#events.emit('error', error);
      return;
    }
    this.#events.emit('message', msg);
    if (msg.code === Reply.EXT_INPUT_EVENT) this.#events.emit('pen', msg);
    else if (msg.code >= Reply.CBD_HAS_IMAGE && msg.code <= Reply.CBD_GET_FAIL) this.#events.emit('clipboard', msg);
    else if (msg.code >= Reply.FILE_DATA && msg.code <= Reply.FILE_SET_FAIL) this.#events.emit('file', msg);
    if (BROADCAST_CODES.has(msg.code)) this.#events.emit('broadcast', msg);
    this.#requests.offer(msg);
  }

  // -- requests -----------------------------------------------------------------------------

  /** Sends one command without waiting for anything; throws when not connected. */
  send(code, payload) {
    const refusal = this.#connection.refusal() ?? (this.#connection.isOpen ? null
      : new QuintarError('offline', `not connected to ${this.url} yet: wait for whenOpen()`));
    if (refusal) throw refusal;
    this.#connection.send(encodeMessage(code, payload, { bigEndian: this.#requests.bigEndian }));
  }

  // Settings (settings.js)
  getVersion(variant = 'A', options) { return this.#settings.getVersion(variant, options); }
  getRtmpPort(options) { return this.#settings.getRtmpPort(options); }
  getConfig(path, options) { return this.#settings.getConfig(path, options); }
  setConfig(path, value, options) { return this.#settings.setConfig(path, value, options); }
  restart(port, options) { return this.#settings.restart(port, options); }

  // The desktop: clipboard.js, files.js, devices.js
  clipboardHasImage(options) { return this.#clipboard.clipboardHasImage(options); }
  getClipboardImage(format = 'png', options) { return this.#clipboard.getClipboardImage(format, options); }
  getFile(name, options) { return this.#files.getFile(name, options); }
  setFile(name, contents, options) { return this.#files.setFile(name, contents, options); }
  getAudioInputNames(options) { return this.#devices.getAudioInputNames(options); }
  getVideoInputNames(options) { return this.#devices.getVideoInputNames(options); }
  setMicVolume(volume, options) { return this.#devices.setMicVolume(volume, options); }
  getMicVolume(options) { return this.#devices.getMicVolume(options); }

  // Pens (pens.js)
  penInit(options) { return this.#pens.penInit(options); }
  penUninit(options) { return this.#pens.penUninit(options); }
  penRotate(options) { return this.#pens.penRotate(options); }
  extInput(sub, options) { return this.#pens.extInput(sub, options); }
  pendoConnect(options) { return this.#pens.pendoConnect(options); }
  pendoDisconnect(options) { return this.#pens.pendoDisconnect(options); }
  pendoRealtime(options) { return this.#pens.pendoRealtime(options); }

  // Media (media.js)
  movStop(options) { return this.#media.movStop(options); }
  movPause(position, options) { return this.#media.movPause(position, options); }
  movResume(options) { return this.#media.movResume(options); }
  movSeek(position, options) { return this.#media.movSeek(position, options); }
  ssStart(uri, options) { return this.#media.ssStart(uri, options); }
  ssStop(options) { return this.#media.ssStop(options); }
  dsStart(request, options) { return this.#media.dsStart(request, options); }
  dsStop(options) { return this.#media.dsStop(options); }
  audStart(request, options) { return this.#media.audStart(request, options); }
  audStop(options) { return this.#media.audStop(options); }
  camStart(request, options) { return this.#media.camStart(request, options); }
  camStop(options) { return this.#media.camStop(options); }
  recStart(mic, options) { return this.#media.recStart(mic, options); }
  recStop(options) { return this.#media.recStop(options); }
  setVideoParam(param, options) { return this.#media.setVideoParam(param, options); }
  getVideoParam(param, options) { return this.#media.getVideoParam(param, options); }
  startRecord(param, options) { return this.#media.startRecord(param, options); }
  stopRecord(param, options) { return this.#media.stopRecord(param, options); }
  startPush(param, options) { return this.#media.startPush(param, options); }
  stopPush(param, options) { return this.#media.stopPush(param, options); }
}

/** Creates a client and opens its connection (unless `autoConnect` is false). */
export function connect(options = {}) {
  const client = new QuintarClient(options);
  if (options.autoConnect ?? DEFAULTS.autoConnect) client.open();
  return client;
}
