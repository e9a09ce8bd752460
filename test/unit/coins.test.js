import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bot, DEFAULT_SETTINGS, createAccount } from '../../src/engine.js';
import {
  coinsInView, filterBar, stockNoteText, mostPricesIn, orderCoins, createOrderKeeper, listNoteText, coinFlags,
  topPick, allPick, replaceTicks, tickCoin, alsoWatchView, walletNames, COIN_WORDS, STOCK_NOTES,
} from '../../src/app/coins.js';

const WALLET = ['SOL/USD', 'JUP/USD', 'BONK/USD'];

/**
 * A real bot over the given pairs; `quotes` maps symbol → 24 h volume in dollars (a tight spread),
 * or a quote record of its own.
 */
function makeBot({ pairs = {}, quotes = {}, allowed = [], rules = {} } = {}) {
  const bot = new Bot({ settings: { ...DEFAULT_SETTINGS, ...rules }, account: createAccount(1000), allowed, pairs });
  for (const [s, q] of Object.entries(quotes)) {
    const rec = typeof q === 'number' ? { volumeUsd: q } : q;
    bot.quotes.set(s, { bid: 0.999, ask: 1.001, mid: 1, spreadPct: 0.2, change24h: 1.5, at: 0, ...rec });
  }
  return bot;
}

const pairsOf = (crypto, stock = []) => Object.fromEntries([
  ...crypto.map((s) => [s, { base: s.split('/')[0], online: true }]),
  ...stock.map((s) => [s, { base: s.split('/')[0], online: true, stock: true }]),
]);

test('searching "eth" puts ETH first, before a ticked ETHFI; ticked coins then go before busier ones', () => {
  const pairs = pairsOf(['ETHFI/USD', 'ETH/USD', 'SETH/USD', 'BTC/USD', 'ZETA/USD']);
  const bot = makeBot({ pairs, allowed: ['ETHFI/USD', 'ZETA/USD'], quotes: { 'ETH/USD': 5e6, 'SETH/USD': 9e9, 'BTC/USD': 1e10 } });
  assert.deepEqual(orderCoins(Object.keys(pairs), bot, '  eth ').order, ['ETH/USD', 'ETHFI/USD', 'SETH/USD']);
  // No search: ticked first (by volume, none here, so by symbol), then by volume, a coin without a quote last.
  assert.deepEqual(orderCoins(Object.keys(pairs), bot, '').order, ['ETHFI/USD', 'ZETA/USD', 'BTC/USD', 'SETH/USD', 'ETH/USD']);
});

test('only the first 60 are shown, and the note says how many match', () => {
  const symbols = Array.from({ length: 75 }, (_, i) => `C${String(i).padStart(2, '0')}/USD`);
  const bot = makeBot({ pairs: pairsOf(symbols) });
  const { order, matches } = orderCoins(symbols, bot, '');
  assert.equal(order.length, 60);
  assert.equal(matches, 75);
  assert.equal(order[0], 'C00/USD');
  const cases = [
    [{ pairsKnown: false, shown: 0, matches: 0 }, 'Waiting for the coin list.'],
    [{ pairsKnown: true, shown: 0, matches: 0 }, 'No coin matches that search.'],
    [{ pairsKnown: true, shown: 60, matches: 75 }, 'Showing 60 of 75. Search to find the others.'],
    [{ pairsKnown: true, shown: 12, matches: 12 }, ''],
  ];
  for (const [o, text] of cases) assert.equal(listNoteText(o), text);
});

test('the order holds while boxes are ticked and is made again when marked', () => {
  const pairs = pairsOf(['A/USD', 'B/USD', 'C/USD']);
  const bot = makeBot({ pairs, quotes: { 'A/USD': 3e6, 'B/USD': 2e6, 'C/USD': 1e6 } });
  const keeper = createOrderKeeper();
  const take = (dirty) => keeper.take({ dirty, bot, symbols: Object.keys(pairs), search: '' }).order;
  assert.deepEqual(take(true), ['A/USD', 'B/USD', 'C/USD']);
  tickCoin(bot, 'C/USD', true, { wallet: false, walletSymbols: WALLET });
  assert.deepEqual(take(false), ['A/USD', 'B/USD', 'C/USD']);
  assert.deepEqual(take(true), ['C/USD', 'A/USD', 'B/USD']);
});

test('an order made before the prices came in is made again once, when more than 80 % are in', () => {
  const symbols = ['A/USD', 'B/USD', 'C/USD', 'D/USD', 'E/USD'];
  const bot = makeBot({ pairs: pairsOf(symbols) });
  const keeper = createOrderKeeper();
  const take = () => keeper.take({ dirty: false, bot, symbols, search: '' });
  assert.equal(keeper.take({ dirty: true, bot, symbols, search: '' }).order[0], 'A/USD');
  const price = (s, v) => bot.quotes.set(s, { bid: 1, ask: 1, mid: 1, spreadPct: 0, volumeUsd: v, change24h: 0, at: 0 });
  ['A/USD', 'B/USD', 'C/USD'].forEach((s, i) => price(s, 1 + i));
  price('E/USD', 100);
  // Four of five is exactly 80 %: not yet.
  assert.equal(mostPricesIn(bot), false);
  assert.equal(take().made, false);
  price('D/USD', 50);
  const again = take();
  assert.equal(again.made, true);
  assert.deepEqual(again.order, ['E/USD', 'D/USD', 'C/USD', 'B/USD', 'A/USD']);
  price('A/USD', 1000);
  assert.equal(take().made, false);
  assert.equal(mostPricesIn(makeBot()), false);
});

