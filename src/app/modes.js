// The page's central wiring: one mode at a time (a price source, a kind of money, a bot and its book),
// the events the bot reports, the two beats, redraws, coming back, a second tab and closing.
import { buildRecord, readPage, STORE_KEY } from './state.js';
import { clock as clockText, coinName, plural, signedUsd, usd, REASON_WORDS } from './format.js';

/** @typedef {'live'|'bybit'|'demo'|'real'|'wallet'} Mode */

export const MODES = Object.freeze(['live', 'bybit', 'demo', 'real', 'wallet']);
/** The source's name in texts; the demo borrows Kraken's. */
export const VENUE = Object.freeze({ live: 'Kraken', bybit: 'Bybit EU', real: 'Bybit EU', wallet: 'Kraken', demo: 'Kraken' });
/** A cautious allowance for Jupiter's fee and the price moving during a swap, in %. */
export const WALLET_FEE_PCT = 0.2;
export const WALLET_MAX_BUY_USD = 25;
export const PRICE_WARN_MS = 10000;
export const BLIND_ALERT_MS = 120000;
const BEAT_MS = 1000;
const SAVE_MS = 10000;
const RENDER_DELAY_MS = 100;
const CHART_GAP_MS = 15000;
const SETTLE_MS = 30000;
const MEMORY_GAP_MS = 1500;
const MEMORY_AGAIN_MS = 3600000;
const MEMORY_SPAN_MS = 12 * 3600000;
const PHONE_LOOK_MS = 3000;

export const isRealMode = (m) => m === 'real' || m === 'wallet';
/** The Web Lock the newest tab holds; an older tab learns it lost it. */
export const TAB_LOCK = 'radazav-tab';

/**
 * Everything the page knows right now. Screens read it; only this module and the controls change it.
 */
export const app = {
  /** @type {Mode} */ mode: 'live',
  /** @type {'live'|'bybit'} */ lastSource: 'live',
  /** @type {any} */ bot: null,
  /** @type {any} */ feed: null,
  /** @type {any} */ executor: null,
  /** @type {'connecting'|'live'|'offline'} */ status: 'connecting',
  /** @type {any} */ feedError: null,
  feedFailed: false,
  everLive: false,
  offlineSince: 0,
  liveSince: 0,
  wokeAt: 0,
  /** @type {any} */ stockState: null,
  otherTab: false,
  startNotice: 0,
  realNotice: '',
  /** @type {Array<[number, number]>} */ demoEquity: [],
  /** @type {any} */ settings: null,
  /** @type {any} */ books: null,
  /** @type {number|null} */ bybitFeePct: null,
  /** @type {number|null} */ realFeePct: null,
  /** the last good check of the trading key, with its time; never saved */ realInfo: null,
  /** a trading key check is under way */ realBusy: false,
  theme: 'auto',
  ride: 'bike',
  chartInterval: 1,
  walletBudget: 'wallet',
  /** @type {any} */ telegram: null,
  /** the shown tool tab */ tab: 'home',
  /** minutes of the account chart shown, 0 for all */ equityRange: 0,
  coinFilter: 'all',
  coinSearch: '',
  /** the coin list needs drawing again */ coinsDirty: true,
  /** rules form errors marked by the form (a record key → message) */ ruleErrors: {},
  /** @type {any} */ recorder: null,
  /** @type {any} */ keepAlive: null,
  /** @type {any} */ phone: null,
  /** when a Telegram message was last queued (ms), for the phone bridge */ telegramQueuedAt: 0,
  storageWorks: true,
  /** the tab rule is the Web Lock (else the storage event decides) */
  tabLocked: false,
};

