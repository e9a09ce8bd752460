// The coin screen: a full-window modal with one coin's price, its candles with the lines the bot buys
// and sells at, a sentence on what the bot waits for, the owner's trade in it, and its buttons. It
// reads the bot and changes only the coin's tick and the candle length.
//
// How the page uses it:
//   const screen = mountCoinScreen($('coinSheet'), { app, candles, charts, save, render, redraw, openBuy, sell,
//     setAllowed, halted, bybitClient, WebSocket, fetch, now })
//   screen.openCoin(symbol)    from any data-look button, radar lane, map tile or trade's Chart button
//   screen.render()            every redraw (draws only while open)
import { make, setText, avatar } from './view.js';
import { usd, signedUsd, pct, tone, price, priceScale, compactUsd, coinName } from './format.js';
import { INTERVALS, merge, jumpPrice } from '../candles.js';
import { executorHalted } from './buy-box.js';
import { VENUE } from './modes.js';
import { lineWords, timesWord, judgeOf, judgeView, lowNowText } from './radar.js';

// One wording for lines and strengths across the coin views; the Coins list and rules form use it too.
export { lineWords, timesWord };

const MINUTE_MS = 60000;
const EPS = 0.000000001;
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

/** The candle lengths' names, by minutes. */
export const LENGTH_NAMES = Object.freeze({ 1: '1 min', 5: '5 min', 15: '15 min', 60: '1 hour' });
export const EMPTY_CHART = 'Waiting for prices.';

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const two = (n) => String(n).padStart(2, '0');

/** The candle length in force: a saved value that is not one of the four gives 1. */
export function intervalOf(saved) {
  return INTERVALS.includes(saved) ? saved : 1;
}

/**
 * Where the bot would buy this coin now, and the facts the sentence under the price needs.
 * @param {{ bot: any, symbol: string, now: number, change: number|null, mid: number|null }} input
 */
export function buySituation({ bot, symbol, now, change, mid }) {
  const s = bot.settings;
  const jumps = s.buyOn === 'jump';
  const line = bot.lineFor(symbol, now, jumps ? 'jump' : 'dip');
  const known = isNum(change) && isNum(mid);
  if (jumps) {
    return { jumps, line, dip: null, pastLine: false, turned: false,
      level: known ? { kind: 'buy', price: jumpPrice(mid, change, line), label: 'Jump line' } : null };
  }
  const dip = bot.dipInfo(symbol, now);
  const pastLine = !!dip && known && change <= -line + EPS;
  const last = bot.lastDip?.get?.(symbol);
  const turned = !!last && now - last.t < s.windowMin * MINUTE_MS;
  let level = null;
  if (dip && !dip.tooHigh) level = { kind: 'buy', price: dip.buyAt, label: 'Buys at' };
  else if (known && !turned && !pastLine) level = { kind: 'buy', price: jumpPrice(mid, change, -line), label: 'Buy line' };
  return { jumps, line, dip, pastLine, turned, level };
}

/**
 * The marked levels: the trade's sell levels with a position, else the one buy level (if any).
 * @returns {Array<{kind: string, price: number, label: string}>}
 */
export function levelsFor(position, situation) {
  if (position) {
    const p = position;
    const all = [
      { kind: 'entry', price: p.entryPrice, label: 'You bought' },
      { kind: 'target', price: p.takePrice, label: 'Take profit' },
      { kind: 'trail', price: isNum(p.trailPct) ? p.peakBid * (1 - p.trailPct / 100) : null, label: 'Trailing stop' },
      { kind: 'stop', price: p.stopPrice, label: 'Stop loss' },
    ];
    return all.filter((l) => isNum(l.price) && l.price > 0);
  }
  return situation.level ? [situation.level] : [];
}

/**
 * The sentence under the price on what the bot waits for (only without a position).
 * @param {{ bot: any, symbol: string, now: number, change: number|null, live: boolean, quoted: boolean, situation: any }} input
 */
