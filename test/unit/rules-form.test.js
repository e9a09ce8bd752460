import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  readDraft, fieldsFrom, applyDraft, validateDraft, notesFor, commitRules, refreshAccounts, resetNoteText, lineWords, TEXTS,
  mountRulesForm,
} from '../../src/app/rules-form.js';
import { DEFAULT_SETTINGS } from '../../src/engine/settings.js';
import { createAccount } from '../../src/engine/accounts.js';
import { FakeEl, fakeDocument } from './fake-dom.js';

const settings = (over = {}) => ({ ...DEFAULT_SETTINGS, ...over });
/** The form as a fill shows `s`, with some fields changed. */
const fields = (s, over = {}, real = false) => ({ ...fieldsFrom(s, real), ...over });
const draftOf = (s, over = {}, mode = 'live') => applyDraft(readDraft(fields(s, over, mode === 'real' || mode === 'wallet'), s, { real: mode === 'real' || mode === 'wallet' }), mode);
const texts = (lines) => lines.map((l) => l.text);

test('readDraft: hidden drop fields, switched-off exits, empty text and the climb box', () => {
  const saved = settings({ dipPct: 2, bouncePct: 0.5, stopLossPct: 6 });
  // Buying jumps hides the drop fields: what they show does not count.
  const jump = readDraft(fields(saved, { buyOn: 'jump', dipPct: '9', bounce: false }), saved);
  assert.equal(jump.buyOn, 'jump');
  assert.equal(jump.dipPct, 2);
  assert.equal(jump.bouncePct, 0.5);
  const back = readDraft(fields(saved, { buyOn: 'dip' }), saved);
  assert.equal(back.dipPct, 2);
  assert.equal(back.bouncePct, 0.5);
  // The climb is a quarter of the drop, at most 0.5.
  assert.equal(readDraft(fields(saved, { autoPct: false, dipPct: '1', bounce: true }), saved).bouncePct, 0.25);
  assert.equal(readDraft(fields(saved, { bounce: false }), saved).bouncePct, 0);

  // Auto % hides the drop and the jump size: a bad number left there can't fail unseen.
  const auto = readDraft(fields(saved, { autoPct: true, dipPct: '0', jumpPct: 'x', bounce: true }), saved);
  assert.deepEqual([auto.dipPct, auto.jumpPct, auto.bouncePct], [2, saved.jumpPct, 0.5]);
  assert.deepEqual(validateDraft(auto), {});
  const own = readDraft(fields(saved, { autoPct: false, dipPct: '0' }), saved);
  assert.equal(own.dipPct, 0);

  // columns: box, number typed, stopLossPct in the draft
  for (const [on, typed, want] of [
    [false, '', 6],
    [false, '0', 6],
    [false, '-2', 6],
    [false, '7', 7],
    [true, '', NaN],
    [true, ' 12 ', 12],
  ]) {
    const d = readDraft(fields(saved, { stopLossOn: on, stopLossPct: typed }), saved);
    assert.equal(d.stopLossOn, on);
    assert.ok(Object.is(d.stopLossPct, want), `box ${on}, typed "${typed}" → ${d.stopLossPct}`);
  }
});

test('with real money the money fields are the real-money keys and the practice amounts stay as saved', () => {
  const saved = settings({ budget: 100, perTrade: 25, realBudget: 50, realPerTrade: 20, autoPerTrade: false, 'unknownKey': 'kept' });
  assert.equal(fieldsFrom(saved, true).budget, '50');
  assert.equal(fieldsFrom(saved, true).perTrade, '20');
  const d = readDraft(fields(saved, { budget: '200', perTrade: '30' }, true), saved, { real: true });
  assert.deepEqual([d.budget, d.perTrade, d.realBudget, d.realPerTrade, d.unknownKey], [100, 25, 200, 30, 'kept']);
  assert.deepEqual(saved.realBudget, 50, 'the saved record is not changed by reading');
});