/**
 * What the page is wired to. main.js fills it from the modules the page has; a missing screen is skipped.
 * @type {{ engine: any, feeds: any, candles: any, charts: any, clock: any, store: any,
 *   feedMakers: Record<string, (handlers: any) => any>, executorMakers: Record<string, (opts: any) => any>,
 *   views: Record<string, Function>, news: { notify?: Function, phoneAlert?: Function, buy?: Function, sell?: Function, dropQueue?: Function },
 *   toast: (text: string, ms?: number) => void, fetch: typeof fetch, now: () => number,
 *   visible: () => boolean, setTimeout: (fn: () => void, ms: number) => any, afterTask: (fn: () => void) => void,
 *   copy: { offer: (text: string, how?: { urgent?: boolean, closing?: boolean }) => void, drop?: () => void,
 *     fetchCopy?: () => Promise<string | null> } | null,
 *   locks: LockManager | null }}
 */
export const env = {
  engine: null,
  feeds: null,
  candles: null,
  charts: null,
  clock: null,
  store: null,
  feedMakers: {},
  executorMakers: {},
  views: {},
  news: {},
  toast: () => {},
  fetch: (...a) => globalThis.fetch(...a),
  now: () => Date.now(),
  visible: () => typeof document === 'undefined' || document.visibilityState !== 'hidden',
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  /** runs fn once the current task is done, before the next frame */
  afterTask: (fn) => queueMicrotask(fn),
  /** the host's copy of the record, under the host only */
  copy: null,
  locks: null,
};

const view = (name, ...args) => {
  const fn = env.views[name];
  if (typeof fn === 'function') return fn(app, ...args);
  return undefined;
};

// ---- the rules a bot sees --------------------------------------------------------------------------

/** The fee of a mode's venue in %: its own fee once known, else the setting. */
export function feeFor(mode) {
  const own = mode === 'bybit' ? app.bybitFeePct : mode === 'real' ? app.realFeePct : mode === 'wallet' ? WALLET_FEE_PCT : null;
  return typeof own === 'number' && Number.isFinite(own) ? own : app.settings.feePct;
}

/** The most for one buy: $25 in wallet trading, else $1,000. */
export function perTradeCap(mode) {
  return mode === 'wallet' ? WALLET_MAX_BUY_USD : env.engine?.MAX_USD ?? 1000;
}

/** A new account of a mode starts with this. */
export function budgetFor(mode) {
  return isRealMode(mode) ? app.settings.realBudget : app.settings.budget;
}

/** A live view over the one settings record: a saved change shows at once without a new bot. */
export function rulesFor(mode) {
  const base = app.settings;
  const rules = Object.create(base);
  const live = (key, get) => Object.defineProperty(rules, key, { get, enumerable: true });
  live('feePct', () => feeFor(mode));
  if (isRealMode(mode)) {
    live('budget', () => app.settings.realBudget);
    live('perTrade', () => (mode === 'wallet' ? Math.min(app.settings.realPerTrade, WALLET_MAX_BUY_USD) : app.settings.realPerTrade));
  }
  return rules;
}

/** Works per trade out of the budget in place when the target follows the budget. */
export function applyAutoPerTrade(target, mode) {
  if (!target || target.autoPerTrade !== true) return target;
  const e = env.engine;
  const practice = e.splitPerTrade(target.budget, target.maxOpen, e.MIN_USD, e.MAX_USD);
  const real = e.splitPerTrade(target.realBudget, target.maxOpen, e.REAL_MIN_USD, perTradeCap(isRealMode(mode) ? mode : 'real'));
  if (practice !== null) target.perTrade = practice;
  if (real !== null) target.realPerTrade = real;
  return target;
}

// ---- small readers -----------------------------------------------------------------------------

const allowedList = (bot) => (bot?.allowed ? [...bot.allowed] : []);
const mapGet = (m, key) => (m instanceof Map ? m.get(key) : m?.[key]);

/** The bot's stored (cleaned) quote of a coin, or none. */
export function quoteOf(bot, symbol) {
  return bot ? mapGet(bot.quotes, symbol) ?? null : null;
}

/** A price counts as live this long after its quote (ms). */
export const SWAP_PRICE_MS = 30000;

/**
 * A coin's mid price while it is live: the bot is the current one, prices are live, not the demo,
 * no other tab took over, and the quote is at most 30 s old; else 0.
 * @param {string} symbol @param {any} [bot]
 */
