// Layout and controls: tabs in the narrow and wide layouts, the banner, the price-source line and
// sheet, the money note, toasts, the yes/no box, the run button, trade buttons, reset and choices.
import { BYBIT_SITE } from '../endpoints.js';
import { clock as clockText, coinName, plural, usd } from './format.js';
import { make, setText } from './view.js';
import { keepLinks } from '../engine/accounts.js';
import {
  app, env, VENUE, PRICE_WARN_MS, isRealMode, chooseSource, handleEvents, save, render, openCount,
  waitingOrders, budgetFor, realTradesIn, scheduleRender, sendNews,
} from './modes.js';

export const TABS = Object.freeze(['home', 'scanner', 'coins', 'history', 'rules']);
export const TOAST_MS = 4000;
export const RESET_ARMED_MS = 4000;
const VIBRATE_MS = 12;
const BYBIT_SITE_NAME = BYBIT_SITE.replace(/^https?:\/\//, '');

const $ = (id) => document.getElementById(id);

// ---- pure parts: what the banner, the source line and the money note say -----------------------

/** The page is served by the desktop host on this computer. */
export function underHost(where = globalThis.location) {
  return !!where && /^https?:$/.test(where.protocol) && (where.hostname === '127.0.0.1' || where.hostname === 'localhost');
}

/**
 * @typedef {object} BannerFacts what the banner's cases look at, all plain values
 * @property {string} mode
 * @property {boolean} otherTab
 * @property {boolean} realBot the current bot trades real money
 * @property {string|null} pauseMessage the executor's pause message while it is paused, else null
 * @property {string} realNotice
 * @property {number} startNotice
 * @property {number} openTrades of the current bot
 * @property {boolean} phoneAllowsAsk the phone bridge has allowBackground
 * @property {boolean} storageWorks
 * @property {number} realTrades open trades in the saved real book (Bybit EU)
 * @property {number} walletTrades open trades in the saved wallet book
 * @property {boolean} lossLimitHit
 * @property {number|null} dailyLimitUsd set while today is stopped
 * @property {boolean} running
 * @property {number} pausedUntil set while paused after losses, else 0
 * @property {number} streakLosses
 * @property {boolean} priceWarning
 * @property {string} priceWhy
 * @property {boolean} phoneNotFree the bridge says background running isn't allowed
 * @property {boolean} phoneAsked
 * @property {number} otherPracticeTrades open trades of the other practice book
 * @property {boolean} practiceBooksOpen the Kraken or Bybit EU practice book has open trades
 * @property {number} now
 */

/**
 * The first banner case that applies, or null.
 * @param {BannerFacts} f
 * @returns {{ n: number, text: string, button?: string, action?: string, folded?: boolean } | null}
 */
export function bannerFor(f) {
  const real = isRealMode(f.mode);
  if (f.otherTab) return { n: 1, text: 'Zelk Bot is open in another tab, so this one is paused. Close the other tab, then reload this page.', button: 'Reload', action: 'reload' };
  if (real && f.pauseMessage !== null) {
    return { n: 2, text: `${f.mode === 'wallet' ? 'Wallet' : 'Real'} trading is paused. ${f.pauseMessage} Nothing new is bought or sold until you clear the pause.`, button: 'Clear pause', action: 'clearPause' };
  }
  if (f.realNotice) return { n: 3, text: f.realNotice, button: 'OK', action: 'clearRealNotice' };
  if (f.startNotice) {
    let text = `Zelk Bot closed at ${clockText(f.startNotice, f.now)} while the bot was on, so nothing was bought or sold after that. The bot is off now`;
    if (f.openTrades > 0) text += `, and your ${plural(f.openTrades, 'open trade')} ${f.openTrades === 1 ? 'is' : 'are'} being watched again`;
    text += '. Press Start bot to go on.';
    if (f.phoneAllowsAsk) text += ' If this keeps happening, allow background running in Settings.';
    return { n: 4, text, button: 'OK', action: 'clearStartNotice' };
  }
  if (real && !f.storageWorks) return { n: 5, text: 'This browser isn’t saving data, so real trades can’t be tracked safely. New real buys are not sent.' };
  if (f.mode !== 'real' && f.realTrades > 0) {
    return { n: 6, text: `You have ${plural(f.realTrades, 'real trade')} on Bybit EU that nothing is watching, so stop loss and take profit won’t fire. Switch real money on again in Settings, or sell on ${BYBIT_SITE_NAME}.`, button: 'Open Settings', action: 'go:realCard' };
  }
  if (f.mode !== 'wallet' && f.walletTrades > 0) {
    return { n: 7, text: `You have ${plural(f.walletTrades, 'wallet trade')} that nothing is watching, so stop loss and take profit won’t ask you. Switch wallet trading on again in Settings, or sell in your wallet app.`, button: 'Open Settings', action: 'go:walletBotCard' };
  }
  if (f.lossLimitHit) {
    return {
      n: 8,
      text: f.realBot
        ? 'Loss limit reached, so the bot stopped buying. Open trades keep their sell rules while this window is open. To go again, reset the real money record or raise the limit in Settings.'
        : 'Loss limit reached, so the bot stopped buying. Open trades keep their sell rules. To go again, reset the practice account or raise the limit in Settings.',
    };
  }
  if (f.dailyLimitUsd !== null) {
    return { n: 9, text: `Stopped for today: the account lost its daily limit of ${usd(f.dailyLimitUsd)}. The bot buys again tomorrow, or when you change the limit in Settings. Open trades keep their sell rules.` };
  }
  if (f.running && f.pausedUntil) {
    return { n: 10, text: `Paused after ${plural(f.streakLosses, 'losing trade')} in a row. The bot buys again at ${clockText(f.pausedUntil, f.now)}. Open trades keep their sell rules.` };
  }
  if (f.mode !== 'demo' && f.priceWarning) {
    const venue = VENUE[f.mode];
    const b = { n: 11, text: `Can’t get prices from ${venue}. ${f.priceWhy} Nothing is bought or sold without live prices.` };
    return real ? b : { ...b, button: 'Try the demo', action: 'demo' };
  }
  if (f.mode !== 'demo' && f.running && f.phoneNotFree && !f.phoneAsked) {
    return { n: 12, text: 'Android may pause the bot when the screen is off. Allow Zelk Bot to run in the background so it keeps working.', button: 'Allow', action: 'allowBackground' };
  }
  if (f.mode === 'demo') {
    let text = 'Demo: invented coins and prices, to show how the bot behaves. No settings can beat this market, so fees make it lose on average. It says nothing about real markets.';
    if (f.practiceBooksOpen) text += ' Your live practice trades aren’t watched while you’re here.';
    return { n: 13, text, folded: true };
  }
  if (!real && f.otherPracticeTrades > 0) {
    const other = f.mode === 'live' ? 'Bybit EU' : 'Kraken';
    return { n: 14, text: `Your ${other} practice trades aren’t watched while you’re on ${VENUE[f.mode]}, so their stop loss and take profit won’t fire.` };
  }
  if (!f.storageWorks) return { n: 15, text: 'This browser isn’t saving data, so closing the page erases your practice trades.' };
  return null;
}

/** Whether the "can't get prices" warning is due: at once if never live, else after 10 s. */
export function priceWarningDue(s) {
  if (!s.feedFailed) return false;
  if (!s.everLive) return true;
  return s.now - Math.max(s.offlineSince, s.wokeAt) >= PRICE_WARN_MS;
}

/** Why prices are missing, in the owner's words. */
export function priceWhy(mode, feedError, hosted) {
  if (mode === 'bybit' || mode === 'real') {
    const msg = feedError && typeof feedError.message === 'string' && feedError.message ? feedError.message + ' ' : '';
    return msg + (hosted
      ? 'Check your internet connection. If your other websites load, Bybit EU may be blocking this network. Choose Kraken or Demo prices instead.'
      : 'If your other websites load, your browser may be blocking this page: see “Bybit EU won’t connect?” in the Bybit EU box.');
  }
  return 'Check your internet connection.';
}

/** The sheet line, the header's short name and the dot. */
export function feedLine(s) {
  const venue = VENUE[s.mode];
  const dot = s.otherTab ? 'offline' : s.mode === 'demo' ? 'demo' : s.status;
  if (s.otherTab) return { text: 'Paused', name: 'Paused', dot };
  if (s.mode === 'demo') return { text: 'Demo: made-up prices', name: 'Demo', dot };
  if (s.status === 'live') return { text: `Live ${venue} prices`, name: venue, dot };
  if (s.feedFailed) return { text: 'No connection, retrying', name: 'Offline', dot };
  return { text: `Connecting to ${venue}…`, name: 'Connecting', dot };
}

/** The header's money note: [plain text, highlighted words, plain text after]. */
export function moneyNoteParts(s) {
  if (s.mode === 'wallet' && s.realBot) return ['', 'REAL money, your choice.', ' You approve every trade.'];
  if (s.realBot) return ['REAL money on Bybit EU. Orders are real.', '', ''];
  if (s.realPossible) return ['Practice money now. ', 'REAL money, your choice.', ''];
  return ['Practice money only. No real orders.', '', ''];
}

// ---- facts from the page's state ---------------------------------------------------------------

const positionsIn = (book) => Object.keys(book?.account?.positions ?? {}).length;

function executorPause() {
  const ex = app.executor;
  if (!ex || !isRealMode(app.mode)) return null;
  const p = typeof ex.paused === 'function' ? ex.paused() : ex.paused;
  if (!p) return null;
  return typeof p === 'string' ? p : String(p.message ?? '');
}

function bannerFacts() {
  const bot = app.bot;
  const now = env.now();
  const acct = bot?.account ?? {};
  const phone = app.phone;
  const halted = bot && typeof bot.dailyHalted === 'function' && bot.dailyHalted(now);
  const paused = bot && typeof bot.paused === 'function' && bot.paused(now);
  const practice = app.mode === 'live' || app.mode === 'bybit';
  const other = app.mode === 'live' ? 'bybit' : 'live';
  return {
    mode: app.mode,
    otherTab: app.otherTab,
    realBot: !!bot?.real,
    pauseMessage: executorPause(),
    realNotice: app.realNotice,
    startNotice: app.startNotice,
    openTrades: openCount(),
    phoneAllowsAsk: !!phone?.canAllow,
    storageWorks: app.storageWorks,
    realTrades: app.mode === 'real' ? 0 : positionsIn(app.books?.real),
    walletTrades: app.mode === 'wallet' ? 0 : positionsIn(app.books?.wallet),
    lossLimitHit: !!acct.lossLimitHit,
    dailyLimitUsd: halted ? bot.dailyLimitUsd() : null,
    running: !!bot?.running,
    pausedUntil: paused ? acct.pausedUntil || 0 : 0,
    streakLosses: app.settings?.streakLosses ?? 0,
    priceWarning: priceWarningDue({ ...app, now }),
    priceWhy: priceWhy(app.mode, app.feedError, underHost()),
    phoneNotFree: phone?.phoneFree === false,
    phoneAsked: !!phone?.phoneAsked,
    otherPracticeTrades: practice ? positionsIn(app.books?.[other]) : 0,
    practiceBooksOpen: positionsIn(app.books?.live) + positionsIn(app.books?.bybit) > 0,
    now,
  };
}

// ---- drawing ------------------------------------------------------------------------------------

let bannerAction = '';
let bannerOpen = false;
let bannerShown = 0;

export function renderBanner() {
  const box = $('banner');
  if (!box) return;
  const b = bannerFor(bannerFacts());
  if (!b) { box.hidden = true; bannerAction = ''; bannerShown = 0; return; }
  if (b.n !== bannerShown) { bannerOpen = false; bannerShown = b.n; }
  box.hidden = false;
  box.dataset.case = String(b.n);
  setText($('bannerText'), b.text);
  const btn = $('bannerBtn');
  btn.hidden = !b.button;
  setText(btn, b.button ?? '');
  bannerAction = b.action ?? '';
  const more = $('bannerMore');
  more.hidden = !b.folded;
  box.classList.toggle('folded', !!b.folded && !bannerOpen);
  setText(more, bannerOpen ? 'Show less' : 'Read more');
  more.setAttribute('aria-expanded', String(bannerOpen));
}

export function renderFeed() {
  const line = feedLine(app);
  setText($('feedText'), line.text);
  setText($('sourceName'), line.name);
  const dot = $('feedDot');
  if (dot && dot.dataset.state !== line.dot) dot.dataset.state = line.dot;
  $('sourceBtn')?.setAttribute('aria-label', `Prices: ${line.text}. Change where prices come from`);
  for (const [id, mode] of [['modeLive', 'live'], ['modeBybit', 'bybit'], ['modeDemo', 'demo']]) {
    $(id)?.setAttribute('aria-pressed', String(app.mode === mode));
  }
}

export function renderMoneyNote() {
  const note = $('moneyNote');
  if (!note) return;
  const realPossible = underHost() || document.documentElement.dataset.app === 'android';
  const [before, strong, after] = moneyNoteParts({ mode: app.mode, realBot: !!app.bot?.real, realPossible });
  const key = before + '|' + strong + '|' + after;
  document.documentElement.classList.toggle('is-real', !!app.bot?.real);
  if (note.dataset.key === key) return;
  note.dataset.key = key;
  note.replaceChildren();
  if (before) note.append(before);
  if (strong) { const s = document.createElement('span'); s.className = 'money-choice'; s.textContent = strong; note.append(s); }
  if (after) note.append(after);
}

export function renderCoinBadge() {
  const bot = app.bot;
  if (!bot) return;
  const known = bot.pairs && Object.keys(bot.pairs).length > 0;
  const n = known && typeof bot.watching === 'function' ? bot.watching().length : bot.allowed?.size ?? 0;
  setText($('coinBadge'), String(n));
}

/** The Settings tab's own parts drawn here: the phone card, and the reset button's words for the mode. */
export function renderSettings() {
  renderPhoneCard();
  if (resetTimer === null) setText($('resetBtn'), resetIdleText());
}

export function renderPhoneCard() {
  const card = $('phoneCard');
  const phone = app.phone;
  if (!card) return;
  card.hidden = !phone?.canAsk;
  if (card.hidden) return;
  const free = phone.phoneFree;
  const chip = $('phoneChip');
  setText(chip, free === undefined ? 'Unknown' : free ? 'Allowed' : 'Not allowed');
  chip.dataset.tone = free === undefined ? '' : free ? 'good' : 'bad';
  setText($('phoneText'), free
    ? 'Android lets Zelk Bot keep working in the background, so the bot goes on when you switch apps or turn the screen off.'
    : 'Android may pause Zelk Bot to save battery when the screen is off, and then the bot stops buying and selling. Allow it to keep running.');
  $('phoneAllow').hidden = !!free;
}

export function applyTheme() {
  const root = document.documentElement;
  if (app.theme === 'auto') delete root.dataset.theme;
  else root.dataset.theme = app.theme;
  // The window frame follows a forced theme; "auto" leaves both system-matched colours in place.
  for (const meta of document.querySelectorAll('meta[name="theme-color"]')) {
    const dark = meta.getAttribute('media')?.includes('dark');
    const color = app.theme === 'auto' ? (dark ? '#0b0819' : '#f5f2fc') : app.theme === 'dark' ? '#0b0819' : '#f5f2fc';
    meta.setAttribute('content', color);
  }
  for (const b of document.querySelectorAll('#themeChoice [data-theme-choice]')) {
    b.setAttribute('aria-pressed', String(b.getAttribute('data-theme-choice') === app.theme));
  }
}

export function applyRide() {
  for (const b of document.querySelectorAll('#rideChoice [data-ride]')) {
    b.setAttribute('aria-pressed', String(b.getAttribute('data-ride') === app.ride));
  }
  env.views.drawRider?.(app);
}

// ---- tabs ---------------------------------------------------------------------------------------

let wideQuery = null;
const isWide = () => !!wideQuery?.matches;

export function homeShows() {
  return isWide() || app.tab === 'home';
}

/** Shows a tab; on a wide screen Home stays on the left and "home" shows Market beside it. */
export function showTab(name) {
  const asked = TABS.includes(name) ? name : 'home';
  const tab = isWide() && asked === 'home' ? 'scanner' : asked;
  buildHidden(tab);
  const changed = tab !== app.tab;
  app.tab = tab;
  for (const b of document.querySelectorAll('.tabs [data-tab]')) {
    const on = b.getAttribute('data-tab') === tab;
    b.setAttribute('aria-selected', String(on));
    b.classList.toggle('on', on);
  }
  $('tab-home').hidden = !(isWide() || tab === 'home');
  for (const t of TABS.slice(1)) $('tab-' + t).hidden = t !== tab;
  document.body.classList.toggle('wide', isWide());
  if (tab === 'coins') app.coinsDirty = true;
  if (changed) {
    const v = $('tab-' + tab);
    // A view coming out of display: none starts its animation again by itself, so the class only
    // has to be there; taking it off and on would force a layout of the whole page.
    if (v && !v.classList.contains('enter')) v.classList.add('enter');
    if (!isWide()) window.scrollTo(0, 0);
  }
  render();
}

function reducedMotion() {
  return !!globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
}

// ---- drawing a tab that isn't shown yet ----------------------------------------------------------

/** tab → what still has to be drawn into it */
const unbuilt = new Map();

/**
 * Draws into a tab the first time it is shown, so the first screen is painted sooner; or when the
 * page is idle, so the first opening is as quick as any other.
 * @param {string} tab @param {() => void} build
 * @param {(fn: () => void) => void} [idle]
 */
export function whenShown(tab, build, idle = whenIdle) {
  if (app.tab === tab) { build(); return; }
  const list = unbuilt.get(tab) ?? [];
  list.push(build);
  unbuilt.set(tab, list);
  if (list.length === 1) idle(() => buildHidden(tab));
}

function buildHidden(tab) {
  const list = unbuilt.get(tab);
  if (!list) return;
  unbuilt.delete(tab);
  for (const build of list) {
    try { build(); } catch (err) { console.error(`Drawing the ${tab} tab failed:`, err); }
  }
}

/** An idle gap long enough for a tab's drawing (ms), and the longest wait for one (ms). */
const IDLE_ENOUGH_MS = 10;
const IDLE_WAIT_MS = 2000;

/**
 * Runs fn in a long enough idle gap: the short gaps between the frames of an animation are left to
 * the frames, so the drawing doesn't hold one up; after IDLE_WAIT_MS it runs anyway.
 * @param {() => void} fn
 */
function whenIdle(fn) {
  const idle = globalThis.requestIdleCallback;
  if (typeof idle !== 'function') { globalThis.setTimeout(fn, 200); return; }
  const until = Date.now() + IDLE_WAIT_MS;
  const look = (deadline) => {
    if (deadline.didTimeout || deadline.timeRemaining() >= IDLE_ENOUGH_MS) fn();
    else idle(look, { timeout: Math.max(1, until - Date.now()) });
  };
  idle(look, { timeout: IDLE_WAIT_MS });
}

/** Opens Settings and brings one card into view. */
export function goToCard(id) {
  showTab('rules');
  $(id)?.scrollIntoView({ behavior: reducedMotion() ? 'auto' : 'smooth', block: 'start' });
}

// ---- toasts and the yes/no box -------------------------------------------------------------------

let toastTimer = null;

/** One toast at a time: a new one replaces the old and gets its own full duration. */
export function toast(text, ms = TOAST_MS) {
  const el = $('toast');
  if (!el) return;
  const coin = /** @type {HTMLDialogElement} */ ($('coinSheet'));
  // Inside the coin screen while it is open, or it would sit behind it.
  const home = coin?.open ? coin : document.body;
  if (el.parentElement !== home) home.append(el);
  el.textContent = String(text);
  el.classList.remove('toast-top');
  el.hidden = false;
  // Never over the control that caused it: the coin screen keeps its buttons at the bottom, and
  // elsewhere a pressed button near the bottom sends the toast to the top.
  const cause = document.activeElement;
  if (home === coin || overlaps(el, cause)) el.classList.add('toast-top');
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { el.hidden = true; toastTimer = null; }, ms);
}