test('applyDraft follows the budget for both kinds of money, with the wallet cap on real money', () => {
  const d = applyDraft({ ...settings(), budget: 100, realBudget: 100, maxOpen: 3 }, 'wallet');
  assert.deepEqual([d.perTrade, d.realPerTrade], [33.33, 25]);
  // A split that can't be made keeps the amount, so validation points at the budget.
  const bad = applyDraft({ ...settings(), budget: 5, perTrade: 25 }, 'live');
  assert.equal(bad.perTrade, 25);
  const own = applyDraft({ ...settings(), autoPerTrade: false, perTrade: 12 }, 'live');
  assert.equal(own.perTrade, 12);
});

test('take profit 1.7 % passes with the fee box at 0.8 but not with a known account fee of 1 %', () => {
  const d = draftOf(settings({ takeProfitPct: 1.7 }));
  assert.deepEqual(validateDraft(d), {});
  const errors = validateDraft(d, [1]);
  assert.deepEqual(Object.keys(errors), ['takeProfitPct']);
  assert.equal(errors.takeProfitPct, 'Make this more than 2.02%. At or below that, fees leave no profit.');
  // A key that already failed keeps its first message.
  const both = validateDraft({ ...d, takeProfitPct: 1.6 }, [1]);
  assert.equal(both.takeProfitPct, 'Make this more than 1.61%. At or below that, fees leave no profit.');

  // Committed on Bybit EU with that fee known: nothing is applied, the page is marked.
  const app = { mode: 'bybit', settings: settings(), bybitFeePct: 1, realFeePct: null, bot: null, books: {}, ruleErrors: {} };
  const r = commitRules(app, fields(app.settings, { takeProfitPct: '1.7' }));
  assert.equal(r.applied, false);
  assert.equal(app.settings.takeProfitPct, 8);
  assert.deepEqual(Object.keys(app.ruleErrors), ['takeProfitPct']);
  // The take-profit note drops out too.
  const notes = notesFor(draftOf(app.settings, { takeProfitPct: '1.7' }), { mode: 'bybit', bybitFeePct: 1 });
  assert.ok(!texts(notes.sums).some((t) => t.startsWith('Take profit on')));
});

test('a budget of 5000 drops the sums that need a valid budget, and keeps the others', () => {
  const notes = notesFor(draftOf(settings({ autoPerTrade: true }), { budget: '5000' }), { mode: 'live' });
  const sums = texts(notes.sums);
  assert.ok(!sums.some((t) => t.startsWith('At most')));
  // Per trade follows the budget, so its dollars come from the failing budget: no sum, no picture.
  assert.ok(!sums.some((t) => t.startsWith('Take profit on') || t.startsWith('Stop loss on')), sums.join('\n'));
  assert.equal(notes.picture, null);
  assert.ok(sums.some((t) => t.startsWith('Each buy and each sell costs')));
  assert.ok(!texts(notes.safety).some((t) => t.includes('down')));
  assert.equal(notes.perTradeHint, TEXTS.perTradeNoSplit);
  // Typed by hand, per trade stands on its own and its sums stay.
  const own = texts(notesFor(draftOf(settings({ autoPerTrade: false }), { budget: '5000' }), { mode: 'live' }).sums);
  assert.ok(own.some((t) => t.startsWith('Take profit on $25.00')), own.join('\n'));
});

