// The page's shared formats: every screen, toast and message words money, prices and times through these.

const USD = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', minimumFractionDigits: 2, maximumFractionDigits: 2 });
const COMPACT = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', notation: 'compact', minimumFractionDigits: 0, maximumFractionDigits: 1 });
const PLAIN = new Intl.NumberFormat('en-US', { maximumFractionDigits: 20 });
const PRICE_2 = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const PRICE_4 = new Intl.NumberFormat('en-US', { minimumFractionDigits: 4, maximumFractionDigits: 4 });
const PRICE_SIG = new Intl.NumberFormat('en-US', { maximumSignificantDigits: 5 });
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** Half a cent: below this size an amount or a percent reads as zero. */
const HALF_CENT = 0.005;

const num = (v) => (typeof v === 'number' ? v : Number(v));

/** US dollars with cents: $1,234.50, -$3.20; any size under half a cent reads $0.00. */
export function usd(v) {
  const n = num(v);
  if (!Number.isFinite(n) || Math.abs(n) < HALF_CENT) return USD.format(0);
  return USD.format(n);
}

/** `usd` with a "+" from half a cent up. */
export function signedUsd(v) {
  const n = num(v);
  return (n >= HALF_CENT ? '+' : '') + usd(n);
}

/** "$" and the number with thousands separators and no fixed decimals: $1, $1,000, $2.5. */
export function dollars(v) {
  const n = num(v);
  return '$' + PLAIN.format(Number.isFinite(n) ? n : 0);
}

/** Volumes: $1.2M, $850K. */
export function compactUsd(v) {
  const n = num(v);
  return COMPACT.format(Number.isFinite(n) ? n : 0);
}

/** A percent with two decimals and a "+" from 0.005 up; "—" without a value. */
export function pct(v) {
  if (v === null || v === undefined || v === '') return '—';
  const n = num(v);
  if (!Number.isFinite(n)) return '—';
  if (Math.abs(n) < HALF_CENT) return '0.00%';
  return (n >= HALF_CENT ? '+' : '') + n.toFixed(2) + '%';
}

/** "up", "down" or "" for a signed number, with half a cent of dead zone. */
export function tone(v) {
  const n = num(v);
  if (n >= HALF_CENT) return 'up';
  if (n <= -HALF_CENT) return 'down';
  return '';
}

/** A coin price: $64,210.50 from $100, $3.5012 from $1, else at most five significant digits ($0.052). */
export function price(v) {
  const n = num(v);
  if (!Number.isFinite(n)) return '—';
  const size = Math.abs(n);
  if (size >= 100) return '$' + PRICE_2.format(n);
  if (size >= 1) return '$' + PRICE_4.format(n);
  return '$' + PRICE_SIG.format(n);
}

const fixedFormats = new Map();

/**
 * One precision for every price of a picture, taken from its largest: what `price` gives that
 * price, as fixed decimals ($0.12345 → 5, so a grid line reads $0.12000, never $0.12).
 * @param {number} ref
 * @returns {(v: number) => string}
 */
export function priceScale(ref) {
  const size = Math.abs(num(ref));
  let decimals = 4;
  if (!Number.isFinite(size) || size >= 100) decimals = 2;
  else if (size > 0 && size < 1) decimals = Math.min(12, Math.max(0, 4 - Math.floor(Math.log10(size))));
  let f = fixedFormats.get(decimals);
  if (!f) {
    f = new Intl.NumberFormat('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
    fixedFormats.set(decimals, f);
  }
  return (v) => (Number.isFinite(num(v)) ? '$' + f.format(num(v)) : '—');
}

const two = (n) => String(n).padStart(2, '0');

/** Local time as 14:03:05; a time that isn't today gets "12 Dec " in front. */
export function clock(t, now = Date.now()) {
  const d = new Date(t);
  if (!Number.isFinite(d.getTime())) return '—';
  const time = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  const today = new Date(now);
  const sameDay = d.getFullYear() === today.getFullYear() && d.getMonth() === today.getMonth() && d.getDate() === today.getDate();
  return sameDay ? time : `${d.getDate()} ${MONTHS[d.getMonth()]} ${time}`;
}

/** The coin of a pair symbol: "BTC/USD" → "BTC". */
export function coinName(symbol) {
  const s = String(symbol ?? '');
  const at = s.indexOf('/');
  return at < 0 ? s : s.slice(0, at);
}

/** "1 trade", "3 trades". */
export function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

/** Why a sale happened, in the words toasts and the rider use. */
export const REASON_WORDS = Object.freeze({
  stop_loss: 'stop loss',
  take_profit: 'take profit',
  trailing_stop: 'trailing stop',
  manual: 'sold by you',
  removed: 'stopped tracking',
  time_limit: 'time limit',
});