/** Whether two elements' boxes overlap on screen. @param {Element} a @param {Element|null} b */
function overlaps(a, b) {
  if (!b || b === document.body || typeof b.getBoundingClientRect !== 'function') return false;
  const r = a.getBoundingClientRect();
  const c = b.getBoundingClientRect();
  return c.width > 0 && r.left < c.right && c.left < r.right && r.top < c.bottom && c.top < r.bottom;
}

let asking = false;

/** The in-page yes/no box; a second ask while one is open answers no at once. */
export function ask(title, text, yes = 'OK') {
  const box = /** @type {HTMLDialogElement} */ ($('confirmSheet'));
  if (asking || box.open) return Promise.resolve(false);
  asking = true;
  setText($('confirmTitle'), title);
  setText($('confirmText'), text);
  setText($('confirmYes'), yes);
  box.returnValue = '';
  return new Promise((resolve) => {
    box.addEventListener('close', () => { asking = false; resolve(box.returnValue === 'yes'); }, { once: true });
    box.showModal();
  });
}

// ---- the run button -----------------------------------------------------------------------------

const pausedNow = () => executorPause() !== null;

export function stopBuying() {
  app.bot?.stop?.();
  app.executor?.cancelBuys?.();
  save();
  render();
}

/**
 * Every safety rule that keeps the bot from buying now, most binding first: the rule's field and
 * its sentence. The losing-streak pause lets the bot start, but it buys nothing until it ends.
 * @param {any} bot @param {number} now
 * @returns {Array<{ field: string, text: string }>}
 */
