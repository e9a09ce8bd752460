// Real money on Bybit EU: the trading key and its check, the switch with its confirmations, the red
// strip, the pause box with its unsure orders, the executor's log, and the Home row.
// Real money is never on after a load, and the key lives only in the real-money client's memory.
import { BYBIT_SITE } from '../endpoints.js';
import { looksLikeKey, BybitError, VIA_HELPER } from '../bybit.js';
import { describe } from '../real-executor.js';
import { knownLinks } from '../engine/accounts.js';
import { make, setText, syncList, credentialBox, labelled } from './view.js';
import { usd, clock, coinName, plural, lazyNumberFormat } from './format.js';
import { hostFetch } from '../host.js';

export const TEXTS = Object.freeze({
  title: 'Real money on Bybit EU',
  intro: 'The bot can trade with real money from your Bybit EU account. It stays off until you switch it on here. You can lose money.',
  noHost: 'Real money works only when Zelk Bot is opened with its own program, RadaZav.exe.',
  howTo: 'How to make a trading key',
  steps: Object.freeze([
    `Sign in at ${BYBIT_SITE}, open the profile menu, choose API, then Create New Key.`,
    'Choose System-Generated API Key, then API Transaction.',
    'Choose Read-Write and, under Unified Trading, tick Spot Trading. Tick nothing under Withdraw: the app refuses a key that can withdraw.',
    'If Bybit allows it, add the IP address of this computer to the key. A key tied to one IP address is safer.',
    'Copy the key and the secret into the boxes below. Bybit shows the secret only once.',
  ]),
  usdcNote: 'The bot buys coins that trade against USDC. Put some USDC in your Spot wallet first.',
  keyLabel: 'API key',
  secretLabel: 'API secret',
  check: 'Check key',
  checking: 'Checking…',
  neverSaved: 'The app never saves the key or the secret. If you reload, you type them again.',
  pasteBoth: 'Paste both the API key and the secret.',
  forgotten: 'Forgotten.',
  usdcLabel: 'USDC to trade',
  feeLabel: 'Your fee',
  perTradeLabel: 'Most per trade',
  notGiven: 'Not given',
  wordLabel: 'Type REAL to switch real money on',
  switchOn: 'Switch real money on',
  forget: 'Forget the key',
  back: 'Back to practice',
  checkAgain: 'Check again',
  clearPause: 'Clear pause',
  clear: 'Clear',
  logTitle: 'What real trading did',
  tag: 'REAL MONEY',
  onToast: 'Real money is on. Tick the coins the bot may buy, then press “Start with real money”.',
  onMessage: '🔴 REAL MONEY is on in Zelk Bot. The bot is off until you start it.',
  stoppedToast: 'Bot stopped. Open trades still follow their sell rules while this window is open.',
  backRefused: 'Sell or stop tracking your open real trades first.',
  walletOpen: 'Sell or stop tracking your wallet trades before you leave wallet trading.',
  clearedToast: 'Pause cleared. The bot is still off. Press “Start with real money” to buy again.',
  clearTitle: 'Clear this order?',
  clearText: `Do this only after you looked at your orders on ${BYBIT_SITE}. If it really went through, the coins stay in your account and Zelk Bot will not track them.`,
  clearYes: 'Clear it',
});

export const BLOCKERS = Object.freeze({
  noHost: 'Real money works only when Zelk Bot is opened with its own program, RadaZav.exe.',
  otherTab: 'Zelk Bot is open in another tab.',
  noStorage: 'This browser isn’t saving data, so real trades could not be tracked.',
  noKey: 'Check your key first.',
  rules: 'Fix the marked rules in Settings first.',
  word: 'Type REAL in the box to switch it on.',
});

export const WORD_MAX = 8;
export const LOG_SHOWN = 6;
/** The most the bot spends in all, whatever the budget says, in dollars. */
export const IN_ALL_MAX = 1000;
const TOAST_ON_MS = 10000;
const TOAST_MS = 6000;
const TOAST_PAUSE_MS = 12000;
const FEE = lazyNumberFormat({ maximumFractionDigits: 4 });

// ---- what the card says, from plain facts -------------------------------------------------------

/**
 * Why the switch can't be pressed now, first match wins; null when nothing blocks it.
 * @param {{ viaHelper: boolean, otherTab: boolean, storageWorks: boolean, checked: boolean,
 *   ruleErrors: number, usdc: number, realPerTrade: number, word: string }} f
 */