test('the sums, in their order and with their tones', () => {
  const s = settings({ autoPerTrade: false });
  assert.deepEqual(notesFor(draftOf(s), { mode: 'live' }).sums, [
    { text: 'Each buy and each sell costs 0.8% in fees. The price has to rise 1.61% just to break even.', tone: '' },
    { text: 'Take profit on $25.00: you make about $1.57 (+6.29%) after fees.', tone: 'gain' },
    { text: 'Stop loss on $25.00: you lose about $1.38 (-5.52%) after fees. A fast drop can lose more.', tone: 'loss' },
    { text: 'At most $75.00 can be in trades at once.', tone: '' },
  ]);

  // columns: settings changed, mode, account fees, a line that must be among the sums, its tone
  const cases = [
    [{}, 'bybit', {}, 'Until you connect your account, Bybit EU practice trades use the fee in the box.', ''],
    [{}, 'bybit', { bybitFeePct: 0.1 }, 'On Bybit EU the app uses your account’s fee, 0.1%, not the fee box.', ''],
    [{}, 'bybit', { bybitFeePct: 0.1 }, 'Each buy and each sell costs 0.1% in fees. The price has to rise 0.20% just to break even.', ''],
    [{}, 'real', {}, 'Real orders use the fee in the box.', ''],
    [{ realBudget: 100, realPerTrade: 5 }, 'real', {}, 'Bybit EU has a smallest order for each coin. A buy under it is skipped.', 'warn'],
    [{}, 'wallet', {}, 'Each buy and each sell costs 0.2% in fees. The price has to rise 0.40% just to break even.', ''],
    [{ realPerTrade: 4 }, 'wallet', {}, 'Small trades lose a bigger share to costs. Each swap also pays Solana’s network fee in SOL, which these numbers don’t count.', 'warn'],
    [{ realPerTrade: 100, realBudget: 100, maxOpen: 3 }, 'wallet', {}, 'At most $75.00 can be in trades at once.', ''],
    [{ stopLossOn: false }, 'live', {}, 'No stop is on, so nothing limits how far a trade can fall.', 'warn'],
    [{ trailingOn: true, trailingPct: 2.5 }, 'live', {}, 'Trailing stop: sells after a 2.5% fall from the highest price since buying.', ''],
    [{ budget: 12, perTrade: 10, maxOpen: 1 }, 'live', {}, 'This close to $10, one losing trade can leave less than the $10 needed to trade again.', 'warn'],
    [{ realBudget: 1.4, realPerTrade: 1 }, 'real', {}, 'This close to $1, one losing trade can leave less than the $1 needed to trade again.', 'warn'],
  ];
  for (const [over, mode, fees, line, tone] of cases) {
    const notes = notesFor(draftOf(settings({ autoPerTrade: false, ...over }), {}, mode), { mode, ...fees });
    assert.deepEqual(notes.sums.find((l) => l.text === line), { text: line, tone }, `${mode} ${JSON.stringify(over)}: ${texts(notes.sums).join(' | ')}`);
  }
  // No warning where the numbers are comfortable.
  assert.ok(!notesFor(draftOf(s), { mode: 'live' }).sums.some((l) => l.tone === 'warn'));
  assert.equal(notesFor(draftOf(s), { mode: 'bybit', bybitFeePct: 0.1 }).feeLocked, true);
  assert.equal(notesFor(draftOf(s), { mode: 'bybit' }).feeLocked, false);
});

test('the picture of one trade carries the two signed results, or one when only one exit is on', () => {
  const s = settings({ autoPerTrade: false });
  const both = notesFor(draftOf(s), { mode: 'live' }).picture;
  assert.equal(both.loss.pct, 4);
  assert.equal(both.gain.pct, 8);
  assert.ok(Math.abs(both.loss.usd + 1.381) < 0.001 && Math.abs(both.gain.usd - 1.5714) < 0.001);
  const gainOnly = notesFor(draftOf(settings({ autoPerTrade: false, stopLossOn: false })), { mode: 'live' }).picture;
  assert.equal(gainOnly.loss, null);
  assert.equal(notesFor(draftOf(settings({ stopLossOn: false, takeProfitOn: false })), { mode: 'live' }).picture, null);
});

