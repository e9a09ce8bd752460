import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_SETTINGS, loadSettings, validateSettings, splitPerTrade, turnFor, netPct, breakEvenPct, dayKey,
} from '../../src/engine.js';

const valid = (over) => ({ ...DEFAULT_SETTINGS, ...over });

test('defaults: 28 keys, frozen, and valid', () => {
  assert.equal(Object.keys(DEFAULT_SETTINGS).length, 28);
  assert.ok(Object.isFrozen(DEFAULT_SETTINGS));
  assert.deepEqual(validateSettings(DEFAULT_SETTINGS), {});
});

test('validation messages', () => {
  // [changes laid over the defaults, failing key, message]
  const cases = [
    [{ budget: 9.99 }, 'budget', 'Budget must be from $10 to $1,000.'],
    [{ budget: '100' }, 'budget', 'Budget must be from $10 to $1,000.'],
    [{ perTrade: NaN }, 'perTrade', 'Per trade must be from $10 to $1,000.'],
    [{ budget: 40, perTrade: 50 }, 'perTrade', 'Per trade can’t be more than your budget.'],
    [{ realBudget: 0.5 }, 'realBudget', 'With real money the budget must be from $1 to $1,000.'],
    [{ realPerTrade: 1001 }, 'realPerTrade', 'With real money, per trade must be from $1 to $1,000.'],
    [{ realBudget: 20, realPerTrade: 25 }, 'realPerTrade', 'Per trade can’t be more than your budget.'],
    [{ maxOpen: 2.5 }, 'maxOpen', 'Use a whole number from 1 to 20.'],
    [{ maxOpen: 21 }, 'maxOpen', 'Use a whole number from 1 to 20.'],
    [{ buyOn: 'rise' }, 'buyOn', 'Pick how the bot buys.'],
    [{ autoPct: 1 }, 'autoPct', 'Switch Auto % on or off.'],
    [{ autoPerTrade: null }, 'autoPerTrade', 'Switch auto per trade on or off.'],
    [{ dipPct: 0.4 }, 'dipPct', 'Drop size must be from 0.5% to 50%.'],
    [{ bouncePct: 11 }, 'bouncePct', 'The climb must be from 0% to 10%.'],
    [{ dipPct: 1, bouncePct: 0.51 }, 'bouncePct', 'Use at most half the drop, so the price is still low when the bot buys.'],
    [{ jumpPct: 101 }, 'jumpPct', 'Jump size must be from 0.5% to 100%.'],
    [{ windowMin: 4 }, 'windowMin', 'Pick a time window from the list.'],
    [{ windowMin: '5' }, 'windowMin', 'Pick a time window from the list.'],
    [{ minVolumeUsd: -1 }, 'minVolumeUsd', 'Enter 0 or more.'],
    [{ maxSpreadPct: 0.04 }, 'maxSpreadPct', 'Max spread must be from 0.05% to 5%.'],
    [{ feePct: '0.8' }, 'feePct', 'Fee must be from 0% to 2%.'],
    [{ cooldownMin: 1441 }, 'cooldownMin', 'Wait time must be from 0 to 1,440 minutes.'],
    [{ lossLimitPct: 0.5 }, 'lossLimitPct', 'Loss limit must be from 1% to 100%.'],
    [{ dailyLossPct: 0.5 }, 'dailyLossPct', 'Daily loss limit: 0 (off), or from 1% to 100%.'],
    [{ streakLosses: 1.5 }, 'streakLosses', 'Use 0 (off), or a whole number from 1 to 10.'],
    [{ streakLosses: 0, streakPauseMin: 0 }, 'streakPauseMin', 'Pause must be from 1 to 1,440 minutes.'],
    [{ maxBuysPerHour: 61 }, 'maxBuysPerHour', 'Use 0 (off), or a whole number from 1 to 60.'],
    [{ maxHoldHours: 0.5 }, 'maxHoldHours', 'Use 0 (off), or from 1 to 720 hours.'],
    [{ trailingOn: 'yes' }, 'trailingOn', 'Must be on or off.'],
    [{ stopLossPct: 51 }, 'stopLossPct', 'Stop loss must be from 0.5% to 50%.'],
    [{ stopLossPct: 0.5, maxSpreadPct: 0.5 }, 'stopLossPct',
      'Make this bigger than the max spread, or a trade could sell as soon as it’s bought.'],
    [{ takeProfitPct: 501 }, 'takeProfitPct', 'Take profit must be from 0.5% to 500%.'],
    [{ takeProfitPct: 1.6 }, 'takeProfitPct', 'Make this more than 1.61%. At or below that, fees leave no profit.'],
    [{ trailingOn: true, trailingPct: 0.4 }, 'trailingPct', 'Trailing stop must be from 0.5% to 50%.'],
  ];
  for (const [over, key, message] of cases) {
    assert.deepEqual(validateSettings(valid(over)), { [key]: message }, JSON.stringify(over));
  }
});

