// Type declarations of quintar.js, the page-side client of the Quintar local service. Keep
// this file beside quintar.js (same folder, same base name) and TypeScript finds it for
// `import ... from './quintar.js'`. Byte fields are Uint8Array<ArrayBuffer>, so they are
// BlobParts as they stand (TypeScript 5.7 and later).

export declare const DEFAULT_URL: 'ws://127.0.0.1:6080';
export declare const HEADER_SIZE: 8;
export declare const NAME_FIELD_SIZE: 256;

/** Command codes, page to service (WS_CMD_ names without the prefix). */
export declare const Command: Readonly<Record<
  'MOV_STOP' | 'MOV_PAUSE' | 'MOV_RESUME' | 'MOV_SEEK' | 'SS_START' | 'SS_STOP' | 'REC_START' | 'REC_STOP' |
  'VERSION_QUERY_A' | 'VERSION_QUERY_B' | 'VERSION_QUERY_C' | 'QAV_LOGOUT' | 'GET_AUDIO_INPUT_NAMES' |
  'DS_START' | 'DS_STOP' | 'AUD_START' | 'AUD_STOP' | 'CONN_CLOSE' | 'CBD_QUERY' | 'CBD_GET' | 'FILE_GET' |
  'FILE_SET' | 'RESTART' | 'GET_VIDEO_INPUT_NAMES' | 'CAM_START' | 'CAM_STOP' | 'SET_VIDEO_PARAM' |
  'GET_VIDEO_PARAM' | 'START_RECORD' | 'STOP_RECORD' | 'START_PUSH' | 'STOP_PUSH' | 'GET_RTMP_PORT' |
  'SET_MIC_VOL' | 'GET_MIC_VOL' | 'SET_CONFIG' | 'GET_CONFIG' | 'EXT_INPUT', number>>;

/** Message codes, service to page. */
export declare const Reply: Readonly<Record<
  'MOV_STOP_OK' | 'MOV_PAUSE_OK' | 'MOV_RESUME_FAIL' | 'MOV_SEEK_OK' | 'MOV_SEEK_FAIL' | 'MOV_PROPERTY' |
  'SS_START_FAIL' | 'SS_STOP_OK' | 'REC_START_FAIL' | 'REC_STOP_OK' | 'VERSION_REPLY_A' | 'VERSION_REPLY_B' |
  'VERSION_REPLY_C' | 'REC_FILE_CANCEL' | 'AUDIO_INPUT_NAMES' | 'AUDIO_INPUT_NAMES_FAIL' | 'DS_START_FAIL' |
  'DS_STOP_OK' | 'AUD_START_FAIL' | 'AUD_STOP_OK' | 'CBD_HAS_IMAGE' | 'CBD_NO_IMAGE' | 'CBD_IMAGE' |
  'CBD_GET_FAIL' | 'FILE_DATA' | 'FILE_GET_FAIL' | 'FILE_SET_OK' | 'FILE_SET_FAIL' | 'RESTART_OK' |
  'RESTART_FAIL' | 'VIDEO_INPUT_NAMES' | 'VIDEO_INPUT_NAMES_FAIL' | 'CAM_START_FAIL' | 'CAM_STOP_OK' |
  'SET_VIDEO_PARAM_FAIL' | 'GET_VIDEO_PARAM_FAIL' | 'START_RECORD_FAIL' | 'STOP_RECORD_OK' |
  'START_PUSH_FAIL' | 'STOP_PUSH_OK' | 'RTMP_PORT' | 'RTMP_PORT_FAIL' | 'MIC_VOL_SET' | 'MIC_VOL' |
  'SET_CONFIG_OK' | 'SET_CONFIG_FAIL' | 'GET_CONFIG_OK' | 'GET_CONFIG_FAIL' | 'EXT_INPUT_EVENT', number>>;

export declare const PenKind: Readonly<{
  RESOLUTION: 1; POINT: 2; STATUS: 3; PENDO_CONNECT: 10; PENDO_DISCONNECT: 11; PENDO_REALTIME: 12; PENDO_POINT: 14;
}>;
export declare const ExtInput: Readonly<{
  PEN_INIT: 0; PEN_UNINIT: 1; PEN_ROTATE: 2; PENDO_CONNECT: 10; PENDO_DISCONNECT: 11; PENDO_REALTIME: 12;
}>;
export declare const PEN_STATUS_NAMES: Readonly<Record<number, string>>;
export declare const ClipboardFormat: Readonly<{ jpg: 0; png: 1 }>;
export declare const REASONS: Readonly<Record<number, string>>;