export function livePrice(symbol, bot = app.bot) {
  const q = quoteOf(bot, symbol);
  if (!bot || app.bot !== bot || app.status !== 'live' || app.mode === 'demo' || app.otherTab || !q) return 0;
  if (!(typeof q.mid === 'number' && Number.isFinite(q.mid) && q.mid > 0)) return 0;
  return env.now() - (q.at ?? 0) <= SWAP_PRICE_MS ? q.mid : 0;
}

/** The chart of the mode shown now. */
export function currentEquity() {
  if (app.mode === 'demo') return app.demoEquity;
  return app.books?.[app.mode]?.equity ?? [];
}

export function openCount(bot = app.bot) {
  return bot ? Object.keys(bot.account?.positions ?? {}).length : 0;
}

export function waitingOrders(bot = app.bot) {
  if (!bot || typeof bot.pendingOrders !== 'function') return 0;
  return bot.pendingOrders().length;
}

export const botIsReal = () => !!app.bot?.real;

// ---- news ---------------------------------------------------------------------------------------

/**
 * Telegram, only with a linked chat, outside the demo and while no other tab took over.
 * @param {'notify'|'buy'|'sell'} kind a plain text, or the buy or sell message of an event
 */
export function sendNews(kind, ...args) {
  const send = env.news[kind];
  if (app.otherTab || app.mode === 'demo' || !app.telegram || typeof send !== 'function') return;
  // The phone keeps the app going a little longer so the message can leave.
  app.telegramQueuedAt = env.now();
  send(...args);
}

export const notify = (text) => sendNews('notify', text);

/** A phone notification, under the same conditions as Telegram. */
export function phoneAlert(title, text) {
  if (app.otherTab || app.mode === 'demo') return;
  if (env.news.phoneAlert) env.news.phoneAlert(title, text);
  else app.phone?.alert?.(title, text);
}

export function warn(title, text, toastText) {
  env.toast(toastText || title, 9000);
  notify('⚠️ ' + title + '\n' + text);
  phoneAlert(title, text);
}

// ---- saving -------------------------------------------------------------------------------------

let closed = false;

/** Writes the main record; nothing once another tab took over or before a bot exists. */
export function save(closing = false) {
  const bot = app.bot;
  if (app.otherTab || !bot || !env.store) return;
  // A late answer after the last write (a real order's request cut off by the reload) must not write
  // again: the next page may be running already and would take the write for another tab.
  if (closed) return;
  if (closing === true) closed = true;
  if (app.mode !== 'demo') {
    const book = app.books[app.mode];
    book.allowed = allowedList(bot);
    if (isRealMode(app.mode) && typeof bot.pendingOrders === 'function') book.orders = bot.pendingOrders();
  }
  const record = buildRecord({ ...app, source: app.lastSource }, { now: env.now(), closing: closing === true, wasRunning: !!bot.running });
  const written = env.store.write(record);
  app.storageWorks = env.store.storageWorks;
  if (env.copy) {
    // A real order that changed goes to the host's copy at once; the rest at most every 10 s.
    const orders = realOrdersMark();
    const urgent = orders !== lastOrdersMark;
    lastOrdersMark = orders;
    const text = written && env.store.lastWritten ? env.store.lastWritten : JSON.stringify(record);
    env.copy.offer(text, { urgent, closing: closing === true });
  }
}

let lastOrdersMark = '';

/** What the real books' orders and open trades are now, to notice a change of any of them. */
function realOrdersMark() {
  const parts = [];
  for (const mode of ['real', 'wallet']) {
    const book = app.books?.[mode];
    const orders = app.mode === mode && typeof app.bot?.pendingOrders === 'function' ? app.bot.pendingOrders() : book?.orders ?? [];
    parts.push(orders.map((o) => `${o?.id}:${o?.state}`).join(','));
    parts.push(Object.keys(book?.account?.positions ?? {}).join(','));
  }
  return parts.join('|');
}

// ---- modes --------------------------------------------------------------------------------------