export function startBlocks(bot, now) {
  const out = [];
  if (bot.lossLimitBreached?.()) {
    out.push({ field: 'lossLimitPct', text: bot.real ? 'Loss limit reached. Reset the real money record or raise the limit.' : 'Loss limit reached. Reset the practice account or raise the limit.' });
  }
  if (bot.dailyHalted?.(now)) out.push({ field: 'dailyLossPct', text: 'Stopped for today: the daily loss limit was reached. Raise the limit, or try again tomorrow.' });
  if (bot.paused?.(now)) {
    out.push({ field: 'streakLosses', text: 'Paused after ' + plural(bot.settings.streakLosses, 'losing trade') + ' in a row until ' + clockText(bot.account.pausedUntil, now) + '.' });
  }
  return out;
}

/** The demo keeps nothing: the owner hears so before its trades go, and may stay. */
export const LEAVE_DEMO = Object.freeze({ title: 'Leave the demo?', text: 'Its practice trades end here.', yes: 'Leave the demo' });

/** Whether leaving now throws practice trades away: the demo's bot runs or has traded. @param {any} bot */
export function demoHasTrades(bot) {
  const a = bot?.account;
  return !!bot && (!!bot.running || (a?.trades?.length ?? 0) > 0 || Object.keys(a?.positions ?? {}).length > 0);
}