export declare function replyName(code: number): string;
export declare function commandName(code: number): string;

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView | string | number[];
/** Bytes that lie in a plain ArrayBuffer: what the client hands out and encodes. */
export type ByteArray = Uint8Array<ArrayBuffer>;
export type ByteOrder = 'little' | 'big';

/** One decoded message from the service. Fields beyond the header depend on the code. */
export interface QuintarMessage {
  code: number;
  name: string;
  /** Byte 2 as received. */
  flag: number;
  /** Byte order of this message's integer fields (read from its own header). */
  bigEndian: boolean;
  /** The length field as sent (for code 119 it counts the header too). */
  length: number;
  /** The bytes after the header. */
  payload: ByteArray;
  /** The whole message. */
  bytes: ByteArray;
  /** Text replies (52, 94, 96, 98, 99, 102, 103, 105, 109, 115 to 118). */
  text?: string;
  /** 105 */ port?: number;
  /** 109 */ volume?: number;
  /** 24, 25, 26 */ value?: number;
  /** 53, 83 */ names?: string[];
  /** 75: 0 JPEG, 1 PNG */ format?: number;
  formatName?: 'jpg' | 'png';
  mime?: string;
  /** 75: number of picture bytes */ size?: number;
  /** 75: the encoded picture file */ image?: ByteArray;
  /** 75: from the picture's own header */ width?: number;
  height?: number;
  /** 77 to 80 */ fileName?: string;
  /** 77 */ data?: ByteArray;
  /** 12, 56, 86 */ reason?: number;
  /** 10 */ values?: number[];
  position?: number;
  movieName?: string;
}

export type PenEvent = QuintarMessage & (
  | { type: 'resolution'; kind: 1; width: number; height: number }
  | { type: 'point'; kind: 2; pressure: number; x: number; y: number }
  | { type: 'status'; kind: 3; status: number; statusName: string }
  | { type: 'pendo-result'; kind: 10 | 11 | 12; action: 'connect' | 'disconnect' | 'realtime'; result: number }
  | { type: 'pendo-point'; kind: 14; pressure: number; x: number; y: number }
  | { type: 'unknown'; kind?: number }
);

export interface PensResetEvent {
  url: string;
  /** Close code of the lost connection. */
  closeCode?: number;
}

export type ConnectionState = 'idle' | 'connecting' | 'open' | 'reconnecting' | 'closed';

/**
 * The client learnt that the service's user has not answered yet whether pages of this origin
 * may connect (Quintar asks on the desktop, once per site). Requests fail with kind
 * 'origin-pending' meanwhile; the client keeps trying and whenOpen() waits.
 */
export interface OriginPendingEvent {
  url: string;
  /** A QuintarError of kind 'origin-pending'. */
  error: QuintarError;
}

/**
 * A change of the connection state, delivered after the call that caused it has returned
 * (a listener attached right after connect() sees 'connecting'), once per change; every
 * retry is one 'reconnecting' event with its attempt number and delay.
 */
export interface StateEvent {
  state: ConnectionState;
  previous: ConnectionState;
  url: string;
  /** Reconnect attempt number (1 for the first retry). */
  attempt?: number;
  /** Delay before the next attempt, ms (on 'reconnecting'). */
  delay?: number;
  /** Close code of the connection or attempt that ended. */
  closeCode?: number;
  /**
   * On 'reconnecting': what made the attempt fail, when known. On 'closed' when the client
   * stopped by itself: a QuintarError of kind 'origin-refused', 'other-user', 'offline',
   * 'closed' (lost, without reconnecting) or 'unavailable'; none after close().
   */
  error?: Error;
}

export interface EventMap {
  state: StateEvent;
  /** Every message from the service. */
  message: QuintarMessage;
  /** Code 119: robot pen and Pendo pen messages. */
  pen: PenEvent;
  /**
   * The connection was lost: every pen is up. A page that draws strokes ends them here, so
   * that the first point after a reconnect (perhaps from a restarted service) starts a new one.
   */
  'pens-reset': PensResetEvent;
  /** The service's user has not answered yet about this page's origin (once until it changes). */
  'origin-pending': OriginPendingEvent;
  /** 73 to 76. */
  clipboard: QuintarMessage;
  /** 77 to 80. */
  file: QuintarMessage;
  /** Every message the service sends to all pages. */
  broadcast: QuintarMessage;
  /** A message that could not be decoded. */
  error: QuintarError;
}

