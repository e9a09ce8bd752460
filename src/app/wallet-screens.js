// The page's side of the wallet: starting the wallet code on demand, bringing back a remembered
// connection, and the wallet card. The wallet code is a text block in the page that runs only
// when the owner asks for a wallet (or Settings opens with one remembered): it is large, and
// running it holds the page for a second or two.
//
//   const wallet = mountWalletScreens({ doc: document, win: globalThis, card: $('walletCard'), toast });
//   wallet.renderWalletCard();   when Settings is drawn (it also brings back a remembered wallet)
import { make, setText } from './view.js';

export const WALLET_KEY = 'radazav.wallet';
export const SOLANA_MAIN = '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp';
export const TEXTS = Object.freeze({
  noCode: 'This app has no wallet code.',
  didNotStart: 'The wallet code did not start.',
  couldNotStart: 'The wallet connection could not start. Check your internet connection and try again.',
  windowFailed: 'The wallet window could not open. Try again.',
  connected: 'Connected',
  connecting: 'Connecting…',
  notConnected: 'Not connected',
  connect: 'Connect wallet',
  starting: 'Starting…',
  aboutIdle: 'Connect a Solana or Ethereum wallet, such as Trust Wallet, with WalletConnect (Phantom doesn’t have it). Zelk Bot reads the address and the balance. With a Solana wallet the bot can also trade, but your wallet app asks you to approve every swap. Zelk Bot can’t move your money by itself.',
  aboutSolana: 'Connected with WalletConnect. Zelk Bot reads the address and the balances. It asks your wallet to sign a swap only when you press a swap button below, or for the bot’s trades of Solana coins if you switch wallet trading on. You approve every swap in your wallet app. Zelk Bot can’t move your money by itself.',
  aboutEvm: 'Connected with WalletConnect. Zelk Bot only reads the address and the balance. It never asks your wallet to sign or send anything, and it can’t trade with this wallet.',
});

/** @param {() => Storage | null | undefined} storage */
export function walletRemembered(storage) {
  try { return storage()?.getItem(WALLET_KEY) === '1'; } catch { return false; }
}

/** A storage failure is ignored: the choice then lasts until the page closes. @param {() => Storage | null | undefined} storage @param {boolean} on */
export function walletRemember(storage, on) {
  try {
    if (on) storage()?.setItem(WALLET_KEY, '1');
    else storage()?.removeItem(WALLET_KEY);
  } catch { /* nothing to keep it in */ }
}

/**
 * The kit's look from the page's: a forced theme wins, else the system's; the accent is the link colour.
 * @param {Document} doc @param {Window | typeof globalThis} win
 */
export function walletTheme(doc, win) {
  const root = doc.documentElement;
  const forced = root.getAttribute('data-theme');
  const dark = forced ? forced === 'dark' : !!win.matchMedia?.('(prefers-color-scheme: dark)').matches;
  const accent = String(win.getComputedStyle?.(root).getPropertyValue('--link') ?? '').trim();
  return { themeMode: dark ? 'dark' : 'light', accent };
}

/**
 * What the wallet card shows, from plain facts.
 * @param {{ hasCode: boolean, state: any, starting: boolean, trouble: string }} f
 */
export function walletCardView({ hasCode, state, starting, trouble }) {
  if (!hasCode) return { hidden: true };
  const connected = state?.status === 'connected' && !!state.address;
  const connecting = !connected && (state?.status === 'connecting' || starting);
  const about = !connected ? TEXTS.aboutIdle : state.namespace === 'solana' ? TEXTS.aboutSolana : TEXTS.aboutEvm;
  return {
    hidden: false,
    chip: connected ? TEXTS.connected : connecting ? TEXTS.connecting : TEXTS.notConnected,
    tone: connected ? 'good' : '',
    about,
    connect: connected ? null : { text: starting ? TEXTS.starting : TEXTS.connect, disabled: starting },
    trouble,
  };
}

/**
 * Which of the two swap cards may show: the test card needs a connected Solana account and the
 * wallet code's swap; the trading card shows while wallet trading is on or the wallet is ready for it.
 * @param {{ hasCode: boolean, state: any, kit: any, walletMode: boolean }} f
 */
export function swapCardsShown({ hasCode, state, kit, walletMode }) {
  const test = hasCode && state?.status === 'connected' && !!state.address && state.namespace === 'solana' && typeof kit?.swap === 'function';
  const ready = test && state.chainId === SOLANA_MAIN && typeof kit?.botSwap === 'function';
  return { test, bot: hasCode && (walletMode || ready) };
}

/**
 * @param {{ doc: Document, win: any, card: HTMLElement | null, swapCard?: HTMLElement | null, botCard?: HTMLElement | null,
 *   walletMode?: () => boolean, storage?: () => Storage | null | undefined, onState?: (state: any) => void }} ctx
 */