/** A price source chosen on the sheet; from a demo that traded, only after the owner agrees. */
export async function leaveDemoFor(next) {
  if (app.mode === 'demo' && next !== 'demo' && !app.otherTab && demoHasTrades(app.bot)) {
    const sheet = /** @type {HTMLDialogElement} */ ($('sourceSheet'));
    if (sheet?.open) sheet.close();
    const bot = app.bot;
    if (!(await ask(LEAVE_DEMO.title, LEAVE_DEMO.text, LEAVE_DEMO.yes))) return;
    // The box was open a while: only the same demo is left.
    if (app.mode !== 'demo' || app.bot !== bot) return;
  }
  chooseSource(next);
}

export function startBot() {
  const bot = app.bot;
  const now = env.now();
  const blocks = startBlocks(bot, now);
  const r = bot.start(now);
  if (r && r.ok === false) {
    // Straight to the field to change, with every rule that stands said at once.
    showTab('rules');
    const first = blocks[0]?.field ?? (r.reason === 'daily_limit' ? 'dailyLossPct' : 'lossLimitPct');
    if (!env.views.revealRule?.(first, reducedMotion())) goToCard('rules');
    const texts = blocks.length ? blocks.map((b) => b.text)
      : [r.reason === 'daily_limit' ? 'Stopped for today: the daily loss limit was reached. Raise the limit, or try again tomorrow.'
        : bot.real ? 'Loss limit reached. Reset the real money record or raise the limit.' : 'Loss limit reached. Reset the practice account or raise the limit.'];
    // A little longer for each further rule to read.
    toast(texts.join(' '), (r.reason === 'daily_limit' ? 7000 : 6000) + 3000 * (texts.length - 1));
  }
}

