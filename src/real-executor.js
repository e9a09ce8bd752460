// Real money on Bybit EU: sends the bot's orders one at a time as spot market orders, follows
// each until it is filled or refused, and tells the bot. An order is never sent twice: a write
// whose fate is unknown is only ever looked up, by its own link ID, once Bybit EU would refuse it.
// The page publishes this module as ZelkReal.
import { BYBIT_SITE } from './endpoints.js';
import { RECV_WINDOW_MS, DUPLICATE_LINK } from './bybit.js';

/** @typedef {import('./engine/types.js').Order & { retried?: boolean, resumed?: boolean }} Order */
/** @typedef {import('./engine/types.js').Fill} Fill */
/** @typedef {import('./engine/types.js').BotEvent} BotEvent */
/** @typedef {import('./engine/bot.js').Bot} Bot */

export const SPACING_MS = 350;
export const CONFIRM_POLLS = 12;
export const CONFIRM_WAIT_MS = 700;
/** From this confirm read on, an order without any fill is asked about. */
export const OPEN_CHECK_FROM = 6;
export const LOOKUP_GAP_MS = 3000;
export const LOOKUP_ROUNDS = 6;
/** After this long past `sentAt` Bybit EU refuses the order's request as too old, however late it arrived. */
export const LOOKUP_DELAY_MS = RECV_WINDOW_MS + 2500;
export const MAX_REFUSALS = 3;
export const ODD_PRICE_PCT = 3;
export const MAX_ORDER_USD = 1000;
export const LOG_SIZE = 30;
/** The only symbols sent: 2 to 20 capital letters or digits, then USDC. */
export const SYMBOL = /^[A-Z0-9]{2,20}USDC$/;
/** Codes after which no order can work until the key is fixed. */
export const KEY_PROBLEMS = Object.freeze(new Set([10003, 10004, 10005, 10007, 10009, 10010, 10024, 33004, 'no_key']));
/** The account lacks money or coins. */
export const NO_MONEY = Object.freeze(new Set([110007, 170131]));
/** Order states Bybit EU lists for an order that may still fill, and for one that never will. */
export const OPEN_STATES = Object.freeze(new Set(['New', 'PartiallyFilled', 'Untriggered', 'Triggered']));
export const CLOSED_STATES = Object.freeze(new Set(['Filled', 'Cancelled', 'PartiallyFilledCanceled', 'Rejected', 'Deactivated']));
/** Share of the wanted amount that counts as filled. */
const FILLED_SHARE = 0.98;
const TOLERANCE = 1e-9;

export const TEXTS = Object.freeze({
  outOfLimits: 'The amount is outside the limits.',
  tooSmallSale: 'This trade is too small to sell on Bybit EU. If you want to stop tracking it, press “Stop tracking”.',
  notListed: 'Bybit EU doesn’t list this coin right now.',
  gone: 'The trade is gone.',
  notFilled: 'Bybit EU took the order but did not fill it.',
  noRecord: 'Bybit EU has no record of this order, so it was not placed.',
  noCoins: 'The coins for this trade aren’t on Bybit EU. If you sold them there yourself, press “Stop tracking” on the trade.',
  paused: 'Real trading is paused.',
  neverSent: 'It was never sent.',
  cleared: 'You cleared it.',
  stopped: 'You stopped the bot.',
  oddFill: `Bybit EU reported an order I can’t read. Check your account on ${BYBIT_SITE}.`,
});

/** @param {number} costMin */
const costMinText = (costMin) => `Bybit EU takes at least $${costMin} for this coin. Raise the amount.`;

/**
 * A number for Bybit EU: rounded down to `decimals`, no exponent, no trailing zeros.
 * 12.3456 with 2 gives "12.34", 5 with 2 gives "5", 0.00123 with 8 gives "0.00123".
 * @param {number} value
 * @param {number} decimals
 */
