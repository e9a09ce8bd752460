// Real money from the connected Solana wallet: turns the bot's orders, one at a time, into one
// swap each through the wallet code's bot swap, which the owner approves in the wallet app, and
// tells the bot what happened. A swap is never asked for twice: one that may have gone through
// stays with the bot as "unknown" until the owner has looked at the wallet and cleared it.
// The page publishes this module as ZelkWalletTrade.

/** @typedef {import('./engine/types.js').Order & { resumed?: boolean }} Order */
/** @typedef {import('./engine/types.js').Fill} Fill */
/** @typedef {import('./engine/types.js').BotEvent} BotEvent */
/** @typedef {import('./engine/bot.js').Bot} Bot */

/** @param {string} coin @param {number} decimals */
const coinEntry = (coin, decimals) => Object.freeze({ coin, decimals });

/** Kraken's dollar pair → the Solana coin and its decimals; the wallet code's coin list, coin for coin. */
export const COINS = Object.freeze({
  'SOL/USD': coinEntry('SOL', 9),
  'JUP/USD': coinEntry('JUP', 6),
  'BONK/USD': coinEntry('BONK', 5),
  'WIF/USD': coinEntry('WIF', 6),
  'PYTH/USD': coinEntry('PYTH', 6),
  'JTO/USD': coinEntry('JTO', 9),
  'RAY/USD': coinEntry('RAY', 6),
  'RENDER/USD': coinEntry('RENDER', 8),
  'HNT/USD': coinEntry('HNT', 8),
  'W/USD': coinEntry('W', 6),
  'TRUMP/USD': coinEntry('TRUMP', 6),
  'PENGU/USD': coinEntry('PENGU', 6),
  'POPCAT/USD': coinEntry('POPCAT', 9),
  'FARTCOIN/USD': coinEntry('FARTCOIN', 6),
  'MEW/USD': coinEntry('MEW', 5),
  'PNUT/USD': coinEntry('PNUT', 6),
  'GOAT/USD': coinEntry('GOAT', 6),
  'MOODENG/USD': coinEntry('MOODENG', 6),
  'MELANIA/USD': coinEntry('MELANIA', 6),
  'GIGA/USD': coinEntry('GIGA', 5),
  'PONKE/USD': coinEntry('PONKE', 9),
  'ORCA/USD': coinEntry('ORCA', 6),
  'GRASS/USD': coinEntry('GRASS', 9),
  'DRIFT/USD': coinEntry('DRIFT', 6),
  'KMNO/USD': coinEntry('KMNO', 6),
});
export const SYMBOLS = Object.freeze(Object.keys(COINS));
/** The coin wallet trading starts with. */
export const SYMBOL = 'SOL/USD';
/** One buy of the bot, at most, in dollars; the wallet code holds the same limit. */
export const MAX_BUY_USD = 25;
/** A sale that was not approved, or failed, is asked for again after this wait (ms). */
export const SELL_AGAIN_MS = 60000;
export const MAX_REFUSALS = 3;
/** % between the fill and the bot's price that pauses wallet trading. */
export const ODD_PRICE_PCT = 3;
/** SOL kept in the wallet for network fees. */
export const MIN_SOL_FOR_FEES = 0.01;

const USDC_SCALE = 1000000;
const LOG_SIZE = 30;
const TOLERANCE = 1e-9;
/** The owner did not approve in time, or said no. */
const NOT_APPROVED = new Set(['rejected', 'timeout', 'late']);
/** No trade can work until the owner fixes these. */
const NEEDS_OWNER = new Set(['key', 'unsupported']);
/** Saved states in which the swap may have left. */
const MAY_HAVE_LEFT = new Set(['sending', 'unknown']);