export async function pressRun() {
  const bot = app.bot;
  if (!bot) return;
  if (bot.running) { stopBuying(); return; }
  if (app.ruleErrors && Object.keys(app.ruleErrors).length) {
    showTab('rules');
    toast('Fix the marked rules first.');
    save(); render();
    return;
  }
  if (app.otherTab || app.status !== 'live') return;
  if (bot.real && pausedNow()) {
    toast(app.mode === 'wallet' ? 'Wallet trading is paused. Read the red note, then clear the pause.' : 'Real trading is paused. Read the red note, then clear the pause.', 6000);
    return;
  }
  if (typeof bot.watching === 'function' && bot.watching().length === 0) {
    showTab('coins');
    toast('Tick at least one coin first.');
    save(); render();
    return;
  }
  if (bot.real) {
    const rules = bot.settings;
    const cap = usd(Math.min(rules.budget, 1000));
    const each = usd(rules.perTrade);
    const open = plural(rules.maxOpen, 'trade');
    const yes = app.mode === 'wallet'
      ? await ask('Start with real money from your wallet?', `The bot will ask your wallet to buy the Solana coins you ticked: up to ${each} each, up to ${open} open, and no more than ${cap} in all. You approve every buy and every sale in your wallet app. It asks to sell only while this window stays open. You can lose money.`, 'Start')
      : await ask('Start with real money?', `The bot will place real buy orders on Bybit EU: up to ${each} each, up to ${open} open, and no more than ${cap} in all. It sells by itself only while this window stays open. You can lose money.`, 'Start');
    // Everything may have changed while the box was open.
    if (!yes || app.bot !== bot || !bot.real || bot.running || app.otherTab || app.status !== 'live' || pausedNow()) return;
  }
  startBot();
  save();
  render();
}

