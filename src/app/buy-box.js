// The owner's own buy: one modal sheet that every "Buy" button of the page opens. It asks the bot's
// own-buy check as the amount is typed and buys through buyNow; the page's event handling books,
// toasts, messages and (with real money) hands the order to the executor.
//
// How the page uses it:
//   const box = mountBuyBox($('buySheet'), { app, handleEvents, render, toast, now, halted, walletSymbols })
//   box.openBuy(symbol)        from any data-buy button and the coin screen's Buy
//   box.render()               every redraw (draws only while open)
import { make, setText, avatar } from './view.js';
import { usd, dollars, pct, price, coinName, lazyNumberFormat } from './format.js';
import { OWN_BUY_TEXT } from '../engine/bot.js';
import { drawSpark } from './open-trades.js';

/** Quick-pick amounts in dollars, by kind of money. */
export const CHIPS = Object.freeze({ practice: Object.freeze([10, 25, 100]), real: Object.freeze([1, 10, 25]) });
export const PAUSED_TEXT = 'Real trading is paused. See Settings, Real money.';
export const WALLET_BUY_REFUSED = 'With wallet trading you can buy only the Solana coins on its list: ';
const WALLET_REFUSED_MS = 6000;
const VIBRATE_MS = 12;
const EPS = 0.000000001;
// The label writes the range with thousands separators and no currency sign: "10 to 1,000".
const PLAIN = lazyNumberFormat({ maximumFractionDigits: 2 });

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

/** Whether a real-money executor is halted: only a real mode has one, and its pause is its message. */
export function executorHalted(app) {
  const ex = app?.executor;
  if (!app.bot?.real) return false;
  // Real money with nothing to send its orders can only hold them: count it as paused.
  if (!ex) return true;
  // The Bybit EU executor reports its pause through halted(); others may carry a paused flag.
  const p = typeof ex.halted === 'function' ? ex.halted() : typeof ex.paused === 'function' ? ex.paused() : ex.paused;
  return !!p;
}

/** The free money the owner sees: the bot's free-to-buy amount rounded down to whole cents. */
export function freeShown(bot) {
  return Math.floor(bot.freeToBuy() * 100 + 0.000001) / 100;
}

/** The amount the box opens with: the per-trade amount within the cap, or the free money when that is less but still a buy. */
export function startAmount(bot) {
  const most = Math.min(bot.settings.perTrade, bot.maxBuyUsd);
  const free = freeShown(bot);
  return free < most && free >= bot.minUsd - EPS ? free : most;
}

/** "All free money": the free money kept between the least and the most one buy may be. */
export function allFreeAmount(bot) {
  return Math.max(bot.minUsd, Math.min(bot.maxBuyUsd, freeShown(bot)));
}

/** The field's text as dollars; an empty or unreadable field counts as 0 (which the check refuses). */
export function readAmount(text) {
  const t = String(text ?? '').trim();
  if (!t) return 0;
  const n = Number(t);
  return Number.isFinite(n) ? n : 0;
}

/** An amount as the field shows it: cents at most, no trailing zeros ("18.5"). */
export function amountText(v) {
  return String(Math.round(v * 100) / 100);
}

/**
 * Wallet trading buys only the wallet's coins: the refusal, or null when the coin may be bought.
 * @param {string} symbol
 * @param {Iterable<string>|null|undefined} walletSymbols the wallet's pair symbols, in list order
 */
export function walletRefusal(symbol, walletSymbols) {
  if (!walletSymbols) return null;
  const list = [...walletSymbols];
  if (list.includes(symbol)) return null;
  return WALLET_BUY_REFUSED + list.map(coinName).join(', ') + '.';
}

/** What stays the same while one coin's box is open: title, field range, chips, confirm text. */
export function boxHead(bot, symbol) {
  const coin = coinName(symbol);
  const chips = (bot.real ? CHIPS.real : CHIPS.practice).map((amount) => ({ amount, text: dollars(amount) }));
  return {
    title: 'Buy ' + coin + (bot.real ? ' with real money' : ' with practice money'),
    label: 'Amount in dollars, ' + PLAIN.format(bot.minUsd) + ' to ' + PLAIN.format(bot.maxBuyUsd),
    min: bot.minUsd,
    max: bot.maxBuyUsd,
    chips,
    allFree: 'All free money',
    confirm: bot.real ? 'Buy with real money' : 'Buy (practice)',
  };
}

/**
 * The owner's buy check: halted real money first, then the bot's own check while prices are live.
 * @returns {{ok: true, qty: number, quote: any}|{ok: false, reason: string}}
 */
