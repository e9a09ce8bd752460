import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usd, signedUsd, dollars, compactUsd, pct, tone, price, priceScale, clock, coinName, plural } from '../../src/app/format.js';

test('money formats', () => {
  // [function, input, expected]
  const cases = [
    [usd, 1234.5, '$1,234.50'],
    [usd, -3.2, '-$3.20'],
    [usd, 0.004, '$0.00'],
    [usd, -0.004, '$0.00'],
    [usd, 0.005, '$0.01'],
    [usd, NaN, '$0.00'],
    [signedUsd, 0.005, '+$0.01'],
    [signedUsd, 0.0049, '$0.00'],
    [signedUsd, -2, '-$2.00'],
    [signedUsd, 12.3, '+$12.30'],
    [dollars, 1, '$1'],
    [dollars, 1000, '$1,000'],
    [dollars, 2.5, '$2.5'],
    [compactUsd, 1234567, '$1.2M'],
    [compactUsd, 850000, '$850K'],
  ];
  for (const [fn, input, want] of cases) assert.equal(fn(input), want, `${fn.name}(${input})`);
});

test('percent and tone', () => {
  // [input, pct, tone]
  const cases = [
    [null, '—', ''],
    [undefined, '—', ''],
    [NaN, '—', ''],
    [0, '0.00%', ''],
    [0.004, '0.00%', ''],
    [-0.004, '0.00%', ''],
    [0.005, '+0.01%', 'up'],
    [-0.005, '-0.01%', 'down'],
    [3, '+3.00%', 'up'],
    [-12.345, '-12.35%', 'down'],
  ];
  for (const [input, want, wantTone] of cases) {
    assert.equal(pct(input), want, `pct(${input})`);
    assert.equal(tone(input), wantTone, `tone(${input})`);
  }
});

test('prices by size', () => {
  // [input, expected]
  const cases = [
    [64210.5, '$64,210.50'],
    [100, '$100.00'],
    [99.99, '$99.9900'],
    [3.5, '$3.5000'],
    [1, '$1.0000'],
    [0.052, '$0.052'],
    [0.123456789, '$0.12346'],
    [0.0021, '$0.0021'],
    [NaN, '—'],
  ];
  for (const [input, want] of cases) assert.equal(price(input), want, `price(${input})`);
});

test('clock shows the date only for another day', () => {
  const now = new Date(2026, 11, 10, 15, 0, 0).getTime();
  assert.equal(clock(new Date(2026, 11, 10, 9, 5, 7).getTime(), now), '09:05:07');
  assert.equal(clock(new Date(2026, 11, 9, 23, 59, 59).getTime(), now), '9 Dec 23:59:59');
  assert.equal(clock(NaN, now), '—');
});

test('coin names and plurals', () => {
  assert.equal(coinName('BTC/USD'), 'BTC');
  assert.equal(coinName('ETH/USDC'), 'ETH');
  assert.equal(coinName('ODD'), 'ODD');
  assert.equal(plural(1, 'trade'), '1 trade');
  assert.equal(plural(0, 'trade'), '0 trades');
  assert.equal(plural(3, 'coin'), '3 coins');
});

test('one precision for a whole picture: a grid price reads with the decimals of the largest price drawn', () => {
  // largest price, a grid price → its text
  const cases = [
    [100.5, 99.5, '$99.50'],
    [0.12345, 0.12, '$0.12000'],
    [0.0012345, 0.001, '$0.0010000'],
    [2.4537, 2.5, '$2.5000'],
    [64312.55, 64250, '$64,250.00'],
    [1.0203, 0.98, '$0.9800'],
  ];
  for (const [top, v, text] of cases) assert.equal(priceScale(top)(v), text, `${top} ${v}`);
  // The largest price itself reads as the price format gives it.
  for (const top of [100.5, 0.12345, 0.0012345, 2.4537, 64312.55]) assert.equal(priceScale(top)(top), price(top));
  assert.equal(priceScale(1)(NaN), '—');
});
