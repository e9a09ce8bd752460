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
  facts: Object.freeze(['Wallet', 'Address', 'Network', 'Balance']),
  yourWallet: 'Your wallet',
  unknownNetwork: 'Unknown',
  balanceFailed: 'Not available. Try Refresh.',
  loading: 'Loading…',
  refresh: 'Refresh',
  copyAddress: 'Copy address',
  disconnect: 'Disconnect',
  addressCopied: 'Address copied.',
  holdAddress: 'Press and hold the address to copy it.',
  disconnectFailed: 'Could not disconnect. Try again.',
  walletConnected: 'Wallet connected.',
  sheetTitle: 'Connect Trust Wallet',
  howCamera: 'Point your phone’s camera at this code and tap the link that shows up. Trust Wallet opens. Tap Connect there.',
  howPlain: 'In Trust Wallet, tap the scan button at the top and point it at this code. Then tap Connect.',
  toPlain: 'Scanning inside Trust Wallet?',
  toCamera: 'Use the phone’s camera instead',
  copyLink: 'Copy link',
  newCode: 'New code',
  otherWallets: 'Other wallets',
  close: 'Close',
  noCodeMade: 'No code could be made. Check your internet and press New code.',
  makingCode: 'Making a code…',
  codeRanOut: 'This code ran out. Press New code.',
  codeOnce: 'The code works once.',
  linkCopied: 'Link copied. Paste it in your wallet app’s WalletConnect screen.',
  linkNotCopied: 'The link could not be copied. Scan the code instead.',
});

/**
 * How long a shown code still works: minutes left, rounded up, or just "once" without an expiry.
 * @param {number | null} expiresAt @param {number} now
 */
export function codeNote(expiresAt, now) {
  if (typeof expiresAt !== 'number') return TEXTS.codeOnce;
  if (now >= expiresAt) return TEXTS.codeRanOut;
  const minutes = Math.ceil((expiresAt - now) / 60000);
  return `The code works for ${minutes} ${minutes === 1 ? 'minute' : 'minutes'}, once.`;
}

/**
 * What the pairing sheet shows, from plain facts.
 * @param {{ code: any, plain: boolean, trouble: string, now: number }} f
 */
export function pairSheetView({ code, plain, trouble, now }) {
  const expired = !!code && typeof code.expiresAt === 'number' && now >= code.expiresAt;
  return {
    how: plain ? TEXTS.howPlain : TEXTS.howCamera,
    toggle: { text: plain ? TEXTS.toCamera : TEXTS.toPlain, disabled: !code },
    copyDisabled: !code || expired,
    newCode: expired || !!trouble,
    expired,
    // The box shows the link the phone should read: the camera link, or the pairing URI itself.
    link: code ? (plain ? code.uri : code.cameraLink) : null,
    svg: code ? (plain ? code.plainSvg : code.cameraSvg) : null,
    note: !code ? trouble || TEXTS.makingCode : expired ? TEXTS.codeRanOut : codeNote(code.expiresAt, now),
  };
}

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
  if (!hasCode) return { hidden: true, facts: null };
  const connected = state?.status === 'connected' && !!state.address;
  const connecting = !connected && (state?.status === 'connecting' || starting);
  const about = !connected ? TEXTS.aboutIdle : state.namespace === 'solana' ? TEXTS.aboutSolana : TEXTS.aboutEvm;
  return {
    hidden: false,
    chip: connected ? TEXTS.connected : connecting ? TEXTS.connecting : TEXTS.notConnected,
    tone: connected ? 'good' : '',
    about,
    connect: connected ? null : { text: starting ? TEXTS.starting : TEXTS.connect, disabled: starting },
    facts: connected ? [
      state.wallet || TEXTS.yourWallet,
      state.address,
      state.network || TEXTS.unknownNetwork,
      state.balanceState === 'ok' && state.balance ? `${state.balance.text} ${state.balance.symbol}`
        : state.balanceState === 'error' ? TEXTS.balanceFailed : TEXTS.loading,
    ] : null,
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
 *   pairSheet?: any, toast?: (text: string, ms?: number) => void, now?: () => number,
 *   parseSvg?: (svg: string) => Node, walletMode?: () => boolean, storage?: () => Storage | null | undefined,
 *   onState?: (state: any) => void }} ctx
 */
