// The wallet connection: one wallet app on the owner's phone over WalletConnect, what it holds, and
// the door for the swaps. The kit sits behind a small port (see index.js), so everything here runs
// against a fake kit and a manual clock in tests.
import qrcode from 'qrcode-generator';
import { COINS, USDC_MINT } from './swap.js';

export const SOLANA_MAIN = '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp';
export { USDC_MINT };
/** How long the kit may bring back an earlier session before "connecting" settles (ms). */
export const GRACE_MS = 12000;
export const SETTLE_MS = GRACE_MS + 250;
/**
 * Our own limits (ms): offline the kit is ready but never yields a pairing code and never says so,
 * and on a stalled network its start and open take about a minute.
 */
export const LIMITS = Object.freeze({ start: 20000, open: 20000, code: 20000 });
export const Z_INDEX = 100000;
export const FONT = 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';
export const DEFAULT_NAME = 'Zelk Bot';
export const DEFAULT_DESCRIPTION = 'Zelk Bot only reads your wallet address and balance. It never asks to sign or send.';
/** Lookups go Solana first; subscriptions and disconnecting go EVM first. */
export const LOOKUP_ORDER = Object.freeze(['solana', 'eip155']);
export const SUBSCRIBE_ORDER = Object.freeze(['eip155', 'solana']);
/** Remote feature switches that must stay off whatever the kit's service says. */
export const REMOTE_OFF = Object.freeze(['email', 'socials', 'swaps', 'onramp', 'activity', 'multiWallet',
  'emailCapture', 'payWithExchange', 'payments', 'reownAuthentication', 'headless']);

export const START_STATE = Object.freeze({
  ready: false, status: 'idle', namespace: null, address: null, chainId: null, network: null, wallet: null,
  balance: null, balanceState: null, balanceProblem: null, usdc: null, usdcState: null, error: null,
});

export const TEXTS = Object.freeze({
  solanaOnly: 'Zelk Bot reads Solana main network balances only.',
  refused: 'The Solana node refused.',
  noAnswer: 'The Solana node gave no answer.',
  unreachable: 'The Solana node could not be reached.',
  noBalance: 'The Solana node gave no balance.',
  noTokenAccounts: 'The Solana node gave no token accounts.',
  badTokenAmount: 'The Solana node gave an unreadable token balance.',
  startLate: 'The wallet kit did not start in time.',
  openLate: 'The wallet window did not open in time.',
  codeLate: 'No pairing code came in time.',
});

const ACCENT = /^#[0-9a-f]{6}$/i;
const DIGITS = /^\d+$/;

/** A failure's short message (or message, or text), at most 200 characters. */
export function problemText(e) {
  const text = e?.shortMessage || e?.message || String(e);
  return String(text).slice(0, 200);
}

/**
 * A raw integer amount as display text: exact, fraction cut (never rounded) to 0 digits from six
 * whole digits, 2 from three, 6 under one coin, else 4; thousands separated by commas.
 * 2500000000 at 9 reads 2.5; 123456 at 9 reads 0.000123; 1234567890000 at 6 reads 1,234,567.
 * @param {bigint|string|number} raw @param {number} decimals
 */
export function balanceText(raw, decimals) {
  const d = Math.max(0, Math.trunc(Number(decimals) || 0));
  const digits = BigInt(raw).toString().padStart(d + 1, '0');
  const whole = digits.slice(0, digits.length - d);
  const fraction = digits.slice(digits.length - d);
  const keep = whole.length >= 6 ? 0 : whole.length >= 3 ? 2 : whole === '0' ? 6 : 4;
  const cut = fraction.slice(0, keep).replace(/0+$/, '');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return cut ? `${grouped}.${cut}` : grouped;
}

/** A Solana balance record from a raw integer amount. @param {bigint} units @param {number} decimals @param {string} symbol */
function solanaRecord(units, decimals, symbol) {
  return Object.freeze({ text: balanceText(units, decimals), symbol, units: units.toString(), amount: Number(units) / 10 ** decimals });
}

