// The service's address: the default one, and the schemes each way of reaching it takes.
import { QuintarError, quote } from './errors.js';

export const DEFAULT_URL = 'ws://127.0.0.1:6080';

// A service address with its scheme; anything else is refused at once, since a WebSocket
// would fail on it at every attempt ('localhost:6080' even parses, as the scheme "localhost:").
export function serviceUrl(url, schemes) {
  let parsed = null;
  try { parsed = new URL(String(url)); } catch { /* refused below */ }
  if (!parsed || !schemes.includes(parsed.protocol)) {
    const prefixes = schemes.map((p) => `${p}//`);
    throw new QuintarError('invalid', `the service address must begin with ${prefixes.slice(0, -1).join(', ')} or `
      + `${prefixes.at(-1)}, as ${DEFAULT_URL} does, not ${quote(url)}`);
  }
  return parsed;
}

export const WS_SCHEMES = ['ws:', 'wss:'];
export const HEALTH_SCHEMES = ['ws:', 'wss:', 'http:', 'https:'];
