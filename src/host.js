// The desktop host's private endpoints: the copy of the saved record and the protected store for
// credentials. Only a window the host opened holds this run's token, which it gave in the address's
// fragment (never sent over HTTP); every call here carries it.

export const RUN_TOKEN_HEADER = 'X-Zelk-Run';
/** Where the token stays for this tab across reloads, once it has left the address. */
export const RUN_TOKEN_KEY = 'radazav.run';
const TOKEN_FORM = /^[0-9a-f]{64}$/;
/** A record copy is sent at most this often, unless an order changed (ms). */
export const COPY_GAP_MS = 10000;
/** The page waits this long for the host's copy at start (ms). */
export const TAKE_BACK_MS = 3000;
/** A closing send rides on keepalive, which the browser allows only for small bodies (bytes). */
const KEEPALIVE_MAX = 60000;

export const TEXTS = Object.freeze({
  tooLarge: 'Your records are now too large for Zelk Bot’s own copy, so they are kept only in this browser. Resetting an account in Settings makes them smaller.',
  notThisRun: 'This window was not opened by Zelk Bot, so Zelk Bot keeps no copy of your records from it. Close it and open Zelk Bot again.',
  broughtBack: (when) => `Zelk Bot brought back your records from its own copy, saved ${when}.`,
});

/** True when the desktop host serves this page (plain http on the loopback name). */
export function underHost(where = globalThis.location) {
  return !!where && where.protocol === 'http:' && (where.hostname === '127.0.0.1' || where.hostname === 'localhost');
}

let token = null;

/**
 * This run's token: taken once from the address's fragment ("#run=<token>"), which is then cleared
 * so it is not shown or copied with the address, and kept for the tab's reloads in session storage.
 * @param {{ location?: Location, history?: History, session?: Storage | null }} [from] the page's own by default
 * @returns {string} "" when this window was not given one
 */
export function runToken(from = {}) {
  if (token !== null && !from.location) return token;
  const where = from.location ?? globalThis.location;
  const history = from.history ?? globalThis.history;
  let session = from.session;
  if (session === undefined) { try { session = globalThis.sessionStorage; } catch { session = null; } }
  const m = /^#run=([0-9a-f]{64})$/.exec(where?.hash ?? '');
  if (m) {
    token = m[1];
    try { session?.setItem(RUN_TOKEN_KEY, token); } catch { /* the address had it; a reload will not */ }
    try { history?.replaceState(history.state, '', where.pathname + where.search); } catch { /* stays in view */ }
    return token;
  }
  let kept = null;
  try { kept = session?.getItem(RUN_TOKEN_KEY) ?? null; } catch { kept = null; }
  token = typeof kept === 'string' && TOKEN_FORM.test(kept) ? kept : '';
  return token;
}

/**
 * fetch of one of the host's private endpoints, with this run's token.
 * @param {string} path on the page's own origin, such as "/__records"
 * @param {RequestInit} [init]
 * @param {typeof fetch} [fetchImpl]
 */
export function hostFetch(path, init = {}, fetchImpl = globalThis.fetch) {
  const headers = new Headers(init.headers);
  headers.set(RUN_TOKEN_HEADER, runToken());
  return fetchImpl(path, { ...init, headers, cache: 'no-store', credentials: 'same-origin', referrerPolicy: 'no-referrer' });
}

/**
 * The protected store through the host, by name; every call fails softly as the page's own store does.
 * @param {{ fetch?: (path: string, init?: RequestInit) => Promise<Response> }} [options] hostFetch by default
 */
export function createHostSecrets(options = {}) {
  const call = options.fetch ?? ((path, init) => hostFetch(path, init));
  const at = (name) => `/__secret/${encodeURIComponent(name)}`;
  return {
    /** @returns {Promise<{ ok: boolean, value: string | null }>} ok false when the host did not answer */
    async read(name) {
      try {
        const res = await call(at(name), { method: 'GET' });
        if (res.status === 204) return { ok: true, value: null };
        if (!res.ok) return { ok: false, value: null };
        return { ok: true, value: await res.text() };
      } catch {
        return { ok: false, value: null };
      }
    },
    /** @returns {Promise<boolean>} whether it was kept */
    async put(name, text) {
      try {
        const res = await call(at(name), { method: 'PUT', headers: { 'Content-Type': 'application/octet-stream' }, body: String(text) });
        return res.ok;
      } catch {
        return false;
      }
    },
    /** @returns {Promise<boolean>} whether it is gone */
    async remove(name) {
      try {
        return (await call(at(name), { method: 'DELETE' })).ok;
      } catch {
        return false;
      }
    },
  };
}

/**
 * Sends the saved record to the host's copy: at most every COPY_GAP_MS, at once when urgent (an order
 * changed, the page closes), one request at a time, always the newest record.
 * @param {{ fetch?: (path: string, init?: RequestInit) => Promise<Response>, now?: () => number,
 *   setTimeout?: (fn: () => void, ms: number) => any, tell?: (text: string) => void }} [options]
 */
export function createRecordCopy(options = {}) {
  const call = options.fetch ?? ((path, init) => hostFetch(path, init));
  const now = options.now ?? (() => Date.now());
  const later = options.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  const tell = options.tell ?? (() => {});
  let lastSent = -Infinity;
  /** @type {string | null} */ let waiting = null;
  let waitingUrgent = false;
  let sending = false;
  let timer = false;
  let dropped = false;
  const told = new Set();

  function tellOnce(text) {
    if (told.has(text)) return;
    told.add(text);
    tell(text);
  }

  async function send(text, closing) {
    sending = true;
    lastSent = now();
    try {
      const res = await call('/__records', {
        method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: text,
        keepalive: closing && text.length < KEEPALIVE_MAX,
      });
      if (res.status === 413) tellOnce(TEXTS.tooLarge);
      else if (res.status === 403) tellOnce(TEXTS.notThisRun);
    } catch {
      // The host is gone or busy; the next save tries again.
    } finally {
      sending = false;
    }
    if (waiting !== null) pump(false);
  }

  function pump(closing) {
    if (dropped || sending || waiting === null) return;
    const wait = lastSent + COPY_GAP_MS - now();
    if (!waitingUrgent && wait > 0) {
      if (!timer) {
        timer = true;
        later(() => { timer = false; pump(false); }, wait);
      }
      return;
    }
    const text = waiting;
    waiting = null;
    waitingUrgent = false;
    send(text, closing);
  }

  return {
    /**
     * @param {string} text the record's JSON as stored
     * @param {{ urgent?: boolean, closing?: boolean }} [how]
     */
    offer(text, how = {}) {
      if (dropped) return;
      // The last write of a closing page can't wait for one still on its way.
      if (how.closing) {
        waiting = null;
        waitingUrgent = false;
        send(text, true);
        return;
      }
      waiting = text;
      waitingUrgent = waitingUrgent || !!how.urgent;
      pump(false);
    },
    /** For good: a record that waits goes nowhere (another tab took over and owns the copy now). */
    drop() {
      dropped = true;
      waiting = null;
    },
    /** The host's copy, or null when there is none or it did not answer in time. */
    async fetchCopy() {
      try {
        const res = await call('/__records', { method: 'GET', signal: AbortSignal.timeout(TAKE_BACK_MS) });
        return res.status === 200 ? await res.text() : null;
      } catch {
        return null;
      }
    },
  };
}