export function mountWalletScreens(ctx) {
  const { doc, win } = ctx;
  const storage = ctx.storage ?? (() => win.localStorage);
  /** @type {Promise<void> | null} */
  let start = null;
  let last = null;
  let trouble = '';
  let restoring = false;
  let connectedThisSession = false;

  const hasCode = () => !!doc.getElementById('walletCode');
  const kit = () => win.ZelkWallet;
  const starting = () => !!start && !last?.ready;

  function startWallet() {
    if (start) return start;
    const block = doc.getElementById('walletCode');
    if (!block) return Promise.reject(new Error(TEXTS.noCode));
    trouble = '';
    start = (async () => {
      if (!kit()) {
        // Running the block holds the page for a second or two: let "Starting…" show first.
        await new Promise((resolve) => {
          const later = () => setTimeout(resolve, 0);
          if (typeof win.requestAnimationFrame === 'function') win.requestAnimationFrame(later);
          else later();
        });
        // Running the block publishes ZelkWallet; the element itself is not needed afterwards.
        const script = doc.createElement('script');
        script.text = block.textContent;
        doc.head.appendChild(script);
        script.remove();
      }
      const w = kit();
      if (!w) throw new Error(TEXTS.didNotStart);
      const page = win.location;
      await w.init({ ...walletTheme(doc, win), name: 'Zelk Bot', ...(/^https?:$/.test(page?.protocol ?? '') ? { url: page.origin } : {}) });
      w.subscribe(onWallet);
      onWallet(w.getState());
    })().catch((e) => {
      start = null;
      restoring = false;
      trouble = TEXTS.couldNotStart;
      renderWalletCard();
      throw e;
    });
    renderWalletCard();
    return start;
  }

  /** Brings back an earlier connection, once, when one is remembered. */
  function restoreWallet() {
    if (!hasCode() || start || !walletRemembered(storage)) return;
    restoring = true;
    startWallet().catch(() => { /* the card shows the trouble */ });
  }

  function onWallet(state) {
    last = state;
    if (state.status === 'connected') {
      connectedThisSession = true;
      restoring = false;
      walletRemember(storage, true);
    } else if (state.status === 'idle' && (connectedThisSession || (restoring && state.ready))) {
      // The wallet ended it, or the earlier connection could not be brought back.
      connectedThisSession = false;
      restoring = false;
      walletRemember(storage, false);
    }
    try { ctx.onState?.(state); } catch { /* the card is still drawn */ }
    renderWalletCard();
  }

  async function connectPressed() {
    trouble = '';
    try {
      await startWallet();
      const look = walletTheme(doc, win);
      kit().setTheme(look.themeMode, look.accent);
      await kit().open();
    } catch {
      if (!trouble) trouble = TEXTS.windowFailed;
    }
    renderWalletCard();
  }

  // ---- the card ----------------------------------------------------------------------------------
  const card = ctx.card;
  let parts = null;
  function build() {
    const head = make('div', 'wallet-head');
    const title = make('h2', '', 'Crypto wallet');
    const chip = make('span', 'chip wallet-chip');
    head.append(title, chip);
    const about = make('p', 'wallet-about');
    const connect = /** @type {HTMLButtonElement} */ (make('button', 'primary wallet-connect', TEXTS.connect));
    connect.type = 'button';
    connect.addEventListener('click', () => { connectPressed(); });
    const buttons = make('div', 'wallet-buttons');
    buttons.append(connect);
    const note = make('p', 'note wallet-trouble');
    note.setAttribute('role', 'status');
    card.replaceChildren(head, about, buttons, note);
    return { chip, about, connect, note };
  }

  function renderWalletCard() {
    const view = walletCardView({ hasCode: hasCode(), state: last, starting: starting(), trouble });
    const shown = swapCardsShown({ hasCode: !view.hidden, state: last, kit: kit(), walletMode: !!ctx.walletMode?.() });
    if (ctx.swapCard) ctx.swapCard.hidden = !shown.test;
    if (ctx.botCard) ctx.botCard.hidden = !shown.bot;
    if (!card) return;
    card.hidden = view.hidden;
    if (view.hidden) return;
    parts ??= build();
    setText(parts.chip, view.chip);
    parts.chip.setAttribute('data-tone', view.tone);
    parts.chip.classList.toggle('good', view.tone === 'good');
    setText(parts.about, view.about);
    parts.connect.hidden = !view.connect;
    if (view.connect) {
      setText(parts.connect, view.connect.text);
      parts.connect.disabled = view.connect.disabled;
    }
    setText(parts.note, view.trouble);
    parts.note.hidden = !view.trouble;
  }

  return {
    startWallet,
    restoreWallet,
    renderWalletCard,
    onWallet,
    connectPressed,
    /** The last wallet state, or null before the wallet code started. */
    state: () => last,
    hasCode,
  };
}