export interface ClientOptions {
  /** ws:// or wss:// and the address; default ws://127.0.0.1:6080. */
  url?: string;
  /** Byte order of what this page sends; default 'little'. */
  byteOrder?: ByteOrder;
  /** ms to wait for a reply (0: no limit); default 10000. */
  timeout?: number;
  /** ms to wait for commands that open the user's save dialog; default 600000. */
  dialogTimeout?: number;
  /** Keep trying to connect, and re-open a lost connection; default true. */
  reconnect?: boolean;
  /** First reconnect delay in ms, doubled per failed attempt; default 250. */
  minDelay?: number;
  /** Longest reconnect delay in ms; default 2000. */
  maxDelay?: number;
  /** Open at once in connect(); default true. */
  autoConnect?: boolean;
  /**
   * Start the pens again on every new connection (after a service restart the service has
   * forgotten them): penInit() after a resolved penInit() until penUninit(), pendoConnect()
   * after a successful pendoConnect() until pendoDisconnect(); default true.
   */
  resumePens?: boolean;
  /** A WebSocket class (browser-compatible API); default globalThis.WebSocket. */
  WebSocket?: new (url: string) => any;
  /** The fetch used to ask /health whether this page's origin may connect; default globalThis.fetch. */
  fetch?: typeof fetch;
}

export interface RequestOptions {
  /** ms to wait for the reply (0: no limit). */
  timeout?: number;
}

export type QuintarErrorKind =
  /** The service sent the request's failure reply (see `code`, `reply`). */
  | 'failure'
  /** The request was sent and no reply came in time. */
  | 'timeout'
  /** Nothing was sent: no service answers at the address; the client keeps trying. */
  | 'offline'
  /** The connection ended (`closeCode` when it had been open), or the page closed the client or never opened it. */
  | 'closed'
  /** The service's user has not answered yet whether pages of this origin may connect; the client keeps trying, whenOpen() waits. */
  | 'origin-pending'
  /** The service does not let pages of this origin connect (its user blocked the site, or no user can be asked about it); the client has stopped. */
  | 'origin-refused'
  /** The service at the address belongs to another user of this machine (it answers /health with 403); the client has stopped. */
  | 'other-user'
  /** The request cannot be sent as asked (a bad format name, a setting config.ini cannot hold, an address without ws://, ...). */
  | 'invalid'
  /** No WebSocket implementation, or /health could not be read. */
  | 'unavailable';

export declare class QuintarError extends Error {
  name: 'QuintarError';
  kind: QuintarErrorKind;
  /** The failure reply, for kind 'failure'. */
  reply?: QuintarMessage;
  code?: number;
  command?: number;
  /** The WebSocket close code, for kind 'closed' after a lost connection, and 'offline' without reconnecting. */
  closeCode?: number;
  constructor(kind: QuintarErrorKind, message: string, details?: { reply?: QuintarMessage; command?: number; closeCode?: number });
}

export interface ClipboardImage extends QuintarMessage {
  format: number; formatName: 'jpg' | 'png'; mime: string; size: number; image: ByteArray;
}

/** Every spelling of `S` in upper and lower case letters ('png' | 'pnG' | ... | 'PNG'). */
type AnyCase<S extends string> = S extends `${infer C}${infer Rest}` ? `${Uppercase<C> | Lowercase<C>}${AnyCase<Rest>}` : '';

/** 'png', 'jpg' or 'jpeg', in any letter case: the client refuses anything else. */
export type ClipboardFormatName = AnyCase<'png'> | AnyCase<'jpg'> | AnyCase<'jpeg'>;

export interface PenInitResult {
  /** The status that closed the start: a dongle state 4 to 10. */
  status: number;
  statusName: string;
  /** A "no device" report (status 0) came first. */
  noDevice: boolean;
  /** Sent before the status when the dongle was already connected. */
  resolution?: { width: number; height: number };
  /**
   * What the replies tell about the pen:
   * - 'connected': status 8, a pen is connected and its points follow as 'pen' events;
   * - 'no-device': the service found no usable device (status 0 came first);
   * - 'starting': any other state (4 none, 5 standby, 6 scanning, 7 connecting, 9, 10): the
   *   dongle is on its way and its next states arrive as 'pen' status events. The first start
   *   of a service that has no device at all also answers state 4 and then stays silent: the
   *   replies cannot tell that from a dongle that has not reported yet.
   */
  pen: 'connected' | 'no-device' | 'starting';
}

