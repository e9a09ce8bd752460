// The page's shared formats: every screen, toast and message words money, prices and times through these.

// The page's numbers are written here in the en-US forms rather than through Intl: the first
// Intl format made on the page's thread costs ~10 ms of locale data start-up, and the first screen
// would pay it before its first frame. Each form gives exactly the text Intl.NumberFormat('en-US')
// gives with the options named beside it; the few inputs outside their range go to Intl itself.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** Half a cent: below this size an amount or a percent reads as zero. */
const HALF_CENT = 0.005;

const num = (v) => (typeof v === 'number' ? v : Number(v));

/**
 * The shortest decimal of a finite size, as Intl reads a number: 0.DIGITS × 10^point, no leading
 * zeros. 1.005 → { digits: '1005', point: 1 }; 0.05 → { digits: '5', point: -1 }; 0 → { digits: '', point: 0 }.
 * @param {number} size ≥ 0
 */
function decimalOf(size) {
  const s = String(size);
  const e = s.indexOf('e');
  const mantissa = e < 0 ? s : s.slice(0, e);
  const dot = mantissa.indexOf('.');
  let digits = dot < 0 ? mantissa : mantissa.slice(0, dot) + mantissa.slice(dot + 1);
  let point = (dot < 0 ? mantissa.length : dot) + (e < 0 ? 0 : Number(s.slice(e + 1)));
  let lead = 0;
  while (lead < digits.length && digits[lead] === '0') lead += 1;
  digits = digits.slice(lead);
  point -= lead;
  return digits ? { digits: digits.replace(/0+$/, ''), point } : { digits: '', point: 0 };
}

/** The decimal kept to `keep` digits, a dropped 5 or more rounding away from zero (Intl's halfExpand). */
function roundTo({ digits, point }, keep) {
  if (keep >= digits.length) return { digits, point };
  if (keep < 0) return { digits: '', point: 0 };
  let kept = digits.slice(0, keep);
  if (digits.charCodeAt(keep) >= 53) {
    let i = kept.length - 1;
    while (i >= 0 && kept[i] === '9') i -= 1;
    if (i < 0) return { digits: '1', point: point + 1 };
    kept = kept.slice(0, i) + String.fromCharCode(kept.charCodeAt(i) + 1);
  } else {
    kept = kept.replace(/0+$/, '');
  }
  return kept ? { digits: kept.replace(/0+$/, ''), point } : { digits: '', point: 0 };
}

/** The text of a decimal with at least `minFraction` fraction digits, its whole part in groups of three. */
function decimalText({ digits, point }, minFraction) {
  const whole = point <= 0 ? '0' : digits.slice(0, point).padEnd(point, '0');
  let fraction = point < 0 ? '0'.repeat(-point) + digits : digits.slice(Math.max(point, 0));
  if (!digits) fraction = '';
  fraction = fraction.padEnd(minFraction, '0');
  return whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',') + (fraction ? '.' + fraction : '');
}

/** Intl shows a minus for every negative input, zero after rounding and -0 included. */
const minus = (n) => (n < 0 || Object.is(n, -0) ? '-' : '');
/** Past this size String() writes an exponent wider than any amount here; Intl takes over. */
const HUGE = 1e21;

/**
 * en-US with thousands separators and between minFraction and maxFraction decimals:
 * Intl.NumberFormat('en-US', { minimumFractionDigits, maximumFractionDigits }).
 * @param {number} n @param {number} maxFraction @param {number} [minFraction]
 */
export function grouped(n, maxFraction, minFraction = 0) {
  const v = num(n);
  if (!Number.isFinite(v) || Math.abs(v) >= HUGE) {
    return new Intl.NumberFormat('en-US', { minimumFractionDigits: minFraction, maximumFractionDigits: maxFraction }).format(v);
  }
  const d = decimalOf(Math.abs(v));
  return minus(v) + decimalText(roundTo(d, d.point + maxFraction), minFraction);
}

/**
 * At most `digits` significant digits: Intl.NumberFormat('en-US', { maximumSignificantDigits }),
 * with thousands separators unless `useGrouping` is false.
 * @param {number} n @param {number} digits @param {boolean} [useGrouping]
 */
export function significant(n, digits, useGrouping = true) {
  const v = num(n);
  if (!Number.isFinite(v) || Math.abs(v) >= HUGE) return new Intl.NumberFormat('en-US', { maximumSignificantDigits: digits, useGrouping }).format(v);
  const text = decimalText(roundTo(decimalOf(Math.abs(v)), digits), 0);
  return minus(v) + (useGrouping ? text : text.replace(/,/g, ''));
}

/**
 * An en-US Intl number format made on first use rather than as the page loads.
 * @param {Intl.NumberFormatOptions} options
 * @returns {{ format: (v: number) => string }}
 */
export function lazyNumberFormat(options) {
  let f = null;
  return { format: (v) => (f ??= new Intl.NumberFormat('en-US', options)).format(v) };
}

/** US dollars with cents: Intl's en-US currency form with two decimals. */
function currency(n) {
  return n < 0 || Object.is(n, -0) ? '-$' + grouped(-n, 2, 2) : '$' + grouped(n, 2, 2);
}

// Compact money: thousands, millions, billions and trillions, one decimal at most.
const COMPACT_UNITS = ['', 'K', 'M', 'B', 'T'];

/** Intl's en-US compact currency, one decimal at most: $850, $1.2K, $1M, $2.5T. */
function compactCurrency(n) {
  if (Math.abs(n) >= 1e15) {
    return new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', notation: 'compact', minimumFractionDigits: 0, maximumFractionDigits: 1 }).format(n);
  }
  const d = decimalOf(Math.abs(n));
  let unit = d.digits ? Math.min(4, Math.max(0, Math.floor((d.point - 1) / 3))) : 0;
  let r = roundTo({ digits: d.digits, point: d.point - 3 * unit }, d.point - 3 * unit + 1);
  // Rounding up to a thousand of one unit reads as one of the next: $999.96 is $1K.
  if (r.point > 3 && unit < 4) {
    unit += 1;
    r = roundTo({ digits: d.digits, point: d.point - 3 * unit }, d.point - 3 * unit + 1);
  }
  // At most 1000 of a unit here, and the compact form groups only five digits or more.
  return minus(n) + '$' + decimalText(r, 0).replace(',', '') + COMPACT_UNITS[unit];
}

/** US dollars with cents: $1,234.50, -$3.20; any size under half a cent reads $0.00. */
export function usd(v) {
  const n = num(v);
  if (!Number.isFinite(n) || Math.abs(n) < HALF_CENT) return currency(0);
  return currency(n);
}

/** `usd` with a "+" from half a cent up. */
export function signedUsd(v) {
  const n = num(v);
  return (n >= HALF_CENT ? '+' : '') + usd(n);
}

/** "$" and the number with thousands separators and no fixed decimals: $1, $1,000, $2.5. */
export function dollars(v) {
  const n = num(v);
  return '$' + grouped(Number.isFinite(n) ? n : 0, 20);
}

/** Volumes: $1.2M, $850K. */
export function compactUsd(v) {
  const n = num(v);
  return compactCurrency(Number.isFinite(n) ? n : 0);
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
  if (size >= 100) return '$' + grouped(n, 2, 2);
  if (size >= 1) return '$' + grouped(n, 4, 4);
  return '$' + significant(n, 5);
}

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
  return (v) => (Number.isFinite(num(v)) ? '$' + grouped(num(v), decimals, decimals) : '—');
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
