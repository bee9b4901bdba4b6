// GET /health of the service's plain HTTP side, and what its answer says about the page's
// origin, in the words of the errors the client gives for it.
import { DEFAULT_URL, HEALTH_SCHEMES, serviceUrl } from './address.js';
import { QuintarError } from './errors.js';

/**
 * Asks the service's plain HTTP side for GET /health: { service, version, originAllowed?, origin? }.
 * A page can use it to find out quickly whether the service runs (and so let the browser ask
 * for permission to reach the local network) before it opens the WebSocket. A browser sends
 * its page's origin with the request, and then `originAllowed` says whether the service lets
 * pages of that origin open a WebSocket now, and `origin` what it makes of it: 'allowed',
 * 'blocked' (its user blocked the site), 'refused' (no user can be asked about it), 'pending'
 * (the user has not answered yet) or 'unknown' (its next connection asks); a request without
 * an origin gets no such fields. Rejects with kind 'other-user' when the service there is
 * another user's of this machine. Without `url` it asks the default address: a page with a
 * client asks client.health(), which follows the client's address.
 */
export async function health(url = DEFAULT_URL, { timeout = 3000, fetch: fetchImpl = globalThis.fetch } = {}) {
  const base = serviceUrl(url, HEALTH_SCHEMES);
  base.protocol = base.protocol === 'wss:' ? 'https:' : base.protocol === 'ws:' ? 'http:' : base.protocol;
  base.pathname = '/health';
  base.search = '';
  if (typeof fetchImpl !== 'function') throw new QuintarError('unavailable', 'no fetch implementation: pass { fetch }');
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeout);
  try {
    const response = await fetchImpl(base, { signal: abort.signal, cache: 'no-store' });
    if (response.status === 403) {
      const refusal = await response.json().catch(() => null);
      if (refusal?.error === 'other-user') {
        throw new QuintarError('other-user', `the Quintar service at ${base.origin} belongs to another user of this `
          + 'machine: this user\'s Quintar needs a port of its own (the installers\' --port, /PORT=), and the page its address');
      }
    }
    if (!response.ok) throw new QuintarError('unavailable', `${base} answered HTTP ${response.status}`);
    return await response.json();
  } catch (error) {
    if (error instanceof QuintarError) throw error;
    throw new QuintarError(abort.signal.aborted ? 'timeout' : 'unavailable', `no Quintar service at ${base}: ${error.message}`);
  } finally {
    clearTimeout(timer);
  }
}

// The page's own origin, "null" for a file page; undefined outside a browser.
function pageOrigin() {
  return globalThis.origin ?? globalThis.location?.origin;
}

// The page's origin as the messages name it.
function pageOriginWords() {
  const origin = pageOrigin();
  return origin ? `the origin ${origin}` : 'this origin';
}

export function originRefusal(url, state) {
  const who = pageOriginWords();
  const why = state === 'blocked'
    ? 'its user blocked this site when asked (security.ini, [Origins] BLOCKED)'
    : 'it is not in its ALLOWED_ORIGINS setting, and no user can be asked about it';
  return `the Quintar service at ${url} does not let pages of ${who} connect: ${why}`;
}

// While the user has not answered whether pages of this origin may connect.
export function originPending(url) {
  return new QuintarError('origin-pending', `the user of the Quintar service at ${url} has not `
    + `answered yet whether pages of ${pageOriginWords()} may connect (Quintar asks on `
    + 'the desktop); the client keeps trying');
}