/** Leaves the current mode and enters `next`. */
export function startMode(next) {
  const e = env.engine;
  const old = app.mode;
  const oldBot = app.bot;
  if (app.feed) { try { app.feed.stop(); } catch { /* a broken feed must not block the change */ } }
  app.feed = null;
  if (oldBot && old !== 'demo') app.books[old].allowed = allowedList(oldBot);
  if (app.executor && typeof app.executor.stop === 'function') { try { app.executor.stop(); } catch { /* gone */ } }
  const moneyChanged = !!oldBot && isRealMode(old) !== isRealMode(next);

  app.mode = next;
  applyAutoPerTrade(app.settings, next);
  if (next === 'demo') app.demoEquity = [];
  else if (!isRealMode(next)) app.lastSource = /** @type {'live'|'bybit'} */ (next);

  const real = isRealMode(next);
  const book = next === 'demo' ? null : app.books[next];
  let allowed = [];
  if (book) allowed = next === 'wallet' && env.engine.isWalletCoin ? book.allowed.filter(env.engine.isWalletCoin) : book.allowed;
  const bot = new e.Bot({
    settings: rulesFor(next),
    account: book ? book.account : e.createAccount(app.settings.budget),
    allowed: new Set(allowed),
    pairs: {},
    real,
    venue: next === 'wallet' ? 'wallet' : null,
    maxBuyUsd: perTradeCap(next),
  });
  app.bot = bot;
  app.executor = null;
  if (real) {
    if (typeof bot.restoreOrders === 'function') bot.restoreOrders(book.orders || []);
    const make = env.executorMakers[next];
    if (make) app.executor = make(executorCallbacks(bot, next));
  }

  app.feedError = null;
  app.status = 'connecting';
  app.feedFailed = false;
  app.everLive = false;
  app.offlineSince = 0;
  app.stockState = null;
  app.coinFilter = 'all';
  app.coinSearch = '';
  view('closeSheets');
  env.candles?.clearDemo?.();
  app.recorder?.clear?.();
  view('clearDrawn');
  app.coinsDirty = true;
  const chart = env.charts && document.getElementById('equityChart');
  if (chart) env.charts.clear(chart);

  const handlers = feedHandlers(bot);
  const makeFeed = env.feedMakers[next];
  app.feed = makeFeed ? makeFeed(handlers) : null;
  if (app.feed) app.feed.start();
  else handlers.onStatus('offline');

  if (moneyChanged) view('fillRules');
  render();
}

function executorCallbacks(bot, mode) {
  const current = () => app.bot === bot;
  return {
    mode,
    bot,
    onEvents: (events) => { if (current()) handleEvents(events); },
    onChange: () => { if (current()) { save(); scheduleRender(); } },
    onHalt: (...args) => { if (current()) { view('realHalted', ...args); save(); render(); } },
    maySend: (order) => {
      // An executor left behind by a mode change sends nothing more.
      if (!current()) return { ok: false, message: 'Real trading is paused.' };
      if (order?.side === 'Buy' && !app.storageWorks) return { ok: false, message: 'This browser can’t save data, so a real buy was not sent.' };
      return { ok: true };
    },
    priceOf: (symbol) => livePrice(symbol, bot),
  };
}

