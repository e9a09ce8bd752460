// The trading rules form in the real page: a bad budget is marked and blocks the start, a good one
// is saved, resizes the untouched practice account and survives a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { startStack, textOf, recordToasts, shoot, PAGE_FILE } from './harness.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(async () => { await stack?.close(); });

const budget = '#rules input[name="budget"]';

test('the rules form marks a bad budget, refuses the start, then saves a good one that a reload keeps', async () => {
  const { page, problems } = await stack.open({ before: recordToasts });
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  await page.click('.tabs [data-tab="rules"]');
  assert.equal(await page.inputValue(budget), '100');

  await page.fill(budget, '5000');
  await page.locator(budget).blur();
  await page.waitForFunction(() => !document.getElementById('rules-budget-error').hidden);
  assert.equal(await textOf(page, '#rules-budget-error'), 'Budget must be from $10 to $1,000.');
  assert.equal(await page.getAttribute(budget, 'aria-invalid'), 'true');
  assert.equal(await textOf(page, '#rules .save-line'), 'Not saved. Fix the marked fields. Until then the bot uses your last saved rules.');
  await shoot(page, 'settings-rules-invalid');

  await page.click('.tabs [data-tab="home"]');
  await page.click('#runBtn');
  await page.waitForFunction(() => window.__toasts.includes('Fix the marked rules first.'));
  assert.equal(await textOf(page, '#runText'), 'Start bot');

  await page.click('.tabs [data-tab="rules"]');
  await page.fill(budget, '200');
  await page.locator(budget).blur();
  await page.waitForFunction(() => document.getElementById('rules-budget-error').hidden);
  assert.equal(await textOf(page, '#rules .save-line'), 'Saved. Stop loss, take profit and trailing changes apply to new trades.');
  // The practice account had no trades, so it starts again with the new budget.
  await page.click('.tabs [data-tab="home"]');
  await page.waitForFunction(() => document.querySelector('#hero .hero-equity').textContent === '$200.00');

  await page.reload();
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.click('.tabs [data-tab="rules"]');
  assert.equal(await page.inputValue(budget), '200');
  assert.equal(await textOf(page, '#hero .hero-equity'), '$200.00');
  assert.deepEqual(problems.csp, []);
  await page.close();
});

/** Counts the workers the page starts (the clock's and the replay's) and notes a replay's answer from one. */
function countWorkers(p) {
  return p.addInitScript(() => {
    const Real = window.Worker;
    window.__workers = 0;
    window.Worker = class extends Real {
      constructor(...args) {
        super(...args);
        window.__workers++;
        this.addEventListener('message', (e) => { if (e.data && e.data.type === 'done') window.__replayedInWorker = true; });
      }
    };
  });
}

test('the replay fetches Kraken’s candles for the ticked coins and shows its result, replayed in a worker', async () => {
  const { page, problems } = await stack.open({
    before: (p) => p.addInitScript(() => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('radazav.v1', JSON.stringify({ liveAllowed: ['BTC/USD', 'ETH/USD'], source: 'live', turnRule: 1 }));
        sessionStorage.setItem('seeded', '1');
      }
    }).then(() => countWorkers(p)),
  });
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  // Both ticked coins have their pairs.
  await page.waitForFunction(() => document.getElementById('coinBadge').textContent === '2');
  await page.click('.tabs [data-tab="rules"]');
  const before = stack.kraken.restRequests.length;
  const workers = await page.evaluate(() => window.__workers);
  await page.click('#replayCard .replay-run');
  assert.equal(await page.locator('#replayCard .replay-cancel').isVisible(), true);
  await page.locator('#replayCard').scrollIntoViewIfNeeded();
  await shoot(page, 'settings-replay-running');
  await page.waitForFunction(() => {
    const line = document.querySelector('#replayCard .replay-line');
    return line && !line.closest('[hidden]') && line.textContent.trim() !== '';
  }, null, { timeout: 20000 });
  const asked = stack.kraken.restRequests.slice(before).map((q) => q.pair);
  // The Auto % memory fetch may ask for a coin too; the replay asks for each ticked coin.
  assert.ok(asked.includes('XBTUSD') && asked.includes('ETHUSD'), JSON.stringify(asked));
  assert.equal(await page.locator('#replayCard .replay-run').isDisabled(), false);
  assert.equal(await page.locator('#replayCard .replay-cancel').isVisible(), false);
  assert.equal(await page.evaluate(() => window.__workers), workers + 1);
  assert.equal(await page.evaluate(() => window.__replayedInWorker), true);
  await shoot(page, 'settings-replay');
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
  await page.close();
});

test('opened as a plain file, the replay runs in its worker too', async () => {
  const page = await stack.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(() => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('radazav.v1', JSON.stringify({ liveAllowed: ['BTC/USD'], source: 'live', turnRule: 1 }));
      sessionStorage.setItem('seeded', '1');
    }
  });
  await countWorkers(page);
  await page.goto(pathToFileURL(PAGE_FILE).href);
  await page.waitForFunction(() => document.getElementById('coinBadge').textContent === '1');
  await page.click('.tabs [data-tab="rules"]');
  await page.click('#replayCard .replay-run');
  await page.waitForFunction(() => window.__replayedInWorker === true, null, { timeout: 20000 });
  await page.waitForFunction(() => {
    const line = document.querySelector('#replayCard .replay-line');
    return line && !line.closest('[hidden]') && line.textContent.trim() !== '';
  });
  assert.deepEqual(errors, []);
  await page.close();
});