export function realBlocker(f) {
  if (!f.viaHelper) return BLOCKERS.noHost;
  if (f.otherTab) return BLOCKERS.otherTab;
  if (!f.storageWorks) return BLOCKERS.noStorage;
  if (!f.checked) return BLOCKERS.noKey;
  if (f.ruleErrors > 0) return BLOCKERS.rules;
  if (f.usdc < f.realPerTrade - 1e-9) {
    return `You need at least ${usd(f.realPerTrade)} in USDC. Your Bybit EU account has ${usd(f.usdc)}.`;
  }
  if (String(f.word ?? '').trim().toUpperCase() !== 'REAL') return BLOCKERS.word;
  return null;
}

/**
 * What the bot will do with real money, one sentence per rule that applies.
 * @param {Record<string, any>} s the settings record
 */
export function realRules(s) {
  const inAll = Math.min(s.realBudget, IN_ALL_MAX);
  const lines = [
    `It buys coins that trade against USDC on Bybit EU: up to ${usd(s.realPerTrade)} each, up to ${plural(s.maxOpen, 'trade')} open at once, and no more than ${usd(inAll)} in all.`,
    'Orders are market orders. A buy or a sale can fill at a worse price than the one you see.',
  ];
  const exits = [];
  if (s.stopLossOn) exits.push(`stop loss ${s.stopLossPct}%`);
  if (s.takeProfitOn) exits.push(`take profit ${s.takeProfitPct}%`);
  if (s.trailingOn) exits.push(`trailing stop ${s.trailingPct}%`);
  lines.push(exits.length
    ? `It sells by itself at your ${exits.join(', ')}. This works only while Zelk Bot stays open and your computer is awake. Bybit EU does not hold these for you.`
    : 'No stop is on, so nothing limits how far a trade can fall.');
  lines.push(`It stops buying once you are down ${usd((inAll * s.lossLimitPct) / 100)}.`);
  if (s.dailyLossPct > 0) lines.push(`It stops for the rest of the day once the account has lost ${usd((inAll * s.dailyLossPct) / 100)} in one day.`);
  if (s.streakLosses > 0) lines.push(`After ${plural(s.streakLosses, 'losing trade')} in a row it pauses buying for ${s.streakPauseMin} min.`);
  if (s.maxBuysPerHour > 0) lines.push(`It makes at most ${plural(s.maxBuysPerHour, 'buy')} per hour.`);
  if (s.maxHoldHours > 0) lines.push(`A trade still open after ${s.maxHoldHours} h is sold at the market price.`);
  lines.push('It pauses by itself, and tells you, if Bybit EU refuses orders or something looks wrong.');
  lines.push('Start small, with a few dollars per trade. You can press “Stop buying” at any time.');
  return lines;
}

/**
 * The key's warnings, and one more when the account holds less USDC than the budget.
 * @param {{ usdc: number, warnings: string[] }} info @param {number} realBudget
 */
export function realWarnings(info, realBudget) {
  const list = [...(info.warnings || [])];
  if (info.usdc < realBudget - 1e-9) {
    list.push(`Your budget is ${usd(realBudget)}, but your account has ${usd(info.usdc)} in USDC. The bot can’t buy more than that.`);
  }
  return list;
}

/** The card's and the Home row's chip. @param {{ on: boolean, checked: boolean, open: number }} f */
export function chipText(f) {
  if (f.on) return 'On';
  if (f.checked) return 'Key checked';
  if (f.open > 0) return 'Off, trades open';
  return 'Off';
}

/** The Home row's line. @param {{ on: boolean, open: number }} f */
export function homeLine(f) {
  if (f.on) return 'Orders are real. Sell rules work while this window is open.';
  if (f.open > 0) return `${plural(f.open, 'real trade')} open and not watched`;
  return 'Off. The bot uses practice money.';
}

/** The card's line while real money is on. @param {{ running: boolean, open: number }} f */
export function onLine(f) {
  const first = f.running
    ? 'Real money is on and the bot is running.'
    : 'Real money is on. Tick coins on the Coins tab, then press “Start with real money”.';
  return f.open > 0 ? `${first} Open real trades: ${f.open}.` : first;
}

/** The red strip's line. @param {{ running: boolean, pause: string | null, waiting: number }} f */
export function stripLine(f) {
  let text = f.pause !== null ? `Paused. ${f.pause}`
    : f.running ? 'The bot is on and buys with real money.' : 'The bot is off. Nothing is bought until you press Start.';
  if (f.waiting > 0) text += ` ${plural(f.waiting, 'order')} waiting.`;
  return text;
}

