// Wallet trading's executor as the page makes it: the wallet code's bot swap, the page's live price and
// send test, and the pause when the wallet that unlocked trading goes away.
import { createWalletExecutor } from '../wallet-trade.js';

export const NO_WALLET_MESSAGE = 'Your wallet is no longer connected. Connect the same wallet again in Settings, then clear the pause.';

// Wallet mode is reached only through a connected wallet; without its code nothing can leave.
const NOT_STARTED = Object.freeze({ ok: false, code: 'input', message: 'Connect a Solana wallet first.', unknown: false, signature: null });

/**
 * @param {{ bot: any, onEvents: (events: any[]) => void, onChange: () => void, onHalt: (halted: any) => void,
 *   maySend: (order: any) => ({ ok: boolean, message?: string } | null | undefined), priceOf: (symbol: string) => number }} cb
 *   the page's callbacks for this mode's bot
 * @param {{ wallet?: () => any, swapKeyText?: () => string, askApproval?: (order: any) => void,
 *   create?: typeof createWalletExecutor }} [page]
 */
export function makeWalletExecutor(cb, page = {}) {
  const { wallet = () => globalThis.ZelkWallet, swapKeyText = () => '', askApproval = () => {}, create = createWalletExecutor } = page;
  const ex = create({
    swap: (request) => {
      const code = wallet();
      return code && typeof code.botSwap === 'function' ? code.botSwap(request) : { ...NOT_STARTED };
    },
    bot: cb.bot,
    priceNow: (symbol) => cb.priceOf(symbol),
    // Called synchronously as each trade is made, so it must give text at once.
    apiKey: () => {
      const key = swapKeyText();
      return typeof key === 'string' ? key : '';
    },
    onEvents: cb.onEvents,
    onChange: cb.onChange,
    onHalt: cb.onHalt,
    onAsk: askApproval,
    canSend: (order) => {
      const r = cb.maySend(order);
      return r && r.ok === false ? r.message : null;
    },
  });
  // The banner asks for `paused`; it is the same record as `halted`.
  return Object.assign(ex, { paused: ex.halted });
}

/**
 * True when the wallet trading was unlocked with is no longer the connected one.
 * @param {any} state the wallet state @param {{ address?: unknown } | null | undefined} unlock the unlock record
 */
export function walletLost(state, unlock) {
  return !state || state.status !== 'connected' || !unlock || typeof unlock.address !== 'string'
    || state.address !== unlock.address || state.namespace !== 'solana';
}

/**
 * On every wallet state: pauses a running wallet executor whose wallet went away.
 * @param {{ mode: string, executor: any }} app @param {any} state @param {{ address?: unknown } | null | undefined} unlock
 * @returns {boolean} whether it paused
 */
export function checkWalletStill(app, state, unlock) {
  const ex = app.executor;
  if (app.mode !== 'wallet' || !ex || typeof ex.halt !== 'function' || ex.halted?.()) return false;
  // A connection being brought back is not yet lost.
  if (state && state.status === 'connecting') return false;
  if (!walletLost(state, unlock)) return false;
  ex.halt('no_wallet', NO_WALLET_MESSAGE);
  return true;
}