test('values that pass: off exits are not checked, edges are inclusive', () => {
  const passing = [
    { stopLossOn: false, stopLossPct: 0.5, maxSpreadPct: 0.5 },
    { takeProfitOn: false, takeProfitPct: -3 },
    { trailingOn: false, trailingPct: 'x' },
    { takeProfitPct: 1.62 },
    { maxHoldHours: 1.5 },
    { dailyLossPct: 0, streakLosses: 0, maxBuysPerHour: 0, maxHoldHours: 0 },
    { budget: 10, perTrade: 10 },
    { dipPct: 1, bouncePct: 0.5 },
  ];
  for (const over of passing) assert.deepEqual(validateSettings(valid(over)), {}, JSON.stringify(over));
});

test('several failing keys each get their message', () => {
  const bad = validateSettings(valid({ budget: 5, maxOpen: 0, feePct: 3 }));
  assert.deepEqual(Object.keys(bad).sort(), ['budget', 'feePct', 'maxOpen']);
});

test('loading: migrations, carried keys and fallback to defaults', () => {
  const old = loadSettings({ settings: { budget: 200, perTrade: 40, bouncePct: 0.5 }, turnRule: 1 });
  assert.equal(old.realBudget, 200);
  assert.equal(old.realPerTrade, 40);
  assert.equal(old.bouncePct, 0.5);

  const own = loadSettings({ settings: { budget: 200, perTrade: 40, realBudget: 50, realPerTrade: 5 }, turnRule: 1 });
  assert.equal(own.realBudget, 50);
  assert.equal(own.realPerTrade, 5);

  // No turnRule: the climb box starts off.
  assert.equal(loadSettings({ settings: { bouncePct: 0.5 } }).bouncePct, 0);
  assert.equal(loadSettings({ settings: { bouncePct: 0.5 }, turnRule: '1' }).bouncePct, 0);

  assert.equal(loadSettings({ settings: { chartZoom: 3 }, turnRule: 1 }).chartZoom, 3);

  for (const settings of [{ maxOpen: 2.5 }, { windowMin: 4 }, { feePct: '0.8' }]) {
    const loaded = loadSettings({ settings: { budget: 300, ...settings }, turnRule: 1 });
    assert.deepEqual(loaded, { ...DEFAULT_SETTINGS }, JSON.stringify(settings));
    assert.ok(!Object.isFrozen(loaded));
  }
  for (const record of [null, 'x', [], {}, { settings: 'x' }]) assert.deepEqual(loadSettings(record), { ...DEFAULT_SETTINGS });
});

test('loading leaves the saved record unchanged', () => {
  const record = { settings: { budget: 200, perTrade: 40, bouncePct: 0.5 } };
  const before = structuredClone(record);
  loadSettings(record);
  assert.deepEqual(record, before);
});

test('splitPerTrade', () => {
  // [budget, maxOpen, min, max, answer]
  const cases = [
    [100, 3, undefined, undefined, 33.33],
    [25, 3, 10, undefined, 10],
    [100, 3, 1, 25, 25],
    [5, 3, 1, 25, 1.66],
    [9.99, 1, 10, undefined, null],
    [1000, 1, undefined, undefined, 1000],
    [100, 20, 10, undefined, 10],
    [100, 2.5, undefined, undefined, null],
    [100, 0, undefined, undefined, null],
    [NaN, 3, undefined, undefined, null],
    [0.3, 1, 0.1, undefined, 0.3],
  ];
  for (const [budget, maxOpen, min, max, answer] of cases) {
    assert.equal(splitPerTrade(budget, maxOpen, min, max), answer, `${budget} over ${maxOpen}`);
  }
});

test('turnFor rounds half up and caps at 0.5', () => {
  // [dipPct, climb]
  const cases = [[0.5, 0.13], [1, 0.25], [1.5, 0.38], [0.7, 0.18], [2, 0.5], [30, 0.5], [0, 0.5], [-1, 0.5]];
  for (const [dip, climb] of cases) assert.equal(turnFor(dip), climb, String(dip));
});

test('money sums', () => {
  assert.ok(Math.abs(netPct(8, 0.8) - 6.2857) < 0.001);
  assert.ok(Math.abs(netPct(-4, 0.8) - -5.5238) < 0.001);
  assert.ok(Math.abs(netPct(5, 0) - 5) < 1e-9);
  assert.ok(Math.abs(breakEvenPct(0.8) - 1.6129) < 0.0001);
  assert.ok(Math.abs(netPct(breakEvenPct(0.8), 0.8)) < 1e-9);
});

test('dayKey is the local calendar day', () => {
  assert.equal(dayKey(new Date(2026, 11, 10, 0, 0, 0).getTime()), '2026-12-10');
  assert.equal(dayKey(new Date(2026, 11, 10, 23, 59, 59, 999).getTime()), '2026-12-10');
  assert.equal(dayKey(new Date(2027, 0, 1).getTime()), '2027-01-01');
});