const TEXTS = Object.freeze({
  paused: 'Wallet trading is paused.',
  notListed: 'Wallet trading is for the Solana coins on its list only.',
  gone: 'The trade is gone.',
  unexpected: 'Something unexpected stopped the trade.',
  noAnswer: 'No answer from the wallet code.',
  notThrough: 'The swap did not go through.',
  closedBefore: 'Zelk Bot closed before it was approved, so nothing was swapped.',
  cleared: 'You cleared it.',
  stopped: 'You stopped the bot.',
});

/** @param {string} symbol */
export const isWalletCoin = (symbol) => typeof symbol === 'string' && Object.hasOwn(COINS, symbol);

/** "SOL/USD" gives "SOL". @param {string} symbol */
const coinOf = (symbol) => (isWalletCoin(symbol) ? COINS[symbol].coin : String(symbol).split('/')[0]);

/** Six significant digits, shortest form: 0.1234567 gives "0.123457", 2.5 gives "2.5". @param {number} n */
const coinAmount = (n) => String(Number(Number(n).toPrecision(6)));

/** "$25.00": two decimals, no thousands separator. @param {number} n */
const dollars = (n) => `$${Number(n).toFixed(2)}`;

/** "Buy SOL for $25.00" or "Sell 1.5 SOL". @param {Order} order */
function describe(order) {
  const coin = coinOf(order.symbol);
  return order.side === 'Buy' ? `Buy ${coin} for ${dollars(order.amount)}` : `Sell ${coinAmount(order.qty)} ${coin}`;
}

/** @param {string|null|undefined} signature */
const signaturePart = (signature) => (signature ? ` (its signature is ${signature})` : '');

/**
 * Coin units of a sale as exact decimal text: 1.5 SOL gives "1500000000", 0.1234567 BONK gives "12345".
 * @param {number} qty
 * @param {number} decimals
 */
function unitsText(qty, decimals) {
  const units = Math.floor(Number(qty) * 10 ** decimals + 0.000001);
  return Number.isFinite(units) && units > 0 ? BigInt(units).toString() : '0';
}

/**
 * The budget the wallet's USDC gives, in dollars rounded down to whole cents, or null when it is
 * less than `min`: 12.349 gives 12.34, 2500 gives 1000. Only USDC counts; SOL pays the fees.
 * @param {unknown} usdc
 * @param {number} [min]
 * @param {number} [max]
 * @returns {number | null}
 */
export function budgetFromWallet(usdc, min = 1, max = 1000) {
  if (typeof usdc !== 'number' || !Number.isFinite(usdc) || usdc < 0) return null;
  const cents = Math.floor(usdc * 100 + 0.000001);
  if (cents < Math.round(min * 100)) return null;
  return Math.min(cents, Math.round(max * 100)) / 100;
}

const noop = () => {};

/**
 * @typedef {{ code: string, message: string, at: number }} Halt
 * @typedef {{ t: number, kind: 'info'|'good'|'bad', text: string }} LogEntry
 * @typedef {'quote'|'approve'|'send'} Stage
 * @typedef {{ side: 'buy'|'sell', coin: string, usd?: number, units?: string, refPrice: number, apiKey: string,
 *   onStage: (stage: Stage) => void }} SwapRequest
 * @typedef {{ ok?: boolean, code?: string, message?: string, unknown?: boolean, signature?: string|null,
 *   exact?: boolean, inRaw?: string, outRaw?: string, inDecimals?: number, outDecimals?: number }} SwapResult
 */

/**
 * The executor of one wallet-trading bot.
 * @param {{
 *   swap: (request: SwapRequest, onStage: (stage: Stage) => void) => Promise<SwapResult | null | undefined> | SwapResult,
 *   bot: Bot,
 *   priceNow: (symbol: string) => number,
 *   apiKey?: () => string,
 *   now?: () => number,
 *   onEvents?: (events: BotEvent[]) => void,
 *   onChange?: () => void,
 *   onHalt?: (halted: Halt) => void,
 *   onAsk?: (order: Order) => void,
 *   canSend?: (order: Order) => string | null | undefined | void,
 * }} options
 */
