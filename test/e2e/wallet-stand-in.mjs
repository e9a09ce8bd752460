// A stand-in for the wallet code, put in place before the page's scripts and steered from the
// test: a connected Solana wallet whose state the test sets, whose swaps ask the test step by step
// what happens next, and whose pairing codes the test hands over.
//
//   await context.exposeBinding('__fakeWalletCall', driver.handle);   driver = makeDriver()
//   await context.addInitScript(fakeWalletCode, { address, chainId });
//   page.evaluate(() => window.__fakeWallet.set({ status: 'connecting' }))
//   page.evaluate((c) => window.__fakeWallet.code(c), pairingCode(uri, expiresAt))

import { qrSvg, cameraLink } from '../../wallet/wallet.js';

/**
 * Runs in the page.
 * @param {{ address: string, chainId: string }} setup
 */
export function fakeWalletCode(setup) {
  let state = Object.freeze({
    ready: true, status: 'connected', namespace: 'solana', address: setup.address, chainId: setup.chainId, network: 'Solana', wallet: 'Test wallet',
    balance: Object.freeze({ text: '0.5', symbol: 'SOL', units: '500000000', amount: 0.5 }), balanceState: 'ok', balanceProblem: null,
    usdc: Object.freeze({ text: '12.349', symbol: 'USDC', units: '12349000', amount: 12.349 }), usdcState: 'ok', error: null,
  });
  const subscribers = new Set();
  const publish = (change) => {
    state = Object.freeze({ ...state, ...change });
    for (const fn of [...subscribers]) { try { fn({ ...state }); } catch { /* the others still hear it */ } }
  };
  /** @type {any} */
  let code = null;
  /** @type {((code: any) => void) | null} */
  let onCode = null;
  /** @type {string | null} */
  let lock = null;
  const call = /** @type {any} */ (window).__fakeWalletCall;
  async function run(kind, request) {
    const { onStage, ...plain } = request;
    const id = await call('begin', { kind, request: plain });
    for (;;) {
      const step = await call('next', { id });
      if (step.stage) { try { onStage?.(step.stage); } catch { /* the caller's problem */ } continue; }
      return { ...step.result, address: state.address };
    }
  }
  /** @type {any} */ (window).__fakeWallet = {
    set: publish,
    /** The pairing code the sheet is handed, now and on its next opening. */
    code(c) { code = c; onCode?.(c); },
    /** The sentence of a swap left unsure by a reload, or null. */
    lock(text) { lock = text; },
  };
  Object.defineProperty(window, 'ZelkWallet', {
    enumerable: true,
    value: Object.freeze({
      init: async () => {}, open: async () => {}, close: async () => {},
      pairByCode: async (fn) => {
        onCode = fn;
        if (code) fn(code);
        return () => { if (onCode === fn) onCode = null; };
      },
      qrSvg: () => '',
      disconnect: async () => publish({ status: 'idle', namespace: null, address: null }),
      setTheme() {},
      refreshBalance: async () => { publish({ balance: { ...state.balance } }); },
      getState: () => ({ ...state }),
      subscribe(fn) { subscribers.add(fn); return () => subscribers.delete(fn); },
      coins: () => ['SOL', 'JUP', 'BONK'],
      swap: (request) => run('test', request),
      botSwap: (request) => run('bot', request),
      swapLock: () => lock,
    }),
  });
}

/** A pairing code as the wallet code makes it, for a made-up URI. @param {string} uri @param {number | null} expiresAt */
export function pairingCode(uri, expiresAt) {
  const link = cameraLink('https://link.trustwallet.com', uri);
  return { uri, cameraLink: link, plainSvg: qrSvg(uri), cameraSvg: qrSvg(link), expiresAt };
}
/** The test's side of the stand-in: every swap call, and the steps handed to it. */
export function makeDriver() {
  /** @type {Array<{ id: number, kind: string, request: any, steps: any[], waiter: ((s: any) => void) | null }>} */
  const calls = [];
  const listeners = new Set();
  function handle(_source, kind, arg) {
    if (kind === 'begin') {
      const c = { id: calls.length, kind: arg.kind, request: arg.request, steps: [], waiter: null };
      calls.push(c);
      for (const fn of [...listeners]) fn();
      return c.id;
    }
    const c = calls[arg.id];
    if (c.steps.length) return c.steps.shift();
    return new Promise((resolve) => { c.waiter = resolve; });
  }
  /** Hands steps to a call, in order. */
  function feed(c, ...steps) {
    for (const s of steps) {
      if (c.waiter) { const w = c.waiter; c.waiter = null; w(s); } else c.steps.push(s);
    }
  }
  /** The n-th call of a kind (1-based), once it has come. */
  function nth(kind, n) {
    return new Promise((resolve) => {
      const look = () => {
        const of = calls.filter((c) => c.kind === kind);
        if (of.length >= n) { listeners.delete(look); resolve(of[n - 1]); }
      };
      listeners.add(look);
      look();
    });
  }
  const count = (kind) => calls.filter((c) => c.kind === kind).length;
  return { handle, feed, nth, count };
}