export function floorText(value, decimals) {
  const places = Math.max(0, Math.min(20, Math.floor(decimals)));
  const units = Math.floor(value * 10 ** places + 1e-9);
  if (!Number.isFinite(units)) return '0';
  // Written from the whole number of units, so no floating-point noise or exponent gets in.
  const digits = BigInt(Math.abs(units)).toString().padStart(places + 1, '0');
  let text = places ? `${digits.slice(0, -places)}.${digits.slice(-places)}` : digits;
  if (places) text = text.replace(/0+$/, '').replace(/\.$/, '');
  return units < 0 && text !== '0' ? `-${text}` : text;
}

/** Six significant digits, plainly written: 60010.1234 gives "60010.1", 0.00000012345678 gives "0.000000123457". */
function sixDigits(value) {
  const rounded = Number(value.toPrecision(6));
  if (rounded === 0 || Math.abs(rounded) >= 1e-6) return String(rounded);
  const places = Math.min(100, 5 - Math.floor(Math.log10(Math.abs(rounded))));
  return rounded.toFixed(places).replace(/0+$/, '').replace(/\.$/, '');
}

/** @param {string} symbol "BTC/USDC" gives "BTC" */
const coinOf = (symbol) => String(symbol).split('/')[0];

/** "Buy BTC for $24.97" or "Sell BTC". @param {Order} order */
export function describe(order) {
  const coin = coinOf(order.symbol);
  return order.side === 'Buy' ? `Buy ${coin} for $${Number(order.amount).toFixed(2)}` : `Sell ${coin}`;
}