// ---- open trades, sell all, reset -----------------------------------------------------------------

const vibrate = () => { try { navigator.vibrate?.(VIBRATE_MS); } catch { /* no vibration here */ } };

export async function sellOne(symbol) {
  const bot = app.bot;
  if (app.otherTab || !bot) return;
  const coin = coinName(symbol);
  if (!bot.real) {
    const trade = bot.sellNow(symbol, env.now());
    if (!trade) return;
    vibrate();
    handleEvents([{ type: 'sell', trade }]);
    return;
  }
  if (pausedNow()) { toast(app.mode === 'wallet' ? 'Wallet trading is paused. Clear the pause first.' : 'Real trading is paused. Clear the pause first.', 6000); return; }
  const text = app.mode === 'wallet'
    ? `Your wallet app asks you to approve selling this ${coin} through Jupiter. The price can be a little worse than the one shown.`
    : 'This places a real sell order on Bybit EU at the market price. It can fill at a worse price than the one shown.';
  // A tab that gave way while the box was open sends nothing.
  if (!(await ask(`Sell ${coin} now?`, text, 'Sell now')) || app.bot !== bot || app.otherTab) return;
  const order = bot.requestSell(symbol, env.now());
  if (!order) { toast(`Can’t sell ${coin} right now. It has no price yet, or an order for it is already waiting.`, 6000); return; }
  vibrate();
  handleEvents([{ type: 'order', order }]);
}

