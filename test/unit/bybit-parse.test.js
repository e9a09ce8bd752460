import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decimalsOf, parseInstruments, parseTicker, parseWallet, parseTakerFee } from '../../src/bybit.js';

const CASH = new Set(['USDT', 'USDC', 'EUR']);
const instrument = (baseCoin, extra = {}) => ({
  symbol: `${baseCoin}USDC`, baseCoin, quoteCoin: 'USDC', status: 'Trading',
  lotSizeFilter: { basePrecision: '0.000001', minOrderQty: '0.000048', minOrderAmt: '1' }, ...extra,
});

test('decimalsOf', () => {
  // columns: step, decimals
  const cases = [
    ['0.000001', 6], ['0.0005', 3], ['10', 0], ['1', 0], [0.01, 2], ['1e-14', 12],
    ['0', 8], ['-0.01', 8], ['', 8], [null, 8], [undefined, 8], ['abc', 8], [' ', 8],
  ];
  for (const [step, decimals] of cases) assert.equal(decimalsOf(step), decimals, String(step));
});

test('parseInstruments keeps trading USDC pairs of real coins', () => {
  const list = [
    instrument('BTC'),
    instrument('ETH', { lotSizeFilter: { basePrecision: '0.0001' } }),
    instrument('USDT'),
    instrument('eur'),
    instrument('SOL', { quoteCoin: 'USDT', symbol: 'SOLUSDT' }),
    instrument('OLD', { status: 'Closed' }),
    instrument('NOSYM', { symbol: 42 }),
    { symbol: 'XUSDC', quoteCoin: 'USDC', status: 'Trading' },
    null,
  ];
  const input = structuredClone(list);
  assert.deepEqual(parseInstruments(list, CASH), {
    'BTC/USDC': { base: 'BTC', qtyMin: 0.000048, costMin: 1, qtyPrecision: 6, online: true, venueSymbol: 'BTCUSDC' },
    'ETH/USDC': { base: 'ETH', qtyMin: 0, costMin: 0, qtyPrecision: 4, online: true, venueSymbol: 'ETHUSDC' },
  });
  assert.deepEqual(list, input);
  assert.deepEqual(parseInstruments({ list: [] }, CASH), {});
  assert.deepEqual(parseInstruments(undefined, CASH), {});
});

test('parseTicker', () => {
  assert.deepEqual(
    parseTicker({ symbol: 'BTCUSDC', bid1Price: '60000.5', ask1Price: '60001', turnover24h: '1250000.5', price24hPcnt: '-0.025' }),
    { bid: 60000.5, ask: 60001, volumeUsd: 1250000.5, change24h: -2.5 },
  );
  const empty = parseTicker({ bid1Price: '', ask1Price: null, turnover24h: '', price24hPcnt: '' });
  assert.ok(Number.isNaN(empty.bid) && Number.isNaN(empty.ask));
  assert.equal(empty.volumeUsd, 0);
  assert.equal(empty.change24h, null);
});

test('parseWallet drops empty balances and sorts by dollar value, unknown values last', () => {
  const result = {
    list: [{
      totalEquity: '1234.5',
      coin: [
        { coin: 'DOGE', walletBalance: '100', usdValue: '' },
        { coin: 'ETH', walletBalance: '0.5', usdValue: '1500' },
        { coin: 'ZERO', walletBalance: '0', usdValue: '0' },
        { coin: 'BLANK', walletBalance: '', usdValue: '5' },
        { coin: 'USDC', walletBalance: '200.25', usdValue: '200.2' },
        { coin: 'PEPE', walletBalance: '1000' },
      ],
    }],
  };
  const { totalUsd, coins } = parseWallet(result);
  assert.equal(totalUsd, 1234.5);
  assert.deepEqual(coins.map((c) => c.coin), ['ETH', 'USDC', 'DOGE', 'PEPE']);
  assert.deepEqual(coins[1], { coin: 'USDC', amount: 200.25, usd: 200.2 });
  assert.ok(Number.isNaN(coins[2].usd));
  assert.equal(parseWallet({ list: [{ totalEquity: '', coin: 'bad' }] }).totalUsd, null);
  assert.deepEqual(parseWallet({ list: [{}] }).coins, []);
  for (const bad of [{ list: [] }, {}, null, { list: 'x' }]) {
    assert.throws(() => parseWallet(bad), { name: 'BybitError', code: 'bad_reply', message: 'Bybit EU sent a reply the app couldn’t read.' });
  }
});

test('parseTakerFee', () => {
  // columns: takerFeeRate, percent
  const cases = [
    ['0.001', 0.1], ['0', 0], ['-0', 0], ['0.02', 2], ['0.025', null], ['-0.0001', null],
    ['0.00012345', 0.0123], ['', null], [undefined, null],
  ];
  for (const [rate, pct] of cases) assert.equal(parseTakerFee({ list: [{ takerFeeRate: rate }] }), pct, String(rate));
  assert.equal(parseTakerFee({ list: [] }), null);
  assert.equal(parseTakerFee(null), null);
});