export function createWalletExecutor({
  swap, bot, priceNow, apiKey = () => '', now = Date.now,
  onEvents = noop, onChange = noop, onHalt = noop, onAsk = noop, canSend = () => null,
}) {
  if (typeof swap !== 'function' || !bot || typeof priceNow !== 'function') {
    throw new TypeError('The wallet executor needs a swap call, a bot and live prices.');
  }
  /** @type {Order[]} in arrival order */
  const queue = [];
  /** @type {Order | null} the order being handled */
  let current = null;
  let working = false;
  /** @type {Halt | null} */
  let halted = null;
  let refusals = 0;
  /** @type {LogEntry[]} newest first */
  const entries = [];

  /** @param {string} text @param {'info'|'good'|'bad'} kind */
  function log(text, kind) {
    entries.unshift({ t: now(), kind, text });
    if (entries.length > LOG_SIZE) entries.length = LOG_SIZE;
  }

  /** The bot no longer has the order: cleared by the owner, or answered already. @param {Order} order */
  const gone = (order) => bot.orders.get(order.id) !== order;
  /** @param {Order} order */
  const known = (order) => order === current || queue.includes(order);

  /** @param {BotEvent[]} events */
  function pass(events) {
    if (events.length) onEvents(events);
  }

  /**
   * Tells the bot an order did not happen.
   * @param {Order} order @param {string} reason @param {boolean} quiet @param {number} [retryMs]
   */
  function fail(order, reason, quiet, retryMs) {
    pass(bot.failOrder(order.id, reason, now(), quiet, retryMs));
    onChange();
  }

  /** @param {string} code @param {string} message */
  function pause(code, message) {
    if (halted) return;
    halted = { code, message, at: now() };
    bot.stop();
    log(`Wallet trading is paused. ${message}`, 'bad');
    // Orders taken up after a reload are only ever recovered, never sent: one that may have
    // gone through must stay with the bot, so they go on.
    const waiting = queue.splice(0);
    for (const order of waiting) {
      if (order.resumed) queue.push(order);
      else if (!gone(order)) pass(bot.failOrder(order.id, TEXTS.paused, now(), true));
    }
    onChange();
    onHalt({ ...halted });
  }

  /** A trade that did not go through: told to the owner, counted, and a sale waits a minute. @param {Order} order @param {string} message */
  function refuse(order, message) {
    order.state = 'failed';
    refusals += 1;
    log(`${describe(order)} did not go through. ${message}`, 'bad');
    fail(order, message, false, SELL_AGAIN_MS);
    if (refusals >= MAX_REFUSALS) pause('refused', `${MAX_REFUSALS} trades in a row did not go through. The last reason: ${message}`);
  }

  /** @param {Order} order @param {SwapResult} result */
  function book(order, result) {
    const entry = COINS[order.symbol];
    const buy = order.side === 'Buy';
    const decimals = buy ? result.outDecimals : result.inDecimals;
    const scale = 10 ** (Number.isInteger(decimals) ? decimals : entry.decimals);
    const inAmount = Number(result.inRaw);
    const outAmount = Number(result.outRaw);
    const qty = (buy ? outAmount : inAmount) / scale;
    const quote = (buy ? inAmount : outAmount) / USDC_SCALE;
    const price = quote / qty;
    order.signature = result.signature || null;
    // An endless amount is as unreadable as a missing one.
    if (!(qty > 0) || !(quote > 0) || !Number.isFinite(qty) || !Number.isFinite(quote) || !Number.isFinite(price)) {
      order.state = 'unknown';
      onChange();
      const sign = order.signature ? ` Its signature is ${order.signature}.` : '';
      pause('odd_fill', `The swap went through, but Zelk Bot can’t read how much it swapped. Look at your wallet.${sign}`);
      return;
    }
    refusals = 0;
    order.state = 'done';
    const about = result.exact === false ? ' (about).' : '.';
    log(`${buy ? 'Bought' : 'Sold'} ${coinAmount(qty)} ${entry.coin} for ${dollars(quote)}${about}`, 'good');
    /** @type {Fill} Jupiter's cost is in the price and the network fee is paid in SOL. */
    const fill = { qty, quote, fee: 0, price };
    pass(bot.fillOrder(order.id, fill, now()));
    onChange();
    if (order.price > 0) {
      const away = Math.abs(price / order.price - 1) * 100;
      if (away > ODD_PRICE_PCT + TOLERANCE) {
        pause('odd_price', `The last swap went through ${away.toFixed(1)}% away from the price the bot saw. Look at your wallet.`);
      }
    }
  }

  /** Reads the swap's result by the table of outcomes, first match first. @param {Order} order @param {SwapResult} result */
  function settle(order, result) {
    const message = typeof result.message === 'string' ? result.message : '';
    const code = String(result.code ?? '');
    if (result.ok === true) return book(order, result);
    if (code === 'locked') {
      order.state = 'failed';
      fail(order, message, true);
      pause('locked', message);
      return;
    }
    if (result.unknown === true) {
      order.state = 'unknown';
      order.signature = result.signature || order.signature || null;
      onChange();
      pause('unknown_swap', `Zelk Bot is not sure whether “${describe(order)}” went through${signaturePart(order.signature)}. Look at your wallet, then clear it here.`);
      return;
    }
    if (NOT_APPROVED.has(code)) {
      order.state = 'dropped';
      const again = order.side === 'Sell' ? ' The bot asks again in a minute if the rule still holds.' : '';
      log(`${describe(order)} was not approved, so nothing was swapped.${again}`, 'info');
      fail(order, message || TEXTS.notThrough, false, SELL_AGAIN_MS);
      return;
    }
    if (NEEDS_OWNER.has(code)) {
      order.state = 'failed';
      log(`${describe(order)} did not go through. ${message}`, 'bad');
      fail(order, message, false, SELL_AGAIN_MS);
      pause(code, message);
      return;
    }
    refuse(order, message || TEXTS.notThrough);
  }

  /** Makes one trade: one swap, asked for once. @param {Order} order */
  async function trade(order) {
    if (!isWalletCoin(order.symbol)) return refuse(order, TEXTS.notListed);
    const { coin, decimals } = COINS[order.symbol];
    if (order.side === 'Sell' && !bot.account.positions[order.symbol]) {
      fail(order, TEXTS.gone, true);
      return;
    }
    const price = Number(priceNow(order.symbol));
    if (!(price > 0) || !Number.isFinite(price)) return refuse(order, `There is no live ${coin} price, so the wallet was not asked.`);
    const why = canSend(order);
    if (why) {
      fail(order, why, true);
      pause('blocked', why);
      return;
    }
    const key = apiKey();
    /** @param {Stage} stage */
    const onStage = (stage) => {
      if (stage === 'approve') {
        order.state = 'approving';
        order.askedAt = now();
        onChange();
        try {
          const told = /** @type {any} */ (onAsk(order));
          if (told && typeof told.catch === 'function') told.catch(noop);
        } catch { /* telling the owner must not stop the trade */ }
      } else if (stage === 'send') {
        order.state = 'sending';
        order.sentAt = now();
        // The page saves here, before the signed swap leaves, so a reload never sends it again.
        onChange();
      }
    };
    /** @type {SwapRequest} */
    const request = order.side === 'Buy'
      ? { side: 'buy', coin, usd: Math.min(Number(order.amount), MAX_BUY_USD), refPrice: price, apiKey: typeof key === 'string' ? key : '', onStage }
      : { side: 'sell', coin, units: unitsText(order.qty, decimals), refPrice: price, apiKey: typeof key === 'string' ? key : '', onStage };
    order.state = 'quoting';
    onChange();
    /** @type {SwapResult | null | undefined} */
    let result;
    try {
      result = await swap(request, onStage);
    } catch {
      result = { ok: false, code: 'unexpected', unknown: order.state === 'sending', message: TEXTS.unexpected, signature: null };
    }
    // No answer after the send may still mean a swap that went through.
    if (!result || typeof result !== 'object') {
      result = { ok: false, code: 'unexpected', unknown: order.state === 'sending', message: TEXTS.noAnswer, signature: null };
    }
    settle(order, result);
  }

  /** An order taken up again after a reload: never sent, only found out about. @param {Order} order */
  function recover(order) {
    // Queued, quoting or approving never reached the network.
    if (!MAY_HAVE_LEFT.has(order.state)) {
      fail(order, TEXTS.closedBefore, true);
      return;
    }
    order.state = 'unknown';
    onChange();
    pause('unknown_swap', `Zelk Bot closed while “${describe(order)}” was being sent${signaturePart(order.signature)}, so it is not sure whether it went through. Look at your wallet, then clear it here.`);
  }

  async function work() {
    if (working) return;
    working = true;
    try {
      while (queue.length) {
        const order = /** @type {Order} */ (queue.shift());
        current = order;
        try {
          if (gone(order)) continue;
          if (order.resumed) recover(order);
          else if (halted) fail(order, TEXTS.paused, true);
          else await trade(order);
        } catch {
          try {
            if (!gone(order)) {
              order.state = 'unknown';
              onChange();
            }
            pause('internal', `Something went wrong while handling “${describe(order)}”. Look at your wallet.`);
          } catch { /* the page's own handlers failed too; the order stays unknown */ }
        } finally {
          current = null;
        }
      }
    } finally {
      working = false;
    }
  }

  return {
    /** Takes an order the bot has written down. @param {Order} order */
    submit(order) {
      // Only a fresh order is ever swapped; one past "queued" is the business of `resume`.
      if (!order || gone(order) || known(order) || (order.state !== undefined && order.state !== 'queued')) return;
      if (halted) {
        fail(order, TEXTS.paused, true);
        return;
      }
      order.state = 'queued';
      queue.push(order);
      onChange();
      work();
    },
    /** After the bot got its saved orders back: finds out what became of each; never sends one again. */
    resume() {
      for (const order of /** @type {Order[]} */ ([...bot.orders.values()])) {
        if (known(order)) continue;
        order.resumed = true;
        queue.push(order);
      }
      work();
    },
    /** The owner looked at the wallet and wants a trade forgotten here. @param {string} id */
    drop(id) {
      const order = /** @type {Order | undefined} */ (bot.orders.get(id));
      if (!order) return;
      const at = queue.indexOf(order);
      if (at >= 0) queue.splice(at, 1);
      log(`You cleared “${describe(order)}”.`, 'info');
      fail(order, TEXTS.cleared, true);
    },
    /** Fails the buys still waiting in the queue; sales, and a buy already being handled, stay. */
    cancelBuys() {
      for (let i = queue.length - 1; i >= 0; i--) {
        const order = queue[i];
        if (order.side !== 'Buy' || order.state !== 'queued') continue;
        queue.splice(i, 1);
        fail(order, TEXTS.stopped, true);
      }
    },
    clearHalt() {
      halted = null;
      refusals = 0;
      onChange();
    },
    halted: () => (halted ? { ...halted } : null),
    /** Pauses from outside (the wallet went away, another tab took over). @param {string} code @param {string} message */
    halt(code, message) {
      pause(code, message);
    },
    /** A trade is being handled or waits. */
    get busy() {
      return working || queue.length > 0;
    },
    /** The first of the bot's orders waiting for the owner's approval, or null. */
    asking() {
      for (const order of bot.orders.values()) if (order.state === 'approving') return order;
      return null;
    },
    log: () => entries.map((e) => ({ ...e })),
  };
}