async function forgetOne(symbol) {
  const bot = app.bot;
  if (app.otherTab || !bot?.real) return;
  const coin = coinName(symbol);
  const text = app.mode === 'wallet'
    ? `Use this only if you already swapped this ${coin} yourself in your wallet app. Zelk Bot forgets the trade and will not sell it. This sells nothing.`
    : `Use this only if you already sold this ${coin} yourself on the Bybit EU web site. Zelk Bot forgets the trade and will not sell it. This sells nothing.`;
  if (!(await ask(`Stop tracking ${coin}?`, text, 'Stop tracking')) || app.bot !== bot || app.otherTab) return;
  const trade = bot.forgetPosition(symbol, env.now());
  if (trade) handleEvents([{ type: 'sell', trade }]);
}

async function sellAllAndStop() {
  const bot = app.bot;
  if (app.otherTab || !bot) return;
  const now = env.now();
  if (!bot.real) {
    const { sold, missed } = bot.sellAll(now);
    for (const trade of sold) sendNews('sell', { type: 'sell', trade }, false);
    save();
    render();
    toast(`Bot stopped. Sold ${plural(sold.length, 'trade')}.` + (missed.length ? ` ${missed.length} still waiting for a price.` : ''));
    return;
  }
  if (pausedNow()) { toast('Real trading is paused. Clear the pause first.', 6000); return; }
  const text = app.mode === 'wallet'
    ? 'This stops the bot and asks your wallet to sell each open trade for USDC. You approve each sale in your wallet app.'
    : 'This stops the bot and places a real sell order on Bybit EU for each open trade, at the market price.';
  if (!(await ask('Sell everything?', text, 'Sell all')) || app.bot !== bot || app.otherTab) return;
  app.executor?.cancelBuys?.();
  const { orders, missed } = bot.requestSellAll(env.now());
  handleEvents(orders.map((order) => ({ type: 'order', order })));
  save();
  render();
  toast(`Bot stopped. Selling ${plural(orders.length, 'trade')}.` + (missed.length ? ` ${missed.length} still waiting for a price or an earlier order.` : ''));
}

let resetTimer = null;

function resetIdleText() {
  return isRealMode(app.mode) ? 'Reset real money record' : 'Reset practice account';
}

function pressReset() {
  const bot = app.bot;
  const btn = $('resetBtn');
  if (app.otherTab || !bot) return;
  if (bot.real && openCount() + waitingOrders() > 0) { toast('Sell or stop tracking your open real trades first.', 6000); return; }
  if (resetTimer === null) {
    setText(btn, isRealMode(app.mode) ? 'Press again to erase the real record' : 'Press again to erase practice trades');
    btn.classList.add('armed');
    resetTimer = setTimeout(disarmReset, RESET_ARMED_MS);
    return;
  }
  disarmReset();
  bot.stop();
  const budget = budgetFor(app.mode);
  const account = env.engine.createAccount(budget);
  if (bot.real) keepLinks(bot.account, account);
  bot.account = account;
  if (app.mode === 'demo') app.demoEquity = [];
  else { app.books[app.mode].account = account; app.books[app.mode].equity = []; }
  bot.clearAlerts?.();
  env.views.clearDrawn?.(app);
  if (env.charts) { const box = $('equityChart'); if (box) env.charts.clear(box); }
  save();
  render();
  toast(isRealMode(app.mode) ? `Real money record reset to ${usd(budget)}.` : `Practice account reset to ${usd(budget)}.`);
}

function disarmReset() {
  if (resetTimer !== null) clearTimeout(resetTimer);
  resetTimer = null;
  const btn = $('resetBtn');
  setText(btn, resetIdleText());
  btn.classList.remove('armed');
}