test('how it buys', () => {
  const checksLow = 'Two checks are always on: the low must hold for 15 seconds (the fake check), and it must be at least 5 times the coin’s usual move (the auto judge).';
  const checksJump = 'Two checks are always on: the jump must hold for 40 seconds (the fake check), and it must be at least 5 times the coin’s usual move (the auto judge).';
  const cheaper = ' It also skips a coin that isn’t cheaper than 15 min ago.';
  const six = [
    { name: 'BTC/USD', pct: 2.4 }, { name: 'ETH/USD', pct: 3 }, { name: 'SOL/USD', pct: 12.4 },
    { name: 'DOGE/USD', pct: 1.23 }, { name: 'XRP/USD', pct: 15 }, { name: 'ADA/USD', pct: null },
  ];
  // columns: settings changed, ticked coins with their lines, the sentence
  const cases = [
    [{ autoPct: false }, [], `Waits for a 3% drop within 5 min, then buys. ${checksLow}${cheaper}`],
    [{ autoPct: false, dipPct: 2, bouncePct: 0.5, windowMin: 10 }, [], `Waits for a 2% drop within 10 min, then buys once the price has climbed 0.5% from the bottom. ${checksLow}${cheaper}`],
    [{ bouncePct: 0.5 }, [], `Waits for a drop of each coin’s own Auto % within 5 min, then buys once the price has climbed a little from the bottom. ${checksLow}${cheaper}`],
    [{}, [{ name: 'BTC/USD', pct: null }], `Waits for a drop of each coin’s own Auto % within 5 min, then buys. It is still learning how your coins move; until then your own 3% stands in. ${checksLow}${cheaper}`],
    [{}, [{ name: 'BTC/USD', pct: 2.4 }, { name: 'ETH/USD', pct: null }], `Waits for a drop of each coin’s own Auto % within 5 min, then buys. Now: BTC -2.4%, and 1 more coin. ${checksLow}${cheaper}`],
    [{ buyOn: 'jump', autoPct: false }, [], `You pay the higher price, and if the jump fades the trade loses. ${checksJump}`],
    [{ buyOn: 'jump' }, six, `You pay the higher price, and if the jump fades the trade loses. Each coin buys a jump of its own Auto %. Now: DOGE +1.2%, BTC +2.4%, ETH +3.0%, SOL +12%, and 2 more coins. ${checksJump}`],
    [{ buyOn: 'jump', jumpPct: 4 }, [{ name: 'BTC/USD', pct: null }], `You pay the higher price, and if the jump fades the trade loses. Each coin buys a jump of its own Auto %. It is still learning how your coins move; until then your own 4% stands in. ${checksJump}`],
  ];
  for (const [over, coins, want] of cases) {
    const s = settings(over);
    assert.equal(notesFor(applyDraft({ ...s }, 'live'), { mode: 'live', coins }).buys, want);
  }
  // A drop the form can't use says nothing at all.
  assert.equal(notesFor(draftOf(settings({ autoPct: false }), { dipPct: '' }), { mode: 'live' }).buys, '');
  assert.deepEqual([9.96, 2.44, 10, 12.5].map(lineWords), ['10%', '2.4%', '10%', '13%']);
});

test('the safety notes and the More rules summary line', () => {
  const on = notesFor(draftOf(settings()), { mode: 'live' });
  assert.deepEqual(texts(on.safety), [
    'The bot stops buying once you are down $10.00.',
    'It also stops for the rest of the day once the account has lost $5.00 in one day.',
    'After 3 losing trades in a row it pauses buying for 60 min.',
    'It makes at most 6 buys per hour.',
    'A trade still open after 24 h is sold at the market price.',
  ]);
  assert.deepEqual(on.more, { text: 'Scanner, safety limits and fees', warn: false });

  const off = notesFor(draftOf(settings({ dailyLossPct: 0, streakLosses: 0, maxBuysPerHour: 0, maxHoldHours: 0 })), { mode: 'live' });
  assert.deepEqual(off.safety, [
    { text: 'The bot stops buying once you are down $10.00.', tone: '' },
    { text: 'The extra protection is off. Only the loss limit and your sell rules protect your budget.', tone: 'warn' },
  ]);
  assert.deepEqual(off.more, { text: 'The extra protection is off', warn: true });

  const one = notesFor(draftOf(settings({ streakLosses: 1, maxBuysPerHour: 1, realBudget: 40 })), { mode: 'real' });
  assert.ok(texts(one.safety).includes('After 1 losing trade in a row it pauses buying for 60 min.'));
  assert.ok(texts(one.safety).includes('It makes at most 1 buy per hour.'));
  assert.equal(one.safety[0].text, 'The bot stops buying once you are down $4.00.', 'real money speaks of the real budget');
  assert.equal(one.moneyHint, 'These amounts are for real money only. Practice keeps its own, from $10.');
});