/**
 * The QR code of any text as SVG markup: level L, a quiet zone of 4 modules, one path of dark runs.
 * Built only from the code's own numbers, so the page may insert it as markup.
 * @param {string} text
 */
export function qrSvg(text) {
  const qr = qrcode(0, 'L');
  qr.addData(String(text), 'Byte');
  qr.make();
  const n = qr.getModuleCount();
  const side = n + 8;
  let d = '';
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      if (!qr.isDark(y, x)) continue;
      let run = 1;
      while (x + run < n && qr.isDark(y, x + run)) run++;
      d += `M${x + 4} ${y + 4}h${run}v1h-${run}z`;
      x += run - 1;
    }
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${side} ${side}" shape-rendering="crispEdges" aria-hidden="true">`
    + `<rect width="${side}" height="${side}" fill="#fff"/><path fill="#000" d="${d}"/></svg>`;
}
// Pairing URIs are ASCII, but any text the page hands over is encoded as UTF-8 bytes.
qrcode.stringToBytes = qrcode.stringToBytesFuncs['UTF-8'];

/** Trust Wallet's universal link for a pairing URI. @param {string} linkHost @param {string} uri */
export function cameraLink(linkHost, uri) {
  return `${linkHost}/wc?uri=${encodeURIComponent(uri)}`;
}

/**
 * One JSON-RPC call to the Solana main network through WalletConnect's RPC endpoint.
 * @param {{ fetch: typeof fetch, rpc: string, projectId: string }} deps
 * @param {string|number|null} chainId @param {string} method @param {unknown[]} params
 */
