// The wallet's trading screens in one place: the test swap card, the wallet-trading card, the
// approval prompt and ring on the red strip, fed by every state the wallet code publishes.
import { mountSwapCard } from './wallet-swap-card.js';
import { mountTradeCard } from './wallet-trade-card.js';
import { createKeyHolder } from './wallet-key.js';
import { readUnlock, walletReady, walletUnlocked } from './wallet-unlock.js';
import { makeAskApproval, mountRing, approvalRing, walletStripLine, walletCoinNames as namesOf } from './wallet-approval.js';
import { checkWalletStill } from './wallet-executor.js';

/** The test card is redrawn this often while shown, so its price and facts stay fresh (ms). */
const SWAP_REDRAW_MS = 2000;

/**
 * @param {{
 *   doc: Document, win: any, app: any,
 *   swapCard: HTMLElement | null, botCard: HTMLElement | null, strip: HTMLElement | null,
 *   secrets: any, storage: () => Storage | null | undefined,
 *   livePrice: (symbol: string) => number, venue: () => string,
 *   symbols: readonly string[], isWalletCoin: (s: string) => boolean, createAccount: (budget: number) => any,
 *   save: () => void, render: () => void, scheduleRender: () => void,
 *   startMode: (m: string) => void, chooseSource: (m: string) => void, realTradesIn: (m: string) => number,
 *   clearPause: () => void, toast: (t: string, ms?: number) => void, ask: (a: string, b: string, c?: string) => Promise<boolean>,
 *   notify: (t: string) => void, phoneAlert: (title: string, text: string) => void,
 *   showTab: (name: string) => void, goToCard: (id: string) => void,
 *   setInterval: (fn: () => void, ms: number) => any, sleep?: (ms: number) => Promise<void>, reducedMotion: () => boolean, now?: () => number,
 * }} ctx
 */
export function mountWalletTrading(ctx) {
  const { doc, win, app } = ctx;
  const now = ctx.now ?? Date.now;
  /** @type {any} */
  let last = null;
  let subscribed = false;

  const kit = () => win.ZelkWallet;
  // A page carries the wallet code as its block, or already runs it.
  const hasCode = () => !!doc.getElementById('walletCode') || !!kit();
  const state = () => last;
  const unlock = () => readUnlock(ctx.storage);
  const ready = () => walletReady(last, kit());
  const unlocked = () => walletUnlocked(unlock(), last, kit());
  const keys = createKeyHolder(ctx.secrets);

  /** The SOL price the swaps use: Kraken's pair, else Bybit EU's. */
  function solPrice() {
    for (const symbol of ['SOL/USD', 'SOL/USDC']) {
      const price = ctx.livePrice(symbol);
      if (price > 0) return { price, symbol };
    }
    return null;
  }

  async function copy(text) {
    try {
      await win.navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  }

  const swapCard = ctx.swapCard ? mountSwapCard({
    card: ctx.swapCard, kit, state, solPrice, venue: ctx.venue, keys, storage: ctx.storage, hasCode,
    toast: ctx.toast, copy, swapped: () => { tradeCard?.render(); ctx.scheduleRender(); }, now,
  }) : null;
  const tradeCard = ctx.botCard ? mountTradeCard({
    card: ctx.botCard, app, kit, state, ready, unlock, unlocked, hasCode, solPrice: () => solPrice()?.price ?? null,
    symbols: ctx.symbols, isWalletCoin: ctx.isWalletCoin, createAccount: ctx.createAccount,
    save: ctx.save, render: ctx.render, startMode: ctx.startMode, chooseSource: ctx.chooseSource, realTradesIn: ctx.realTradesIn,
    clearPause: ctx.clearPause, toast: ctx.toast, ask: ctx.ask, notify: ctx.notify, showTab: ctx.showTab, now, sleep: ctx.sleep,
  }) : null;

  // The approval ring sits at the front of the red strip.
  const ringBox = ctx.strip ? doc.createElement('span') : null;
  let ring = null;
  if (ringBox && ctx.strip) {
    ringBox.className = 'approve-clock';
    ctx.strip.insertBefore(ringBox, ctx.strip.firstChild);
    ring = mountRing(ringBox, { reducedMotion: ctx.reducedMotion, doc });
  }

  /** Every wallet state: kept, checked against the wallet trading was unlocked with, drawn. @param {any} s */
  function onWallet(s) {
    last = s;
    checkWalletStill(app, s, unlock());
    render();
    ctx.scheduleRender();
  }

  /** The wallet code may start at any time; its states are followed from then on. */
  function attach() {
    const w = kit();
    if (subscribed || !w || typeof w.subscribe !== 'function') return;
    subscribed = true;
    w.subscribe(onWallet);
    try { onWallet(w.getState()); } catch { /* the next state comes through the subscription */ }
  }

  function render() {
    attach();
    swapCard?.render();
    tradeCard?.render();
  }

  /** The strip's wallet line, with the ring for the order being asked about; null outside wallet trading. */
  function walletStrip() {
    const ex = app.executor;
    const asking = app.mode === 'wallet' && typeof ex?.asking === 'function' ? ex.asking() : null;
    ring?.draw(asking ? approvalRing(asking.askedAt, now()) : null);
    ctx.strip?.classList.toggle('asking', !!asking);
    if (app.mode !== 'wallet' || !app.bot?.real) return null;
    const h = typeof ex?.halted === 'function' ? ex.halted() : null;
    return walletStripLine({ asking, pause: h ? String(h.message ?? '') : null, running: !!app.bot.running });
  }

  ctx.setInterval(() => { if (swapCard?.shown()) swapCard.render(); }, SWAP_REDRAW_MS);

  return {
    render,
    onWallet,
    attach,
    walletStrip,
    swapKeyText: () => keys.text(),
    askApproval: makeAskApproval({ toast: ctx.toast, notify: ctx.notify, phoneAlert: ctx.phoneAlert, redraw: ctx.render }),
    walletOpenCount: () => ctx.realTradesIn('wallet'),
    openWalletBotCard: () => ctx.goToCard('walletBotCard'),
    walletCoinNames: () => namesOf(ctx.symbols),
    state,
    swapCard,
    tradeCard,
  };
}