function feedHandlers(bot) {
  let resumed = false;
  let priced = false;
  const current = () => app.bot === bot;
  return {
    onPairs(pairs) {
      if (!current()) return;
      bot.pairs = pairs;
      if (app.mode === 'demo') {
        if (bot.allowed instanceof Set) for (const s of Object.keys(pairs)) bot.allowed.add(s);
        else bot.allowed = new Set(Object.keys(pairs));
      }
      app.coinsDirty = true;
      if (isRealMode(app.mode) && !resumed && app.executor && typeof app.executor.resume === 'function') {
        resumed = true;
        app.executor.resume();
      }
      scheduleRender();
    },
    onPairStatus(symbol, online) {
      if (!current()) return;
      const pair = bot.pairs?.[symbol];
      if (pair) pair.online = !!online;
    },
    onQuote(symbol, quote, now) {
      if (!current()) return;
      // Hostile or broken data must never stop the loop: one bad quote costs only itself.
      try {
        handleEvents(bot.onQuote(symbol, quote, now));
        const q = quoteOf(bot, symbol);
        if (q && app.recorder) app.recorder.add(symbol, now, q.mid);
      } catch (err) {
        console.error('A price could not be used:', err);
      }
      // The first prices of a source are drawn as soon as their message is handled, not a
      // redraw delay later; from then on redraws are coalesced as usual.
      if (!priced) {
        priced = true;
        const drawn = renders;
        env.afterTask(() => { if (current() && renders === drawn) render(); });
      }
    },
    onStatus(value, error) {
      if (!current()) return;
      app.status = value;
      if (error !== undefined) app.feedError = error;
      const now = env.now();
      if (value === 'live') {
        app.feedFailed = false;
        app.everLive = true;
        app.offlineSince = 0;
        app.liveSince = now;
        app.coinsDirty = true;
      } else if (value === 'offline') {
        if (!app.feedFailed) app.offlineSince = now;
        app.feedFailed = true;
        bot.marketReset?.();
      }
      scheduleRender();
    },
    onStocks(info) {
      if (!current()) return;
      app.stockState = info;
      app.coinsDirty = true;
      scheduleRender();
    },
  };
}

/** The price-source sheet's action. */
export function chooseSource(next) {
  view('closeSourceSheet');
  if (app.otherTab || next === app.mode) return;
  if (app.mode === 'real' && realTradesIn('real') > 0) {
    env.toast('Sell or stop tracking your open real trades before you leave real money.', 7000);
    return;
  }
  if (app.mode === 'wallet' && realTradesIn('wallet') > 0) {
    env.toast('Sell or stop tracking your wallet trades before you leave wallet trading.', 7000);
    return;
  }
  save();
  startMode(next);
  save();
}

/** Open real trades and waiting orders of a real book: from the bot while in it, else from the saved book. */
export function realTradesIn(mode) {
  if (app.mode === mode && app.bot) return openCount() + waitingOrders();
  const book = app.books?.[mode];
  if (!book) return 0;
  return Object.keys(book.account?.positions ?? {}).length + (book.orders?.length ?? 0);
}

// ---- events -------------------------------------------------------------------------------------

/** Dispatches what a bot call returned, oldest first. */
export function handleEvents(events) {
  if (!Array.isArray(events) || !events.length) return;
  const bot = app.bot;
  const real = !!bot?.real;
  const kind = real ? 'real money' : 'practice';
  let changed = false;
  for (const ev of events) {
    switch (ev?.type) {
      case 'order':
        if (app.executor && typeof app.executor.submit === 'function') app.executor.submit(ev.order);
        changed = true;
        break;
      case 'order_failed': {
        if (!ev.quiet) {
          const coin = coinName(ev.order?.symbol);
          const doing = ev.order?.side === 'Sell' ? 'Selling' : 'Buying';
          env.toast(`${doing} ${coin} did not go through. ${ev.reason ?? ''}`.trim(), 9000);
          notify(`🔴 REAL: ${doing} ${coin} did not go through.\n${ev.reason ?? ''}`);
        }
        changed = true;
        break;
      }
      case 'buy': {
        const p = ev.position || {};
        view('riderPlays', 'buying');
        env.toast(`Bought ${coinName(p.symbol)} for ${usd(p.spend)} ${real ? '(real money)' : '(practice)'}`, real ? 8000 : 4000);
        sendNews('buy', ev, real);
        changed = true;
        break;
      }
      case 'sell': {
        const t = ev.trade || {};
        const coin = coinName(t.symbol);
        if (t.reason === 'removed') {
          env.toast(`Stopped tracking ${coin}. Zelk Bot will not sell it.`, 6000);
          notify(`ℹ️ REAL: stopped tracking ${coin}. Zelk Bot will not sell it.`);
        } else {
          view('riderPlays', 'landing', t.pnl > 0 ? 'win' : 'loss');
          const words = REASON_WORDS[t.reason] ?? String(t.reason ?? '');
          env.toast(`Sold ${coin}, ${words}: ${signedUsd(t.pnl)}${real ? ' (real money)' : ''}`, real ? 8000 : 4000);
          sendNews('sell', ev, real);
        }
        changed = true;
        break;
      }
      case 'loss_limit':
        env.toast('Loss limit reached. The bot has stopped buying.', 8000);
        notify(`⚠️ Loss limit reached (${kind}). The bot has stopped buying.`);
        phoneAlert('Loss limit reached', `The bot stopped buying (${kind}). Open trades keep their sell rules.`);
        changed = true;
        break;
      case 'safety':
        safetyStop(ev, kind);
        changed = true;
        break;
      case 'dip':
      case 'jump':
        scheduleRender();
        break;
      default:
        break;
    }
  }
  if (changed) {
    sampleEquity(true);
    save();
    scheduleRender();
  }
}

