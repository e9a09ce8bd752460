// The "Trading rules" form: every setting with live notes in dollars and words. A committed change
// is validated (also against the fee the exchange really charges) and only a fully valid form is
// laid over the one shared settings record, which every running bot reads directly.
import {
  MIN_USD, REAL_MIN_USD, MAX_USD, WINDOWS_MIN, validateSettings, splitPerTrade, turnFor, netPct, breakEvenPct,
} from '../engine/settings.js';
import { createAccount as newAccount, isUntouched as untouched } from '../engine/accounts.js';
import { FAKE_CHECK, JUDGE } from '../engine/moves.js';
import { usd, signedUsd, dollars, pct, plural, coinName, grouped } from './format.js';
import { make, setText } from './view.js';
import { WALLET_FEE_PCT, WALLET_MAX_BUY_USD } from './modes.js';
import { lineWords } from './radar.js';

export { lineWords };

const EPS = 0.000000001;
/** Coins named in the Auto % sentence; the rest are counted. */
const NAMED_LINES = 4;
/** The "isn't cheaper than" look-back the bot applies to drops, in minutes. */
const CHEAPER_MIN = 15;

const isReal = (mode) => mode === 'real' || mode === 'wallet';
const finite = (v) => typeof v === 'number' && Number.isFinite(v);
/** An owner's number as typed: 0.8, 3, 1,440. */
const num = (v) => grouped(v, 4);

export const TEXTS = Object.freeze({
  moneyLegend: 'Money ($10 to $1,000)',
  realMoneyLegend: 'Real money ($1 to $1,000)',
  budget: 'Bot budget, $',
  realBudget: 'Real money budget, $',
  realHint: 'These amounts are for real money only. Practice keeps its own, from $10.',
  buyLegend: 'When to buy',
  buyLow: 'Buy low',
  buyJump: 'Buy a jump',
  sellLegend: 'When to sell',
  more: 'More rules',
  moreOn: 'Scanner, safety limits and fees',
  moreOff: 'The extra protection is off',
  scanner: 'Scanner',
  safety: 'Safety',
  extra: 'Extra protection',
  scannerAuto: 'With Auto % on, each coin has its own jump size. ',
  scannerWindow: 'Drops and jumps are both measured over the time window.',
  safetyHint: 'Use 0 to switch one off. Always on: a price that jumps over 15% in one update waits until the next price agrees, and nothing is bought on old prices.',
  saved: 'Saved. Stop loss, take profit and trailing changes apply to new trades.',
  notSaved: 'Not saved. Fix the marked fields. Until then the bot uses your last saved rules.',
  otherTab: 'Not saved. Zelk Bot is open in another tab, and only that tab can save rules. What you typed stays here.',
  ifStop: 'if the stop loss sells',
  ifProfit: 'if it takes profit',
  perTradeOff: 'Off: per trade is your own number.',
  perTradeNoSplit: 'The budget split over the trades it may hold at once.',
  resetReal: 'Reset erases the record of the real trades this bot made and starts again with your budget. It never changes your Bybit EU account. It can’t be done while a real trade is open.',
  resetPractice: 'Reset erases practice trades and starts again with your budget.',
});

/**
 * The number fields: setting (the practice key for the two money fields), label, group.
 * @type {ReadonlyArray<readonly [string, string, 'money'|'buy'|'sell'|'scanner'|'safety'|'extra']>}
 */
export const NUMBER_FIELDS = Object.freeze([
  ['budget', 'Bot budget, $', 'money'],
  ['perTrade', 'Per trade, $', 'money'],
  ['maxOpen', 'Open trades at once', 'money'],
  ['dipPct', 'Buy when it drops, %', 'buy'],
  ['stopLossPct', 'Stop loss, %', 'sell'],
  ['takeProfitPct', 'Take profit, %', 'sell'],
  ['trailingPct', 'Trailing stop, %', 'sell'],
  ['jumpPct', 'Jump size, % up', 'scanner'],
  ['windowMin', 'Time window', 'scanner'],
  ['minVolumeUsd', 'Smallest daily volume, $', 'scanner'],
  ['maxSpreadPct', 'Widest spread, %', 'scanner'],
  ['lossLimitPct', 'Stop buying after losing, % of budget', 'safety'],
  ['cooldownMin', 'Wait before rebuying a coin, minutes', 'safety'],
  ['feePct', 'Fee per buy or sell, %', 'safety'],
  ['dailyLossPct', 'Stop for the day after losing, % of budget (0 = off)', 'extra'],
  ['streakLosses', 'Pause after this many losing trades in a row (0 = off)', 'extra'],
  ['streakPauseMin', 'How long to pause, minutes', 'extra'],
  ['maxBuysPerHour', 'Most buys per hour (0 = off)', 'extra'],
  ['maxHoldHours', 'Sell a trade left open longer than, hours (0 = off)', 'extra'],
]);