/** GET /health of the service. */
/**
 * What the service makes of a page's origin: 'allowed' (it connects), 'blocked' (its user
 * blocked the site), 'refused' (not listed, and no user can be asked about it), 'pending' (the
 * user has not answered yet), 'unknown' (its next connection asks the user).
 */
export type OriginState = 'allowed' | 'blocked' | 'refused' | 'pending' | 'unknown';

export interface HealthInfo {
  service: string;
  version: string;
  /**
   * Present when the request carried an Origin header (a browser sends the page's origin):
   * whether the service lets pages of that origin open a WebSocket now.
   */
  originAllowed?: boolean;
  /** Present with originAllowed: what the service makes of that origin. */
  origin?: OriginState;
}

export declare class QuintarClient {
  /** Throws a QuintarError of kind 'invalid' for a `url` that does not begin with ws:// or wss://. */
  constructor(options?: ClientOptions);
  readonly url: string;
  readonly state: ConnectionState;
  byteOrder: ByteOrder;

  /** GET /health of the service at this client's `url`, with its `fetch`. */
  health(options?: { timeout?: number; fetch?: typeof fetch }): Promise<HealthInfo & Record<string, unknown>>;

  on<K extends keyof EventMap>(type: K, listener: (event: EventMap[K]) => void): () => void;
  off<K extends keyof EventMap>(type: K, listener: (event: EventMap[K]) => void): void;
  once<K extends keyof EventMap>(type: K, listener: (event: EventMap[K]) => void): () => void;

  open(): this;
  /** Closes for good (until open()); pending requests and whenOpen() reject with kind 'closed'. */
  close(): void;
  /**
   * Resolves when the connection is open. Without a limit (ms) it waits as long as the client
   * keeps trying (also while the service's user has not answered about this origin); it
   * rejects at once once the client has stopped ('closed', 'origin-refused', 'other-user').
   */
  whenOpen(timeout?: number | { timeout?: number }): Promise<this>;
  /** One raw command, no reply awaited; throws ('offline', 'closed') when not connected. */
  send(code: number, payload?: Bytes): void;

  getVersion(variant?: 'A' | 'B' | 'C', options?: RequestOptions): Promise<number>;
  getRtmpPort(options?: RequestOptions): Promise<number>;
  /** "Section.key" → its value ('' when missing); names setConfig() refuses reject as 'invalid'. */
  getConfig(path: string, options?: RequestOptions): Promise<string>;
  /**
   * Resolves with the echoed "Section.key=value". Rejects as 'invalid', sending nothing, what
   * config.ini would not hold as asked: '=' or ']' in the name, a section name or key over 127
   * bytes (UTF-8), a value over 1023 bytes, a line break or zero byte in either.
   */
  setConfig(path: string, value: string | number, options?: RequestOptions): Promise<string>;
  restart(port: string | number, options?: RequestOptions): Promise<QuintarMessage>;

  clipboardHasImage(options?: RequestOptions): Promise<boolean>;
  /**
   * The clipboard picture. NOTE: the service sends it to every connected page, whichever page
   * asked.
   */
  getClipboardImage(format?: ClipboardFormatName, options?: RequestOptions): Promise<ClipboardImage>;
  /**
   * A file of the service folder. NOTE: every connected page receives the contents, and any
   * page can read any file of the folder: never store secrets through the service. Rejects
   * with code 78 both for a missing file and for a name the service refuses (outside its folder).
   */
  getFile(name: string, options?: RequestOptions): Promise<{ fileName: string; data: ByteArray }>;
  /**
   * Replaces a file of the service folder with at least one byte: empty contents reject as
   * 'invalid' (the service drops such a request unanswered). NOTE: every page can read it back; no secrets.
   */
  setFile(name: string, contents: Bytes, options?: RequestOptions): Promise<QuintarMessage>;
  /**
   * Names of the audio capture devices. Rejects with code 54 (kind 'failure') where none can be
   * listed: no device, or on Linux no sound server answering; never an empty list.
   */
  getAudioInputNames(options?: RequestOptions): Promise<string[]>;
  /** Names of the video capture devices. Rejects with code 84 (kind 'failure') on a machine without a camera. */
  getVideoInputNames(options?: RequestOptions): Promise<string[]>;
  setMicVolume(volume: number | string, options?: RequestOptions): Promise<QuintarMessage>;
  getMicVolume(options?: RequestOptions): Promise<number>;