function safetyStop(ev, kind) {
  if (ev.rule === 'daily_limit') {
    app.executor?.cancelBuys?.();
    if (!ev.wasRunning) return;
    warn('Bot stopped for today',
      `The ${kind} account lost ${usd(ev.lossUsd)} today. That is the daily limit (${usd(ev.limitUsd)}). The bot buys again tomorrow, or when you change the limit. Open trades keep their sell rules.`,
      'Daily loss limit reached. The bot stopped for today.');
  } else if (ev.rule === 'streak_pause') {
    const n = plural(ev.losses, 'losing trade');
    warn('Bot paused',
      `${n} in a row (${kind}), so the bot does not buy until ${clockText(ev.until, env.now())}. Open trades keep their sell rules.`,
      `Paused after ${n} in a row.`);
  }
}

// ---- the beats ----------------------------------------------------------------------------------

/** Adds a point to the current chart: forced after a change, else at most one per 15 s. */
export function sampleEquity(force) {
  const bot = app.bot;
  if (app.otherTab || !bot || app.status !== 'live' || !env.charts) return;
  const now = env.now();
  if (now - app.liveSince < SETTLE_MS) {
    for (const symbol of Object.keys(bot.account?.positions ?? {})) if (!quoteOf(bot, symbol)) return;
  }
  const equity = bot.summary().equity;
  env.charts.addSample(currentEquity(), now, equity, { gapMs: CHART_GAP_MS, force: !!force });
}

const blind = { since: 0, alarmed: false };

/** The "no prices" alarm: two minutes without prices while trades or the bot need them. */
export function watchPrices(now) {
  const bot = app.bot;
  const needed = !!bot && !app.otherTab && app.mode !== 'demo' && (bot.running || openCount(bot) > 0);
  const unwatched = needed && typeof bot.unwatched === 'function' ? bot.unwatched(now).length > 0 : false;
  const isBlind = needed && (app.status !== 'live' || unwatched);
  if (!isBlind) {
    if (blind.alarmed) notify('✅ Prices are back. Zelk Bot is watching again.');
    blind.since = 0;
    blind.alarmed = false;
    return;
  }
  if (!blind.since) blind.since = now;
  if (!blind.alarmed && now - blind.since >= BLIND_ALERT_MS) {
    blind.alarmed = true;
    warn('No prices',
      `Zelk Bot has had no prices since ${clockText(blind.since, now)}, so nothing is watching your trades. Check the internet connection.`,
      'No prices for 2 minutes. Nothing is watching your trades.');
  }
}

let memory = { bot: null, asked: new Map(), busy: false, lastAt: 0 };