/** The exits: box, number. */
const EXITS = Object.freeze([['stopLossOn', 'stopLossPct'], ['takeProfitOn', 'takeProfitPct'], ['trailingOn', 'trailingPct']]);
const BOXES = Object.freeze(['autoPerTrade', 'autoPct', 'stopLossOn', 'takeProfitOn', 'trailingOn']);
const EXTRAS = Object.freeze(['dailyLossPct', 'streakLosses', 'maxBuysPerHour', 'maxHoldHours']);
const IN_MORE = new Set(NUMBER_FIELDS.filter(([, , g]) => g === 'scanner' || g === 'safety' || g === 'extra').map(([k]) => k));

/**
 * What the form holds: each number field's text, the boxes, the choice. The money fields are keyed
 * `budget` and `perTrade` whichever kind of money they hold; `bounce` is "Wait until it goes back up".
 * @typedef {Record<string, string|boolean> & { buyOn: string, bounce: boolean }} FieldValues
 */

/** The setting a field holds in this kind of money. @param {string} field @param {boolean} real */
export function settingOf(field, real) {
  if (real && field === 'budget') return 'realBudget';
  if (real && field === 'perTrade') return 'realPerTrade';
  return field;
}

/**
 * The fields as a fill from the settings puts them.
 * @param {Record<string, any>} s
 * @param {boolean} real the money fields show the real-money amounts
 * @returns {FieldValues}
 */
export function fieldsFrom(s, real) {
  /** @type {any} */
  const f = {};
  for (const [key] of NUMBER_FIELDS) {
    const v = s[settingOf(key, real)];
    f[key] = finite(v) ? String(v) : '';
  }
  for (const key of BOXES) f[key] = s[key] === true;
  f.buyOn = s.buyOn === 'jump' ? 'jump' : 'dip';
  f.bounce = s.bouncePct > 0;
  return f;
}

/** A field's trimmed text as a number; an empty one is not a number. @param {unknown} v */
function toNumber(v) {
  const t = String(v ?? '').trim();
  return t === '' ? NaN : Number(t);
}

/**
 * The draft rules read from the form, over a copy of the saved settings (the other kind of money's
 * amounts and any keys the form doesn't show stay as saved).
 * @param {FieldValues} fields
 * @param {Record<string, any>} saved
 * @param {{ real?: boolean, jumps?: boolean }} [opts] jumps: the drop fields are hidden (defaults to "Buy a jump" chosen)
 */
export function readDraft(fields, saved, { real = false, jumps } = {}) {
  const draft = { ...saved };
  for (const [key] of NUMBER_FIELDS) draft[settingOf(key, real)] = toNumber(fields[key]);
  for (const key of BOXES) draft[key] = fields[key] === true;
  draft.buyOn = fields.buyOn;
  draft.bouncePct = fields.bounce === true ? turnFor(draft.dipPct) : 0;
  // Hidden while buying jumps, so the drop and the climb stay as saved for a switch back.
  if (jumps ?? fields.buyOn === 'jump') {
    draft.dipPct = saved.dipPct;
    draft.bouncePct = saved.bouncePct;
  } else if (fields.autoPct === true) {
    // Auto % hides the drop: a number there could fail where no one sees it, so the saved one stands.
    draft.dipPct = saved.dipPct;
    draft.bouncePct = fields.bounce === true ? turnFor(saved.dipPct) : 0;
  }
  // Auto % hides the jump size the same way.
  if (fields.autoPct === true) draft.jumpPct = saved.jumpPct;
  for (const [on, size] of EXITS) {
    if (draft[on] !== true && !(draft[size] > 0)) draft[size] = saved[size];
  }
  return draft;
}

/** The least buy and the most per trade of a mode, in dollars. @param {string} mode */
function moneyLimits(mode) {
  return { least: isReal(mode) ? REAL_MIN_USD : MIN_USD, cap: mode === 'wallet' ? WALLET_MAX_BUY_USD : MAX_USD };
}

/**
 * Works per trade out of the budget in place when the draft follows the budget; a split that
 * can't be made keeps the amount, so validation points at the budget.
 * @param {Record<string, any>} draft
 * @param {string} mode
 */
export function applyDraft(draft, mode) {
  if (draft.autoPerTrade !== true) return draft;
  const practice = splitPerTrade(draft.budget, draft.maxOpen, MIN_USD, MAX_USD);
  const real = splitPerTrade(draft.realBudget, draft.maxOpen, REAL_MIN_USD, moneyLimits(isReal(mode) ? mode : 'real').cap);
  if (practice !== null) draft.perTrade = practice;
  if (real !== null) draft.realPerTrade = real;
  return draft;
}

/** The account fees known now (Bybit EU practice, the real-money key), in %. @param {{ bybitFeePct?: number|null, realFeePct?: number|null }} a */
export function knownFees(a) {
  return [a.bybitFeePct, a.realFeePct].filter(finite);
}

/**
 * Failing keys → messages: the draft as it stands, then with each known account fee in place of
 * the fee box, adding only keys that did not fail yet.
 * @param {Record<string, any>} draft
 * @param {number[]} [fees]
 * @returns {Record<string, string>}
 */
export function validateDraft(draft, fees = []) {
  const errors = validateSettings(draft);
  for (const fee of fees) {
    const more = validateSettings({ ...draft, feePct: fee });
    for (const key of Object.keys(more)) if (!(key in errors)) errors[key] = more[key];
  }
  return errors;
}

