// The owner's rules: defaults, loading, validation, and the money sums shared by the bot and the screens.

/** @typedef {import('./types.js').Settings} Settings */

export const MIN_USD = 10;
export const REAL_MIN_USD = 1;
export const MAX_USD = 1000;
export const WINDOWS_MIN = Object.freeze([1, 3, 5, 10, 15]);

/** @type {Readonly<Settings>} */
export const DEFAULT_SETTINGS = Object.freeze({
  budget: 100,
  perTrade: 25,
  realBudget: 100,
  realPerTrade: 25,
  maxOpen: 3,
  stopLossOn: true,
  stopLossPct: 4,
  takeProfitOn: true,
  takeProfitPct: 8,
  trailingOn: false,
  trailingPct: 3,
  buyOn: 'dip',
  autoPct: true,
  autoPerTrade: true,
  dipPct: 3,
  bouncePct: 0,
  jumpPct: 3,
  windowMin: 5,
  minVolumeUsd: 500000,
  maxSpreadPct: 0.5,
  cooldownMin: 30,
  lossLimitPct: 10,
  feePct: 0.8,
  dailyLossPct: 5,
  streakLosses: 3,
  streakPauseMin: 60,
  maxBuysPerHour: 6,
  maxHoldHours: 24,
});

/** @param {unknown} v @returns {v is Record<string, any>} */
const isRecord = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

/** @param {unknown} v @param {number} min @param {number} max @returns {v is number} */
const inRange = (v, min, max) => typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max;

/** @param {unknown} v @param {number} min @param {number} max */
const wholeInRange = (v, min, max) => inRange(v, min, max) && Number.isInteger(v);

/** @param {unknown} v @param {number} min @param {number} max */
const offOrRange = (v, min, max) => v === 0 || inRange(v, min, max);

/** @param {unknown} v @param {number} min @param {number} max */
const offOrWhole = (v, min, max) => v === 0 || wholeInRange(v, min, max);

/**
 * Checks every key; a later check of a key replaces its earlier message.
 * @param {Record<string, any>} s
 * @returns {Record<string, string>} failing key → message; empty when all is well
 */
export function validateSettings(s) {
  /** @type {Record<string, string>} */
  const bad = {};
  const fail = (/** @type {string} */ key, /** @type {string} */ msg) => { bad[key] = msg; };

  if (!inRange(s.budget, 10, 1000)) fail('budget', 'Budget must be from $10 to $1,000.');
  if (!inRange(s.perTrade, 10, 1000)) fail('perTrade', 'Per trade must be from $10 to $1,000.');
  else if (inRange(s.budget, 10, 1000) && s.perTrade > s.budget) fail('perTrade', 'Per trade can’t be more than your budget.');
  if (!inRange(s.realBudget, 1, 1000)) fail('realBudget', 'With real money the budget must be from $1 to $1,000.');
  if (!inRange(s.realPerTrade, 1, 1000)) fail('realPerTrade', 'With real money, per trade must be from $1 to $1,000.');
  else if (inRange(s.realBudget, 1, 1000) && s.realPerTrade > s.realBudget) fail('realPerTrade', 'Per trade can’t be more than your budget.');
  if (!wholeInRange(s.maxOpen, 1, 20)) fail('maxOpen', 'Use a whole number from 1 to 20.');
  if (s.buyOn !== 'dip' && s.buyOn !== 'jump') fail('buyOn', 'Pick how the bot buys.');
  if (typeof s.autoPct !== 'boolean') fail('autoPct', 'Switch Auto % on or off.');
  if (typeof s.autoPerTrade !== 'boolean') fail('autoPerTrade', 'Switch auto per trade on or off.');
  if (!inRange(s.dipPct, 0.5, 50)) fail('dipPct', 'Drop size must be from 0.5% to 50%.');
  if (!inRange(s.bouncePct, 0, 10)) fail('bouncePct', 'The climb must be from 0% to 10%.');
  else if (inRange(s.dipPct, 0.5, 50) && s.bouncePct > s.dipPct / 2) {
    fail('bouncePct', 'Use at most half the drop, so the price is still low when the bot buys.');
  }
  if (!inRange(s.jumpPct, 0.5, 100)) fail('jumpPct', 'Jump size must be from 0.5% to 100%.');
  if (!WINDOWS_MIN.includes(s.windowMin)) fail('windowMin', 'Pick a time window from the list.');
  if (!inRange(s.minVolumeUsd, 0, 1e12)) fail('minVolumeUsd', 'Enter 0 or more.');
  if (!inRange(s.maxSpreadPct, 0.05, 5)) fail('maxSpreadPct', 'Max spread must be from 0.05% to 5%.');
  if (!inRange(s.feePct, 0, 2)) fail('feePct', 'Fee must be from 0% to 2%.');
  if (!inRange(s.cooldownMin, 0, 1440)) fail('cooldownMin', 'Wait time must be from 0 to 1,440 minutes.');
  if (!inRange(s.lossLimitPct, 1, 100)) fail('lossLimitPct', 'Loss limit must be from 1% to 100%.');
  if (!offOrRange(s.dailyLossPct, 1, 100)) fail('dailyLossPct', 'Daily loss limit: 0 (off), or from 1% to 100%.');
  if (!offOrWhole(s.streakLosses, 1, 10)) fail('streakLosses', 'Use 0 (off), or a whole number from 1 to 10.');
  if (!inRange(s.streakPauseMin, 1, 1440)) fail('streakPauseMin', 'Pause must be from 1 to 1,440 minutes.');
  if (!offOrWhole(s.maxBuysPerHour, 1, 60)) fail('maxBuysPerHour', 'Use 0 (off), or a whole number from 1 to 60.');
  if (!offOrRange(s.maxHoldHours, 1, 720)) fail('maxHoldHours', 'Use 0 (off), or from 1 to 720 hours.');
  for (const key of ['stopLossOn', 'takeProfitOn', 'trailingOn']) {
    if (typeof s[key] !== 'boolean') fail(key, 'Must be on or off.');
  }
  // An exit that is switched off may hold any value.
  if (s.stopLossOn === true) {
    if (!inRange(s.stopLossPct, 0.5, 50)) fail('stopLossPct', 'Stop loss must be from 0.5% to 50%.');
    else if (inRange(s.maxSpreadPct, 0.05, 5) && s.stopLossPct <= s.maxSpreadPct) {
      fail('stopLossPct', 'Make this bigger than the max spread, or a trade could sell as soon as it’s bought.');
    }
  }
  if (s.takeProfitOn === true) {
    if (!inRange(s.takeProfitPct, 0.5, 500)) fail('takeProfitPct', 'Take profit must be from 0.5% to 500%.');
    else if (inRange(s.feePct, 0, 2) && s.takeProfitPct <= breakEvenPct(s.feePct)) {
      fail('takeProfitPct', `Make this more than ${breakEvenPct(s.feePct).toFixed(2)}%. At or below that, fees leave no profit.`);
    }
  }
  if (s.trailingOn === true && !inRange(s.trailingPct, 0.5, 50)) fail('trailingPct', 'Trailing stop must be from 0.5% to 50%.');
  return bad;
}