/** @param {unknown} value a number as Bybit EU sends it: decimal text; empty counts as missing */
function num(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/**
 * The order's request body, or a sentence why it cannot be sent.
 * @param {Order} order
 * @param {import('./engine/types.js').Pair} pair
 * @returns {Record<string, string> | string}
 */
export function orderBody(order, pair) {
  if (order.side === 'Buy') {
    const amount = Math.floor(Number(order.amount) * 100 + 1e-6) / 100;
    if (!(amount > 0) || amount > MAX_ORDER_USD + TOLERANCE) return TEXTS.outOfLimits;
    const costMin = Number(pair.costMin) || 0;
    if (amount < costMin - TOLERANCE) return costMinText(costMin);
    return {
      category: 'spot', symbol: order.venueSymbol, side: 'Buy', orderType: 'Market',
      qty: floorText(amount, 2), marketUnit: 'quoteCoin', orderLinkId: order.linkId,
    };
  }
  const precision = Number.isInteger(pair.qtyPrecision) ? pair.qtyPrecision : 8;
  const qty = floorText(Number(order.qty), precision);
  const qtyMin = Number(pair.qtyMin) || 0;
  if (!(Number(qty) > 0) || Number(qty) < qtyMin * (1 - TOLERANCE)) return TEXTS.tooSmallSale;
  return {
    category: 'spot', symbol: order.venueSymbol, side: 'Sell', orderType: 'Market',
    qty, marketUnit: 'baseCoin', orderLinkId: order.linkId,
  };
}

/**
 * What the execution list says of one order: the entries that count, added up.
 * @param {Order} order
 * @param {any} result the reply's `result`
 */
export function sumFills(order, result) {
  const list = result && Array.isArray(result.list) ? result.list : null;
  if (!list) throw new TypeError('The execution list is missing.');
  const coin = coinOf(order.symbol);
  let count = 0;
  let qty = 0;
  let value = 0;
  let coinFees = 0;
  let usdFees = 0;
  let orderId = order.exchangeId || '';
  for (const entry of list) {
    if (!entry || typeof entry !== 'object') continue;
    const q = num(entry.execQty);
    const v = num(entry.execValue);
    if (!(q > 0) || !(v > 0)) continue;
    if (entry.symbol !== undefined && entry.symbol !== null && entry.symbol !== '' && entry.symbol !== order.venueSymbol) continue;
    count += 1;
    qty += q;
    value += v;
    if (!orderId && typeof entry.orderId === 'string' && entry.orderId) orderId = entry.orderId;
    const fee = num(entry.execFee);
    if (fee > 0) {
      // Bybit EU takes a buy's fee in the coin and a sale's in dollars.
      const currency = typeof entry.feeCurrency === 'string' && entry.feeCurrency
        ? entry.feeCurrency : (order.side === 'Buy' ? coin : 'USDC');
      if (currency === coin) coinFees += fee;
      else if (currency === 'USDC') usdFees += fee;
    }
  }
  return { count, qty, value, coinFees, usdFees, orderId };
}

/**
 * The fill record for the bot, or null when the numbers make no sense.
 * @param {Order} order
 * @param {ReturnType<typeof sumFills>} fills
 * @returns {Fill | null}
 */
export function fillOf(order, fills) {
  const price = fills.value / fills.qty;
  const fill = order.side === 'Buy'
    ? { qty: fills.qty - fills.coinFees, quote: fills.value + fills.usdFees, fee: fills.coinFees * price + fills.usdFees, price }
    : { qty: fills.qty, quote: fills.value - fills.usdFees, fee: fills.usdFees + fills.coinFees * price, price };
  // An endless quantity or price is as unreadable as a negative one.
  const readable = fill.qty > 0 && fill.quote > 0 && Number.isFinite(fill.qty) && Number.isFinite(fill.quote)
    && Number.isFinite(fill.fee) && Number.isFinite(fill.price) && fill.price > 0;
  return readable ? fill : null;
}

/** Milliseconds on a clock that moves steadily forward, whatever happens to the wall clock. */
const steadyNow = () => globalThis.performance.now();

/** @param {number} ms */
function pageSleep(ms) {
  const clock = /** @type {any} */ (globalThis).ZelkClock;
  if (clock && typeof clock.sleep === 'function') return clock.sleep(ms);
  return new Promise((resolve) => { globalThis.setTimeout(resolve, ms); });
}

const noop = () => {};

/**
 * @typedef {{ code: string, message: string, at: number }} Halt
 * @typedef {{ t: number, kind: 'info'|'good'|'bad', text: string }} LogEntry
 * @typedef {{
 *   privateGet: (path: string, params?: Record<string, unknown>) => Promise<any>,
 *   privatePost: (path: string, order: object) => Promise<any>,
 * }} Client
 */

/**
 * The executor of one real-money bot.
 * @param {{
 *   client: Client,
 *   bot: Bot,
 *   now?: () => number,
 *   mono?: () => number,
 *   sleep?: (ms: number) => Promise<unknown>,
 *   onEvents?: (events: BotEvent[]) => void,
 *   onChange?: () => void,
 *   onHalt?: (halted: Halt) => void,
 *   canSend?: (order: Order) => string | null | undefined | void,
 * }} options
 */
export function createExecutor({
  client, bot, now = Date.now, mono = steadyNow, sleep = pageSleep, onEvents = noop, onChange = noop, onHalt = noop, canSend = () => null,
}) {
  if (!client || !bot) throw new TypeError('The executor needs a client and a bot.');
  /** @type {Order[]} */
  const queue = [];
  /** @type {Order | null} the order being handled */
  let current = null;
  let working = false;
  /** @type {Halt | null} */
  let halted = null;
  let refusals = 0;
  let lastSentAt = -Infinity;
  /** @type {LogEntry[]} newest first */
  const entries = [];
  /** @type {Map<Order, number>} when, on the steady clock, Bybit EU would refuse each order's request as too old */
  const staleAt = new Map();
  /** @type {Set<() => void>} ends of the waits under way, for "Check again" */
  const waking = new Set();

  /** A wait that "Check again" can cut short. @param {number} ms */
  function nap(ms) {
    return new Promise((resolve) => {
      const done = () => {
        waking.delete(done);
        resolve(undefined);
      };
      waking.add(done);
      sleep(ms).then(done, done);
    });
  }

  function wakeAll() {
    for (const done of [...waking]) done();
  }

  /** @param {string} text @param {'info'|'good'|'bad'} [kind] */
  function log(text, kind = 'info') {
    entries.unshift({ t: now(), kind, text });
    if (entries.length > LOG_SIZE) entries.length = LOG_SIZE;
  }

  /** The bot no longer has the order: dropped by the user, or answered already. @param {Order} order */
  const gone = (order) => bot.orders.get(order.id) !== order;

  /** @param {BotEvent[]} events */
  function pass(events) {
    if (events.length) onEvents(events);
  }

  /** Tells the bot an order did not happen. @param {Order} order @param {string} reason @param {boolean} quiet */
  function fail(order, reason, quiet) {
    pass(bot.failOrder(order.id, reason, now(), quiet));
    onChange();
  }

  /** @param {string} code @param {string} message */
  function pause(code, message) {
    if (halted) return;
    halted = { code, message, at: now() };
    bot.stop();
    log(`Real trading is paused. ${message}`, 'bad');
    // Orders taken up again after a reload are only looked up, so they go on.
    const waiting = queue.splice(0);
    for (const order of waiting) {
      if (order.resumed) queue.push(order);
      else if (!gone(order)) pass(bot.failOrder(order.id, TEXTS.paused, now(), true));
    }
    onChange();
    onHalt({ ...halted });
  }

  /** @param {Order} order @param {string} reason @param {any} [error] */
  function refuse(order, reason, error) {
    if (order.recovered) {
      // Found in the host's journal and never placed: nothing to tell the owner, nothing against the key.
      log(`${describe(order)} did not go through. ${reason}`);
      fail(order, reason, true);
      return;
    }
    refusals += 1;
    log(`${describe(order)} did not go through. ${reason}`, 'bad');
    fail(order, reason, false);
    if (error && KEY_PROBLEMS.has(error.code)) pause(String(error.code), reason);
    else if (refusals >= MAX_REFUSALS) pause('refused', `${MAX_REFUSALS} orders in a row were refused. The last reason: ${reason}`);
  }

  /** @param {Order} order @param {boolean} byLink */
  async function readFills(order, byLink) {
    /** @type {Record<string, unknown>} */
    const params = { category: 'spot', limit: 100 };
    if (!byLink && order.exchangeId) params.orderId = order.exchangeId;
    else params.orderLinkId = order.linkId;
    return sumFills(order, await client.privateGet('/v5/execution/list', params));
  }

  /**
   * What Bybit EU's order list says of the order: "open", "closed" (with whether anything of it
   * filled), or "none" when it lists no such order. Closed orders are listed too, so the status
   * decides; a status that isn't known can't be told and throws.
   * @param {Order} order
   * @returns {Promise<{ state: 'open' | 'closed' | 'none', filled: boolean }>}
   */
  async function listed(order) {
    const result = await client.privateGet('/v5/order/realtime', { category: 'spot', orderLinkId: order.linkId });
    if (!result || !Array.isArray(result.list)) throw new TypeError('The order list is missing.');
    const mine = result.list.filter((entry) => entry && entry.orderLinkId === order.linkId);
    if (!mine.length) {
      if (result.list.length) throw new TypeError('The order list holds other orders only.');
      return { state: 'none', filled: false };
    }
    const status = mine[0].orderStatus;
    const filled = num(mine[0].cumExecQty) > 0;
    if (OPEN_STATES.has(status)) return { state: 'open', filled };
    if (CLOSED_STATES.has(status)) return { state: 'closed', filled };
    throw new TypeError(`Bybit EU listed the order as ${String(status)}.`);
  }

  /**
   * A closed order: its fills are read once more (they may have come meanwhile) and booked, or
   * it is refused when nothing of it filled. False when that can't be told yet.
   * @param {Order} order @param {{ filled: boolean }} entry @param {boolean} byLink
   */
  async function closed(order, entry, byLink) {
    let fills = null;
    try {
      fills = await readFills(order, byLink);
    } catch {
      fills = null;
    }
    if (gone(order)) return true;
    if (fills && fills.count > 0) {
      if (byLink) order.exchangeId = fills.orderId || order.exchangeId || '';
      book(order, fills);
      return true;
    }
    // Bybit EU says something filled but lists no fills yet: not decided.
    if (!fills || entry.filled) return false;
    refuse(order, TEXTS.notFilled);
    return true;
  }

  /** @param {Order} order @param {ReturnType<typeof sumFills>} fills */
  function book(order, fills) {
    const fill = fillOf(order, fills);
    if (!fill) {
      // What filled is not known: the order stays for the user to look at and clear.
      order.state = 'unknown';
      onChange();
      pause('odd_fill', TEXTS.oddFill);
      return;
    }
    refusals = 0;
    const coin = coinOf(order.symbol);
    const verb = order.side === 'Buy' ? 'Bought' : 'Sold';
    const money = order.side === 'Buy' ? 'spent' : 'received';
    log(`${verb} ${coin} at ${sixDigits(fill.price)}, $${fill.quote.toFixed(2)} ${money}.`, 'good');
    order.state = 'done';
    pass(bot.fillOrder(order.id, fill, now()));
    onChange();
    if (order.price > 0) {
      const away = (Math.abs(fill.price - order.price) / order.price) * 100;
      if (away > ODD_PRICE_PCT + TOLERANCE) {
        pause('odd_price', `The last order filled ${away.toFixed(1)}% away from the price the bot saw. Check it on ${BYBIT_SITE}.`);
      }
    }
  }

  /** @param {Order} order */
  function toUnknown(order) {
    order.state = 'unknown';
    onChange();
    return lookUp(order);
  }

  /** Follows an accepted order until its fills can be booked. @param {Order} order */
  async function confirm(order) {
    /** @type {ReturnType<typeof sumFills> | null} */
    let previous = null;
    for (let read = 1; read <= CONFIRM_POLLS; read++) {
      await sleep(CONFIRM_WAIT_MS);
      if (gone(order)) return;
      let fills;
      try {
        fills = await readFills(order, false);
      } catch {
        continue;
      }
      if (gone(order)) return;
      if (fills.count > 0) {
        const got = order.side === 'Buy' ? fills.value : fills.qty;
        const wanted = order.side === 'Buy' ? Number(order.amount) : Number(order.qty);
        const still = previous && previous.count === fills.count && previous.value === fills.value;
        if (got >= wanted * FILLED_SHARE - TOLERANCE || still) return book(order, fills);
      } else if (read >= OPEN_CHECK_FROM) {
        let entry = null;
        try {
          entry = await listed(order);
        } catch {
          entry = null;
        }
        if (gone(order)) return;
        if (entry && entry.state === 'closed' && await closed(order, entry, false)) return;
      }
      previous = fills;
    }
    return toUnknown(order);
  }

  /** Finds out by link ID what became of an order whose fate is unknown. @param {Order} order */
  async function lookUp(order) {
    // Until then a request of it still on its way could be accepted, so "no record" would mean nothing.
    for (;;) {
      const wait = (staleAt.get(order) ?? -Infinity) - mono();
      if (!(wait > 0)) break;
      await nap(wait);
      if (gone(order)) return;
    }
    let clean = 0;
    for (let round = 1; round <= LOOKUP_ROUNDS; round++) {
      if (round > 1) await nap(LOOKUP_GAP_MS);
      if (gone(order)) return;
      let fills;
      try {
        fills = await readFills(order, true);
      } catch {
        clean = 0;
        continue;
      }
      if (gone(order)) return;
      if (fills.count > 0) {
        order.exchangeId = fills.orderId || order.exchangeId || '';
        return book(order, fills);
      }
      let entry;
      try {
        entry = await listed(order);
      } catch {
        clean = 0;
        continue;
      }
      if (gone(order)) return;
      if (entry.state === 'open') {
        pause('order_open', `${describe(order)} is open on Bybit EU but not filled. Look at it on ${BYBIT_SITE}.`);
        return;
      }
      if (entry.state === 'closed') {
        if (await closed(order, entry, true)) return;
        clean = 0;
        continue;
      }
      clean += 1;
      if (clean >= 2) return refuse(order, TEXTS.noRecord);
    }
    pause('unknown_order', `I can’t tell whether “${describe(order)}” went through. Look at your orders on ${BYBIT_SITE}, then clear it here.`);
  }

  /** The coins of a sale really in the account, when fewer than asked and still sellable. @param {Order} order @param {any} pair */
  async function sellable(order, pair) {
    const base = typeof pair.base === 'string' && pair.base ? pair.base : coinOf(order.symbol);
    let balance;
    try {
      const result = await client.privateGet('/v5/account/wallet-balance', { accountType: 'UNIFIED', coin: base });
      const account = result && Array.isArray(result.list) ? result.list[0] : null;
      const entry = account && Array.isArray(account.coin) ? account.coin.find((c) => c && c.coin === base) : null;
      balance = entry ? num(entry.walletBalance) : NaN;
    } catch {
      return null;
    }
    if (!Number.isFinite(balance)) return null;
    const precision = Number.isInteger(pair.qtyPrecision) ? pair.qtyPrecision : 8;
    const qty = Number(floorText(Math.min(Number(order.qty), balance), precision));
    const qtyMin = Number(pair.qtyMin) || 0;
    return qty > 0 && qty >= qtyMin * (1 - TOLERANCE) && qty < Number(order.qty) ? qty : null;
  }

  /** @param {Order} order @param {any} error */
  async function refusal(order, error) {
    const pair = bot.pairs[order.symbol];
    if (order.side === 'Sell' && NO_MONEY.has(error.code)) {
      const qty = !order.retried && pair ? await sellable(order, pair) : null;
      if (gone(order)) return;
      if (qty !== null) {
        order.retried = true;
        order.linkId = `${order.id}r`;
        order.qty = qty;
        log(`Selling the ${coinOf(order.symbol)} that is really in the account instead.`);
        return process(order);
      }
      return refuse(order, TEXTS.noCoins, error);
    }
    return refuse(order, error.message, error);
  }

  /** Sends one new order, once, and follows it. @param {Order} order */
  async function process(order) {
    const pair = bot.pairs[order.symbol];
    if (!pair || typeof order.venueSymbol !== 'string' || !SYMBOL.test(order.venueSymbol) || pair.venueSymbol !== order.venueSymbol) {
      return refuse(order, TEXTS.notListed);
    }
    if (order.side === 'Sell' && !bot.account.positions[order.symbol]) {
      fail(order, TEXTS.gone, true);
      return;
    }
    const body = orderBody(order, pair);
    if (typeof body === 'string') return refuse(order, body);
    const wait = lastSentAt + SPACING_MS - mono();
    if (wait > 0) await sleep(wait);
    // Meanwhile the user may have cleared it or stopped the bot, or real trading was paused.
    if (gone(order)) return;
    if (halted) {
      fail(order, TEXTS.paused, true);
      return;
    }
    const why = canSend(order);
    if (why) {
      fail(order, why, true);
      pause('blocked', why);
      return;
    }
    order.state = 'sending';
    order.sentAt = now();
    staleAt.set(order, mono() + LOOKUP_DELAY_MS);
    lastSentAt = mono();
    // Saved before the request leaves, so a reload finds it and only looks it up.
    onChange();
    let reply;
    try {
      reply = await client.privatePost('/v5/order/create', body);
    } catch (error) {
      if (!error || error.name !== 'BybitError') throw error;
      if (gone(order)) return;
      // A link ID Bybit EU already holds means an earlier request with it got through: what became
      // of it is looked up, never taken for a refusal.
      if (error.unknown || DUPLICATE_LINK.has(error.code)) return toUnknown(order);
      return refusal(order, error);
    }
    if (gone(order)) return;
    order.exchangeId = reply && reply.orderId !== undefined && reply.orderId !== null ? String(reply.orderId) : '';
    order.state = 'placed';
    onChange();
    return confirm(order);
  }

  /** An order taken up again: only ever looked up, never sent. @param {Order} order */
  async function recover(order) {
    if (order.exchangeId) return confirm(order);
    if (!Number.isFinite(order.sentAt)) order.sentAt = order.createdAt;
    if (!staleAt.has(order)) {
      // Sent before a reload: the wall clock is all there is, and it may have been moved, so the
      // wait is never longer than the full delay from now.
      const sentAt = Number.isFinite(order.sentAt) ? order.sentAt : 0;
      const left = Math.min(LOOKUP_DELAY_MS, Math.max(0, sentAt + LOOKUP_DELAY_MS - now()));
      staleAt.set(order, mono() + left);
    }
    return toUnknown(order);
  }

  async function pump() {
    if (working) return;
    working = true;
    try {
      while (queue.length) {
        const order = /** @type {Order} */ (queue.shift());
        if (gone(order)) continue;
        if (halted && !order.resumed) {
          fail(order, TEXTS.paused, true);
          continue;
        }
        // Only a fresh order is ever sent; anything past "queued" was handled already.
        if (!order.resumed && order.state !== 'queued') continue;
        current = order;
        try {
          if (order.resumed) await recover(order);
          else await process(order);
        } catch {
          if (!gone(order)) {
            order.state = 'unknown';
            onChange();
          }
          pause('internal', `Something went wrong while handling “${describe(order)}”. Look at your orders on ${BYBIT_SITE}.`);
        } finally {
          current = null;
          staleAt.delete(order);
        }
      }
    } finally {
      working = false;
    }
  }

  /** @param {Order} order */
  const known = (order) => order === current || queue.includes(order);

  return {
    /** Takes an order the bot has written down. @param {Order} order */
    submit(order) {
      if (!order || gone(order) || known(order)) return;
      if (halted) {
        fail(order, TEXTS.paused, true);
        return;
      }
      queue.push(order);
      onChange();
      pump();
    },
    /** Finds out what became of the bot's saved orders; never sends one again. */
    resume() {
      // An order already being looked up is looked at again at once, or as soon as its delay passes.
      wakeAll();
      for (const order of /** @type {Order[]} */ ([...bot.orders.values()])) {
        if (known(order)) continue;
        if (!order.state || order.state === 'queued') {
          fail(order, TEXTS.neverSent, true);
          continue;
        }
        order.resumed = true;
        queue.push(order);
      }
      pump();
    },
    /** Forgets an order after the user has looked on Bybit EU. @param {string} id */
    drop(id) {
      const order = bot.orders.get(id);
      if (!order) return;
      const at = queue.indexOf(order);
      if (at >= 0) queue.splice(at, 1);
      log(`You cleared “${describe(order)}”.`);
      fail(order, TEXTS.cleared, true);
    },
    /** Drops buys still waiting to be sent; sales stay. */
    cancelBuys() {
      const waiting = queue.filter((o) => o.side === 'Buy' && o.state === 'queued');
      if (current && current.side === 'Buy' && current.state === 'queued' && !current.resumed) waiting.push(current);
      for (const order of waiting) {
        const at = queue.indexOf(order);
        if (at >= 0) queue.splice(at, 1);
        if (!gone(order)) fail(order, TEXTS.stopped, true);
      }
    },
    clearHalt() {
      halted = null;
      refusals = 0;
      onChange();
    },
    halted: () => (halted ? { ...halted } : null),
    /** Pauses from outside, such as when another tab takes over. @param {string} code @param {string} message */
    halt(code, message) {
      pause(code, message);
    },
    /** Whether an order is being handled or waits. */
    get busy() {
      return working || queue.length > 0;
    },
    log: () => entries.map((e) => ({ ...e })),
  };
}