/**
 * The fee the notes use: the account's own on Bybit EU once known, the wallet allowance, else the box.
 * @param {string} mode
 * @param {number} boxFee
 * @param {{ bybitFeePct?: number|null, realFeePct?: number|null }} known
 * @returns {{ pct: number, own: boolean }} own: the box is not used (and is disabled)
 */
export function noteFee(mode, boxFee, known) {
  const own = mode === 'bybit' ? known.bybitFeePct : mode === 'real' ? known.realFeePct : mode === 'wallet' ? WALLET_FEE_PCT : null;
  return finite(own) ? { pct: own, own: true } : { pct: boxFee, own: false };
}


/**
 * @typedef {object} NoteLine
 * @property {string} text
 * @property {''|'gain'|'loss'|'warn'} tone
 */

/**
 * @typedef {object} Notes
 * @property {string} buys how it buys
 * @property {NoteLine[]} sums
 * @property {{ loss: { pct: number, usd: number }|null, gain: { pct: number, usd: number }|null }|null} picture one trade
 * @property {NoteLine[]} safety
 * @property {{ text: string, warn: boolean }} more the "More rules" summary line
 * @property {string} perTradeHint
 * @property {string} scannerHint
 * @property {string} moneyHint
 * @property {boolean} feeLocked the fee box is not used in this mode
 */

/**
 * The notes, from the draft. Each appears only when the numbers it uses pass validation.
 * @param {Record<string, any>} draft after applyDraft
 * @param {{ mode: string, bybitFeePct?: number|null, realFeePct?: number|null,
 *   coins?: Array<{ name: string, pct: number|null }> }} ctx coins: the ticked coins that are not stock tokens, each with its Auto % line or null
 * @returns {Notes}
 */
export function notesFor(draft, ctx) {
  const { mode } = ctx;
  const real = isReal(mode);
  const errors = validateDraft(draft, knownFees(ctx));
  const ok = (...keys) => keys.every((k) => !(k in errors));
  const fee = noteFee(mode, draft.feePct, ctx);
  const feeOk = fee.own || ok('feePct');
  const budgetKey = real ? 'realBudget' : 'budget';
  const perKey = real ? 'realPerTrade' : 'perTrade';
  const budget = draft[budgetKey];
  const per = mode === 'wallet' ? Math.min(draft.realPerTrade, WALLET_MAX_BUY_USD) : draft[perKey];
  const { least, cap } = moneyLimits(mode);
  // Per trade worked out of the budget is only as good as the budget and the open trades.
  const perOk = ok(perKey) && (draft.autoPerTrade !== true || ok(budgetKey, 'maxOpen'));

  /** @type {NoteLine[]} */
  const sums = [];
  const add = (list, text, tone = '') => list.push({ text, tone });
  if (mode === 'bybit' || mode === 'real') {
    if (fee.own) add(sums, `On Bybit EU the app uses your account’s fee, ${num(fee.pct)}%, not the fee box.`);
    else add(sums, real ? 'Real orders use the fee in the box.' : 'Until you connect your account, Bybit EU practice trades use the fee in the box.');
  }
  if (feeOk) add(sums, `Each buy and each sell costs ${num(fee.pct)}% in fees. The price has to rise ${breakEvenPct(fee.pct).toFixed(2)}% just to break even.`);
  let gain = null;
  let loss = null;
  if (draft.takeProfitOn === true && feeOk && perOk && ok('takeProfitPct')) {
    const net = netPct(draft.takeProfitPct, fee.pct);
    gain = { pct: draft.takeProfitPct, usd: (per * net) / 100 };
    add(sums, `Take profit on ${usd(per)}: you make about ${usd(gain.usd)} (${pct(net)}) after fees.`, 'gain');
  }
  if (draft.stopLossOn === true && feeOk && perOk && ok('stopLossPct')) {
    const net = netPct(-draft.stopLossPct, fee.pct);
    loss = { pct: draft.stopLossPct, usd: (per * net) / 100 };
    add(sums, `Stop loss on ${usd(per)}: you lose about ${usd(Math.abs(loss.usd))} (${pct(net)}) after fees. A fast drop can lose more.`, 'loss');
  }
  if (draft.trailingOn === true && ok('trailingPct')) {
    add(sums, `Trailing stop: sells after a ${num(draft.trailingPct)}% fall from the highest price since buying.`);
  }
  if (draft.stopLossOn !== true && draft.trailingOn !== true) add(sums, 'No stop is on, so nothing limits how far a trade can fall.', 'warn');
  if (perOk && ok(budgetKey, 'maxOpen')) add(sums, `At most ${usd(Math.min(budget, draft.maxOpen * per))} can be in trades at once.`);
  if (ok(budgetKey) && budget < 1.5 * least) {
    add(sums, `This close to ${dollars(least)}, one losing trade can leave less than the ${dollars(least)} needed to trade again.`, 'warn');
  }
  if (mode === 'wallet' && perOk && per < 5) {
    add(sums, 'Small trades lose a bigger share to costs. Each swap also pays Solana’s network fee in SOL, which these numbers don’t count.', 'warn');
  }
  if (mode === 'real' && perOk && per < 10) add(sums, 'Bybit EU has a smallest order for each coin. A buy under it is skipped.', 'warn');

  /** @type {NoteLine[]} */
  const safety = [];
  if (ok(budgetKey, 'lossLimitPct')) add(safety, `The bot stops buying once you are down ${usd((budget * draft.lossLimitPct) / 100)}.`);
  if (ok(budgetKey, 'dailyLossPct') && draft.dailyLossPct > 0) {
    add(safety, `It also stops for the rest of the day once the account has lost ${usd((budget * draft.dailyLossPct) / 100)} in one day.`);
  }
  if (ok('streakLosses', 'streakPauseMin') && draft.streakLosses > 0) {
    add(safety, `After ${plural(draft.streakLosses, 'losing trade')} in a row it pauses buying for ${num(draft.streakPauseMin)} min.`);
  }
  if (ok('maxBuysPerHour') && draft.maxBuysPerHour > 0) add(safety, `It makes at most ${plural(draft.maxBuysPerHour, 'buy')} per hour.`);
  if (ok('maxHoldHours') && draft.maxHoldHours > 0) add(safety, `A trade still open after ${num(draft.maxHoldHours)} h is sold at the market price.`);
  const extraOff = EXTRAS.every((k) => draft[k] === 0);
  if (extraOff) add(safety, 'The extra protection is off. Only the loss limit and your sell rules protect your budget.', 'warn');

  return {
    buys: buysNote(draft, ok, ctx.coins ?? []),
    sums,
    picture: gain || loss ? { loss, gain } : null,
    safety,
    more: extraOff ? { text: TEXTS.moreOff, warn: true } : { text: TEXTS.moreOn, warn: false },
    perTradeHint: perTradeHint(draft, ok(budgetKey, 'maxOpen') ? budget : NaN, least, cap, mode),
    scannerHint: (draft.autoPct === true ? TEXTS.scannerAuto : '') + TEXTS.scannerWindow,
    moneyHint: real ? TEXTS.realHint : '',
    feeLocked: fee.own,
  };
}

