// The "Test your rules" card: what a press replays, the fetching one coin at a time with its notes,
// missed coins, failures, the result's texts and the card's drawing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeEl, fakeDocument } from './fake-dom.js';

// Just enough of a DOM for make, syncList, avatar and the trade rows.
globalThis.document = fakeDocument();

const { replayPlan, progressNote, missedNote, skipSentence, resultView, createReplayer, mountReplayCard, TEXTS, GAP_MS, PAINT_MS, FETCH_MS } =
  await import('../../src/app/replay-card.js');
const { DEFAULT_SETTINGS } = await import('../../src/engine.js');
const { tradeRowView } = await import('../../src/app/history.js');
const { seededCandles } = await import('../fakes/kraken.mjs');

const MIN = 60000;
// Local times, so the HH:MM texts don't depend on the machine's zone.
const FROM = new Date(2026, 0, 9, 2, 14, 0).getTime();
const pair = (o = {}) => ({ base: 'X', qtyMin: 0.1, costMin: 1, qtyPrecision: 4, online: true, stock: false, venueSymbol: '', ...o });
const flat = (price, count = 60) => Array.from({ length: count }, (_, i) => ({ t: FROM + i * MIN, o: price, h: price, l: price, c: price }));

/** Kraken's REST OHLC answer for some candles: seconds and numeric texts, as Kraken writes them. */
const krakenBody = (candles) => ({
  error: [],
  result: { PAIR: candles.map((c) => [c.t / 1000, String(c.o), String(c.h), String(c.l), String(c.c), '0', '1', 3]), last: 1 },
});

function page(o = {}) {
  const symbols = o.symbols ?? ['BTC/USD', 'ETH/USD', 'SOL/USD'];
  const pairs = o.pairs ?? Object.fromEntries(symbols.map((s) => [s, pair()]));
  return {
    mode: 'live', otherTab: false,
    settings: { ...DEFAULT_SETTINGS, budget: 500, perTrade: 50, realBudget: 40, realPerTrade: 10, feePct: 0.26, ...o.settings },
    bot: { allowed: new Set(symbols), pairs, quotes: new Map(o.quotes ?? []) },
    ...o.app,
  };
}

