import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usd, signedUsd, dollars, compactUsd, pct, tone, price, priceScale, clock, coinName, plural, grouped, significant } from '../../src/app/format.js';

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

test('the hand-written en-US numbers read exactly as Intl writes them', () => {
  const intl = (options) => new Intl.NumberFormat('en-US', options);
  const USD = intl({ style: 'currency', currency: 'USD', minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const COMPACT = intl({ style: 'currency', currency: 'USD', notation: 'compact', minimumFractionDigits: 0, maximumFractionDigits: 1 });
  const PLAIN = intl({ maximumFractionDigits: 20 });
  const SIG5 = intl({ maximumSignificantDigits: 5 });
  const SIG4 = intl({ maximumSignificantDigits: 4, useGrouping: false });
  const fixed = Array.from({ length: 13 }, (_, k) => intl({ minimumFractionDigits: k, maximumFractionDigits: k }));
  const upTo = Array.from({ length: 9 }, (_, k) => intl({ maximumFractionDigits: k }));
  // Halves at every rounding place (1.005 reads 1.01 in Intl, 1.00 in toFixed), unit edges of the
  // compact form, nines that carry, zeros of both signs, and sizes from 1e-12 to 1e20.
  const values = [0, -0, 1.005, 2.675, 0.125, 0.005, 0.0049999, 9.995, 99.995, 999.95, 999.96, 999949, 999950, 999999.9,
    1049, 1050, 9999.95, 0.99999999, 0.000012345678, 1e-7, 123456789.125, 5e12, 999.95e12, 1e15 - 1, 0.5, 0.05, 0.04];
  let seed = 7;
  const rand = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  for (let i = 0; i < 4000; i++) {
    const digits = 1 + Math.floor(rand() * 9);
    const v = Number((rand() * 10 ** digits).toFixed(Math.floor(rand() * 6))) / 10 ** Math.floor(rand() * 14);
    values.push(v, -v, Number(v.toPrecision(3)));
  }
  for (const v of [...values, ...values.map((x) => -x)]) {
    if (Math.abs(v) >= 0.005) assert.equal(usd(v), USD.format(v), `usd(${v})`);
    assert.equal(dollars(v), '$' + PLAIN.format(v), `dollars(${v})`);
    if (Math.abs(v) < 1e15) assert.equal(compactUsd(v), COMPACT.format(v), `compactUsd(${v})`);
    assert.equal(significant(v, 5), SIG5.format(v), `significant(${v}, 5)`);
    assert.equal(significant(v, 4, false), SIG4.format(v), `significant(${v}, 4, false)`);
    for (let k = 0; k < fixed.length; k++) assert.equal(grouped(v, k, k), fixed[k].format(v), `grouped(${v}, ${k}, ${k})`);
    for (let k = 0; k < upTo.length; k++) assert.equal(grouped(v, k), upTo[k].format(v), `grouped(${v}, ${k})`);
  }
  // Outside the written range Intl itself answers.
  assert.equal(grouped(NaN, 4), 'NaN');
  assert.equal(grouped(1e21, 2, 2), fixed[2].format(1e21));
  assert.equal(compactUsd(2.5e15), COMPACT.format(2.5e15));
});
