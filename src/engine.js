// The trading engine: rules, quotes, accounts and the bot, with no screen, network or clock.
// The page publishes this record as ZelkEngine.

export { MIN_USD, REAL_MIN_USD, MAX_USD, WINDOWS_MIN, DEFAULT_SETTINGS, loadSettings, validateSettings, splitPerTrade,
  turnFor, netPct, breakEvenPct, dayKey } from './engine/settings.js';
export { WARMUP_MS, GAP_MS, BUCKET_MS, KEEP_MS, OUTLIER_PCT, STALE_MS, STALE_WATCH_MS, cleanQuote, addSample,
  changeOver } from './engine/quotes.js';
export { CHASE_PCT, FAKE_CHECK, JUDGE } from './engine/moves.js';
export { AUTO_PCT } from './engine/auto.js';
export { createAccount, sanitizeAccount, sanitizeRealAccount, isUntouched } from './engine/accounts.js';
export { checkExit, Bot } from './engine/bot.js';