/** Auto %'s long memory: one coin's last 12 hours of one-minute candles at a time, at most one per 1.5 s. */
export function memoryStep(now) {
  const bot = app.bot;
  if (!bot) return;
  if (memory.bot !== bot) memory = { bot, asked: new Map(), busy: false, lastAt: 0 };
  if (memory.busy || !app.settings.autoPct || app.mode === 'demo' || app.status !== 'live' || now - memory.lastAt < MEMORY_GAP_MS) return;
  const read = candleReader(app.mode);
  if (!read) return;
  const pairs = bot.pairs || {};
  const symbol = allowedList(bot).find((s) => pairs[s] && !pairs[s].stock && !(now - (memory.asked.get(s) ?? -Infinity) < MEMORY_AGAIN_MS));
  if (!symbol) return;
  const mine = memory;
  mine.asked.set(symbol, now);
  mine.lastAt = now;
  mine.busy = true;
  read(symbol, pairs[symbol], now)
    .then((candles) => {
      if (app.bot !== bot || !Array.isArray(candles) || !candles.length) return;
      if (typeof bot.seedMinutes === 'function') bot.seedMinutes(symbol, candles);
      else env.engine.seedMinutes?.(bot, symbol, candles);
    })
    .catch(() => { /* the coin learns from the prices the page hears */ })
    .finally(() => { mine.busy = false; });
}

function candleReader(mode) {
  const c = env.candles;
  if (!c) return null;
  if (mode === 'live' || mode === 'wallet') {
    return async (symbol, _pair, now) => {
      const q = new URLSearchParams({ pair: c.krakenRestPair(symbol), interval: '1', since: String(Math.floor((now - MEMORY_SPAN_MS) / 1000)) });
      const res = await env.fetch(`${c.KRAKEN_REST}?${q}`, { cache: 'no-store', credentials: 'omit', referrerPolicy: 'no-referrer', signal: AbortSignal.timeout(10000) });
      if (!res.ok) return [];
      return c.parseKrakenRest(await res.json());
    };
  }
  const client = env.views.bybitPublicClient?.();
  if (client && typeof c.parseBybit === 'function') {
    return async (_symbol, pair) => {
      const r = await client.publicGet('/v5/market/kline', { category: 'spot', symbol: pair.venueSymbol, interval: '1', limit: '720' });
      return c.parseBybit(r);
    };
  }
  return null;
}

function beat() {
  const now = env.now();
  const bot = app.bot;
  sampleEquity(false);
  const running = !!bot && !!bot.running && !app.otherTab;
  app.keepAlive?.sync?.(running);
  if (app.phone) {
    app.phone.tellPhone(app.phone.phoneWanted({
      bot, tookOver: app.otherTab, mode: app.mode, telegramQueuedAt: app.telegramQueuedAt || undefined,
      openOrWaiting: openCount(bot) + waitingOrders(bot) > 0,
    }));
  }
  watchPrices(now);
  memoryStep(now);
  if (env.visible()) {
    if (app.phone?.canLook && now - app.phone.phoneLooked > PHONE_LOOK_MS) app.phone.lookAtPhone();
    render();
  }
}

// ---- redraws ------------------------------------------------------------------------------------

let renderPending = false;
/** Redraws so far, so that a prompt draw is skipped when one came first. */
let renders = 0;

/** One redraw soon; bursts of prices cost one redraw, and none while hidden. */
export function scheduleRender() {
  if (renderPending || !env.visible()) return;
  renderPending = true;
  env.setTimeout(() => { renderPending = false; render(); }, RENDER_DELAY_MS);
}

/** Redraws now, in the page's fixed order. */
export function render() {
  if (!app.bot || !env.visible()) return;
  renders += 1;
  const homeShows = view('homeShows') ?? true;
  const steps = ['drawRider', 'renderFeed', 'renderBanner', 'renderMoneyNote', 'renderAccount', 'renderPositions', 'renderTelegram',
    'renderBybit', 'renderReal', 'renderBuySheet', 'renderCoinScreen', 'renderCoinBadge'];
  if (homeShows) steps.push('renderRadar', 'renderEquity');
  const own = { scanner: 'renderScanner', coins: 'renderCoins', history: 'renderHistory', rules: 'renderSettings' }[app.tab];
  if (own) steps.push(own);
  for (const step of steps) {
    // One broken card must not take the rest of the page down with it.
    try { view(step); } catch (err) { console.error(`Drawing ${step} failed:`, err); }
  }
}

// ---- coming back, other tabs, closing ---------------------------------------------------------