// ---- wiring -------------------------------------------------------------------------------------

function onBannerButton() {
  const a = bannerAction;
  if (a === 'reload') location.reload();
  else if (a === 'clearPause') env.views.clearPause?.(app);
  else if (a === 'clearRealNotice') app.realNotice = '';
  else if (a === 'clearStartNotice') app.startNotice = 0;
  else if (a.startsWith('go:')) goToCard(a.slice(3));
  else if (a === 'demo') chooseSource('demo');
  else if (a === 'allowBackground') app.phone?.askBackground?.();
  render();
}

function closeOnBackdrop(id) {
  const d = /** @type {HTMLDialogElement} */ ($(id));
  d?.addEventListener('click', (e) => { if (e.target === d) d.close(); });
}

/** Hooks the controls up once at start. */
export function wireLayout() {
  wideQuery = globalThis.matchMedia?.('(min-width: 1000px)') ?? null;
  wideQuery?.addEventListener?.('change', () => showTab(app.tab));

  for (const b of document.querySelectorAll('.tabs [data-tab]')) b.addEventListener('click', () => showTab(b.getAttribute('data-tab')));
  document.addEventListener('click', (e) => {
    const go = /** @type {Element} */ (e.target).closest?.('[data-go]');
    if (go) goToCard(go.getAttribute('data-go'));
  });

  $('bannerBtn').addEventListener('click', onBannerButton);
  $('bannerMore').addEventListener('click', () => { bannerOpen = !bannerOpen; renderBanner(); });

  const sheet = /** @type {HTMLDialogElement} */ ($('sourceSheet'));
  $('sourceBtn').addEventListener('click', () => { renderFeed(); if (!sheet.open) sheet.showModal(); });
  sheet.querySelector('[data-close]').addEventListener('click', () => sheet.close());
  $('modeLive').addEventListener('click', () => leaveDemoFor('live'));
  $('modeBybit').addEventListener('click', () => leaveDemoFor('bybit'));
  $('modeDemo').addEventListener('click', () => chooseSource('demo'));
  for (const id of ['sourceSheet', 'buySheet', 'coinSheet']) closeOnBackdrop(id);

  const confirm = /** @type {HTMLDialogElement} */ ($('confirmSheet'));
  $('confirmYes').addEventListener('click', () => confirm.close('yes'));
  $('confirmNo').addEventListener('click', () => confirm.close('no'));

  $('runBtn').addEventListener('click', () => { pressRun(); });
  $('sellAllBtn').addEventListener('click', () => { sellAllAndStop(); });
  $('posList').addEventListener('click', (e) => {
    const t = /** @type {Element} */ (e.target);
    const sell = t.closest?.('[data-sell]');
    if (sell) { sellOne(sell.getAttribute('data-sell')); return; }
    const forget = t.closest?.('[data-forget]');
    if (forget) forgetOne(forget.getAttribute('data-forget'));
  });
  $('resetBtn').addEventListener('click', pressReset);

  for (const b of document.querySelectorAll('#ranges [data-range]')) {
    b.addEventListener('click', () => {
      app.equityRange = Number(b.getAttribute('data-range')) || 0;
      for (const o of document.querySelectorAll('#ranges [data-range]')) o.setAttribute('aria-pressed', String(o === b));
      render();
    });
  }
  for (const b of document.querySelectorAll('#themeChoice [data-theme-choice]')) {
    b.addEventListener('click', () => { app.theme = b.getAttribute('data-theme-choice'); applyTheme(); save(); });
  }
  for (const b of document.querySelectorAll('#rideChoice [data-ride]')) {
    b.addEventListener('click', () => { app.ride = b.getAttribute('data-ride'); applyRide(); save(); });
  }
  $('phoneAllow').addEventListener('click', () => app.phone?.askBackground?.());
}

/**
 * A Home shortcut row: its title, a line under it and a status chip, as text only.
 * @param {Element} row @param {{ title: string, text: string, chip: string }} texts
 */
export function fillGoRow(row, { title, text, chip }) {
  const parts = row.querySelector('.go-title') ? null : [make('span', 'go-title'), make('span', 'go-text'), make('span', 'go-chip')];
  if (parts) row.replaceChildren(...parts);
  setText(row.querySelector('.go-title'), title);
  setText(row.querySelector('.go-text'), text);
  setText(row.querySelector('.go-chip'), chip);
}

/** The first tab: Market on a wide screen, else Home. */
export function firstTab() {
  app.tab = '';
  showTab(isWide() ? 'scanner' : 'home');
}

export { scheduleRender, realTradesIn };
