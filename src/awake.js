// Keeps the bot going while its window is minimized: a shared Web Lock tells the browser the page has
// work to do, and under the desktop host the page asks every 30 s to keep the computer awake. Inside
// the phone app, the app's bridge is told instead when the page must keep running in the background.

export const LOCK_NAME = 'radazav-running';

/** The owner's choice lives under this key: "off" means off, anything else on. */
export const AWAKE_KEY = 'radazav.keepAwake';

/**
 * @typedef {{ request: (name: string, options: { mode: 'shared' }, cb: (lock: unknown) => Promise<void>) => Promise<unknown> }} LockManager
 * @typedef {(on: boolean) => Promise<unknown>} Ask
 */

/**
 * @param {{ locks?: LockManager | null, ask?: Ask | null, awakeWanted?: () => boolean,
 *   every?: number, now?: () => number }} [options]
 */
export function createKeepAlive(options = {}) {
  const locks = options.locks || null;
  const ask = options.ask || null;
  const awakeWanted = options.awakeWanted || (() => true);
  const every = options.every ?? 30000;
  const now = options.now || (() => Date.now());

  let wantLock = false;
  /** @type {null | (() => void)} */
  let unlock = null;
  let lockOut = false;
  let sentAt = 0;
  let sentOn = false;
  let busy = false;
  /** @type {boolean | undefined} undefined until a host answered or an ask failed */
  let supported;

  function takeLock() {
    wantLock = true;
    if (lockOut || !locks) return;
    lockOut = true;
    const done = () => { lockOut = false; unlock = null; };
    try {
      locks.request(LOCK_NAME, { mode: 'shared' }, () => {
        // Granted after the bot stopped again: give it straight back.
        if (!wantLock) return Promise.resolve();
        return new Promise((resolve) => { unlock = () => resolve(); });
      }).then(done, done);
    } catch {
      lockOut = false;
    }
  }

  function letGo() {
    wantLock = false;
    if (unlock) unlock();
  }

  async function tell(on) {
    busy = true;
    try {
      const answer = await ask(on);
      supported = !!(answer && typeof answer === 'object' && /** @type {any} */ (answer).supported === true);
    } catch {
      supported = false;
    }
    busy = false;
  }

  /** Called once a second with whether the bot runs. */
  function sync(running) {
    if (running) takeLock();
    else letGo();
    if (!ask || supported === false || busy) return;
    const wanted = running && awakeWanted();
    const t = now();
    if (wanted && (!sentOn || t - sentAt >= every)) {
      sentAt = t;
      sentOn = true;
      tell(true);
    } else if (!wanted && sentOn) {
      sentOn = false;
      tell(false);
    }
  }

  /** True when a host that keeps the computer awake answered; asks at most once. */
  async function probe() {
    if (ask && supported === undefined && !busy) await tell(false);
    return supported === true;
  }

  return {
    sync,
    probe,
    get supported() { return supported; },
    get holdsLock() { return wantLock && lockOut; },
  };
}

/**
 * The host's "/__awake" ask, only for a page served by the host on this computer; null elsewhere.
 * @param {{ protocol: string, hostname: string }} location
 * @param {typeof fetch} [fetchImpl]
 * @returns {Ask | null}
 */
export function hostAsk(location, fetchImpl = globalThis.fetch) {
  const local = location.hostname === '127.0.0.1' || location.hostname === 'localhost';
  if (!/^https?:$/.test(location.protocol) || !local) return null;
  return async (on) => {
    const res = await fetchImpl('/__awake', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ on }),
      cache: 'no-store',
    });
    if (res.status < 200 || res.status > 299) return undefined;
    return res.json();
  };
}

/** The owner's choice from storage; a storage failure keeps "on". */
export function readAwakeChoice(storage) {
  try {
    return storage.getItem(AWAKE_KEY) !== 'off';
  } catch {
    return true;
  }
}

/**
 * The phone app's bridge. Used only if it has `setRunning`; every other member only if it is a function.
 * @param {{ bridge?: any, now?: () => number, redraw?: () => void,
 *   setTimeout?: (fn: () => void, ms: number) => unknown }} [options]
 */
export function createPhoneBridge(options = {}) {
  const raw = options.bridge;
  const bridge = raw && typeof raw.setRunning === 'function' ? raw : null;
  const now = options.now || (() => Date.now());
  const redraw = options.redraw || (() => {});
  const later = options.setTimeout || ((fn, ms) => setTimeout(fn, ms));
  const has = (name) => !!bridge && typeof bridge[name] === 'function';

  /** @type {boolean | undefined} what setRunning was last told successfully */
  let phoneKnows;
  /** @type {boolean | undefined} */
  let phoneFree;
  let phoneAsked = false;
  let phoneLooked = 0;

  /**
   * Whether the phone must keep the page running.
   * @param {{ bot: any, tookOver: boolean, mode: string, telegramQueuedAt?: number, openOrWaiting: boolean }} s
   */
  function phoneWanted(s) {
    if (!s.bot || s.tookOver) return false;
    if (s.bot.running) return true;
    if (s.telegramQueuedAt != null && now() - s.telegramQueuedAt < 15000) return true;
    return s.mode !== 'demo' && s.openOrWaiting;
  }

  function tellPhone(running) {
    if (!bridge || running === phoneKnows) return;
    phoneKnows = running;
    try {
      if (bridge.setRunning(running) === false) phoneKnows = undefined;
    } catch {
      phoneKnows = undefined;
    }
  }

  function lookAtPhone() {
    phoneLooked = now();
    if (!has('isUnrestricted')) return;
    try {
      phoneFree = !!bridge.isUnrestricted();
    } catch {
      phoneFree = undefined;
    }
  }

  function askBackground() {
    phoneAsked = true;
    if (has('allowBackground')) {
      try { bridge.allowBackground(); } catch { /* the owner can ask again */ }
    }
    redraw();
    later(() => { lookAtPhone(); redraw(); }, 1500);
  }

  /** Notification through the phone, when the bridge offers it. */
  function alert(title, text) {
    if (!has('alert')) return false;
    try { bridge.alert(title, text); return true; } catch { return false; }
  }

  return {
    present: !!bridge,
    /** The bridge can say whether Android lets the app run in the background. */
    get canLook() { return has('isUnrestricted'); },
    /** The bridge can take the owner to Android's question. */
    get canAllow() { return has('allowBackground'); },
    /** The Settings card needs both; without them it stays hidden. */
    get canAsk() { return has('isUnrestricted') && has('allowBackground'); },
    phoneWanted,
    tellPhone,
    lookAtPhone,
    askBackground,
    alert,
    get phoneKnows() { return phoneKnows; },
    get phoneFree() { return phoneFree; },
    get phoneAsked() { return phoneAsked; },
    get phoneLooked() { return phoneLooked; },
  };
}