/**
 * The pause box: shown while paused or while any order's fate is unknown; null when neither.
 * @param {string | null} pause the pause message
 * @param {Array<{ id: string, side: string, symbol: string, amount?: number, state?: string }>} orders the bot's waiting orders
 */
export function pauseBox(pause, orders) {
  const unsure = orders.filter((o) => o.state === 'unknown');
  if (pause === null && !unsure.length) return null;
  return {
    first: pause !== null ? `Paused: ${pause}` : 'Some orders need a look.',
    rows: unsure.map((o) => ({
      id: o.id,
      text: `${o.side === 'Buy' ? 'Buy ' : 'Sell '}${coinName(o.symbol)}${o.side === 'Buy' ? ` for ${usd(Number(o.amount))}` : ''}: not sure what happened`,
    })),
    checkAgain: unsure.length > 0,
    clearPause: pause !== null,
  };
}

/**
 * The pause box's list of unsure orders, each with its own "Clear" button.
 * @param {{ id: string, text: string }[]} rows @param {string} clearText @param {(id: string) => void} onClear
 */
export function unsureList(rows, clearText, onClear) {
  const list = make('ul', 'real-unsure');
  for (const r of rows) {
    const clear = /** @type {HTMLButtonElement} */ (make('button', 'btn quiet', clearText));
    clear.type = 'button';
    clear.setAttribute('data-clear', r.id);
    clear.addEventListener('click', () => { onClear(r.id); });
    const li = make('li', 'real-unsure-row');
    li.append(make('span', '', r.text), clear);
    list.append(li);
  }
  return list;
}

/** The newest log entries as lines. @param {Array<{ t: number, text: string, kind?: string }>} entries newest first @param {number} now */
export function logLines(entries, now) {
  return entries.slice(0, LOG_SHOWN).map((e) => ({ key: `${e.t}|${e.text}`, text: `${clock(e.t, now)} ${e.text}`, kind: e.kind || 'info' }));
}

/** The account is as new: nothing bought, nothing realised, nothing open. @param {any} account */
export function untouched(account) {
  return !!account && !(account.trades?.length) && !account.realized && !Object.keys(account.positions ?? {}).length;
}

// ---- orders the host's journal holds that no record of the page knows ----------------------------

/** Where the host answers with the orders its relay forwarded, oldest first. */
export const JOURNAL_PATH = '/__orders';
const LINK_RE = /^[A-Za-z0-9_-]{1,36}$/;
const VENUE_RE = /^[A-Z0-9]{2,20}USDC$/;
const AMOUNT_RE = /^[0-9]{1,12}(\.[0-9]{1,12})?$/;

/** @typedef {{ orderLinkId: string, symbol: string, side: 'Buy' | 'Sell', qty: string, at: number }} JournalEntry */

/** @param {any} e @returns {e is JournalEntry} */
const isJournalEntry = (e) => !!e && typeof e === 'object' && typeof e.orderLinkId === 'string' && LINK_RE.test(e.orderLinkId)
  && typeof e.symbol === 'string' && VENUE_RE.test(e.symbol) && (e.side === 'Buy' || e.side === 'Sell')
  && typeof e.qty === 'string' && AMOUNT_RE.test(e.qty) && Number(e.qty) > 0 && Number.isSafeInteger(e.at);

/**
 * The host's order journal: the orders its relay forwarded, oldest first; null when it can't be read.
 * @param {(url: string, init?: RequestInit) => Promise<Response>} [fetchImpl]
 * @returns {Promise<JournalEntry[] | null>}
 */
export async function readJournal(fetchImpl = (url, init) => hostFetch(url, init)) {
  try {
    // The journal answers only this run's windows: hostFetch adds the run token.
    const response = await fetchImpl(JOURNAL_PATH, { cache: 'no-store', credentials: 'same-origin', referrerPolicy: 'no-referrer' });
    if (!response.ok) return null;
    const data = await response.json();
    return Array.isArray(data?.entries) ? data.entries.filter(isJournalEntry) : null;
  } catch {
    return null;
  }
}