test('the per-trade hint', () => {
  // columns: settings changed, mode, hint
  const cases = [
    [{}, 'live', 'Now $33.33 a trade: $100.00 split over 3 trades at once.'],
    [{ maxOpen: 1 }, 'live', 'Now $100.00 a trade: $100.00 split over 1 trade at once.'],
    [{ maxOpen: 20 }, 'live', 'Now $10.00 a trade: $100.00 split over 20 trades at once. At least $10.00 a trade, so fewer fit.'],
    [{ realBudget: 100 }, 'wallet', 'Now $25.00 a trade: $100.00 split over 3 trades at once. At most $25.00 a wallet buy.'],
    [{ realBudget: 75 }, 'wallet', 'Now $25.00 a trade: $75.00 split over 3 trades at once.'],
    [{ realBudget: 2, maxOpen: 3 }, 'real', 'Now $1.00 a trade: $2.00 split over 3 trades at once. At least $1.00 a trade, so fewer fit.'],
    [{ budget: 5 }, 'live', 'The budget split over the trades it may hold at once.'],
    [{ autoPerTrade: false }, 'live', 'Off: per trade is your own number.'],
  ];
  for (const [over, mode, want] of cases) {
    assert.equal(notesFor(draftOf(settings(over), {}, mode), { mode }).perTradeHint, want, `${mode} ${JSON.stringify(over)}`);
  }
});

/** A page in practice mode on Kraken, every book's account $100 and untouched. */
function page(over = {}) {
  const s = settings({ autoPerTrade: false, ...over });
  const books = {
    live: { account: createAccount(100), equity: [[1, 100]], allowed: [] },
    bybit: { account: createAccount(100), equity: [[1, 100]], allowed: [] },
    real: { account: createAccount(100), equity: [], allowed: [], orders: [] },
    wallet: { account: createAccount(50), equity: [[1, 50]], allowed: [], orders: [{ id: 'w1' }] },
  };
  const bot = { account: books.live.account, pendingOrders: () => [] };
  return { mode: 'live', settings: s, books, bot, demoEquity: [], bybitFeePct: null, realFeePct: null, ruleErrors: {} };
}

test('saving a new budget gives untouched accounts of another start a new account; traded ones keep theirs', () => {
  const app = page();
  const shared = app.settings;
  const r = commitRules(app, fields(app.settings, { budget: '200' }));
  assert.deepEqual([r.applied, r.replaced], [true, true]);
  assert.equal(app.settings, shared, 'the shared record is changed in place');
  assert.equal(shared.budget, 200);
  assert.equal(app.bot.account.startBalance, 200);
  assert.equal(app.books.live.account, app.bot.account);
  assert.deepEqual(app.books.live.equity, []);
  assert.equal(app.books.bybit.account.startBalance, 200);
  assert.equal(app.books.real.account.startBalance, 100, 'the real budget did not change');
  assert.equal(app.books.wallet.account.startBalance, 50, 'a book with saved orders keeps its account');

  const traded = page();
  traded.bot.account.trades.push({ id: 1 });
  const kept = traded.bot.account;
  assert.equal(commitRules(traded, fields(traded.settings, { budget: '200' })).replaced, false);
  assert.equal(traded.bot.account, kept);
  assert.equal(kept.startBalance, 100);
  assert.equal(resetNoteText({ real: false, account: kept, budget: 200 }),
    'This practice account started with $100.00. Reset it to start again with $200.00. Until then the limit stays $100.00.');
  assert.equal(resetNoteText({ real: false, account: kept, budget: 50 }),
    'This practice account started with $100.00. Reset it to start again with $50.00. New buys already stick to the lower budget.');
  assert.equal(resetNoteText({ real: false, account: kept, budget: 100 }), TEXTS.resetPractice);
  assert.equal(resetNoteText({ real: false, account: createAccount(100), budget: 200 }), TEXTS.resetPractice);
  assert.equal(resetNoteText({ real: true, account: kept, budget: 200 }), TEXTS.resetReal);

  // A waiting order keeps the current account too.
  const waiting = page();
  waiting.bot.pendingOrders = () => [{ id: 'o1' }];
  commitRules(waiting, fields(waiting.settings, { budget: '200' }));
  assert.equal(waiting.bot.account.startBalance, 100);
});