export function nearText({ bot, symbol, now, change, live, quoted, situation: sit }) {
  const s = bot.settings;
  if (!isNum(change)) return live && quoted ? 'Collecting prices before the bot can spot a ' + (sit.jumps ? 'jump.' : 'drop.') : '';
  const moved = pct(change) + ' in the last ' + s.windowMin + ' min. ';
  const auto = s.autoPct ? bot.autoLine(symbol, now) : null;
  const size = auto ? lineWords(auto.pct) : (sit.jumps ? s.jumpPct : s.dipPct) + '%';
  const own = !s.autoPct ? '' : auto ? ' That is its own Auto %.' : ' Auto % is still learning this coin, so your own % stands in.';

  if (sit.jumps) {
    const holdS = Math.round((bot.fake?.jumpHoldMs ?? 40000) / 1000);
    const over = change >= sit.line - EPS;
    return moved + 'A jump is +' + size + ' or more, held for ' + holdS + ' seconds'
      + (over ? '. It is over the jump line now.' : ', which right now means ' + price(sit.level.price) + ' or higher.') + own;
  }

  const dip = sit.dip;
  if (dip && (!dip.tooHigh || sit.pastLine)) {
    const fell = 'It dropped ' + Math.abs(dip.fellPct).toFixed(2) + '%';
    if (dip.tooHigh) return fell + ', but it’s still not cheaper than 15 min ago, so the bot waits.';
    const judge = bot.judge ?? { minTimes: 5, learnMs: 180000 };
    if (dip.checking) {
      const holdS = Math.round((bot.fake?.lowHoldMs ?? 15000) / 1000);
      return fell + '. Checking that the low is real: it has to hold for ' + holdS + ' seconds first.' + judgeView(judgeOf(judge, dip.times), dip.times);
    }
    return lowNowText(fell, dip, bot.running ? 'The bot buys' : 'When on, the bot buys', judge);
  }
  if (sit.turned) {
    return moved + 'It turned up from a drop less than ' + s.windowMin + ' min ago. The bot looks again later, or sooner if it goes clearly lower.';
  }
  return moved + 'The bot buys after a drop of ' + size + ' or more (right now ' + price(sit.level?.price) + ' or lower)'
    + (s.bouncePct > 0 ? ', once the price turns back up.' : '.') + own
    + (bot.allowed.has(symbol) ? '' : ' Turn on Auto buy to let it buy this coin.');
}

/**
 * Everything the screen shows apart from the chart, from the bot and the page's state.
 * @param {{ bot: any, symbol: string, mode: string, live: boolean, otherTab: boolean, halted: boolean, now: number }} input
 */
export function coinView({ bot, symbol, mode, live, otherTab, halted, now }) {
  const quote = bot.quotes.get(symbol) ?? null;
  const pair = bot.pairs?.[symbol];
  const venue = VENUE[mode] ?? 'Kraken';
  const change = live && quote ? bot.windowChange(symbol, quote, now) : null;
  const changeKnown = isNum(change) ? change : null;
  const position = bot.account.positions[symbol] ?? null;
  const situation = buySituation({ bot, symbol, now, change: changeKnown, mid: quote?.mid ?? null });
  const levels = levelsFor(position, situation);

  let trade = null;
  if (position) {
    const result = bot.sellValue(position) - position.spend;
    const share = position.spend > 0 ? (result / position.spend) * 100 : null;
    trade = { text: 'Your ' + usd(position.spend) + ' trade, if sold now:', result: signedUsd(result) + ' (' + pct(share) + ')', tone: tone(result) };
  }

  const order = bot.real && typeof bot.pendingFor === 'function' ? bot.pendingFor(symbol) : null;
  let why = '';
  if (otherTab) why = 'Paused: the app is open in another tab.';
  else if (halted) why = 'Real trading is paused.';
  else if (order) why = 'An order for this coin is being handled.';
  else if (!live || !quote) why = 'Waiting for a live price.';

  const change24 = quote && isNum(quote.change24h) ? quote.change24h : null;
  return {
    coin: coinName(symbol),
    stock: !!pair?.stock,
    sub: mode === 'demo' ? 'Made-up demo coin' : (pair?.stock ? 'Stock token' : 'Crypto') + ' on ' + venue,
    ticked: bot.allowed.has(symbol),
    price: quote ? price(quote.mid) : '—',
    shownPrice: quote ? quote.mid : null,
    change24: change24 === null ? '' : pct(change24) + ' in 24 h',
    change24Tone: tone(change24 ?? 0),
    levels,
    sentence: position ? '' : nearText({ bot, symbol, now, change: changeKnown, live, quoted: !!quote, situation }),
    trade,
    stats: [
      { label: '24 h change', value: change24 === null ? '—' : pct(change24) },
      { label: 'Spread', value: quote ? quote.spreadPct.toFixed(2) + '%' : '—' },
      { label: '24 h volume', value: quote ? compactUsd(quote.volumeUsd) : '—' },
    ],
    buyShown: !position,
    sellShown: !!position,
    buttonsOn: why === '',
    why,
  };
}