/** @param {Record<string, any>} d @param {(...keys: string[]) => boolean} ok @param {Array<{ name: string, pct: number|null }>} coins */
function buysNote(d, ok, coins) {
  const jumps = d.buyOn === 'jump';
  const checks = `Two checks are always on: the ${jumps ? 'jump' : 'low'} must hold for ${(jumps ? FAKE_CHECK.jumpHoldMs : FAKE_CHECK.lowHoldMs) / 1000} seconds (the fake check), and it must be at least ${JUDGE.minTimes} times the coin’s usual move (the auto judge).`;
  const auto = d.autoPct === true ? autoSentence(d, ok, coins) : '';
  const cheaper = ` It also skips a coin that isn’t cheaper than ${CHEAPER_MIN} min ago.`;
  const join = (...parts) => parts.filter(Boolean).join(' ');
  if (jumps) {
    const own = d.autoPct === true ? join('Each coin buys a jump of its own Auto %.', auto) : '';
    return join('You pay the higher price, and if the jump fades the trade loses.', own, checks);
  }
  if (d.autoPct === true) {
    if (!ok('windowMin', 'bouncePct')) return '';
    const then = d.bouncePct > 0 ? ', then buys once the price has climbed a little from the bottom.' : ', then buys.';
    return join(`Waits for a drop of each coin’s own Auto % within ${d.windowMin} min${then}`, auto, checks) + cheaper;
  }
  if (!ok('windowMin', 'dipPct', 'bouncePct')) return '';
  const then = d.bouncePct > 0 ? `, then buys once the price has climbed ${num(d.bouncePct)}% from the bottom.` : ', then buys.';
  return join(`Waits for a ${num(d.dipPct)}% drop within ${d.windowMin} min${then}`, checks) + cheaper;
}