  penInit(options?: RequestOptions): Promise<PenInitResult>;
  penUninit(options?: RequestOptions): Promise<void>;
  penRotate(options?: RequestOptions): Promise<void>;
  extInput(sub: number, options?: RequestOptions): Promise<void>;
  /** Resolves with result 0; rejects with the result message otherwise. */
  pendoConnect(options?: RequestOptions): Promise<0>;
  pendoDisconnect(options?: RequestOptions): Promise<0>;
  pendoRealtime(options?: RequestOptions): Promise<0>;

  movStop(options?: RequestOptions): Promise<QuintarMessage>;
  movPause(position?: number, options?: RequestOptions): Promise<QuintarMessage>;
  movResume(options?: RequestOptions): Promise<QuintarMessage>;
  movSeek(position?: number, options?: RequestOptions): Promise<{ reply: QuintarMessage; property?: QuintarMessage }>;
  ssStart(uri?: string, options?: RequestOptions): Promise<QuintarMessage>;
  ssStop(options?: RequestOptions): Promise<QuintarMessage>;
  dsStart(request?: { x?: number; y?: number; width?: number; height?: number; inputName?: string; outputName?: string;
    reserved1?: number; reserved2?: number }, options?: RequestOptions): Promise<QuintarMessage>;
  dsStop(options?: RequestOptions): Promise<QuintarMessage>;
  audStart(request?: { mic?: string; uri?: string }, options?: RequestOptions): Promise<QuintarMessage>;
  audStop(options?: RequestOptions): Promise<QuintarMessage>;
  camStart(request?: { cam?: string; uri?: string }, options?: RequestOptions): Promise<QuintarMessage>;
  camStop(options?: RequestOptions): Promise<QuintarMessage>;
  /** Resolves { started: true } once the service has handled the command without refusing. */
  recStart(mic?: string, options?: RequestOptions): Promise<{ started: true }>;
  recStop(options?: RequestOptions): Promise<QuintarMessage>;
  setVideoParam(param?: string, options?: RequestOptions): Promise<QuintarMessage>;
  getVideoParam(param?: string, options?: RequestOptions): Promise<QuintarMessage>;
  startRecord(param?: string, options?: RequestOptions): Promise<QuintarMessage>;
  stopRecord(param?: string, options?: RequestOptions): Promise<QuintarMessage>;
  startPush(param?: string, options?: RequestOptions): Promise<QuintarMessage>;
  stopPush(param?: string, options?: RequestOptions): Promise<QuintarMessage>;
}

/** Throws a QuintarError of kind 'invalid' for a `url` that does not begin with ws:// or wss://. */
export declare function connect(options?: ClientOptions): QuintarClient;
/**
 * GET /health of the service behind a ws://, wss://, http:// or https:// address (default
 * ws://127.0.0.1:6080; client.health() asks the client's own). Another address rejects as 'invalid';
 * a service of another user of this machine as 'other-user'.
 */
export declare function health(url?: string, options?: { timeout?: number; fetch?: typeof fetch }): Promise<HealthInfo & Record<string, unknown>>;

export declare function encodeMessage(code: number, payload?: Bytes | null,
  options?: { bigEndian?: boolean; flag?: number; length?: number }): ByteArray;
export declare function decodeMessage(data: Uint8Array | ArrayBuffer): QuintarMessage | PenEvent;
export declare function encodePenMessage(event: { kind: number; flag?: number; width?: number; height?: number;
  x?: number; y?: number; pressure?: number; status?: number; result?: number }): ByteArray;
export declare function readText(bytes: Uint8Array): string;
export declare function textPayload(text?: string | number | null): ByteArray;
export declare function int32Payload(value: number, bigEndian?: boolean): ByteArray;
export declare function nameField(name: string): ByteArray;
export declare function fileSetPayload(name: string, contents: Bytes): ByteArray;
export declare function dsStartPayload(request?: { x?: number; y?: number; width?: number; height?: number;
  reserved1?: number; reserved2?: number; inputName?: string; outputName?: string }, bigEndian?: boolean): ByteArray;
export declare function audStartPayload(request?: { mic?: string; uri?: string }): ByteArray;
export declare function camStartPayload(request?: { cam?: string; uri?: string }): ByteArray;
export declare function imageSize(bytes: Bytes): { width: number; height: number } | undefined;

declare const _default: {
  connect: typeof connect; health: typeof health; QuintarClient: typeof QuintarClient; QuintarError: typeof QuintarError;
  Command: typeof Command; Reply: typeof Reply;
};
export default _default;