/** A clock whose sleeps wait for the test and whose time limits the test fires by hand. */
function manualClock() {
  const sleeps = [];
  const timers = new Map();
  let id = 0;
  return {
    sleeps,
    timers,
    sleep(ms) { return new Promise((resolve) => sleeps.push({ ms, resolve })); },
    setTimeout(fn, ms) { timers.set(++id, { fn, ms }); return id; },
    clearTimeout(t) { timers.delete(t); },
    /** Ends the oldest sleep still waiting. */
    wake() { const s = sleeps.find((x) => !x.done); s.done = true; s.resolve(); },
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

/** A fetch answering by Kraken pair name: a body, a status, 'fail' (rejects) or 'hang' (until aborted). */
function fakeFetch(answers) {
  const calls = [];
  const fetch = (url, options) => {
    calls.push({ url, options });
    const a = answers[new URL(url).searchParams.get('pair')];
    if (a === 'fail') return Promise.reject(new TypeError('Failed to fetch'));
    if (a === 'hang') return new Promise((_, reject) => options.signal.addEventListener('abort', () => reject(new Error('aborted'))));
    if (typeof a === 'number') return Promise.resolve({ ok: false, status: a, json: async () => ({}) });
    return Promise.resolve({ ok: true, status: 200, json: async () => a });
  };
  return { fetch: /** @type {any} */ (fetch), calls };
}

/** Runs a press to its end, waking every sleep; answers the notes in order. */
async function runThrough(replayer, clock, notes) {
  const done = replayer.press();
  for (;;) {
    await settle();
    if (!replayer.state.busy) break;
    if (clock.sleeps.some((s) => !s.done)) clock.wake();
  }
  await done;
  return notes;
}

test('what a press replays: Kraken prices only, ticked coins with a pair, no stock tokens, the first 20', () => {
  assert.equal(replayPlan(page({ app: { mode: 'demo' } })).refusal, 'The replay uses Kraken’s real prices. Choose Kraken live prices first.');
  for (const mode of ['bybit', 'real']) {
    assert.equal(replayPlan(page({ app: { mode } })).refusal, 'The replay uses Kraken’s prices, so it works with Kraken live prices or with wallet trading.');
  }
  assert.equal(replayPlan(page({ symbols: [] })).refusal, 'Tick some coins first.');
  assert.equal(replayPlan(page({ app: { bot: null } })).refusal, 'Tick some coins first.');
  // Ticked without a pair, or a stock token: left out.
  assert.equal(replayPlan(page({ symbols: ['AAPLx/USD', 'GONE/USD'], pairs: { 'AAPLx/USD': pair({ stock: true }) } })).refusal, 'Tick some coins first.');

  const many = Array.from({ length: 25 }, (_, i) => `C${i}/USD`);
  const plan = replayPlan(page({ symbols: ['AAPLx/USD', ...many], pairs: { ...Object.fromEntries(many.map((s) => [s, pair()])), 'AAPLx/USD': pair({ stock: true }) } }));
  assert.equal(plan.refusal, null);
  assert.deepEqual(plan.coins, many.slice(0, 20));
});

test('the rules replayed: a plain copy of the practice rules with the fee of the mode', () => {
  // mode, expected fee
  for (const [mode, fee] of [['live', 0.26], ['wallet', 0.2]]) {
    const p = page({ app: { mode } });
    const plan = replayPlan(p);
    assert.deepEqual([plan.settings.budget, plan.settings.perTrade, plan.settings.feePct], [500, 50, fee], mode);
    assert.notEqual(plan.settings, p.settings);
    plan.settings.budget = 1;
    assert.deepEqual([p.settings.budget, p.settings.feePct], [500, 0.26]);
  }
});

test('notes: progress with coin or coins, and missed coins with is or are', () => {
  assert.equal(progressNote(1, 1), 'Getting Kraken’s prices: 1 of 1 coin…');
  assert.equal(progressNote(2, 5), 'Getting Kraken’s prices: 2 of 5 coins…');
  assert.equal(missedNote(0), '');
  assert.equal(missedNote(1), '1 coin could not be loaded and is left out.');
  assert.equal(missedNote(3), '3 coins could not be loaded and are left out.');
});

test('a run: one coin at a time 1100 ms apart, each request plain and limited, missed coins counted', async () => {
  const clock = manualClock();
  const candles = flat(100);
  // XBTUSD answers, ETHUSD refuses with a 500, SOLUSD has Kraken's error list, DOGE hangs until its time is up.
  const { fetch, calls } = fakeFetch({ XBTUSD: krakenBody(candles), ETHUSD: 500, SOLUSD: { error: ['EQuery:Unknown asset pair'] }, XDGUSD: 'hang', ADAUSD: krakenBody(flat(0.5)) });
  const app = page({ symbols: ['BTC/USD', 'ETH/USD', 'SOL/USD', 'DOGE/USD', 'ADA/USD'], quotes: [['BTC/USD', { mid: 100, volumeUsd: 7e6 }]] });
  const notes = [];
  const runs = [];
  const replayer = createReplayer({
    app, fetch, clock,
    onChange: () => notes.push(replayer.state.note),
    run: (input) => { runs.push(input); return { stub: true }; },
  });

  const done = replayer.press();
  await settle();
  assert.equal(replayer.state.busy, true);
  assert.equal(calls.length, 1);
  assert.equal(calls[0].url, 'https://api.kraken.com/0/public/OHLC?pair=XBTUSD&interval=1');
  const { signal, ...options } = calls[0].options;
  assert.deepEqual(options, { method: 'GET', cache: 'no-store', credentials: 'omit', referrerPolicy: 'no-referrer' });
  assert.ok(signal);
  // Each finished request gives its time limit back.
  assert.equal(clock.timers.size, 0);

  // A press while it runs does nothing.
  await replayer.press();
  assert.equal(calls.length, 1);

  clock.wake(); await settle(); // ETH
  clock.wake(); await settle(); // SOL
  clock.wake(); await settle(); // DOGE hangs
  assert.equal(calls.length, 4);
  const [[, limit]] = [...clock.timers].map(([k, v]) => [k, v]);
  assert.equal(limit.ms, FETCH_MS);
  limit.fn();
  await settle();
  clock.wake(); await settle(); // ADA
  clock.wake(); await done;     // the paint pause before the replay

  assert.deepEqual(clock.sleeps.map((s) => s.ms), [GAP_MS, GAP_MS, GAP_MS, GAP_MS, PAINT_MS]);
  assert.deepEqual(notes, [
    'Getting Kraken’s prices: 1 of 5 coins…', 'Getting Kraken’s prices: 2 of 5 coins…', 'Getting Kraken’s prices: 3 of 5 coins…',
    'Getting Kraken’s prices: 4 of 5 coins…', 'Getting Kraken’s prices: 5 of 5 coins…', 'Replaying…',
    '3 coins could not be loaded and are left out.',
  ]);
  // The coins with candles, each with its stored 24-hour volume (0 without a quote), and the live pair details.
  assert.equal(runs.length, 1);
  assert.deepEqual(Object.keys(runs[0].coins), ['BTC/USD', 'ADA/USD']);
  assert.deepEqual(runs[0].coins['BTC/USD'], { candles, volumeUsd: 7e6 });
  assert.equal(runs[0].coins['ADA/USD'].volumeUsd, 0);
  assert.deepEqual(Object.keys(runs[0].pairs), ['BTC/USD', 'ADA/USD']);
  assert.equal(runs[0].settings.feePct, 0.26);
  assert.deepEqual(replayer.state.result, { stub: true });
  assert.equal(replayer.state.busy, false);
});

test('no result: every coin missed, or the replay failing, says what to do next', async () => {
  const quiet = console.error;
  console.error = () => {};
  try {
    // answers, replay, expected calls of the replay
    const cases = [
      [{ XBTUSD: 'fail', ETHUSD: 'fail', SOLUSD: { error: [] } }, undefined],
      [{ XBTUSD: krakenBody(flat(100)), ETHUSD: 'fail', SOLUSD: 404 }, () => { throw new Error('boom'); }],
      [{ XBTUSD: krakenBody(flat(100)), ETHUSD: krakenBody(flat(0, 5)), SOLUSD: 404 }, () => null],
    ];
    for (const [answers, run] of cases) {
      const clock = manualClock();
      const replayer = createReplayer({ app: page(), fetch: fakeFetch(answers).fetch, clock, run });
      replayer.state.result = /** @type {any} */ ({ old: true });
      await runThrough(replayer, clock);
      assert.deepEqual([replayer.state.note, replayer.state.result, replayer.state.busy],
        ['Kraken sent no prices. Check your internet and try again.', null, false]);
      // The button comes back: a second press runs again.
      const again = fakeFetch(answers);
      const second = createReplayer({ app: page(), fetch: again.fetch, clock: manualClock(), run });
      second.press();
      await settle();
      assert.equal(again.calls.length, 1);
    }
  } finally {
    console.error = quiet;
  }
});

test('a press is ignored once another tab took over; a refusal takes the old result away', async () => {
  const clock = manualClock();
  const { fetch, calls } = fakeFetch({});
  const app = page({ app: { otherTab: true } });
  const replayer = createReplayer({ app, fetch, clock });
  await replayer.press();
  assert.deepEqual([calls.length, replayer.state.note, replayer.state.busy], [0, '', false]);

  app.otherTab = false;
  // columns: what the press meets, its note
  const cases = [
    [{ mode: 'demo' }, TEXTS.demo],
    [{ mode: 'real' }, TEXTS.bybit],
    [{ mode: 'live', bot: { allowed: new Set(), pairs: {} } }, TEXTS.noCoins],
    [{ mode: 'live', ruleErrors: { budget: 'Budget must be from $10 to $1,000.' } }, 'Fix the marked rules first.'],
  ];
  for (const [meets, want] of cases) {
    Object.assign(app, meets);
    replayer.state.result = /** @type {any} */ ({ old: true });
    await replayer.press();
    assert.deepEqual([calls.length, replayer.state.note, replayer.state.refusedIn, replayer.state.result], [0, want, meets.mode, null]);
  }
});

/** A job the test finishes by hand, recording its progress callback and whether it was cancelled. */
function manualJobs() {
  const jobs = [];
  const startJob = (input, opts) => {
    let finish;
    const job = { input, opts, done: new Promise((r) => { finish = r; }), cancelled: false, inWorker: true,
      cancel() { job.cancelled = true; finish(null); }, finish: (r) => finish(r) };
    jobs.push(job);
    return job;
  };
  return { jobs, startJob };
}

test('progress and Cancel: the note counts the replay along; Cancel ends fetching or the replay at once', async () => {
  // Cancel while a coin's request hangs: the request is aborted and nothing is replayed.
  {
    const clock = manualClock();
    const { fetch, calls } = fakeFetch({ XBTUSD: 'hang' });
    const { jobs, startJob } = manualJobs();
    const replayer = createReplayer({ app: page(), fetch, clock, startJob });
    const done = replayer.press();
    await settle();
    assert.equal(replayer.state.busy, true);
    replayer.cancel();
    assert.deepEqual([replayer.state.busy, replayer.state.note, replayer.state.result], [false, TEXTS.cancelled, null]);
    assert.equal(calls[0].options.signal.aborted, true);
    await done;
    // Waking what the cancelled press still waits for changes nothing.
    while (clock.sleeps.some((x) => !x.done)) { clock.wake(); await settle(); }
    assert.deepEqual([jobs.length, calls.length, replayer.state.note], [0, 1, TEXTS.cancelled]);
  }
  // Cancel while replaying: the job is cancelled and its late answer ignored; a new press runs again.
  {
    const clock = manualClock();
    const { fetch } = fakeFetch({ XBTUSD: krakenBody(flat(100)) });
    const { jobs, startJob } = manualJobs();
    const notes = [];
    const replayer = createReplayer({ app: page({ symbols: ['BTC/USD'] }), fetch, clock, startJob, onChange: () => notes.push(replayer.state.note) });
    replayer.press();
    await settle();
    clock.wake(); await settle();
    assert.equal(jobs.length, 1);
    jobs[0].opts.onProgress(1000, 4000);
    jobs[0].opts.onProgress(3999, 4000);
    assert.deepEqual(notes.slice(-3), ['Replaying…', 'Replaying… 25%', 'Replaying… 99%']);
    // A second press while it runs starts nothing.
    await replayer.press();
    assert.equal(jobs.length, 1);
    replayer.cancel();
    assert.equal(jobs[0].cancelled, true);
    jobs[0].opts.onProgress(4000, 4000);
    await settle();
    assert.deepEqual([replayer.state.busy, replayer.state.note, replayer.state.result], [false, TEXTS.cancelled, null]);

    replayer.press();
    await settle();
    clock.wake(); await settle();
    jobs[1].finish({ stub: 2 });
    await settle();
    assert.deepEqual([replayer.state.busy, replayer.state.note, replayer.state.result], [false, '', { stub: 2 }]);
  }
});

test('the real replay over flat candles buys nothing and says no coin moved enough', async () => {
  const clock = manualClock();
  const { fetch } = fakeFetch({ XBTUSD: krakenBody(flat(100, 120)), ETHUSD: krakenBody(flat(3000, 120)), SOLUSD: krakenBody(flat(150, 120)) });
  const replayer = createReplayer({ app: page(), fetch, clock });
  await runThrough(replayer, clock);
  const r = replayer.state.result;
  assert.deepEqual([r.buys, r.coins, r.budget, r.perTrade, replayer.state.note], [0, 3, 500, 50, '']);
  const v = resultView(r);
  assert.equal(v.skip, 'No coin moved enough for the rules to buy.');
  assert.deepEqual(v.tiles.map((t) => [t.value, t.sub]), [['$0.00', '0.00% of the budget'], ['0', 'No sales'], ['None closed', ''], ['0', '$0.00 if sold now']]);
});

test('the skip sentence: told parts in order, grouped reasons, and the quiet ones', () => {
  // skipped counts, buys, sentence
  const cases = [
    [{ fake_low: 1 }, 0, 'Skipped: 1 fake low.'],
    [{ fake_low: 3, fake_jump: 1, too_fast: 2, not_low: 1, judge_wiggle: 2, judge_new: 1, max_open: 1, cooldown: 2, holding: 1, daily_limit: 1, streak_pause: 1, rate_limit: 1, loss_limit: 1 }, 4,
      'Skipped: 3 fake lows, 1 fake jump, 2 drops that went back up too fast, 1 drop that was not cheaper than 15 min before, 3 moves the auto judge said no to, 8 moves skipped while a safety rule or the open-trade limit said wait.'],
    [{ not_low: 2, judge_new: 1 }, 0, 'Skipped: 2 drops that were not cheaper than 15 min before, 1 move the auto judge said no to.'],
    [{ max_open: 1 }, 0, 'Skipped: 1 move skipped while a safety rule or the open-trade limit said wait.'],
    // Counted but not told.
    [{ not_allowed: 4, bot_off: 1, buys_low: 2, no_funds: 1, below_min: 1, unavailable: 1 }, 0, 'No coin moved enough for the rules to buy.'],
    [{ no_funds: 3 }, 2, ''],
    [{}, 1, ''],
    [{}, 0, 'No coin moved enough for the rules to buy.'],
  ];
  for (const [skipped, buys, want] of cases) assert.equal(skipSentence(skipped, buys), want, JSON.stringify(skipped));
});

test('the result: its line, four tiles and the last 10 sales newest first', () => {
  const sale = (i, pnl) => ({ symbol: 'BTC/USD', reason: 'take_profit', openedAt: FROM + i * MIN, closedAt: FROM + (i + 1) * MIN, entryPrice: 100, exitPrice: 101, spend: 50, pnl, pnlPct: pnl * 2, fees: 0.1 });
  const sold = Array.from({ length: 12 }, (_, i) => sale(i, i % 3 === 0 ? -0.4 : 0.75));
  const r = {
    from: FROM, to: FROM + 11 * 3600000 + 59 * MIN + 55000, coins: 1, budget: 1000, perTrade: 100, buys: 14, sold,
    open: [{ symbol: 'ETH/USD', spend: 100, value: 98.5, pnl: -1.5, openedAt: FROM }, { symbol: 'SOL/USD', spend: 100, value: 100.25, pnl: 0.25, openedAt: FROM }],
    wins: 8, losses: 4, netUsd: 3.6, netPct: 0.36, feesUsd: 2.4, skipped: { fake_low: 2 },
  };
  const v = resultView(r);
  assert.equal(v.line, 'From 02:14 to 14:13 (12 hours), 1 coin, $1,000.00 of practice money and up to $100.00 a trade.');
  assert.deepEqual(v.tiles, [
    { label: 'Result after fees', value: '+$3.60', tone: 'up', sub: '+0.36% of the budget' },
    { label: 'Buys', value: '14', tone: '', sub: '12 sales' },
    { label: 'Trades won', value: '8 of 12', tone: '', sub: '4 lost' },
    { label: 'Still open', value: '2', tone: '', sub: '-$1.25 if sold now' },
  ]);
  assert.deepEqual(v.trades.map((t) => t.openedAt), sold.slice(2).reverse().map((t) => t.openedAt));
  assert.equal(v.skip, 'Skipped: 2 fake lows.');

  // Under an hour still reads as one; a loss is red; one sale.
  const short = resultView({ ...r, to: FROM + 20 * MIN, coins: 2, netUsd: -2, netPct: -0.2, sold: sold.slice(0, 1), buys: 1, wins: 0, losses: 1, open: [] });
  assert.match(short.line, /^From 02:14 to 02:34 \(1 hour\), 2 coins, /);
  assert.deepEqual(short.tiles.map((t) => [t.value, t.tone, t.sub]),
    [['-$2.00', 'down', '-0.20% of the budget'], ['1', '', '1 sale'], ['0 of 1', '', '1 lost'], ['0', '', '$0.00 if sold now']]);
});

test('the card: button, notes and result drawn; the button follows a run and another tab', async () => {
  const clock = manualClock();
  const candles = seededCandles({ seed: 3, count: 720, price: 100, end: FROM + 720 * MIN }).map((c) => ({ ...c }));
  const { fetch } = fakeFetch({ XBTUSD: krakenBody(candles), ETHUSD: 'fail' });
  const app = page({ symbols: ['BTC/USD', 'ETH/USD'], settings: { autoPct: false }, quotes: [['BTC/USD', { mid: 100, volumeUsd: 7e6 }]] });
  const card = new FakeEl('section');
  card.append(new FakeEl('h2'));
  const view = mountReplayCard({ card: /** @type {any} */ (card), app, fetch, clock, now: () => FROM + 720 * MIN });
  const button = card.find('replay-run');
  const note = card.find('replay-note');
  const box = card.find('replay-result');
  assert.equal(card.children[0].tagName, 'h2');
  assert.deepEqual([button.textContent, button.disabled, note.hidden, box.hidden], ['Replay the last 12 hours', false, true, true]);
  assert.equal(card.find('replay-intro').textContent, TEXTS.intro);

  const stop = card.find('replay-cancel');
  assert.equal(stop.hidden, true);
  button.fire('click');
  assert.deepEqual([button.disabled, note.textContent, box.hidden, stop.hidden], [true, 'Getting Kraken’s prices: 1 of 2 coins…', true, false]);
  await settle();
  assert.equal(note.textContent, 'Getting Kraken’s prices: 2 of 2 coins…');
  clock.wake(); await settle();
  assert.equal(note.textContent, 'Replaying…');
  clock.wake(); await settle();

  const r = view.state.result;
  assert.ok(r.sold.length > 0, 'these candles sell something');
  assert.deepEqual([button.disabled, note.textContent, box.hidden, stop.hidden], [false, '1 coin could not be loaded and is left out.', false, true]);
  const v = resultView(r);
  assert.equal(card.find('replay-line').textContent, v.line);
  assert.deepEqual(card.all('figure').map((f) => f.textContent), v.tiles.map((t) => t.label + t.value + t.sub));
  assert.equal(card.find('replay-trades-title').hidden, false);
  const rows = card.find('replay-list').children;
  assert.equal(rows.length, Math.min(10, r.sold.length));
  // Drawn like the trade history, newest first.
  assert.ok(rows[0].textContent.endsWith(tradeRowView(r.sold[r.sold.length - 1], FROM + 720 * MIN).line));
  assert.equal(card.find('replay-skip').textContent, v.skip);

  app.otherTab = true;
  view.render();
  assert.equal(button.disabled, true);
});

test('the card: a refusal note goes once the mode changes or the marked rules are fixed', () => {
  // columns: what the press meets, its note, the change that lifts it
  const cases = [
    [{ mode: 'demo' }, TEXTS.demo, (app) => { app.mode = 'live'; }],
    [{ ruleErrors: { budget: 'x' } }, TEXTS.rules, (app) => { app.ruleErrors = {}; }],
  ];
  for (const [meets, want, lift] of cases) {
    const app = page({ app: meets });
    const card = new FakeEl('section');
    const view = mountReplayCard({ card: /** @type {any} */ (card), app, fetch: fakeFetch({}).fetch, clock: manualClock() });
    card.find('replay-run').fire('click');
    assert.equal(card.find('replay-note').textContent, want);
    view.render();
    assert.equal(card.find('replay-note').textContent, want);
    lift(app);
    view.render();
    assert.deepEqual([card.find('replay-note').textContent, card.find('replay-note').hidden], ['', true], want);
  }
});

test('the card: a second replay redraws a sale at the same times with its own numbers', async () => {
  const clock = manualClock();
  const { fetch } = fakeFetch({ XBTUSD: krakenBody(flat(100)) });
  const app = page({ symbols: ['BTC/USD'] });
  const sale = (spend) => ({ symbol: 'BTC/USD', reason: 'take_profit', openedAt: FROM, closedAt: FROM + MIN, entryPrice: 100, exitPrice: 110, spend, pnl: spend / 10, pnlPct: 10, fees: 0 });
  let spend = 25;
  const run = () => ({
    from: FROM, to: FROM + 60 * MIN, coins: 1, budget: 100, perTrade: spend, buys: 1, sold: [sale(spend)], open: [],
    wins: 1, losses: 0, netUsd: spend / 10, netPct: spend / 10, feesUsd: 0, skipped: {},
  });
  const card = new FakeEl('section');
  const view = mountReplayCard({ card: /** @type {any} */ (card), app, fetch, clock, run, now: () => FROM + 60 * MIN });
  const replayer = { press: view.press, state: view.state };
  await runThrough(replayer, clock);
  assert.match(card.find('replay-list').textContent, /\$25\.00 in at/);
  // The owner raises per trade and replays the same hours: the same sale times, other amounts.
  spend = 50;
  await runThrough(replayer, clock);
  const rows = card.find('replay-list').children;
  assert.equal(rows.length, 1);
  assert.match(rows[0].textContent, /\$50\.00 in at/);
});