export function mountWalletScreens(ctx) {
  const { doc, win } = ctx;
  const storage = ctx.storage ?? (() => win.localStorage);
  const toast = ctx.toast ?? (() => {});
  const now = ctx.now ?? (() => Date.now());
  const parseSvg = ctx.parseSvg ?? ((svg) => doc.importNode(new win.DOMParser().parseFromString(svg, 'image/svg+xml').documentElement, true));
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
    const arrived = state.status === 'connected' && last?.status !== 'connected';
    last = state;
    if (arrived && sheet.isOpen()) {
      sheet.close();
      toast(TEXTS.walletConnected);
    }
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
      // On the desktop the phone scans a code on the screen; elsewhere the kit's own window links apps.
      if (doc.documentElement.getAttribute('data-platform') === 'windows' && typeof kit().pairByCode === 'function' && ctx.pairSheet) sheet.open(false);
      else await kit().open();
    } catch {
      if (!trouble) trouble = TEXTS.windowFailed;
    }
    renderWalletCard();
  }

  // ---- the card ----------------------------------------------------------------------------------
  const card = ctx.card;
  let parts = null;
  function button(text, cls, onClick) {
    const b = /** @type {HTMLButtonElement} */ (make('button', cls, text));
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }

  function build() {
    const head = make('div', 'wallet-head');
    const chip = make('span', 'chip wallet-chip');
    head.append(make('h2', '', 'Crypto wallet'), chip);
    const about = make('p', 'wallet-about');
    const facts = make('dl', 'wallet-facts');
    const values = TEXTS.facts.map((name, i) => {
      const row = make('div', 'wallet-fact');
      const value = make('dd', i === 1 ? 'wallet-address mono' : '');
      row.append(make('dt', '', name), value);
      facts.append(row);
      return value;
    });
    const connect = button(TEXTS.connect, 'primary wallet-connect', () => { connectPressed(); });
    const refresh = button(TEXTS.refresh, 'wallet-refresh', () => { Promise.resolve(kit()?.refreshBalance()).catch(() => {}); });
    const copy = button(TEXTS.copyAddress, 'wallet-copy', () => { copyAddress(); });
    const disconnect = button(TEXTS.disconnect, 'wallet-disconnect', () => { disconnectPressed(); });
    const buttons = make('div', 'wallet-buttons');
    buttons.append(connect, refresh, copy, disconnect);
    const note = make('p', 'note wallet-trouble');
    note.setAttribute('role', 'status');
    card.replaceChildren(head, about, facts, buttons, note);
    return { chip, about, facts, values, connect, refresh, copy, disconnect, note };
  }

  /** The clipboard, or the system copy command from a hidden read-only box when that is refused. */
  async function copyText(text) {
    try {
      await win.navigator.clipboard.writeText(text);
      return true;
    } catch {
      const box = /** @type {HTMLTextAreaElement} */ (doc.createElement('textarea'));
      box.value = text;
      box.readOnly = true;
      box.className = 'copy-box';
      try {
        doc.body.append(box);
        box.select();
        return !!doc.execCommand('copy');
      } catch {
        return false;
      } finally {
        box.remove();
      }
    }
  }

  async function copyAddress() {
    const address = last?.address;
    toast(address && (await copyText(address)) ? TEXTS.addressCopied : TEXTS.holdAddress);
  }

  async function disconnectPressed() {
    try {
      await kit().disconnect();
      connectedThisSession = false;
      walletRemember(storage, false);
    } catch {
      toast(TEXTS.disconnectFailed);
    }
    renderWalletCard();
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
    parts.facts.hidden = !view.facts;
    for (const b of [parts.refresh, parts.copy, parts.disconnect]) b.hidden = !view.facts;
    if (view.facts) view.facts.forEach((text, i) => setText(parts.values[i], text));
    setText(parts.note, view.trouble);
    parts.note.hidden = !view.trouble;
  }

  const sheet = mountPairSheet();

  // ---- the pairing sheet: a code on the computer's screen for the phone to scan ------------------
  function mountPairSheet() {
    const dialog = ctx.pairSheet;
    let code = null;
    let plain = false;
    let trouble = '';
    let stop = null;
    let timer = null;
    let shownLink = null;
    let copiedUri = null;
    let parts = null;
    let run = 0;

    function build() {
      const box = dialog.querySelector?.('.sheet-box') ?? dialog;
      const how = make('p', 'pair-how');
      const qr = make('div', 'pair-code');
      qr.setAttribute('role', 'img');
      qr.setAttribute('aria-label', 'Pairing code');
      const note = make('p', 'note pair-note');
      // The page's toasts sit under the open sheet, so what Copy link did is said in the sheet too.
      const told = make('p', 'note pair-told');
      told.setAttribute('role', 'status');
      told.hidden = true;
      const toggle = button(TEXTS.toPlain, 'pair-toggle', () => { plain = !plain; draw(); });
      const copy = button(TEXTS.copyLink, 'pair-copy', () => { copyLink(); });
      const fresh = button(TEXTS.newCode, 'pair-new', () => { code = null; open(true); });
      const others = button(TEXTS.otherWallets, 'pair-others', () => { otherWallets(); });
      const closeBtn = button(TEXTS.close, 'sheet-close pair-close', () => { close(); });
      const row = make('div', 'pair-buttons');
      row.append(toggle, copy, fresh);
      const row2 = make('div', 'pair-buttons');
      row2.append(others, closeBtn);
      box.replaceChildren(make('h2', '', TEXTS.sheetTitle), how, qr, note, row, told, row2);
      // Closed by any means (Escape included): nothing more is asked of the kit.
      dialog.addEventListener('close', () => halt());
      return { how, qr, note, told, toggle, copy, fresh };
    }

    function halt() {
      run++;
      if (stop) { try { stop(); } catch { /* already ended */ } }
      stop = null;
      if (timer !== null) win.clearTimeout(timer);
      timer = null;
    }

    function schedule() {
      if (timer !== null) win.clearTimeout(timer);
      timer = null;
      if (typeof code?.expiresAt !== 'number') return;
      // Redraw when the minutes left change, and at the expiry itself.
      const left = code.expiresAt - now();
      if (left < 0) return;
      const step = left % 60000 || 60000;
      timer = win.setTimeout(() => { timer = null; draw(); schedule(); }, Math.max(0, Math.min(left, step)) + 50);
    }

    function draw() {
      if (!dialog) return;
      parts ??= build();
      const v = pairSheetView({ code, plain, trouble, now: now() });
      setText(parts.how, v.how);
      setText(parts.toggle, v.toggle.text);
      parts.toggle.disabled = v.toggle.disabled;
      parts.copy.disabled = v.copyDisabled;
      parts.fresh.hidden = !v.newCode;
      parts.qr.classList.toggle('expired', v.expired);
      if (v.link !== shownLink) {
        shownLink = v.link;
        // Only the wallet code's own QR picture, built from numbers, enters the page as markup.
        if (v.svg) parts.qr.replaceChildren(parseSvg(v.svg));
        else parts.qr.replaceChildren();
      }
      setText(parts.note, v.note);
      parts.note.classList.toggle('pair-stuck', v.expired || (!code && !!trouble));
      // A copied link is no use once its code ran out or another came.
      if (copiedUri !== null && (v.expired || code?.uri !== copiedUri)) tell('');
    }

    function open(fresh) {
      trouble = '';
      if (parts) tell('');
      if (!fresh) { code = null; plain = false; }
      halt();
      const mine = run;
      if (!dialog.open) dialog.showModal();
      draw();
      kit().pairByCode((c) => {
        if (mine !== run) return;
        code = c;
        draw();
        schedule();
      }, fresh).then((end) => {
        if (mine === run) stop = end;
        else end();
      }, () => {
        if (mine !== run) return;
        trouble = TEXTS.noCodeMade;
        draw();
      });
    }

    function close() {
      halt();
      if (dialog?.open) dialog.close();
    }

    async function copyLink() {
      if (!code) return;
      let copied = false;
      try { await win.navigator.clipboard.writeText(code.uri); copied = true; } catch { /* refused */ }
      const text = copied ? TEXTS.linkCopied : TEXTS.linkNotCopied;
      tell(text, code.uri);
      toast(text);
    }

    /** @param {string} text @param {string | null} [uri] the link the text is about */
    function tell(text, uri = null) {
      copiedUri = text ? uri : null;
      setText(parts.told, text);
      parts.told.hidden = !text;
    }

    async function otherWallets() {
      close();
      try {
        await kit().open();
      } catch {
        setTrouble(TEXTS.windowFailed);
      }
    }

    return { open, close, isOpen: () => !!dialog?.open, draw };
  }

  function setTrouble(text) {
    trouble = text;
    renderWalletCard();
  }

  return {
    startWallet,
    restoreWallet,
    renderWalletCard,
    onWallet,
    connectPressed,
    openPairSheet: (fresh = false) => sheet.open(fresh),
    /** The last wallet state, or null before the wallet code started. */
    state: () => last,
    hasCode,
  };
}