/**
 * Settings from the whole saved page record, migrated; any failing key gives the complete defaults.
 * @param {unknown} record
 * @returns {Settings}
 */
export function loadSettings(record) {
  const saved = isRecord(record) ? record : {};
  const own = isRecord(saved.settings) ? saved.settings : null;
  const s = { ...DEFAULT_SETTINGS, ...own };
  // Records from before real money had its own amounts.
  if (own && !Object.hasOwn(own, 'realBudget')) {
    s.realBudget = s.budget;
    s.realPerTrade = s.perTrade;
  }
  if (Object.keys(validateSettings(s)).length) return { ...DEFAULT_SETTINGS };
  // Records from before the climb became a box start with the box off.
  if (saved.turnRule !== 1) s.bouncePct = 0;
  return s;
}

/**
 * Per trade that follows the budget: whole cents, rounded down, at least `min`, at most `max` and the budget.
 * 100 over 3 → 33.33; 25 over 3 with min 10 → 10.
 * @param {number} budget
 * @param {number} maxOpen
 * @param {number} [min]
 * @param {number} [max]
 * @returns {number|null} null when the budget is under `min` or `maxOpen` is not a whole number from 1
 */
export function splitPerTrade(budget, maxOpen, min = MIN_USD, max = MAX_USD) {
  if (typeof budget !== 'number' || !Number.isFinite(budget) || budget < min) return null;
  if (!Number.isInteger(maxOpen) || maxOpen < 1) return null;
  const cents = Math.floor((budget * 100) / maxOpen + 0.000001);
  const top = Math.floor(Math.min(max, budget) * 100 + 0.000001);
  return Math.min(Math.max(cents, Math.round(min * 100)), top) / 100;
}

/**
 * The climb off the bottom the "wait until it goes back up" box asks for: a quarter of the drop, at most 0.5 %.
 * 0.5 → 0.13 (half up, not 0.12).
 * @param {number} dipPct
 */
export function turnFor(dipPct) {
  if (!(dipPct > 0)) return 0.5;
  // The nudge keeps halves such as 0.5 × 25 = 12.5 from rounding down through float error.
  return Math.min(0.5, Math.round(dipPct * 25 + 1e-9) / 100);
}

/**
 * % result of a buy and a later sale after the price moved `movePct`, both sides paying `feePct`.
 * @param {number} movePct
 * @param {number} feePct
 */
export function netPct(movePct, feePct) {
  const f = feePct / 100;
  return ((1 + movePct / 100) * (1 - f) / (1 + f) - 1) * 100;
}

/** The price rise in % that only pays back both fees (1.6129… for 0.8). @param {number} feePct */
export function breakEvenPct(feePct) {
  const f = feePct / 100;
  return ((1 + f) / (1 - f) - 1) * 100;
}

/** The device's local calendar day of `now` as "YYYY-MM-DD". @param {number} now */
export function dayKey(now) {
  const d = new Date(now);
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}