/**
 * The journal's orders, after the newest one the real book knows, that no waiting order, open or
 * closed trade, or finished order of it knows: sent, then lost with the browser's last writes.
 * An unknown order sent before one the book knows was in the record that knows the later one, so
 * it went missing some other way (another port's storage, a record that couldn't be read), and
 * booking it now could book it twice. Each link ID once, oldest first.
 * @param {JournalEntry[]} entries oldest first @param {any} account @param {Iterable<any>} orders
 */
export function lostOrders(entries, account, orders) {
  const known = knownLinks(account, orders);
  let from = 0;
  entries.forEach((entry, i) => { if (known.has(entry.orderLinkId)) from = i + 1; });
  /** @type {JournalEntry[]} */
  const lost = [];
  for (const entry of entries.slice(from)) {
    if (known.has(entry.orderLinkId)) continue;
    known.add(entry.orderLinkId);
    lost.push(entry);
  }
  return lost;
}

/**
 * A lost order as the bot's waiting order: its fate unknown, so it is only ever looked up.
 * @param {JournalEntry} entry
 */
export function lostOrder(entry) {
  const amount = Number(entry.qty);
  return {
    id: entry.orderLinkId, linkId: entry.orderLinkId, side: entry.side,
    symbol: `${entry.symbol.slice(0, -4)}/USDC`, venueSymbol: entry.symbol,
    // The price the bot saw is not known, so no fill is measured against one.
    price: 0, createdAt: entry.at, sentAt: entry.at, state: 'unknown', exchangeId: '', recovered: true,
    ...(entry.side === 'Buy' ? { amount, manual: false } : { qty: amount, reason: 'manual' }),
  };
}

/** The banner's words while lost orders wait for real money. @param {number} count */
export function lostNotice(count) {
  return `Zelk Bot found ${plural(count, 'order')} it sent to Bybit EU and then lost track of. Switch real money on in Settings, and it looks ${count === 1 ? 'it' : 'them'} up and books what went through.`;
}

/** The one line the owner gets once they are looked up. @param {ReturnType<typeof lostOrder>[]} orders */
export function lostLine(orders) {
  const names = orders.map((o) => describe(/** @type {any} */ (o))).join(', ');
  return orders.length === 1
    ? `Zelk Bot found an order it had lost track of: ${names}. It is looking it up on Bybit EU.`
    : `Zelk Bot found ${orders.length} orders it had lost track of: ${names}. It is looking them up on Bybit EU.`;
}

// ---- the card -----------------------------------------------------------------------------------

/**
 * @typedef {{ totalUsd: number | null, coins: any[], feePct: number | null, usdc: number, warnings: string[], at: number }} RealInfo
 */

/**
 * Builds the card inside ctx.card, fills the red strip and returns the controls.
 * @param {{
 *   card: HTMLElement,
 *   strip?: HTMLElement | null,
 *   app: any,
 *   client: { useKey: Function, forgetKey: Function, hasKey: () => boolean },
 *   checkTradeKey: (client: any) => Promise<Omit<RealInfo, 'at'>>,
 *   engine: { createAccount: (budget: number) => any },
 *   save: () => void,
 *   render: () => void,
 *   startMode: (mode: string) => void,
 *   chooseSource: (mode: string) => void,
 *   realTradesIn: (mode: string) => number,
 *   toast: (text: string, ms?: number) => void,
 *   ask: (title: string, text: string, yes?: string) => Promise<boolean>,
 *   notify: (text: string) => void,
 *   showTab: (name: string) => void,
 *   goToCard: (id: string) => void,
 *   stopBot: () => void,
 *   viaHelper?: boolean,
 *   now?: () => number,
 *   readJournal?: () => Promise<JournalEntry[] | null>,
 *   walletStrip?: () => string | null,
 * }} ctx
 */
