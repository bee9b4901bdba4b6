// The settings requests: the configured version, the RTMP port, the keys of config.ini, and
// restarting a sibling server; with the rules a config.ini text must keep to be stored as asked.
import { Command, Reply } from './codes.js';
import { QuintarError, prefixed, quote } from './errors.js';
import { utf8Encoder } from './wire.js';

// config.ini's limits, in bytes of UTF-8 as the service counts them.
const MAX_CONFIG_NAME = 127;  // a section name, a key
const MAX_CONFIG_VALUE = 1023;

function refuseText(text, what) {
  // The service keeps a configuration text up to its first line break and drops the rest.
  if (/[\r\n]/.test(text)) throw new QuintarError('invalid', `${what} cannot hold a line break`);
  if (text.includes('\0')) throw new QuintarError('invalid', `${what} cannot hold a zero byte`);
}

function refuseLonger(text, what, limit) {
  const size = utf8Encoder.encode(text).length;
  if (size > limit) throw new QuintarError('invalid', `${what} is ${size} bytes long (UTF-8): at most ${limit} fit`);
}

/**
 * Refuses a "Section.key" that config.ini cannot hold as asked. The service ends a key at its
 * first '=' (so "A.a=b" with the value "v" would write the key "a" with "b=v"), a ']' ends a
 * section's line, and a name longer than the file's limit is refused. A path without a dot is
 * left to the service, which answers it with its failure reply.
 */
function refuseConfigName(path) {
  refuseText(path, 'a configuration name');
  const bad = path.match(/[=\]]/);
  if (bad) throw new QuintarError('invalid', `a configuration name cannot hold '${bad[0]}': config.ini could not store it as asked`);
  const dot = path.indexOf('.');
  if (dot < 0) return;
  refuseLonger(path.slice(0, dot).replace(/^ +/, ''), 'the section name', MAX_CONFIG_NAME);
  // The key ends at a blank; the service ignores (getConfig) or refuses (setConfig) the rest.
  refuseLonger(path.slice(dot + 1).split(' ')[0], 'the key', MAX_CONFIG_NAME);
}

/** The text of command 55, "Section.key=value", refused as 'invalid' where the service would not store it as asked. */
function configSetText(path, value) {
  refuseConfigName(path);
  refuseText(value, 'a configuration value');
  refuseLonger(value, 'the value', MAX_CONFIG_VALUE);
  return `${path}=${value}`;
}

export class SettingRequests {
  #requests;

  constructor(requests) { this.#requests = requests; }

  /** The configured version number ([ConfigInfo] version); variant 'A', 'B' or 'C'. */
  getVersion(variant, options) {
    const i = ['A', 'B', 'C'].indexOf(variant);
    if (i < 0) return Promise.reject(new QuintarError('invalid', `version variant must be A, B or C, not ${variant}`));
    return this.#requests.simple(`getVersion('${variant}')`, Command.VERSION_QUERY_A + i, [Reply.VERSION_REPLY_A + i], [], (m) => m.value, undefined,
      { family: `version ${variant}`, timeout: this.#requests.timeout(options) });
  }

  /** The local RTMP port; rejected (106) when none is configured. */
  getRtmpPort(options) {
    return this.#requests.simple('getRtmpPort()', Command.GET_RTMP_PORT, [Reply.RTMP_PORT], [Reply.RTMP_PORT_FAIL], (m) => m.port, undefined, { timeout: this.#requests.timeout(options) });
  }

  /**
   * The value of a key of config.ini, named "Section.key" (empty when the key is missing).
   * Names setConfig() refuses are refused here too: no such key can exist.
   */
  getConfig(path, options) {
    const request = String(path);
    const label = `getConfig(${quote(request)})`;
    try { refuseConfigName(request); } catch (e) { return Promise.reject(prefixed(label, e)); }
    return this.#requests.request({
      family: 'config', command: Command.GET_CONFIG, label,
      build: this.#requests.text(request), timeout: this.#requests.timeout(options),
      handle: (m) => {
        if (m.code === Reply.GET_CONFIG_OK && m.text.startsWith(`${request}=`)) return ['resolve', m.text.slice(request.length + 1)];
        if (m.code === Reply.GET_CONFIG_FAIL && m.text === request) return ['reject', m];
        return undefined;
      },
    });
  }

  /**
   * Writes a key of config.ini ("Section.key", value); resolves with the echoed request.
   * Refused as 'invalid' before sending, where config.ini would not hold it as asked: '=' or
   * ']' in the name, a section name or key over 127 bytes (UTF-8), a value over 1023 bytes,
   * a line break or zero byte in either.
   */
  setConfig(path, value, options) {
    const label = `setConfig(${quote(path)})`;
    let request;
    try { request = configSetText(String(path), String(value)); } catch (e) { return Promise.reject(prefixed(label, e)); }
    let echoes = 0;
    return this.#requests.request({
      family: 'config', command: Command.SET_CONFIG, label,
      build: this.#requests.text(request), timeout: this.#requests.timeout(options),
      handle: (m) => {
        if (m.code === Reply.SET_CONFIG_OK && m.text === request) { echoes = 1; return ['resolve', m.text]; }
        if (m.code === Reply.SET_CONFIG_FAIL && m.text === request) return ['reject', m];
        return undefined;
      },
      // A successful write is acknowledged twice; the second must not answer the next request.
      linger: (m) => m.code === Reply.SET_CONFIG_OK && m.text === request && ++echoes >= 2,
    });
  }

  /** Asks the service to end the sibling server listening on `port`. */
  restart(port, options) {
    return this.#requests.simple('restart()', Command.RESTART, [Reply.RESTART_OK], [Reply.RESTART_FAIL], (m) => m, this.#requests.text(port), { timeout: this.#requests.timeout(options) });
  }
}