/** A level's gap to the price now: "2.10% below the price now", or nothing without a price. */
export function gapText(levelPrice, now) {
  if (!isNum(now) || !(now > 0)) return '';
  const gap = ((levelPrice - now) / now) * 100;
  return Math.abs(gap).toFixed(2) + '% ' + (gap > 0 ? 'above' : 'below') + ' the price now';
}

/**
 * The chart's view: heard candles merged under the source's, the levels with "Now", and the coin's deals.
 * @param {{ heard: any[], rows: any[], intervalMin: number, levels: any[], live: boolean, mid: number|null,
 *   position: any, trades: any[], symbol: string }} input
 */
export function chartView({ heard, rows, intervalMin, levels, live, mid, position, trades, symbol }) {
  const candles = merge(heard || [], rows || []);
  const lines = [];
  if (candles.length) {
    lines.push(...levels);
    const nowAt = live && isNum(mid) ? mid : candles[candles.length - 1].c;
    lines.push({ kind: 'now', price: nowAt, label: 'Now' });
  }
  const deals = [];
  if (position) deals.push({ t: position.openedAt, price: position.entryPrice, side: 'buy' });
  for (const t of trades || []) {
    if (t.symbol !== symbol) continue;
    deals.push({ t: t.openedAt, price: t.entryPrice, side: 'buy' }, { t: t.closedAt, price: t.exitPrice, side: 'sell' });
  }
  return { candles, periodMs: intervalMin * MINUTE_MS, lines, deals, name: coinName(symbol), empty: EMPTY_CHART };
}

/** A candle's local time, "14:05"; one-hour candles get the short weekday in front ("Tue 14:00"). */
export function candleTime(t, intervalMin) {
  const d = new Date(t);
  const at = two(d.getHours()) + ':' + two(d.getMinutes());
  return intervalMin === 60 ? WEEKDAYS[d.getDay()] + ' ' + at : at;
}

/** The line above the chart for one candle: its length, time and change, and its four prices. */
export function candleHead(candle, intervalMin) {
  if (!candle) return { head: '', o: '—', h: '—', l: '—', c: '—' };
  const at = candleTime(candle.t, intervalMin);
  const change = candle.o > 0 ? (candle.c / candle.o - 1) * 100 : null;
  return {
    head: LENGTH_NAMES[intervalMin] + ' candle at ' + at + ', ' + pct(change),
    o: price(candle.o), h: price(candle.h), l: price(candle.l), c: price(candle.c),
  };
}

/** The note under the chart on where its candles come from. */
export function sourceNote({ mode, rows, info }) {
  const venue = VENUE[mode] ?? 'Kraken';
  if (mode === 'demo') return 'Made-up candles for the demo.';
  if (!rows || rows.length === 0) {
    if (info?.state === 'loading' || info?.older === 'loading') return 'Getting candles from ' + venue + '…';
    return venue + '’s candles aren’t available right now. This chart shows only the prices seen while the app was open.';
  }
  if (mode === 'live' && info?.older === 'failed') {
    return 'Candles from Kraken. Its older ones didn’t load, so the chart may start short. It grows while the app stays open.';
  }
  return 'Candles from ' + venue + '.';
}