test('a real-money commit changes the real amounts and accounts only', () => {
  const app = page({ autoPerTrade: true, perTrade: 33.33 });
  app.mode = 'real';
  app.bot = { account: app.books.real.account, pendingOrders: () => [] };
  const r = commitRules(app, fields(app.settings, { budget: '200' }, true));
  assert.equal(r.applied, true);
  assert.deepEqual([app.settings.budget, app.settings.perTrade, app.settings.realBudget, app.settings.realPerTrade], [100, 33.33, 200, 66.66]);
  assert.equal(app.books.real.account.startBalance, 200);
  assert.equal(app.books.live.account.startBalance, 100);
});

test('an invalid commit applies nothing and marks the failing keys', () => {
  const app = page();
  const before = { ...app.settings };
  const r = commitRules(app, fields(app.settings, { budget: '5000', feePct: '' }));
  assert.equal(r.applied, false);
  assert.deepEqual(app.settings, before);
  assert.deepEqual(Object.keys(app.ruleErrors).sort(), ['budget', 'feePct']);
  assert.equal(app.bot.account.startBalance, 100);
});

// ---- on screen, over just enough of a DOM ----

globalThis.document = fakeDocument();

function screen(over = {}) {
  const app = page(over);
  const form = new FakeEl('form');
  let saves = 0;
  const view = mountRulesForm({ form: /** @type {any} */ (form), app, save: () => { saves += 1; }, now: () => 0 });
  const input = (name) => form.find((e) => e.tagName !== 'label' && e.name === name);
  const errorOf = (name) => form.find((e) => e.id === `rules-${name}-error`);
  const cls = (c) => form.find((e) => e.className.split(' ').includes(c));
  return { app, form, view, input, errorOf, cls, get saves() { return saves; } };
}

test('on screen: typing redraws the notes at once, leaving the field validates, marks and saves', () => {
  const s = screen();
  assert.equal(s.input('budget').value, '100');
  s.input('budget').value = '5000';
  s.form.fire('input');
  assert.ok(!s.cls('sums').textContent.includes('At most'));
  assert.equal(s.errorOf('budget').hidden, true, 'the error line waits for the change');

  s.form.fire('change');
  assert.equal(s.errorOf('budget').textContent, 'Budget must be from $10 to $1,000.');
  assert.equal(s.input('budget').getAttribute('aria-invalid'), 'true');
  assert.equal(s.cls('save-line').textContent, TEXTS.notSaved);
  assert.deepEqual(Object.keys(s.app.ruleErrors), ['budget']);
  assert.equal(s.app.settings.budget, 100);
  assert.equal(s.saves, 0);
  assert.equal(s.cls('more-rules').open, false);

  // A failing field inside the fold opens it.
  s.input('feePct').value = '9';
  s.form.fire('change');
  assert.equal(s.cls('more-rules').open, true);

  s.input('budget').value = '200';
  s.input('feePct').value = '0.8';
  s.form.fire('change');
  assert.equal(s.cls('save-line').textContent, TEXTS.saved);
  assert.equal(s.input('budget').getAttribute('aria-invalid'), null);
  assert.deepEqual(s.app.ruleErrors, {});
  assert.equal(s.app.settings.budget, 200);
  assert.equal(s.saves, 1);
});