test('which coins are in view, by filter and with wallet trading', () => {
  const pairs = { ...pairsOf(['BTC/USD', 'SOL/USD', 'JUP/USD', 'ETH/USD'], ['AAPLx/USD', 'SOLx/USD']) };
  const view = (filter, wallet = false) => coinsInView(pairs, { filter, wallet, walletSymbols: WALLET });
  assert.deepEqual(view('all'), Object.keys(pairs));
  assert.deepEqual(view('crypto'), ['BTC/USD', 'SOL/USD', 'JUP/USD', 'ETH/USD']);
  assert.deepEqual(view('stock'), ['AAPLx/USD', 'SOLx/USD']);
  assert.deepEqual(view('solana'), ['SOL/USD', 'JUP/USD']);
  // Whatever the filter, wallet trading lists only the wallet's coins.
  assert.deepEqual(view('stock', true), ['SOL/USD', 'JUP/USD']);
  // Bybit EU's name for a wallet coin is still a Solana coin.
  assert.deepEqual(coinsInView(pairsOf(['SOL/USDC', 'BTC/USDC']), { filter: 'solana', wallet: false, walletSymbols: WALLET }), ['SOL/USDC']);
});

test('the filter bar: hidden with wallet trading or with neither kind; counts; a vanished kind falls back to All', () => {
  const mixed = pairsOf(['BTC/USD', 'SOL/USD', 'JUP/USD'], ['AAPLx/USD']);
  const bar = (pairs, filter, wallet = false) => filterBar(pairs, { filter, wallet, walletSymbols: WALLET });
  const f = bar(mixed, 'stock');
  assert.deepEqual([f.hidden, f.filter, f.crypto.hidden, f.stock, f.solana],
    [false, 'stock', false, { hidden: false, text: 'Stock tokens (1)' }, { hidden: false, text: 'Solana (2)' }]);
  assert.equal(bar(mixed, 'all', true).hidden, true);
  assert.equal(bar(pairsOf(['BTC/USD', 'ETH/USD']), 'all').hidden, true);
  const noStock = bar(pairsOf(['BTC/USD', 'SOL/USD']), 'stock');
  assert.deepEqual([noStock.hidden, noStock.filter, noStock.crypto.hidden, noStock.stock.hidden, noStock.solana.hidden], [false, 'all', true, true, false]);
  assert.equal(bar(pairsOf(['BTC/USD'], ['AAPLx/USD']), 'solana').filter, 'all');
  assert.equal(bar(pairsOf(['BTC/USD'], ['AAPLx/USD']), 'crypto').filter, 'crypto');
});

test('the stock note shows on Kraken practice only', () => {
  const cases = [
    ['live', null, ''],
    ['live', { state: 'loading' }, STOCK_NOTES.loading],
    ['live', { state: 'none' }, 'Kraken’s price feed didn’t list any stock tokens.'],
    ['live', { state: 'failed' }, STOCK_NOTES.failed],
    ['live', { state: 'refused', error: 'EGeneral:Invalid arguments' }, 'Kraken refused prices for a stock token: EGeneral:Invalid arguments'],
    ['live', { state: 'ok' }, STOCK_NOTES.ok],
    ['wallet', { state: 'ok' }, ''],
    ['bybit', { state: 'loading' }, ''],
  ];
  for (const [mode, state, text] of cases) assert.equal(stockNoteText(mode, state), text, JSON.stringify([mode, state]));
});

test('a row’s flags: stock token, thin or wide, and the Auto % line or its learning note', () => {
  const pairs = pairsOf(['BTC/USD', 'THIN/USD', 'NEW/USD'], ['AAPLx/USD']);
  const bot = makeBot({
    pairs,
    allowed: ['BTC/USD', 'THIN/USD', 'NEW/USD', 'AAPLx/USD'],
    quotes: { 'BTC/USD': 1e9, 'THIN/USD': 1000, 'AAPLx/USD': { volumeUsd: 1e9, spreadPct: 2 } },
  });
  bot.autoLine = (s) => (s === 'NEW/USD' ? null : { pct: s === 'BTC/USD' ? 2.44 : 12.3 });
  const flags = (s, rules = {}) => { Object.assign(bot.settings, rules); return coinFlags(s, bot, { now: 0 }); };
  assert.equal(flags('BTC/USD'), 'Its Auto %: -2.4%');
  assert.equal(flags('THIN/USD'), 'Skipped now: thin volume or wide spread. Its Auto %: -12%');
  assert.equal(flags('NEW/USD'), 'Auto % is still learning it (your -3% for now)');
  assert.equal(flags('AAPLx/USD'), 'Stock token. Skipped now: thin volume or wide spread');
  assert.equal(flags('NEW/USD', { buyOn: 'jump', jumpPct: 4.5 }), 'Auto % is still learning it (your +4.5% for now)');
  assert.equal(coinFlags('BTC/USD', bot, { now: 0, lineWords: (p) => `${p} pct` }), 'Its Auto %: +2.44 pct');
  bot.allowed.delete('BTC/USD');
  assert.equal(flags('BTC/USD'), '');
  bot.allowed.add('BTC/USD');
  assert.equal(flags('BTC/USD', { autoPct: false }), '');
});