export function checkBuy({ bot, symbol, amount, live, halted, now }) {
  const no = (reason) => ({ ok: /** @type {false} */ (false), reason });
  if (halted) return no('paused');
  if (!live) return no('no_price');
  return bot.canBuy(symbol, amount, now);
}

/** The words under the amount for a refused check. */
export function reasonText(reason, bot) {
  if (reason === 'paused') return PAUSED_TEXT;
  if (reason === 'bad_amount') return 'Enter an amount from ' + dollars(bot.minUsd) + ' to ' + dollars(bot.maxBuyUsd) + '.';
  if (reason === 'no_funds') {
    const free = freeShown(bot);
    if (free < bot.minUsd - EPS) {
      return 'Less than ' + dollars(bot.minUsd) + ' is free. Sell a trade, or reset the ' + (bot.real ? 'real money record' : 'practice account') + ' in Settings.';
    }
    return 'Only ' + usd(free) + ' is free within your budget.';
  }
  return OWN_BUY_TEXT[reason] ?? OWN_BUY_TEXT.no_price;
}

/** What happens when the buy goes through, as one paragraph. */
export function planText(bot, symbol, amount, quote) {
  const s = bot.settings;
  const parts = [];
  if (bot.real && bot.venue === 'wallet') {
    parts.push('Your wallet app asks you to approve this swap of USDC to ' + coinName(symbol) + ' through Jupiter. The price can be a little worse than the one shown.');
  } else if (bot.real) {
    parts.push('This places a real order on Bybit EU. The price can be a little worse than the one shown.');
  }
  const fee = amount - amount / (1 + s.feePct / 100);
  parts.push('Fee about ' + usd(fee) + ' now, and again when it sells.');
  const exits = bot.exitLevels(quote.ask);
  if (exits.stopPrice !== null) parts.push('Stop loss near ' + price(exits.stopPrice) + '.');
  if (exits.takePrice !== null) parts.push('Take profit near ' + price(exits.takePrice) + '.');
  if (exits.trailPct !== null) parts.push('Trailing stop ' + exits.trailPct + '%.');
  if (exits.stopPrice === null && exits.trailPct === null) parts.push('No stop is on.');
  if (!bot.tightEnough(quote.spreadPct)) parts.push('Its spread is wide (' + quote.spreadPct.toFixed(2) + '%), so you start further behind.');
  parts.push('Sell rules work only while this window is open.');
  return parts.join(' ');
}

/** The price line: the ask and the 24-hour change, or the wait. */
export function priceLine(quote) {
  if (!quote) return 'Waiting for a price.';
  let text = 'Buy price now ' + price(quote.ask);
  if (isNum(quote.change24h)) text += ', 24 h change ' + pct(quote.change24h);
  return text;
}

/**
 * What the box shows for the amount typed now.
 * @param {{ bot: any, symbol: string, amountText: string, live: boolean, halted: boolean, now: number }} input
 */
export function boxView({ bot, symbol, amountText: typed, live, halted, now }) {
  const amount = readAmount(typed);
  const quote = bot.quotes.get(symbol) ?? null;
  const check = checkBuy({ bot, symbol, amount, live, halted, now });
  return {
    amount,
    priceLine: priceLine(quote),
    check,
    reason: check.ok === false ? reasonText(check.reason, bot) : '',
    confirmOn: check.ok,
    plan: check.ok === true ? planText(bot, symbol, amount, check.quote) : '',
  };
}

/**
 * Builds the sheet inside the dialog's box and wires it.
 * @param {HTMLDialogElement} dialog
 * @param {{ app: any, handleEvents: (events: any[]) => void, render: () => void, toast: (text: string, ms?: number) => void,
 *   now?: () => number, halted?: () => boolean, walletSymbols?: Iterable<string>, vibrate?: (ms: number) => void }} ctx
 */