export async function solanaCall({ fetch, rpc, projectId }, chainId, method, params) {
  if (chainId !== SOLANA_MAIN) throw new Error(TEXTS.solanaOnly);
  const query = new URLSearchParams({ chainId: `solana:${SOLANA_MAIN}`, projectId });
  let res;
  try {
    res = await fetch(`${rpc}/v1/?${query}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
      cache: 'no-store',
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
    });
  } catch {
    throw new Error(TEXTS.unreachable);
  }
  if (res.status < 200 || res.status > 299) throw new Error(`The Solana node answered ${res.status}.`);
  let body = null;
  try { body = await res.json(); } catch { /* unreadable counts as no answer */ }
  if (body && typeof body === 'object' && 'error' in body && body.error != null) {
    const message = typeof body.error?.message === 'string' && body.error.message ? body.error.message : TEXTS.refused;
    throw new Error(message);
  }
  if (!body || typeof body !== 'object' || body.result == null) throw new Error(TEXTS.noAnswer);
  return body.result;
}

/** Lamports of an address, exact. @param {(method: string, params: unknown[]) => Promise<any>} call @param {string} address */
export async function readSol(call, address) {
  const result = await call('getBalance', [address, { commitment: 'confirmed' }]);
  const v = result?.value;
  if (typeof v === 'number' && Number.isSafeInteger(v) && v >= 0) return BigInt(v);
  if (typeof v === 'string' && DIGITS.test(v)) return BigInt(v);
  throw new Error(TEXTS.noBalance);
}

/** USDC millionths over all the address's USDC accounts, exact; none is 0. @param {(method: string, params: unknown[]) => Promise<any>} call @param {string} address */
export async function readUsdc(call, address) {
  const result = await call('getTokenAccountsByOwner', [address, { mint: USDC_MINT }, { encoding: 'jsonParsed', commitment: 'confirmed' }]);
  const list = result?.value;
  if (!Array.isArray(list)) throw new Error(TEXTS.noTokenAccounts);
  let sum = 0n;
  for (const entry of list) {
    const amount = entry?.account?.data?.parsed?.info?.tokenAmount?.amount;
    if (typeof amount !== 'string' || !DIGITS.test(amount)) throw new Error(TEXTS.badTokenAmount);
    sum += BigInt(amount);
  }
  return sum;
}

/** Rejects with `message` when `promise` has not settled within `ms`. */
function within(promise, ms, message, timers) {
  return new Promise((resolve, reject) => {
    const id = timers.setTimeout(() => reject(new Error(message)), ms);
    Promise.resolve(promise).then(
      (v) => { timers.clearTimeout(id); resolve(v); },
      (e) => { timers.clearTimeout(id); reject(e); },
    );
  });
}

const swallow = (fn) => { try { return fn(); } catch { return undefined; } };

/**
 * The kit port the facade needs (index.js adapts the real kit to it):
 * @typedef {object} KitPort
 * @property {() => Promise<void>} ready
 * @property {(ns: string) => ({ isConnected?: boolean, address?: string, status?: string } | undefined)} getAccount
 * @property {(ns: string, fn: () => void) => unknown} subscribeAccount
 * @property {(fn: () => void) => unknown} subscribeNetwork
 * @property {(fn: () => void) => unknown} subscribeState
 * @property {(ns: string) => string | undefined} walletName
 * @property {(ns: string) => ({ id: string|number, name?: string } | undefined)} network
 * @property {() => boolean} isOpen
 * @property {() => Promise<unknown>} open
 * @property {() => Promise<unknown>} close
 * @property {(fn: () => void) => (() => void)} subscribePairing
 * @property {() => ({ uri?: string, expiresAt?: number } | undefined)} pairing
 * @property {() => void} dropPairing
 * @property {(o: { cache: 'auto'|'never' }) => Promise<unknown>} startPairing
 * @property {(ns: string) => Promise<unknown>} disconnect
 * @property {(address: string, chainId: number) => Promise<{ value: bigint, decimals: number, symbol: string }>} nativeBalance
 * @property {() => Record<string, unknown> | undefined} remoteFeatures
 * @property {(fn: (f: Record<string, unknown> | undefined) => void) => unknown} subscribeRemoteFeatures
 * @property {(f: Record<string, boolean>) => unknown} setRemoteFeatures
 * @property {(mode: 'light'|'dark') => void} setThemeMode
 * @property {(v: Record<string, string|number>) => void} setThemeVariables
 * @property {() => Promise<unknown>} switchToSolanaMain
 * @property {() => unknown} solanaProvider the Solana provider, null unless it is a WalletConnect connection
 */

/**
 * The facade behind `ZelkWallet`.
 * @param {{ makeKit: (o: object) => KitPort | Promise<KitPort>, projectId: string, rpc: string, trustLink: string,
 *   fetch?: typeof fetch, now?: () => number, setTimeout?: (fn: () => void, ms: number) => any,
 *   clearTimeout?: (id: any) => void, origin?: string, limits?: typeof LIMITS }} deps
 */
export function createWallet(deps) {
  const fetchFn = deps.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const now = deps.now ?? (() => Date.now());
  const timers = {
    setTimeout: deps.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms)),
    clearTimeout: deps.clearTimeout ?? ((id) => globalThis.clearTimeout(id)),
  };
  const limits = deps.limits ?? LIMITS;

  /** @type {KitPort | null} */
  let kit = null;
  /** @type {Promise<void> | null} */
  let starting = null;
  /** @type {Record<string, any>} */
  let state = START_STATE;
  const subscribers = new Set();
  let balanceKey = '';
  let reads = 0;
  let graceUntil = 0;

  function publish(change) {
    const merged = { ...state, ...change };
    if (Object.keys(merged).every((k) => merged[k] === state[k])) return;
    state = Object.freeze(merged);
    for (const fn of [...subscribers]) {
      try { fn({ ...state }); } catch { /* one subscriber's fault stops nobody */ }
    }
  }

  const call = (method, params) => solanaCall({ fetch: fetchFn, rpc: deps.rpc, projectId: deps.projectId }, state.chainId, method, params);

  async function readBalances(force = false) {
    const s = state;
    if (!kit || s.status !== 'connected' || !s.address || s.chainId == null) {
      balanceKey = '';
      publish({ balance: null, balanceState: null, usdc: null, usdcState: null });
      return;
    }
    const key = `${s.namespace}:${s.address}:${s.chainId}`;
    if (!force && key === balanceKey) return;
    balanceKey = key;
    const mine = ++reads;
    publish({ balanceState: 'loading' });
    try {
      let change;
      if (s.namespace === 'solana') {
        const solCall = (method, params) => solanaCall({ fetch: fetchFn, rpc: deps.rpc, projectId: deps.projectId }, s.chainId, method, params);
        const [lamports, usdc] = await Promise.all([
          readSol(solCall, s.address),
          readUsdc(solCall, s.address).then((units) => units, () => null),
        ]);
        change = {
          balance: solanaRecord(lamports, 9, 'SOL'),
          usdc: usdc === null ? null : solanaRecord(usdc, 6, 'USDC'),
          usdcState: usdc === null ? 'error' : 'ok',
        };
      } else {
        const b = await kit.nativeBalance(s.address, Number(s.chainId));
        change = { balance: Object.freeze({ text: balanceText(b.value, b.decimals), symbol: b.symbol }), usdc: null, usdcState: null };
      }
      if (mine !== reads) return;
      publish({ ...change, balanceState: 'ok', balanceProblem: null });
    } catch (e) {
      if (mine !== reads) return;
      balanceKey = '';
      publish({ balance: null, balanceState: 'error', balanceProblem: problemText(e), usdc: null, usdcState: null });
    }
  }

  function syncAccount() {
    if (!kit) return;
    let found = null;
    let connecting = false;
    for (const ns of LOOKUP_ORDER) {
      const acc = swallow(() => kit.getAccount(ns));
      if (!acc) continue;
      if (acc.status === 'connecting' || acc.status === 'reconnecting') connecting = true;
      if (!found && acc.isConnected && acc.address) found = { ns, address: acc.address };
    }
    if (!found) {
      const open = !!swallow(() => kit.isOpen());
      const status = connecting && (now() < graceUntil || open) ? 'connecting' : 'idle';
      publish({ status, namespace: null, address: null, wallet: null, chainId: null, network: null, error: null });
    } else {
      graceUntil = 0;
      const wallet = swallow(() => kit.walletName(found.ns)) ?? null;
      const net = swallow(() => kit.network(found.ns));
      publish({
        status: 'connected', namespace: found.ns, address: found.address, wallet,
        chainId: net?.id ?? null, network: net?.name ?? null, error: null,
      });
    }
    readBalances(false);
  }

  function quietRemoteFeatures(features) {
    if (!features || !REMOTE_OFF.some((k) => features[k] === true || (Array.isArray(features[k]) && features[k].length > 0))) return;
    try {
      const r = kit.setRemoteFeatures(Object.fromEntries(REMOTE_OFF.map((k) => [k, false])));
      Promise.resolve(r).catch(() => {});
    } catch { /* the kit keeps its switches; nothing of ours depends on them */ }
  }

  function themeVariables(accent) {
    const v = { '--w3m-z-index': Z_INDEX, '--w3m-font-family': FONT };
    if (typeof accent === 'string' && ACCENT.test(accent)) v['--w3m-accent'] = accent;
    return v;
  }

  async function makeKit(options) {
    const made = await deps.makeKit({
      projectId: deps.projectId,
      themeMode: options.themeMode === 'light' ? 'light' : 'dark',
      themeVariables: themeVariables(options.accent),
      metadata: {
        name: options.name ?? DEFAULT_NAME,
        description: options.description ?? DEFAULT_DESCRIPTION,
        url: options.url ?? deps.origin ?? '',
        icons: Array.isArray(options.icons) ? options.icons : [],
      },
    });
    for (const ns of SUBSCRIBE_ORDER) made.subscribeAccount(ns, () => syncAccount());
    made.subscribeNetwork(() => syncAccount());
    made.subscribeState(() => syncAccount());
    made.subscribeRemoteFeatures((f) => quietRemoteFeatures(f));
    return made;
  }

  async function startKit(options) {
    graceUntil = now() + GRACE_MS;
    // One kit per page: a start that ran out of time waits again on the kit it made.
    if (!kit) {
      kit = await makeKit(options);
      quietRemoteFeatures(swallow(() => kit.remoteFeatures()));
    }
    timers.setTimeout(() => syncAccount(), SETTLE_MS);
    await within(kit.ready(), limits.start, TEXTS.startLate, timers);
    publish({ ready: true, error: null });
    syncAccount();
  }

  /** Starts the kit once; later calls share the promise; after a failure the next call tries again. */
  function init(options = {}) {
    if (starting) return starting;
    starting = startKit(options).catch((e) => {
      starting = null;
      publish({ ready: false, error: 'start' });
      throw e;
    });
    return starting;
  }

  async function open() {
    await init();
    await within(kit.open(), limits.open, TEXTS.openLate, timers);
  }

  async function close() {
    if (kit) await kit.close();
  }

  /**
   * Hands each new pairing URI to `onCode`; resolves once the first has come, with the function
   * that stops the updates.
   * @param {(code: object) => void} onCode @param {boolean} [fresh]
   */
  async function pairByCode(onCode, fresh = false) {
    await init();
    let last = null;
    let first;
    const firstCame = new Promise((resolve) => { first = resolve; });
    const handOver = () => {
      const p = swallow(() => kit.pairing());
      const uri = p?.uri;
      if (!uri || uri === last) return;
      last = uri;
      first();
      const link = cameraLink(deps.trustLink, uri);
      const code = {
        uri, cameraLink: link, plainSvg: qrSvg(uri), cameraSvg: qrSvg(link),
        expiresAt: typeof p.expiresAt === 'number' ? p.expiresAt : null,
      };
      try { onCode(code); } catch { /* the page's drawing fault keeps the pairing going */ }
    };
    const stop = kit.subscribePairing(handOver);
    if (fresh) swallow(() => kit.dropPairing());
    Promise.resolve().then(() => kit.startPairing({ cache: fresh ? 'never' : 'auto' })).catch(() => {});
    handOver();
    try {
      await within(firstCame, limits.code, TEXTS.codeLate, timers);
    } catch (e) {
      swallow(stop);
      throw e;
    }
    return () => swallow(stop);
  }

  async function disconnect() {
    if (!kit) return;
    for (const ns of SUBSCRIBE_ORDER) {
      const acc = swallow(() => kit.getAccount(ns));
      if (acc?.isConnected) await kit.disconnect(ns);
    }
  }

  function setTheme(themeMode, accent) {
    if (!kit) return;
    try {
      kit.setThemeMode(themeMode === 'light' ? 'light' : 'dark');
      if (typeof accent === 'string' && ACCENT.test(accent)) kit.setThemeVariables({ '--w3m-accent': accent, '--w3m-z-index': Z_INDEX });
    } catch { /* the look stays as it was */ }
  }

  return {
    init,
    open,
    close,
    pairByCode,
    disconnect,
    setTheme,
    qrSvg,
    refreshBalance: () => readBalances(true),
    getState: () => ({ ...state }),
    subscribe(fn) {
      subscribers.add(fn);
      return () => { subscribers.delete(fn); };
    },
    coins: () => Object.keys(COINS),
    // The swap code's needs, by name, so its entries are wired in a few lines.
    solanaCall: (method, params) => call(method, params),
    getSolanaProvider: () => (kit ? swallow(() => kit.solanaProvider()) ?? null : null),
    getActiveChainId: () => state.chainId,
    switchToSolanaMain: async () => { await init(); await kit.switchToSolanaMain(); },
    syncAccount,
  };
}