export function mountRealMoney(ctx) {
  const app = ctx.app;
  const viaHelper = ctx.viaHelper ?? VIA_HELPER;
  const now = ctx.now || Date.now;
  let error = '';
  let busy = false;
  let switching = false;
  /** @type {string} what the pause box was last built from */
  let pauseDrawn = '';
  let rulesDrawn = '';
  let warningsDrawn = '';

  const on = () => app.mode === 'real' && !!app.bot?.real;
  const checked = () => !!app.realInfo && ctx.client.hasKey();
  const pauseOf = () => {
    const h = on() && app.executor?.halted ? app.executor.halted() : null;
    return h ? String(h.message ?? '') : null;
  };
  const waitingList = () => (on() && typeof app.bot.pendingOrders === 'function' ? app.bot.pendingOrders() : []);
  const openReal = () => ctx.realTradesIn('real');

  // ---- building ----
  const card = ctx.card;
  card.replaceChildren();
  card.classList.add('real-card');
  const head = make('div', 'card-head');
  const chip = make('span', 'chip', 'Off');
  head.append(make('h2', 'card-title', TEXTS.title), chip);
  card.append(head, make('p', 'card-intro', TEXTS.intro));

  const hostNote = make('p', 'note real-host-note', TEXTS.noHost);
  hostNote.hidden = viaHelper;
  card.append(hostNote);

  const errorLine = make('p', 'card-error');
  errorLine.setAttribute('role', 'alert');
  errorLine.hidden = true;
  card.append(errorLine);

  // While on: the line, the pause box, the log and the way back.
  const onPart = make('div', 'real-on');
  const onText = make('p', 'real-on-line');
  const pausePart = make('div', 'real-pause');
  pausePart.setAttribute('role', 'status');
  // Shown only once there is a pause or an unsure order.
  pausePart.hidden = true;
  const logPart = make('div', 'real-log');
  const logList = make('ol', 'real-log-list');
  logPart.append(make('h3', 'real-log-title', TEXTS.logTitle), logList);
  const backBtn = button(TEXTS.back, 'btn real-back');
  const onActions = make('div', 'actions');
  onActions.append(backBtn);
  onPart.append(onText, pausePart, logPart, onActions);
  card.append(onPart);

  // The checked key: figures, warnings, rules, the word box and the switch.
  const panel = make('div', 'real-panel');
  const figures = make('dl', 'figures');
  const usdcFig = make('dd', 'real-usdc');
  const feeFig = make('dd', 'real-fee');
  const perFig = make('dd', 'real-per-trade');
  figures.append(make('dt', '', TEXTS.usdcLabel), usdcFig, make('dt', '', TEXTS.feeLabel), feeFig, make('dt', '', TEXTS.perTradeLabel), perFig);
  const warnList = make('ul', 'real-warnings');
  const rulesList = make('ol', 'real-rules');
  const wordBox = /** @type {HTMLInputElement} */ (make('input', 'real-word'));
  wordBox.type = 'text';
  wordBox.maxLength = WORD_MAX;
  for (const [k, v] of [['autocomplete', 'off'], ['spellcheck', 'false'], ['autocapitalize', 'characters']]) wordBox.setAttribute(k, v);
  const switchBtn = button(TEXTS.switchOn, 'btn danger real-switch');
  const forgetBtn = button(TEXTS.forget, 'btn quiet real-forget');
  const panelActions = make('div', 'actions');
  panelActions.append(switchBtn, forgetBtn);
  panel.append(figures, warnList, rulesList, labelled(TEXTS.wordLabel, wordBox), panelActions);
  card.append(panel);
  const blockerLine = make('p', 'note real-blocker');
  card.append(blockerLine);

  // The key form.
  const form = /** @type {HTMLFormElement} */ (make('form', 'real-form'));
  form.setAttribute('autocomplete', 'off');
  const howTo = make('details', 'fold');
  const steps = make('ol', 'steps');
  for (const step of TEXTS.steps) steps.append(make('li', '', step));
  howTo.append(make('summary', '', TEXTS.howTo), steps);
  const keyBox = credentialBox('text', 'real-key');
  const secretBox = credentialBox('password', 'real-secret');
  const checkBtn = /** @type {HTMLButtonElement} */ (make('button', 'btn primary real-check', TEXTS.check));
  checkBtn.type = 'submit';
  form.append(howTo, make('p', 'note', TEXTS.usdcNote), labelled(TEXTS.keyLabel, keyBox), labelled(TEXTS.secretLabel, secretBox),
    checkBtn, make('p', 'note', TEXTS.neverSaved));
  card.append(form);

  // The strip's own children: the tag and line go in its text slot, its button stops buying.
  const strip = ctx.strip ?? null;
  const stripSlot = strip?.querySelector('.real-clock') ?? null;
  const stripTag = make('span', 'real-tag', TEXTS.tag);
  const stripText = make('span', 'real-line');
  if (stripSlot) stripSlot.replaceChildren(stripTag, ' ', stripText);
  const stripStop = /** @type {HTMLButtonElement | null} */ (strip?.querySelector('.real-stop') ?? null);

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    checkKey();
  });
  wordBox.addEventListener('input', () => draw());
  switchBtn.addEventListener('click', () => { switchRealOn(); });
  forgetBtn.addEventListener('click', () => forgetKey());
  backBtn.addEventListener('click', () => realBack());
  stripStop?.addEventListener('click', () => stopBuying());

  /** @param {string} text @param {string} cls */
  function button(text, cls) {
    const b = /** @type {HTMLButtonElement} */ (make('button', cls, text));
    b.type = 'button';
    return b;
  }

  /** @param {string} text @param {string} cls @param {() => void} fn */
  function action(text, cls, fn) {
    const b = button(text, cls);
    b.addEventListener('click', () => fn());
    return b;
  }

  // ---- actions ----

  function facts() {
    return {
      viaHelper,
      otherTab: !!app.otherTab,
      storageWorks: app.storageWorks !== false,
      checked: checked(),
      ruleErrors: Object.keys(app.ruleErrors || {}).length,
      usdc: app.realInfo ? Number(app.realInfo.usdc) || 0 : 0,
      realPerTrade: app.settings.realPerTrade,
      word: wordBox.value,
    };
  }

  const blocker = () => realBlocker(facts());

  function checkKey() {
    if (busy || app.otherTab || !viaHelper) return Promise.resolve(null);
    const key = keyBox.value.trim();
    const secret = secretBox.value.trim();
    if (!looksLikeKey(key) || !looksLikeKey(secret)) {
      error = TEXTS.pasteBoth;
      draw();
      return Promise.resolve(null);
    }
    ctx.client.useKey(key, secret);
    return runCheck();
  }

  /** Checks the key the client holds; the result, or null when it failed. */
  async function runCheck() {
    if (busy || app.otherTab) return null;
    busy = true;
    app.realBusy = true;
    error = '';
    ctx.render();
    draw();
    /** @type {RealInfo | null} */
    let result = null;
    try {
      const got = await ctx.checkTradeKey(ctx.client);
      // "Forget the key" may have been pressed while the check ran.
      if (!ctx.client.hasKey()) throw new BybitError('no_key', TEXTS.forgotten);
      result = { totalUsd: got.totalUsd, coins: got.coins, feePct: got.feePct, usdc: Number(got.usdc) || 0, warnings: got.warnings || [], at: now() };
      app.realInfo = result;
      if (got.feePct !== null && got.feePct !== undefined) app.realFeePct = got.feePct;
      keyBox.value = '';
      secretBox.value = '';
    } catch (failure) {
      const code = ctx.client.hasKey() ? failure && failure.code : 'no_key';
      if (code !== 'no_key') error = failure && failure.message ? String(failure.message) : String(failure);
      // A refused key is dropped at once; a lost connection or too many requests keep a key that already worked.
      if (!app.realInfo || (code !== 'unreachable' && code !== 10006)) {
        ctx.client.forgetKey();
        app.realInfo = null;
        app.realFeePct = null;
      }
      result = null;
    } finally {
      busy = false;
      app.realBusy = false;
    }
    ctx.render();
    draw();
    return result;
  }

  async function switchRealOn() {
    if (busy || switching || on() || blocker()) return false;
    if (app.mode === 'wallet' && ctx.realTradesIn('wallet') > 0) {
      error = TEXTS.walletOpen;
      draw();
      return false;
    }
    switching = true;
    try {
      ctx.save();
      if (app.storageWorks === false) { ctx.render(); draw(); return false; }
      // A fresh balance, and the key may have changed since it was checked.
      const fresh = await runCheck();
      if (!fresh || on()) return false;
      const why = blocker();
      if (why) {
        error = why;
        draw();
        return false;
      }
      const book = app.books.real;
      const budget = app.settings.realBudget;
      if (untouched(book.account) && !(book.orders?.length) && book.account.startBalance !== budget) {
        book.account = ctx.engine.createAccount(budget);
        if (Array.isArray(book.equity)) book.equity.length = 0;
        else book.equity = [];
      }
      ctx.save();
      ctx.startMode('real');
      const found = takeUpLost();
      ctx.save();
      wordBox.value = '';
      error = '';
      ctx.showTab('coins');
      // One toast at a time: a found order is told in the same one.
      ctx.toast(found ? `${TEXTS.onToast} ${found}` : TEXTS.onToast, found ? TOAST_PAUSE_MS : TOAST_ON_MS);
      ctx.notify(TEXTS.onMessage);
      if (found) ctx.notify(`🔴 REAL MONEY: ${found}`);
      ctx.render();
      draw();
      return true;
    } finally {
      switching = false;
    }
  }

  /** @type {string} the banner text this card put up, taken down once real money is on */
  let lostShown = '';

  /**
   * Compares the host's journal with the saved real book once the page holds its newest record;
   * orders sent but not known are named on the banner until real money is switched on.
   */
  async function compareJournal() {
    if (!viaHelper) return;
    const entries = await (ctx.readJournal || readJournal)();
    if (!entries) return;
    const book = app.books?.real;
    const account = on() ? app.bot.account : book?.account;
    const orders = on() ? app.bot.orders.values() : (Array.isArray(book?.orders) ? book.orders : []);
    app.realLost = lostOrders(entries, account, orders);
    if (on()) {
      takeUpLost(true);
      ctx.save();
    } else if (app.realLost.length) {
      lostShown = lostNotice(app.realLost.length);
      app.realNotice = app.realNotice && app.realNotice !== lostShown ? `${app.realNotice} ${lostShown}` : lostShown;
    }
    ctx.render();
    draw();
  }

  /**
   * With real money on: the lost orders join the bot's waiting ones, to be looked up and booked.
   * @param {boolean} [now] the executor takes them up at once and the owner is told here; else the
   *   executor does at the feed's first pairs and the caller tells the owner
   * @returns {string} the line that tells the owner, or "" when none was lost
   */
  function takeUpLost(now = false) {
    const bot = app.bot;
    const lost = lostOrders(app.realLost || [], bot.account, bot.orders.values()).map(lostOrder);
    app.realLost = [];
    if (lostShown && app.realNotice) app.realNotice = app.realNotice.replace(lostShown, '').trim();
    lostShown = '';
    if (!lost.length) return '';
    for (const order of lost) bot.orders.set(order.id, order);
    const line = lostLine(lost);
    if (now) {
      ctx.toast(line, TOAST_PAUSE_MS);
      ctx.notify(`🔴 REAL MONEY: ${line}`);
      app.executor?.resume?.();
    }
    return line;
  }

  function forgetKey() {
    ctx.client.forgetKey();
    app.realInfo = null;
    app.realFeePct = null;
    error = '';
    wordBox.value = '';
    ctx.render();
    draw();
  }

  function stopBuying() {
    ctx.stopBot();
    ctx.toast(TEXTS.stoppedToast, TOAST_MS);
    draw();
  }

  function realBack() {
    if (ctx.realTradesIn('real') > 0) {
      ctx.toast(TEXTS.backRefused, TOAST_MS);
      return;
    }
    ctx.chooseSource(app.lastSource);
    draw();
  }

  /** The executor paused: toast, Telegram; the page saves and redraws. @param {{ message?: string } | string} halted */
  function realHalted(halted) {
    const name = app.mode === 'wallet' ? 'Wallet trading' : 'Real trading';
    const message = typeof halted === 'string' ? halted : String(halted?.message ?? '');
    ctx.toast(`${name} is paused. ${message}`, TOAST_PAUSE_MS);
    ctx.notify(`🔴 REAL MONEY: ${name.toLowerCase()} is paused.\n${message}`);
    draw();
  }

  function clearRealPause() {
    const ex = app.executor;
    if (app.otherTab || !ex || typeof ex.halted !== 'function' || !ex.halted()) return;
    ex.clearHalt();
    ctx.save();
    ctx.render();
    draw();
    ctx.toast(TEXTS.clearedToast, TOAST_MS);
  }

  function checkAgain() {
    if (app.otherTab || !on()) return;
    app.executor?.resume?.();
    draw();
  }

  /** @param {string} id */
  async function clearOrder(id) {
    if (app.otherTab || !on()) return;
    const bot = app.bot;
    const yes = await ctx.ask(TEXTS.clearTitle, TEXTS.clearText, TEXTS.clearYes);
    // Anything may have happened while the box was open.
    if (!yes || app.otherTab || !on() || app.bot !== bot || !bot.orders?.has?.(id)) return;
    app.executor?.drop?.(id);
    ctx.save();
    ctx.render();
    draw();
  }

  function openRealCard() {
    ctx.goToCard('realCard');
  }

  // ---- drawing ----

  function draw() {
    if (!app.settings) return;
    const isOn = on();
    const has = checked();
    const open = openReal();
    const chipWords = chipText({ on: isOn, checked: has, open });
    setText(chip, chipWords);
    chip.classList.toggle('real-chip', isOn);
    chip.classList.toggle('on', has && !isOn);
    setText(errorLine, error);
    errorLine.hidden = !error;

    onPart.hidden = !isOn;
    form.hidden = isOn || has || !viaHelper;
    panel.hidden = isOn || !has;
    setText(checkBtn, busy ? TEXTS.checking : TEXTS.check);
    checkBtn.disabled = busy;

    const why = isOn ? null : blocker();
    // Without the host the card's own note already says why; the same sentence twice reads as two faults.
    blockerLine.hidden = isOn || !why || why === BLOCKERS.noHost;
    setText(blockerLine, why ?? '');
    switchBtn.disabled = busy || switching || !!why;
    forgetBtn.disabled = switching;

    if (isOn) drawOn(open);
    else if (has) drawPanel();
    drawStrip();
  }

  /** @param {number} open */
  function drawOn(open) {
    setText(onText, onLine({ running: !!app.bot.running, open }));
    const pause = pauseOf();
    const box = pauseBox(pause, waitingList());
    const key = box ? JSON.stringify(box) : '';
    if (key !== pauseDrawn) {
      pauseDrawn = key;
      pausePart.hidden = !box;
      pausePart.replaceChildren();
      if (box) {
        pausePart.append(make('p', 'real-pause-line', box.first));
        if (box.rows.length) pausePart.append(unsureList(box.rows, TEXTS.clear, clearOrder));
        const acts = make('div', 'actions');
        if (box.checkAgain) acts.append(action(TEXTS.checkAgain, 'btn real-check-again', checkAgain));
        if (box.clearPause) acts.append(action(TEXTS.clearPause, 'btn primary real-clear-pause', clearRealPause));
        pausePart.append(acts);
      }
    }
    const entries = typeof app.executor?.log === 'function' ? app.executor.log() : [];
    const lines = logLines(entries, now());
    logPart.hidden = lines.length === 0;
    syncList(logList, lines, (l) => l.key, () => make('li', 'real-log-row'), (row, l) => {
      setText(row, l.text);
      row.className = `real-log-row ${l.kind}`;
    });
  }

  function drawPanel() {
    const info = app.realInfo;
    setText(usdcFig, usd(info.usdc));
    setText(feeFig, info.feePct === null || info.feePct === undefined ? TEXTS.notGiven : `${FEE.format(info.feePct)}%`);
    setText(perFig, usd(app.settings.realPerTrade));
    const warnings = realWarnings(info, app.settings.realBudget);
    const wKey = warnings.join('\n');
    if (wKey !== warningsDrawn) {
      warningsDrawn = wKey;
      warnList.replaceChildren(...warnings.map((w) => make('li', '', w)));
      warnList.hidden = !warnings.length;
    }
    const rules = realRules(app.settings);
    const rKey = rules.join('\n');
    if (rKey !== rulesDrawn) {
      rulesDrawn = rKey;
      rulesList.replaceChildren(...rules.map((r) => make('li', '', r)));
    }
  }

  function drawStrip() {
    if (!strip) return;
    // Wallet trading shares the strip.
    const shown = !!app.bot?.real && (app.mode === 'real' || app.mode === 'wallet');
    strip.hidden = !shown;
    if (!shown) return;
    const h = app.executor?.halted ? app.executor.halted() : (typeof app.executor?.paused === 'function' ? app.executor.paused() : null);
    const pause = h ? String(typeof h === 'string' ? h : h.message ?? '') : null;
    const waiting = typeof app.bot.pendingOrders === 'function' ? app.bot.pendingOrders().length : 0;
    // Wallet trading words the strip its own way and adds the approval ring.
    const walletLine = ctx.walletStrip ? ctx.walletStrip() : null;
    setText(stripText, walletLine ?? stripLine({ running: !!app.bot.running, pause, waiting }));
    if (stripStop) stripStop.hidden = !app.bot.running;
  }

  draw();

  return {
    render: draw,
    checkKey,
    switchRealOn,
    forgetKey,
    stopBuying,
    realBack,
    realHalted,
    clearRealPause,
    openRealCard,
    compareJournal,
    blocker,
    busy: () => busy,
    error: () => error,
    homeRow: () => {
      const open = openReal();
      return { title: 'Real money', text: homeLine({ on: on(), open }), chip: chipText({ on: on(), checked: checked(), open }) };
    },
  };
}