export function mountBuyBox(dialog, ctx) {
  const { app } = ctx;
  const now = ctx.now ?? (() => Date.now());
  const halted = ctx.halted ?? (() => executorHalted(app));
  const vibrate = ctx.vibrate ?? ((ms) => { try { navigator.vibrate?.(ms); } catch { /* no vibration here */ } });
  const live = () => app.status === 'live' && !app.otherTab;

  const box = dialog.querySelector('.sheet-box') ?? dialog;
  box.classList.add('buy-box');
  const form = make('form', 'buy-form');
  form.setAttribute('novalidate', '');
  const title = make('h2', 'buy-title');
  title.id = 'buyTitle';
  dialog.setAttribute('aria-labelledby', 'buyTitle');
  const head = make('div', 'buy-head');
  const badge = make('span', 'buy-badge');
  const priceEl = make('p', 'buy-price num');
  head.append(badge, priceEl);
  const spark = make('div', 'spark-box buy-spark');
  const label = make('label', 'buy-label');
  label.setAttribute('for', 'buyAmount');
  const field = /** @type {HTMLInputElement} */ (make('input', 'buy-amount num'));
  field.id = 'buyAmount';
  field.type = 'number';
  field.inputMode = 'decimal';
  field.step = '0.01';
  field.autocomplete = 'off';
  const chips = make('div', 'chips buy-chips');
  chips.setAttribute('role', 'group');
  chips.setAttribute('aria-label', 'Quick amounts');
  const reason = make('p', 'buy-reason');
  reason.setAttribute('aria-live', 'polite');
  const plan = make('p', 'buy-plan note');
  const buttons = make('div', 'buy-buttons');
  const cancel = make('button', 'buy-cancel', 'Cancel');
  cancel.setAttribute('type', 'button');
  const confirm = /** @type {HTMLButtonElement} */ (make('button', 'primary buy-confirm', 'Buy (practice)'));
  confirm.setAttribute('type', 'submit');
  confirm.id = 'buyConfirm';
  buttons.append(cancel, confirm);
  form.append(title, head, spark, label, field, chips, reason, plan, buttons);
  box.replaceChildren(form);

  /** @type {string|null} the coin in the open box */
  let symbol = null;

  function draw() {
    const bot = app.bot;
    if (symbol === null || !bot) return;
    const v = boxView({ bot, symbol, amountText: field.value, live: live(), halted: halted(), now: now() });
    setText(priceEl, v.priceLine);
    drawSpark(spark, bot.history?.get?.(symbol) ?? [], undefined);
    setText(reason, v.reason);
    reason.hidden = v.reason === '';
    setText(plan, v.plan);
    plan.hidden = v.plan === '';
    confirm.disabled = !v.confirmOn;
  }

  function openBuy(sym) {
    const bot = app.bot;
    if (app.otherTab || !bot || typeof sym !== 'string') return;
    if (app.mode === 'wallet') {
      const refusal = walletRefusal(sym, ctx.walletSymbols);
      if (refusal) { ctx.toast(refusal, WALLET_REFUSED_MS); return; }
    }
    symbol = sym;
    const h = boxHead(bot, sym);
    setText(title, h.title);
    badge.replaceChildren(avatar(coinName(sym), !!bot.pairs?.[sym]?.stock));
    setText(label, h.label);
    field.min = String(h.min);
    field.max = String(h.max);
    field.value = amountText(startAmount(bot));
    chips.replaceChildren(
      ...h.chips.map((c) => chip(c.text, String(c.amount))),
      chip(h.allFree, 'all'),
    );
    setText(confirm, h.confirm);
    draw();
    if (!dialog.open) dialog.showModal();
  }

  function chip(text, amount) {
    const b = make('button', 'chip', text);
    b.setAttribute('type', 'button');
    b.dataset.amount = amount;
    return b;
  }

  function buy() {
    const bot = app.bot;
    if (symbol === null || !bot || app.otherTab || !live() || halted()) return;
    const r = bot.buyNow(symbol, readAmount(field.value), now());
    if (!r.ok) { draw(); return; }
    dialog.close();
    vibrate(VIBRATE_MS);
    ctx.handleEvents(r.events);
    ctx.render();
  }

  field.addEventListener('input', draw);
  chips.addEventListener('click', (e) => {
    const b = /** @type {HTMLElement} */ (e.target)?.closest?.('[data-amount]');
    const bot = app.bot;
    if (!b || !bot) return;
    const a = /** @type {HTMLElement} */ (b).dataset.amount;
    field.value = a === 'all' ? amountText(allFreeAmount(bot)) : a;
    draw();
  });
  form.addEventListener('submit', (e) => { e.preventDefault(); buy(); });
  cancel.addEventListener('click', () => dialog.close());
  // Any way of closing forgets the coin.
  dialog.addEventListener('close', () => { symbol = null; });

  return {
    openBuy,
    render: () => { if (symbol !== null && dialog.open) draw(); },
    close: () => { if (dialog.open) dialog.close(); },
    /** the coin in the open box, or null */
    symbol: () => symbol,
  };
}