/** @param {Record<string, any>} d @param {(...keys: string[]) => boolean} ok @param {Array<{ name: string, pct: number|null }>} coins */
function autoSentence(d, ok, coins) {
  if (!coins.length) return '';
  const jumps = d.buyOn === 'jump';
  const lined = coins.filter((c) => finite(c.pct)).sort((a, b) => a.pct - b.pct || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  if (!lined.length) {
    const own = jumps ? 'jumpPct' : 'dipPct';
    return ok(own) ? `It is still learning how your coins move; until then your own ${num(d[own])}% stands in.` : '';
  }
  const named = lined.slice(0, NAMED_LINES).map((c) => `${coinName(c.name)} ${jumps ? '+' : '-'}${lineWords(c.pct)}`);
  const others = coins.length - named.length;
  return `Now: ${named.join(', ')}${others > 0 ? `, and ${plural(others, 'more coin')}` : ''}.`;
}

/** @param {Record<string, any>} d @param {number} budget NaN when the budget or open trades fail */
function perTradeHint(d, budget, least, cap, mode) {
  if (d.autoPerTrade !== true) return TEXTS.perTradeOff;
  const split = Number.isNaN(budget) ? null : splitPerTrade(budget, d.maxOpen, least, cap);
  if (split === null) return TEXTS.perTradeNoSplit;
  let text = `Now ${usd(split)} a trade: ${usd(budget)} split over ${plural(d.maxOpen, 'trade')} at once.`;
  if (least * d.maxOpen > budget + EPS) text += ` At least ${usd(least)} a trade, so fewer fit.`;
  else if (mode === 'wallet' && split >= cap - EPS && budget - cap * d.maxOpen > 0.01 + EPS) text += ` At most ${usd(cap)} a wallet buy.`;
  return text;
}

/**
 * The reset note on the "Start over" card.
 * @param {{ real: boolean, account: any, budget: number }} s account: the current one; budget: its mode's
 */
export function resetNoteText({ real, account, budget }) {
  if (real) return TEXTS.resetReal;
  const start = account?.startBalance;
  if (account && !untouched(account) && finite(start) && Math.abs(start - budget) > EPS) {
    const after = budget < start ? ' New buys already stick to the lower budget.' : ` Until then the limit stays ${usd(start)}.`;
    return `This practice account started with ${usd(start)}. Reset it to start again with ${usd(budget)}.${after}`;
  }
  return TEXTS.resetPractice;
}

/**
 * After rules are saved: an untouched account that started with another amount than its mode's
 * budget gets a new account of that budget and an empty chart. The current one only without a
 * waiting order, the other books only without saved orders.
 * @param {any} app the page state: settings, mode, bot, books, demoEquity
 * @param {{ createAccount: (budget: number) => any, isUntouched: (a: any) => boolean }} [engine]
 * @returns {boolean} the current account was replaced
 */
export function refreshAccounts(app, engine = { createAccount: newAccount, isUntouched: untouched }) {
  const budgetOf = (mode) => (isReal(mode) ? app.settings.realBudget : app.settings.budget);
  const stale = (a, budget) => !!a && engine.isUntouched(a) && Math.abs(a.startBalance - budget) > EPS;
  const mode = app.mode;
  const bot = app.bot;
  let replaced = false;
  const waiting = bot && typeof bot.pendingOrders === 'function' ? bot.pendingOrders().length : 0;
  if (bot && waiting === 0 && stale(bot.account, budgetOf(mode))) {
    const account = engine.createAccount(budgetOf(mode));
    bot.account = account;
    if (mode === 'demo') app.demoEquity = [];
    else if (app.books?.[mode]) { app.books[mode].account = account; app.books[mode].equity = []; }
    replaced = true;
  }
  for (const [m, book] of Object.entries(app.books ?? {})) {
    if (m === mode || !book || book.orders?.length) continue;
    if (stale(book.account, budgetOf(m))) { book.account = engine.createAccount(budgetOf(m)); book.equity = []; }
  }
  return replaced;
}

/**
 * Commits the form without a screen: reads, applies per trade, validates with the known fees, and
 * when all passes lays the draft over the shared settings record in place and refreshes accounts.
 * Sets `app.ruleErrors` either way.
 * @param {any} app
 * @param {FieldValues} fields
 * @param {{ engine?: { createAccount: (budget: number) => any, isUntouched: (a: any) => boolean } }} [opts]
 */
export function commitRules(app, fields, opts = {}) {
  const draft = applyDraft(readDraft(fields, app.settings, { real: isReal(app.mode) }), app.mode);
  const errors = validateDraft(draft, knownFees(app));
  app.ruleErrors = errors;
  if (Object.keys(errors).length) return { errors, applied: false, replaced: false };
  Object.assign(app.settings, draft);
  const replaced = refreshAccounts(app, opts.engine);
  return { errors, applied: true, replaced };
}

/** The ticked coins that are not stock tokens, with their Auto % lines, from the bot. */
function botLines(bot, now) {
  if (!bot?.allowed) return [];
  const pairs = bot.pairs || {};
  const out = [];
  for (const symbol of bot.allowed) {
    if (pairs[symbol]?.stock) continue;
    const line = typeof bot.autoLine === 'function' ? bot.autoLine(symbol, now) : null;
    out.push({ name: symbol, pct: line && finite(line.pct) ? line.pct : null });
  }
  return out;
}

// ---- the form on screen ------------------------------------------------------------------------

const SVG = 'http://www.w3.org/2000/svg';

/**
 * Builds the form inside ctx.form and wires it.
 * @param {{
 *   form: HTMLElement,
 *   app: any,
 *   save: () => void,
 *   render?: () => void,
 *   now?: () => number,
 *   engine?: { createAccount: (budget: number) => any, isUntouched: (a: any) => boolean },
 *   clearChart?: () => void,
 *   resort?: () => void,
 * }} ctx app: the page state (settings, mode, bot, books, ruleErrors, bybitFeePct, realFeePct);
 *   save: writes the page record; render: asks for a page redraw after a commit; now: the clock;
 *   engine: account makers (default the engine's); clearChart: empties the drawn account chart when
 *   the current account was replaced; resort: sorted lists (strongest moves, radar) sort again
 * @returns {{ fill: () => void, render: () => void, commit: () => void, reveal: (key: string, still?: boolean) => boolean,
 *   notes: () => Notes | null }}
 */
export function mountRulesForm(ctx) {
  const { app } = ctx;
  const now = ctx.now || Date.now;
  const form = ctx.form;
  form.replaceChildren();

  /** @type {Record<string, HTMLInputElement|HTMLSelectElement>} */
  const inputs = {};
  /** @type {Record<string, HTMLElement>} */
  const errorLines = {};
  /** @type {Record<string, HTMLElement>} the label or row holding each field */
  const rows = {};
  /** @type {Record<string, HTMLInputElement>} */
  const boxes = {};

  const group = (legend, cls) => {
    const set = make('fieldset', 'rules-group ' + cls);
    const leg = make('legend', '', legend);
    set.append(leg);
    return { set, leg };
  };

  const numberField = (key, label, holder) => {
    const row = make('label', 'field');
    const text = make('span', 'field-label', label);
    let input;
    if (key === 'windowMin') {
      input = /** @type {HTMLSelectElement} */ (make('select'));
      for (const m of WINDOWS_MIN) {
        const o = /** @type {HTMLOptionElement} */ (make('option', '', plural(m, 'minute')));
        o.value = String(m);
        input.append(o);
      }
    } else {
      input = /** @type {HTMLInputElement} */ (make('input', 'num'));
      input.type = 'number';
      input.setAttribute('inputmode', 'decimal');
      input.setAttribute('step', 'any');
    }
    input.name = key;
    const err = make('span', 'field-error');
    err.id = `rules-${key}-error`;
    err.hidden = true;
    input.setAttribute('aria-describedby', err.id);
    row.append(text, input, err);
    holder.append(row);
    inputs[key] = input;
    errorLines[key] = err;
    rows[key] = row;
    return { row, text };
  };

  const box = (key, label, holder) => {
    const row = make('label', 'box');
    const input = /** @type {HTMLInputElement} */ (make('input'));
    input.type = 'checkbox';
    input.name = key;
    row.append(input, make('span', '', label));
    holder.append(row);
    boxes[key] = input;
    rows[key] = row;
    return row;
  };

  const labelOf = Object.fromEntries(NUMBER_FIELDS.map(([k, l]) => [k, l]));

  // Money.
  const money = group(TEXTS.moneyLegend, 'money');
  const budgetText = numberField('budget', TEXTS.budget, money.set).text;
  numberField('perTrade', labelOf.perTrade, money.set);
  numberField('maxOpen', labelOf.maxOpen, money.set);
  box('autoPerTrade', 'Per trade follows the budget', money.set);
  const perTradeHint = make('p', 'hint');
  const moneyHint = make('p', 'hint');
  money.set.append(perTradeHint, moneyHint);

  // When to buy.
  const buy = group(TEXTS.buyLegend, 'buy');
  const choice = make('div', 'choice');
  choice.setAttribute('role', 'radiogroup');
  choice.setAttribute('aria-label', 'How the bot buys');
  /** @type {Record<string, HTMLInputElement>} */
  const buyOn = {};
  for (const [value, text] of [['dip', TEXTS.buyLow], ['jump', TEXTS.buyJump]]) {
    const row = make('label', 'choice-item');
    const radio = /** @type {HTMLInputElement} */ (make('input'));
    radio.type = 'radio';
    radio.name = 'buyOn';
    radio.value = value;
    row.append(radio, make('span', '', text));
    choice.append(row);
    buyOn[value] = radio;
  }
  buy.set.append(choice);
  box('autoPct', 'Auto %: each coin its own', buy.set);
  numberField('dipPct', labelOf.dipPct, buy.set);
  box('bounce', 'Wait until it goes back up', buy.set);
  const buysNote = make('p', 'note how-it-buys');
  buy.set.append(buysNote);

  // When to sell: each exit is a box and a number.
  const sell = group(TEXTS.sellLegend, 'sell');
  for (const [on, size] of EXITS) {
    const row = make('div', 'exit');
    const label = make('label', 'box');
    const check = /** @type {HTMLInputElement} */ (make('input'));
    check.type = 'checkbox';
    check.name = on;
    label.append(check, make('span', '', labelOf[size]));
    boxes[on] = check;
    const input = /** @type {HTMLInputElement} */ (make('input', 'num'));
    input.type = 'number';
    input.name = size;
    input.setAttribute('inputmode', 'decimal');
    input.setAttribute('step', 'any');
    input.setAttribute('aria-label', labelOf[size]);
    const err = make('span', 'field-error');
    err.id = `rules-${size}-error`;
    err.hidden = true;
    input.setAttribute('aria-describedby', err.id);
    row.append(label, input, err);
    sell.set.append(row);
    inputs[size] = input;
    errorLines[size] = err;
    rows[size] = row;
  }

  // One trade's picture, then the sums.
  const picture = make('div', 'trade-picture');
  picture.hidden = true;
  const bar = document.createElementNS(SVG, 'svg');
  bar.setAttribute('class', 'trade-bar');
  bar.setAttribute('viewBox', '0 0 100 10');
  bar.setAttribute('preserveAspectRatio', 'none');
  bar.setAttribute('aria-hidden', 'true');
  const lossBlock = document.createElementNS(SVG, 'rect');
  lossBlock.setAttribute('class', 'loss-block');
  const gainBlock = document.createElementNS(SVG, 'rect');
  gainBlock.setAttribute('class', 'gain-block');
  const buyMark = document.createElementNS(SVG, 'rect');
  buyMark.setAttribute('class', 'buy-mark');
  for (const r of [lossBlock, gainBlock, buyMark]) { r.setAttribute('y', '0'); r.setAttribute('height', '10'); }
  bar.append(lossBlock, gainBlock, buyMark);
  const ends = make('div', 'trade-ends');
  const lossEnd = make('div', 'end loss');
  const lossUsd = make('b', 'tone-down');
  lossEnd.append(lossUsd, make('span', '', TEXTS.ifStop));
  const gainEnd = make('div', 'end gain');
  const gainUsd = make('b', 'tone-up');
  gainEnd.append(gainUsd, make('span', '', TEXTS.ifProfit));
  ends.append(lossEnd, gainEnd);
  picture.append(bar, ends);
  const sums = make('ul', 'sums');
  sell.set.append(picture, sums);

  // More rules.
  const more = /** @type {HTMLDetailsElement} */ (make('details', 'fold more-rules'));
  const summary = make('summary', '', TEXTS.more);
  const summaryLine = make('span', 'more-line', TEXTS.moreOn);
  summary.append(summaryLine);
  more.append(summary);
  const scanner = group(TEXTS.scanner, 'scanner');
  for (const key of ['jumpPct', 'windowMin', 'minVolumeUsd', 'maxSpreadPct']) numberField(key, labelOf[key], scanner.set);
  const scannerHint = make('p', 'hint');
  scanner.set.append(scannerHint);
  const safety = group(TEXTS.safety, 'safety');
  for (const key of ['lossLimitPct', 'cooldownMin', 'feePct']) numberField(key, labelOf[key], safety.set);
  const extra = group(TEXTS.extra, 'extra');
  for (const key of ['dailyLossPct', 'streakLosses', 'streakPauseMin', 'maxBuysPerHour', 'maxHoldHours']) numberField(key, labelOf[key], extra.set);
  const safetyNotes = make('ul', 'sums safety-notes');
  extra.set.append(safetyNotes, make('p', 'hint', TEXTS.safetyHint));
  more.append(scanner.set, safety.set, extra.set);

  const saveLine = make('p', 'save-line');
  saveLine.setAttribute('role', 'status');
  saveLine.hidden = true;

  form.append(money.set, buy.set, sell.set, more, saveLine);

  // ---- reading and keeping in step ----

  const real = () => isReal(app.mode);

  /** @returns {FieldValues} */
  function readFields() {
    /** @type {any} */
    const f = {};
    for (const [key] of NUMBER_FIELDS) f[key] = inputs[key].value;
    for (const key of BOXES) f[key] = boxes[key].checked;
    f.bounce = boxes.bounce.checked;
    f.buyOn = buyOn.jump.checked ? 'jump' : 'dip';
    return f;
  }

  function draftNow() {
    return applyDraft(readDraft(readFields(), app.settings, { real: real() }), app.mode);
  }

  function keepInStep() {
    const jumps = buyOn.jump.checked;
    const auto = boxes.autoPct.checked;
    rows.dipPct.hidden = jumps || auto;
    rows.bounce.hidden = jumps;
    rows.jumpPct.hidden = auto;
    for (const [on, size] of EXITS) /** @type {HTMLInputElement} */ (inputs[size]).disabled = !boxes[on].checked;
    const per = /** @type {HTMLInputElement} */ (inputs.perTrade);
    const follows = boxes.autoPerTrade.checked;
    per.readOnly = follows;
    // Worked out from the budget, it is no stop for Tab; its hint says the amount.
    if (follows) per.setAttribute('tabindex', '-1');
    else per.removeAttribute('tabindex');
    if (follows) {
      const { least, cap } = moneyLimits(app.mode);
      const split = splitPerTrade(toNumber(inputs.budget.value), toNumber(inputs.maxOpen.value), least, cap);
      if (split !== null && per.value !== String(split)) per.value = String(split);
    }
    inputs.feePct.disabled = noteFee(app.mode, NaN, app).own;
  }

  // ---- drawing the notes ----

  let drawnKey = '';
  /** @type {Notes|null} */
  let shown = null;

  function drawNotes() {
    const draft = draftNow();
    const notes = notesFor(draft, { mode: app.mode, bybitFeePct: app.bybitFeePct, realFeePct: app.realFeePct,
      coins: draft.autoPct === true ? botLines(app.bot, now()) : [] });
    shown = notes;
    const key = JSON.stringify(notes);
    if (key === drawnKey) return;
    drawnKey = key;
    setText(buysNote, notes.buys);
    buysNote.hidden = !notes.buys;
    setText(perTradeHint, notes.perTradeHint);
    setText(moneyHint, notes.moneyHint);
    moneyHint.hidden = !notes.moneyHint;
    setText(scannerHint, notes.scannerHint);
    setText(summaryLine, notes.more.text);
    summaryLine.classList.toggle('warn-text', notes.more.warn);
    drawList(sums, notes.sums);
    drawList(safetyNotes, notes.safety);
    drawPicture(notes.picture);
  }

  /** @param {HTMLElement} list @param {NoteLine[]} lines */
  function drawList(list, lines) {
    list.replaceChildren(...lines.map((l) => make('li', l.tone ? 'sum ' + l.tone : 'sum', l.text)));
  }

  /** @param {Notes['picture']} p */
  function drawPicture(p) {
    picture.hidden = !p;
    if (!p) return;
    const lossPct = p.loss ? p.loss.pct : 0;
    const gainPct = p.gain ? p.gain.pct : 0;
    // Both blocks share the width in proportion to their %; the buy mark sits between them.
    const split = (100 * lossPct) / (lossPct + gainPct);
    lossBlock.setAttribute('x', '0');
    lossBlock.setAttribute('width', String(split));
    gainBlock.setAttribute('x', String(split));
    gainBlock.setAttribute('width', String(100 - split));
    buyMark.setAttribute('x', String(Math.min(99, Math.max(0, split - 0.5))));
    buyMark.setAttribute('width', '1');
    lossEnd.hidden = !p.loss;
    gainEnd.hidden = !p.gain;
    if (p.loss) setText(lossUsd, signedUsd(p.loss.usd));
    if (p.gain) setText(gainUsd, signedUsd(p.gain.usd));
  }

  // ---- errors and the save line ----

  /** @param {Record<string, string>} errors */
  function showErrors(errors) {
    let inMore = false;
    for (const [key] of NUMBER_FIELDS) {
      let msg = errors[settingOf(key, real())];
      // The climb has no number of its own: its message goes to the drop.
      if (!msg && key === 'dipPct') msg = errors.bouncePct;
      setText(errorLines[key], msg ?? '');
      errorLines[key].hidden = !msg;
      if (msg) inputs[key].setAttribute('aria-invalid', 'true');
      else inputs[key].removeAttribute('aria-invalid');
      if (msg && IN_MORE.has(key)) inMore = true;
    }
    if (inMore) more.open = true;
  }

  /** @param {'saved'|'failed'|'otherTab'|''} state */
  function showSaveLine(state) {
    saveLine.hidden = !state;
    setText(saveLine, state === 'saved' ? TEXTS.saved : state === 'failed' ? TEXTS.notSaved : state === 'otherTab' ? TEXTS.otherTab : '');
    saveLine.classList.toggle('warn', state === 'failed' || state === 'otherTab');
  }

  /**
   * Each number box shows what was understood: "1e2" becomes 100, and an exit that is off with
   * its box emptied shows the number it keeps.
   */
  function showUnderstood(applied) {
    for (const [key] of NUMBER_FIELDS) {
      const input = inputs[key];
      const n = toNumber(input.value);
      if (Number.isFinite(n) && input.value !== String(n)) input.value = String(n);
    }
    if (!applied) return;
    for (const [on, size] of EXITS) {
      const kept = app.settings[size];
      if (!boxes[on].checked && !(toNumber(inputs[size].value) > 0) && finite(kept)) inputs[size].value = String(kept);
    }
  }

  // ---- the three actions ----

  function fill() {
    const r = real();
    const f = fieldsFrom(app.settings, r);
    for (const [key] of NUMBER_FIELDS) inputs[key].value = /** @type {string} */ (f[key]);
    for (const key of BOXES) boxes[key].checked = f[key] === true;
    boxes.bounce.checked = f.bounce;
    buyOn.dip.checked = f.buyOn === 'dip';
    buyOn.jump.checked = f.buyOn === 'jump';
    setText(money.leg, r ? TEXTS.realMoneyLegend : TEXTS.moneyLegend);
    setText(budgetText, r ? TEXTS.realBudget : TEXTS.budget);
    const least = String(r ? REAL_MIN_USD : MIN_USD);
    for (const key of ['budget', 'perTrade']) inputs[key].setAttribute('min', least);
    app.ruleErrors = {};
    showErrors({});
    showSaveLine('');
    keepInStep();
    drawNotes();
  }

  function commit() {
    if (!app.settings) return;
    keepInStep();
    // The tab that gave way keeps what was typed, but the other tab owns the saved rules.
    if (app.otherTab) {
      showSaveLine('otherTab');
      drawNotes();
      return;
    }
    const result = commitRules(app, readFields(), { engine: ctx.engine });
    showUnderstood(result.applied);
    showErrors(result.errors);
    if (result.applied) {
      if (result.replaced) ctx.clearChart?.();
      ctx.resort?.();
      ctx.save();
    }
    showSaveLine(result.applied ? 'saved' : 'failed');
    drawNotes();
    ctx.render?.();
  }

  function render() {
    if (!app.settings) return;
    keepInStep();
    drawNotes();
  }

  form.addEventListener('input', () => { keepInStep(); drawNotes(); });
  form.addEventListener('change', commit);
  form.addEventListener('submit', (e) => { e.preventDefault(); commit(); });

  /**
   * Brings one rule's field into view and focus, opening "More rules" when it lies inside.
   * @param {string} key @param {boolean} [still] no smooth scrolling
   * @returns {boolean} the field exists
   */
  function reveal(key, still = false) {
    const input = inputs[key];
    if (!input) return false;
    if (IN_MORE.has(key)) more.open = true;
    input.scrollIntoView?.({ behavior: still ? 'auto' : 'smooth', block: 'center' });
    input.focus?.({ preventScroll: true });
    return true;
  }

  // Mounted before the saved record is read, the first fill comes from the page's start.
  if (app.settings) fill();
  return { fill, render, commit, reveal, notes: () => shown };
}