test('on screen: fields kept in step, notes redrawn only on change, fill for real money', () => {
  const s = screen({ autoPerTrade: true });
  assert.equal(s.input('perTrade').value, '33.33');
  assert.equal(s.input('perTrade').readOnly, true);
  s.input('maxOpen').value = '4';
  s.form.fire('input');
  assert.equal(s.input('perTrade').value, '25', 'per trade follows the budget as it is typed');

  const boxOf = (name) => s.form.find((e) => e.tagName === 'input' && e.name === name);
  boxOf('stopLossOn').checked = false;
  s.form.fire('input');
  assert.equal(s.input('stopLossPct').disabled, true);
  // Buying jumps hides the drop; Auto % hides the drop and the jump size.
  const dipRow = s.form.find((e) => e.tagName === 'label' && e.children.includes(s.input('dipPct')));
  assert.equal(dipRow.hidden, true);
  boxOf('autoPct').checked = false;
  s.form.fire('input');
  assert.equal(dipRow.hidden, false);

  const first = s.cls('sums').children[0];
  s.view.render();
  assert.equal(s.cls('sums').children[0], first, 'unchanged notes are not drawn again');

  s.form.fire('change');
  assert.equal(s.cls('save-line').hidden, false);
  s.app.mode = 'real';
  s.app.ruleErrors = { budget: 'x' };
  s.view.fill();
  assert.equal(s.cls('save-line').hidden, true);
  assert.deepEqual(s.app.ruleErrors, {});
  assert.equal(s.form.find((e) => e.tagName === 'legend').textContent, 'Real money ($1 to $1,000)');
  assert.ok(s.form.find((e) => e.textContent === 'Real money budget, $'));
  assert.equal(s.input('budget').getAttribute('min'), '1');
  assert.ok(s.form.find((e) => e.textContent === TEXTS.realHint && !e.hidden));
});

test('on screen: mounted before the settings are read, the form waits for its first fill', () => {
  const app = { ...page(), settings: null };
  const form = new FakeEl('form');
  const view = mountRulesForm({ form: /** @type {any} */ (form), app, save: () => {}, now: () => 0 });
  view.render();
  form.fire('change');
  app.settings = settings();
  view.fill();
  assert.equal(form.find((e) => e.name === 'budget' && e.tagName === 'input').value, '100');
});

test('on screen: the box shows what was understood, an exit switched off shows the number it keeps, a tab that gave way saves nothing', () => {
  const s = screen({ autoPerTrade: false });
  const boxOf = (name) => s.form.find((e) => e.tagName === 'input' && e.name === name);
  s.input('budget').value = ' 1e2 ';
  s.form.fire('change');
  assert.equal(s.app.settings.budget, 100);
  assert.equal(s.input('budget').value, '100');

  // Emptied and then switched off: the saved 4 % stays, and the box says so.
  const savedStop = s.app.settings.stopLossPct;
  s.input('stopLossPct').value = '';
  s.form.fire('change');
  assert.equal(s.cls('save-line').textContent, TEXTS.notSaved);
  assert.equal(s.errorOf('stopLossPct').hidden, false);
  boxOf('stopLossOn').checked = false;
  s.form.fire('change');
  assert.equal(s.cls('save-line').textContent, TEXTS.saved);
  assert.equal(s.errorOf('stopLossPct').hidden, true);
  assert.equal(s.app.settings.stopLossOn, false);
  assert.equal(s.app.settings.stopLossPct, savedStop);
  assert.equal(s.input('stopLossPct').value, String(savedStop));

  // Following the budget, per trade is no stop for Tab.
  boxOf('autoPerTrade').checked = true;
  s.form.fire('input');
  assert.equal(s.input('perTrade').getAttribute('tabindex'), '-1');
  boxOf('autoPerTrade').checked = false;
  s.form.fire('input');
  assert.equal(s.input('perTrade').getAttribute('tabindex'), null);

  const saves = s.saves;
  const before = structuredClone(s.app.settings);
  s.app.otherTab = true;
  s.input('budget').value = '300';
  s.form.fire('change');
  assert.equal(s.cls('save-line').textContent, TEXTS.otherTab);
  assert.equal(s.input('budget').value, '300', 'what was typed stays');
  assert.deepEqual(s.app.settings, before);
  assert.equal(s.saves, saves);
});
