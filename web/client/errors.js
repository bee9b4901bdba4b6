// QuintarError, the error of every rejected request, and the texts that name what failed.
import { REASONS, Reply } from './codes.js';

/**
 * The error of every rejected request. Kinds:
 * - 'failure': the service sent the request's failure reply (`code`, `reply`);
 * - 'timeout': the request was sent and no reply came in time;
 * - 'offline': nothing was sent: no service answers at the address (the client keeps trying);
 * - 'closed': the connection ended (`closeCode` when it had been open), or the page closed
 *   the client, or never opened it;
 * - 'origin-pending': the service's user has not answered yet whether pages of this origin may
 *   connect (its dialog asks on the desktop); the client keeps trying, and whenOpen() waits;
 * - 'origin-refused': the service does not allow pages of this origin (the user blocked the
 *   site, or it is no site a user can be asked about); the client has stopped;
 * - 'other-user': the service at the address belongs to another user of this machine; the
 *   client has stopped;
 * - 'invalid': the request cannot be sent as asked (nothing was sent), or the address has no ws:// or wss://;
 * - 'unavailable': no WebSocket implementation, or /health could not be read.
 */
export class QuintarError extends Error {
  /**
   * @param {'failure'|'timeout'|'offline'|'closed'|'origin-pending'|'origin-refused'|'other-user'|'invalid'|'unavailable'} kind
   * @param {string} message
   * @param {object} [details] reply (the decoded failure message), command, closeCode
   */
  constructor(kind, message, details = {}) {
    super(message);
    this.name = 'QuintarError';
    this.kind = kind;
    this.reply = details.reply;
    this.code = details.reply?.code;
    this.command = details.command;
    this.closeCode = details.closeCode;
  }
}

// A request text of at most this many characters is quoted whole in messages; a longer one
// is cut, so that an error never carries a huge text.
const QUOTE_LIMIT = 60;

export function quote(text) {
  const s = String(text);
  return JSON.stringify(s.length > QUOTE_LIMIT ? `${s.slice(0, QUOTE_LIMIT)}...` : s);
}

// A refusal found before sending, named after the call.
export function prefixed(label, error) {
  return new QuintarError(error.kind, `${label}: ${error.message}`);
}

function describeReply(msg) {
  let detail = '';
  if (msg.text) detail = ` ${quote(msg.text)}`;
  else if (msg.fileName) detail = ` for "${msg.fileName}"`;
  if (msg.reason !== undefined) detail += ` (reason ${msg.reason}: ${REASONS[msg.reason] ?? 'unknown'})`;
  if (msg.type === 'pendo-result') detail = ` (result ${msg.result})`;
  return `${msg.code} ${msg.name}${detail}`;
}

// The failure replies carry no reason: what each may mean, for the error text. The file
// replies carry only the name, so a missing file and a refused name read alike; the device
// list replies carry nothing, and the service's log says which cause it was.
const FAILURE_HINTS = {
  [Reply.AUDIO_INPUT_NAMES_FAIL]: 'the service could list no audio input: the machine has none, '
    + 'or (Linux) no sound server answers; quintar.log says which',
  [Reply.VIDEO_INPUT_NAMES_FAIL]: 'the service could list no video input: the machine has no camera '
    + '(Linux: no /dev/video* device that captures); quintar.log says so',
  [Reply.FILE_GET_FAIL]: 'the file is missing, empty or unreadable, or the service refuses its name '
    + '(it serves only files inside its own folder)',
  [Reply.FILE_SET_FAIL]: 'the file could not be written, or the service refuses its name '
    + '(it writes only files inside its own folder)',
};

/** The error of a request the service answered with one of its failure replies. */
export function failureError(label, reply, command) {
  const hint = FAILURE_HINTS[reply.code];
  return new QuintarError('failure',
    `${label} failed: the service answered ${describeReply(reply)}${hint ? `: ${hint}` : ''}`, { reply, command });
}