/**
 * The candle source of the current mode: made-up in the demo, Bybit EU's for Bybit EU (practice or
 * real), else Kraken's.
 * @param {{ mode: string, symbol: string, pair: any, interval: number, bot: any, candles: any, onData: () => void,
 *   bybitClient?: (mode: string) => any, WebSocket?: any, fetch?: typeof fetch }} o
 */
export function makeSource(o) {
  const c = o.candles;
  if (o.mode === 'demo') return c.demoSource({ symbol: o.symbol, interval: o.interval, history: () => o.bot.history.get(o.symbol) });
  // A pair the feed no longer lists (new pairs arrived while the screen was open) has no exchange candles.
  if (!o.pair) return null;
  if (o.mode === 'bybit' || o.mode === 'real') {
    const client = o.bybitClient?.(o.mode);
    if (!client) return null;
    return c.bybitSource({ client, venueSymbol: o.pair.venueSymbol, interval: o.interval, onData: o.onData });
  }
  return c.krakenSource({ symbol: o.symbol, interval: o.interval, stock: !!o.pair.stock, onData: o.onData, WebSocket: o.WebSocket, fetch: o.fetch });
}

/**
 * Builds the screen inside the dialog's box and wires it.
 * @param {HTMLDialogElement} dialog
 * @param {{ app: any, candles: any, charts: any, save: () => void, render?: () => void, redraw?: () => void,
 *   openBuy: (symbol: string) => void, sell: (symbol: string) => void, setAllowed: (symbol: string, on: boolean) => void,
 *   halted?: () => boolean, bybitClient?: (mode: string) => any, WebSocket?: any, fetch?: typeof fetch, now?: () => number }} ctx
 */