/** On showing again, going online, a back/forward restore or a resume. */
export function wakeFeed() {
  if (!app.feed || app.otherTab || app.mode === 'demo') return;
  if (app.feedFailed) app.wokeAt = env.now();
  if (typeof app.feed.wake === 'function') app.feed.wake();
  if (env.visible()) render();
}

/**
 * The newest tab trades: this tab takes the tab lock from any older one (steal), and gives way for
 * good when a newer one takes it. Deciding by who opened last, not who wrote last, so an older tab's
 * save during this tab's start stops nobody. Without Web Locks the storage event decides.
 */
export function holdTab(locks = env.locks) {
  if (!locks || typeof locks.request !== 'function') return false;
  app.tabLocked = true;
  // Taking it again (back from the back/forward cache) steals from this tab's own earlier hold.
  const claim = ++tabClaims;
  locks.request(TAB_LOCK, { steal: true }, () => new Promise(() => {}))
    .catch((err) => {
      if (claim !== tabClaims) return;
      // Locks refused (an opaque origin, say): the storage event decides after all.
      if (err?.name === 'AbortError') giveWay();
      else app.tabLocked = false;
    });
  return true;
}

let tabClaims = 0;

/** Another tab of the page wrote the main record: without the tab lock the newest writer wins. */
export function onStorage(key, newValue) {
  if (app.tabLocked || key !== STORE_KEY || newValue === null || newValue === undefined || app.otherTab) return;
  let rec = null;
  try { rec = JSON.parse(newValue); } catch { rec = null; }
  // The last write of a page being closed or reloaded is not a new tab.
  if (rec && typeof rec === 'object' && rec.closing === true) return;
  giveWay();
}

/** This tab stops for good: another one took over. */
export function giveWay() {
  if (app.otherTab) return;
  app.otherTab = true;
  // A record of this tab still waiting for the host's copy would overwrite the newer tab's.
  env.copy?.drop?.();
  view('closeBuySheet');
  env.news.dropQueue?.();
  app.executor?.halt?.('other_tab', 'Zelk Bot was opened in another tab.');
  app.bot?.stop?.();
  if (app.feed) { try { app.feed.stop(); } catch { /* gone */ } }
  app.status = 'offline';
  app.bot?.marketReset?.();
  app.phone?.tellPhone?.(false);
  app.keepAlive?.sync?.(false);
  render();
}

/** The page came back from the back/forward cache after its last write: it saves again, and as the
 * newest page it takes the tab lock again. */
export function reopened() {
  closed = false;
  if (app.tabLocked && !app.otherTab) holdTab();
}

/** Before unload: real trades with nothing watching them deserve a confirmation. */
export function needsLeaveConfirm() {
  return !!app.bot?.real && openCount() + waitingOrders() > 0;
}

/**
 * Start of the page, in order.
 * @param {{ onSetUp?: () => void }} [hooks]
 */
export function startApp(hooks = {}) {
  closed = false;
  app.tabLocked = false;
  holdTab();
  const record = env.store.readStore();
  app.storageWorks = env.store.storageWorks;
  const page = readPage(record, { cleanSamples: env.charts.cleanSamples, isWalletCoin: env.engine.isWalletCoin });
  Object.assign(app, {
    settings: page.settings,
    books: page.books,
    bybitFeePct: page.bybitFeePct,
    theme: page.theme,
    ride: page.ride,
    chartInterval: page.chartInterval,
    walletBudget: page.walletBudget,
    telegram: page.telegram,
    startNotice: page.startNotice,
    realNotice: page.realNotice,
    lastSource: page.source,
  });
  applyAutoPerTrade(app.settings, 'live');
  app.mode = /** @type {Mode} */ (page.source);
  view('applyTheme');
  view('applyRide');
  view('fillRules');
  view('firstTab');
  view('attachGlass');
  startMode(app.mode);
  save();
  hooks.onSetUp?.();
  const c = env.clock;
  c.setInterval(beat, BEAT_MS);
  c.setInterval(() => save(), SAVE_MS);
}