test('top 10 with the stock filter ticks ten stock tokens and keeps the crypto ticks', () => {
  const stocks = Array.from({ length: 12 }, (_, i) => `S${String(i).padStart(2, '0')}x/USD`);
  const pairs = pairsOf(['BTC/USD', 'ETH/USD'], stocks);
  const quotes = Object.fromEntries(stocks.map((s, i) => [s, 1e6 * (i + 1)]));
  quotes['BTC/USD'] = 1e10;
  // The busiest stock token fails the spread rule, so it is left out.
  quotes['S11x/USD'] = { volumeUsd: 1e9, spreadPct: 3 };
  const bot = makeBot({ pairs, quotes, allowed: ['BTC/USD', 'ETH/USD', 'S00x/USD'] });
  const inView = coinsInView(pairs, { filter: 'stock', wallet: false, walletSymbols: WALLET });
  const r = topPick(bot, inView);
  assert.ok('chosen' in r);
  assert.deepEqual(r.chosen, ['S10x/USD', 'S09x/USD', 'S08x/USD', 'S07x/USD', 'S06x/USD', 'S05x/USD', 'S04x/USD', 'S03x/USD', 'S02x/USD', 'S01x/USD']);
  replaceTicks(bot.allowed, inView, r.chosen);
  assert.deepEqual([...bot.allowed].sort(), ['BTC/USD', 'ETH/USD', ...r.chosen].sort());
  // Clear all in view keeps the crypto ticks too.
  replaceTicks(bot.allowed, inView, []);
  assert.deepEqual([...bot.allowed].sort(), ['BTC/USD', 'ETH/USD']);
});

test('quick picks refuse with the right words', () => {
  const pairs = pairsOf(['A/USD', 'B/USD']);
  assert.deepEqual(topPick(makeBot({ pairs }), ['A/USD', 'B/USD']), { message: COIN_WORDS.noPrices });
  assert.deepEqual(topPick(makeBot({ pairs, quotes: { 'A/USD': 10 } }), ['A/USD', 'B/USD']), { message: 'Nothing here passes your volume and spread rules right now.' });
  assert.deepEqual(allPick(makeBot(), []), { message: 'The coin list hasn’t arrived yet.' });
  assert.deepEqual(allPick(makeBot({ pairs }), ['B/USD']), { chosen: ['B/USD'] });
});

test('wallet trading refuses ticking a coin off its list, and unticking always works', () => {
  const bot = makeBot({ pairs: pairsOf(['SOL/USD', 'BTC/USD']), allowed: ['SOL/USD'] });
  const wallet = { wallet: true, walletSymbols: WALLET };
  assert.deepEqual(tickCoin(bot, 'BTC/USD', true, wallet),
    { ok: false, message: 'With wallet trading the bot buys only the Solana coins on its list: SOL, JUP, BONK.' });
  assert.deepEqual(tickCoin(bot, 'JUP/USD', true, wallet), { ok: true });
  assert.deepEqual(tickCoin(bot, 'SOL/USD', false, wallet), { ok: true });
  assert.deepEqual([...bot.allowed], ['JUP/USD']);
  assert.deepEqual(tickCoin(bot, 'BTC/USD', true, { wallet: false, walletSymbols: WALLET }), { ok: true });
  assert.deepEqual(walletNames(WALLET), ['SOL', 'JUP', 'BONK']);
});

test('"Also watch" counts liquid crypto coins not ticked; none on the demo market or while not live', () => {
  const pairs = pairsOf(['BTC/USD', 'ETH/USD', 'THIN/USD', 'NOQ/USD'], ['AAPLx/USD']);
  const bot = makeBot({ pairs, allowed: ['BTC/USD'], quotes: { 'BTC/USD': 1e9, 'ETH/USD': 1e9, 'THIN/USD': 10, 'AAPLx/USD': 1e9, 'GONE/USD': 1e9 } });
  assert.deepEqual(alsoWatchView(bot, { mode: 'live', live: true }), { alsoShown: true, alsoText: 'Also watch 1 more liquid coin', buyShown: true });
  assert.equal(alsoWatchView(bot, { mode: 'demo', live: true }).alsoShown, false);
  assert.deepEqual(alsoWatchView(bot, { mode: 'live', live: false }), { alsoShown: false, alsoText: 'Also watch 1 more liquid coin', buyShown: false });
  bot.allowed.add('ETH/USD');
  assert.equal(alsoWatchView(bot, { mode: 'live', live: true }).alsoShown, false);
});