export function mountCoinScreen(dialog, ctx) {
  const { app, charts } = ctx;
  const now = ctx.now ?? (() => Date.now());
  const halted = ctx.halted ?? (() => executorHalted(app));
  const redraw = ctx.redraw ?? ctx.render ?? (() => {});
  const live = () => app.status === 'live' && !app.otherTab;

  const box = dialog.querySelector('.sheet-box') ?? dialog;
  box.classList.add('coin-box');
  dialog.classList.add('coin-screen');

  const top = make('header', 'coin-top');
  const back = make('button', 'coin-back', 'Back');
  back.setAttribute('type', 'button');
  const badge = make('span', 'coin-badge');
  const names = make('div', 'coin-names');
  const title = make('h2', 'coin-title');
  title.id = 'coinTitle';
  dialog.setAttribute('aria-labelledby', 'coinTitle');
  const sub = make('p', 'coin-sub muted');
  names.append(title, sub);
  const autoLabel = make('label', 'check coin-auto');
  const autoBox = /** @type {HTMLInputElement} */ (make('input'));
  autoBox.type = 'checkbox';
  autoLabel.append(autoBox, ' Auto buy');
  top.append(back, badge, names, autoLabel);

  const priceRow = make('div', 'coin-price');
  const priceEl = make('span', 'coin-now num');
  const change24 = make('span', 'pill coin-day num');
  priceRow.append(priceEl, change24);
  const sentence = make('p', 'coin-near');
  const tradeEl = make('p', 'coin-trade');
  const tradeText = make('span', 'coin-trade-text');
  const tradeResult = make('b', 'coin-trade-result num');
  tradeEl.append(tradeText, ' ', tradeResult);

  const lengths = make('div', 'ranges coin-lengths');
  lengths.id = 'coinLengths';
  lengths.setAttribute('role', 'group');
  lengths.setAttribute('aria-label', 'Candle length');
  const lengthButtons = INTERVALS.map((m) => {
    const b = make('button', '', LENGTH_NAMES[m]);
    b.setAttribute('type', 'button');
    b.dataset.minutes = String(m);
    lengths.append(b);
    return b;
  });

  const pickBox = make('div', 'coin-candle num');
  const pickHead = make('p', 'coin-candle-head');
  const ohlc = make('p', 'coin-ohlc muted');
  const ohlcParts = ['Open', 'High', 'Low', 'Close'].map((name) => {
    const value = make('b', '', '—');
    const part = make('span', '');
    part.append(name + ' ', value);
    ohlc.append(part);
    return value;
  });
  pickBox.append(pickHead, ohlc);
  const chart = make('div', 'candle-chart coin-chart');
  chart.id = 'coinChart';
  chart.tabIndex = 0;
  const note = make('p', 'coin-source note');
  const levelList = make('ul', 'coin-levels');
  const stats = make('dl', 'coin-stats');
  const statValues = ['24 h change', 'Spread', '24 h volume'].map((name) => {
    const row = make('div', '');
    const value = make('dd', 'num', '—');
    row.append(make('dt', '', name), value);
    stats.append(row);
    return value;
  });
  const why = make('p', 'coin-why');
  const buttons = make('div', 'coin-buttons');
  const buyBtn = /** @type {HTMLButtonElement} */ (make('button', 'primary coin-buy', 'Buy'));
  buyBtn.setAttribute('type', 'button');
  const sellBtn = /** @type {HTMLButtonElement} */ (make('button', 'coin-sell', 'Sell now'));
  sellBtn.setAttribute('type', 'button');
  buttons.append(buyBtn, sellBtn);

  box.replaceChildren(top, priceRow, sentence, tradeEl, lengths, pickBox, chart, note, levelList, stats, why, buttons);

  /** @type {{ symbol: string, source: any, picked: any, newest: any, levelStamp: string } | null} */
  let open = null;

  function drawHead() {
    if (!open) return;
    const h = candleHead(open.picked ?? open.newest, intervalOf(app.chartInterval));
    setText(pickHead, h.head);
    [h.o, h.h, h.l, h.c].forEach((v, i) => setText(ohlcParts[i], v));
  }

  function startSource() {
    if (!open) return;
    const bot = app.bot;
    try { open.source?.stop(); } catch { /* a broken source must not keep the screen shut */ }
    const mine = open;
    mine.source = makeSource({
      mode: app.mode, symbol: mine.symbol, pair: bot.pairs[mine.symbol], interval: intervalOf(app.chartInterval), bot, candles: ctx.candles,
      onData: () => { if (open === mine) redraw(); }, bybitClient: ctx.bybitClient, WebSocket: ctx.WebSocket, fetch: ctx.fetch,
    });
  }

  function markLengths() {
    const m = intervalOf(app.chartInterval);
    for (const b of lengthButtons) b.setAttribute('aria-pressed', String(b.dataset.minutes === String(m)));
  }

  function draw() {
    const bot = app.bot;
    if (!open || !bot) return;
    const symbol = open.symbol;
    const t = now();
    const isLive = live();
    const v = coinView({ bot, symbol, mode: app.mode, live: isLive, otherTab: app.otherTab, halted: halted(), now: t });
    setText(sub, v.sub);
    autoBox.checked = v.ticked;
    setText(priceEl, v.price);
    setText(change24, v.change24);
    change24.hidden = v.change24 === '';
    change24.classList.toggle('up', v.change24Tone === 'up');
    change24.classList.toggle('down', v.change24Tone === 'down');
    setText(sentence, v.sentence);
    sentence.hidden = v.sentence === '';
    tradeEl.hidden = !v.trade;
    if (v.trade) {
      setText(tradeText, v.trade.text);
      setText(tradeResult, v.trade.result);
      tradeResult.classList.toggle('up-text', v.trade.tone === 'up');
      tradeResult.classList.toggle('down-text', v.trade.tone === 'down');
    }

    const interval = intervalOf(app.chartInterval);
    const source = open.source;
    const rows = source ? source.rows() : [];
    const heard = app.recorder ? app.recorder.rows(symbol, interval * MINUTE_MS) : [];
    const quote = bot.quotes.get(symbol) ?? null;
    const cv = chartView({
      heard, rows, intervalMin: interval, levels: v.levels, live: isLive, mid: quote?.mid ?? null,
      position: bot.account.positions[symbol] ?? null, trades: bot.account.trades, symbol,
    });
    open.newest = cv.candles[cv.candles.length - 1] ?? null;
    const mine = open;
    charts.candleChart(chart, cv, {
      price,
      scale: priceScale,
      time: (ms) => candleTime(ms, interval),
      pick: (c) => { if (open === mine) { mine.picked = c; drawHead(); } },
    });
    drawHead();
    setText(note, sourceNote({ mode: app.mode, rows, info: source ? source.info() : { state: 'failed', older: 'failed' } }));

    const levelStamp = JSON.stringify([v.levels, v.shownPrice]);
    if (levelStamp !== open.levelStamp) {
      open.levelStamp = levelStamp;
      levelList.replaceChildren(...v.levels.map((l) => {
        const li = make('li', 'coin-level ' + l.kind);
        li.append(make('span', 'swatch ' + l.kind), make('span', 'level-name', l.label), make('b', 'level-price num', price(l.price)));
        const gap = gapText(l.price, v.shownPrice);
        if (gap) li.append(make('span', 'level-gap muted', gap));
        return li;
      }));
      levelList.hidden = v.levels.length === 0;
    }
    v.stats.forEach((s, i) => setText(statValues[i], s.value));

    setText(why, v.why);
    why.hidden = v.why === '';
    buyBtn.hidden = !v.buyShown;
    sellBtn.hidden = !v.sellShown;
    buyBtn.disabled = !v.buttonsOn;
    sellBtn.disabled = !v.buttonsOn;
  }

  function openCoin(symbol) {
    const bot = app.bot;
    if (!bot || typeof symbol !== 'string' || !bot.pairs?.[symbol]) return;
    if (open) { try { open.source?.stop(); } catch { /* gone */ } }
    open = { symbol, source: null, picked: null, newest: null, levelStamp: '' };
    startSource();
    const coin = coinName(symbol);
    badge.replaceChildren(avatar(coin, !!bot.pairs[symbol].stock));
    setText(title, coin);
    markLengths();
    charts.clear(chart);
    chart.setAttribute('aria-label', coin + ' chart. The left and right arrow keys read each candle.');
    if (!dialog.open) dialog.showModal();
    dialog.scrollTop = 0;
    box.scrollTop = 0;
    draw();
  }

  function forget() {
    if (!open) return;
    try { open.source?.stop(); } catch { /* gone */ }
    open = null;
    charts.clear(chart);
  }

  back.addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', forget);
  lengths.addEventListener('click', (e) => {
    const b = /** @type {HTMLElement} */ (e.target)?.closest?.('[data-minutes]');
    if (!b || !open) return;
    const m = intervalOf(Number(/** @type {HTMLElement} */ (b).dataset.minutes));
    if (m === intervalOf(app.chartInterval)) return;
    app.chartInterval = m;
    open.picked = null;
    startSource();
    markLengths();
    ctx.save();
    draw();
  });
  autoBox.addEventListener('change', () => {
    if (!open) return;
    ctx.setAllowed(open.symbol, autoBox.checked);
    // The coin list sorts ticked coins apart, so it is made again.
    app.coinsDirty = true;
    draw();
  });
  buyBtn.addEventListener('click', () => { if (open) ctx.openBuy(open.symbol); });
  sellBtn.addEventListener('click', () => { if (open) ctx.sell(open.symbol); });

  return {
    openCoin,
    render: () => { if (open && dialog.open) draw(); },
    close: () => { if (dialog.open) dialog.close(); },
    /** the open coin, or null */
    symbol: () => open?.symbol ?? null,
  };
}
