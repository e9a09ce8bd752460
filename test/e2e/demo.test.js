// The demo market end to end, the page opened as a plain file, and storage that fails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { startStack, textOf, PAGE_FILE, driveClock, recordToasts } from './harness.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(async () => { await stack?.close(); });

async function chooseDemo(page) {
  await page.click('#sourceBtn');
  await page.click('#modeDemo');
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Demo');
}

test('demo mode buys and sells practice money over simulated minutes', async () => {
  const { page, problems } = await stack.open({ before: async (p) => { await driveClock(p); await recordToasts(p); } });
  assert.equal(await page.evaluate(() => window.ZelkClock.usesWorker()), false);
  await chooseDemo(page);
  assert.equal(await page.getAttribute('#banner', 'data-case'), '13');
  assert.equal(await textOf(page, '#bannerMore'), 'Read more');
  await page.click('#runBtn');
  await page.waitForFunction(() => document.getElementById('runText').textContent === 'Stop buying');
  const traded = () => page.evaluate(() => window.__toasts.some((t) => t.startsWith('Bought ')) && window.__toasts.some((t) => t.startsWith('Sold ')));
  // Up to two simulated hours of the made-up market, a minute at a time.
  for (let minute = 0; minute < 120 && !(await traded()); minute += 1) await page.clock.runFor(60000);
  const seen = await page.evaluate(() => window.__toasts);
  assert.ok(await traded(), `toasts: ${seen.join(' | ')}`);
  assert.match(seen.find((t) => t.startsWith('Bought ')), /^Bought [A-Z]+ for \$\d+\.\d\d \(practice\)$/);
  assert.match(seen.find((t) => t.startsWith('Sold ')), /^Sold [A-Z]+, (stop loss|take profit|time limit): [+-]?\$\d+\.\d\d$/);
  // The sale is in History: the summary, a tile and its row.
  await page.click('.tabs [data-tab="history"]');
  await page.waitForFunction(() => document.querySelectorAll('#histList .trade').length > 0);
  assert.match(await textOf(page, '#histSummary'), /^\d+ closed trades?: \d+ won, \d+ lost\.$/);
  assert.match(await textOf(page, '#histList .trade'), /^[A-Z]+ (stop loss|take profit|time limit)[+-]?\$\d+\.\d\d \([+-]?\d+\.\d\d%\)/);
  assert.equal(await page.locator('#histBlock').isVisible(), true);
  assert.deepEqual(problems.csp, []);
  assert.deepEqual(problems.console, []);
  // Back to Kraken, once the owner agrees to leave the demo's trades: the demo's account was its
  // own, the Kraken book is untouched.
  await page.click('#sourceBtn');
  await page.click('#modeLive');
  await page.waitForFunction(() => document.getElementById('confirmSheet').open);
  assert.equal(await textOf(page, '#confirmTitle'), 'Leave the demo?');
  await page.click('#confirmYes');
  await page.waitForFunction(() => document.getElementById('sourceName').textContent !== 'Demo');
  assert.match(await textOf(page, '#hero .figures'), /Free cash\$100\.00.*None yet/);
  await page.close();
});

test('the page opened as a file runs the demo on its worker clock', async () => {
  const page = await stack.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(pathToFileURL(PAGE_FILE).href);
  await page.waitForSelector('#notRunning', { state: 'detached' });
  assert.equal(await textOf(page, '#moneyNote'), 'Practice money only. No real orders.');
  await chooseDemo(page);
  assert.equal(await page.evaluate(() => window.ZelkClock.usesWorker()), true);
  await page.waitForFunction(() => document.getElementById('coinBadge').textContent === '12');
  await page.click('#runBtn');
  await page.waitForFunction(() => document.getElementById('runText').textContent === 'Stop buying');
  assert.deepEqual(errors, []);
  await page.close();
});

test('storage that fails shows its banner and the page goes on', async () => {
  const { page } = await stack.open({
    before: (p) => p.addInitScript(() => {
      Storage.prototype.setItem = () => { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); };
    }),
  });
  await page.waitForFunction(() => document.getElementById('sourceName').textContent === 'Kraken');
  await page.waitForFunction(() => document.getElementById('banner').dataset.case === '15');
  assert.equal(await textOf(page, '#bannerText'), 'This browser isn’t saving data, so closing the page erases your practice trades.');
  await page.click('#runBtn');
  await page.waitForFunction(() => document.getElementById('runText').textContent === 'Stop buying');
  await page.close();
});
