// Wallet trading end to end over the real host and page, with a stand-in ZelkWallet put in place
// before the page's scripts and steered from here: a test swap unlocks one address, the card's
// switch is the only way into wallet trading, a bot buy asks for approval on the strip and is
// booked once, a lost wallet pauses, and no swap is ever sent twice across reloads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_PAIRS } from '../fakes/kraken.mjs';
import path from 'node:path';
import { startHost, startKraken, startTelegram, launchBrowser, watchProblems, recordToasts, shoot, shootBoth, shootElement, textOf, NARROW, WIDE, SHOTS } from './harness.mjs';
import { fakeWalletCode, makeDriver } from './wallet-stand-in.mjs';

const MAIN = '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp';
const WALLET_A = 'AaaaWa11etAddress1111111111111111111111111';
const WALLET_B = 'BbbbWa11etAddress2222222222222222222222222';
const NO_WALLET = 'Your wallet is no longer connected. Connect the same wallet again in Settings, then clear the pause.';

const TOKEN = '987654321:AAE' + 'w'.repeat(20) + '_-' + 'q'.repeat(12);
const CHAT = 5151;

let host;
let kraken;
let telegram;
let browser;
before(async () => {
  kraken = await startKraken({ streamMs: 1000, seed: 7, pairs: [...DEFAULT_PAIRS, { symbol: 'JUP/USD', price: 0.8 }] });
  telegram = await startTelegram({ token: TOKEN });
  host = await startHost();
  browser = await launchBrowser({ krakenPort: kraken.port, telegramPort: telegram.port });
});
after(async () => {
  await browser?.close();
  await kraken?.close();
  await telegram?.close();
  await host?.stop();
});

const stages = (...names) => names.map((stage) => ({ stage }));
const BOUGHT = Object.freeze({ ok: true, signature: 'SigBuy1', side: 'buy', coin: 'SOL', inText: '10', outText: '0.0666', inSymbol: 'USDC', outSymbol: 'SOL',
  exact: true, inRaw: '10000000', outRaw: '66666666', inDecimals: 6, outDecimals: 9, message: 'Swapped.' });

async function newSession({ address = WALLET_A, viewport = NARROW } = {}) {
  // Each session is a new owner: the host's record copy of the last one would be brought back.
  host.forgetCopy();
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport });
  const driver = makeDriver();
  await context.exposeBinding('__fakeWalletCall', driver.handle);
  await context.addInitScript(fakeWalletCode, { address, chainId: MAIN });
  const page = await context.newPage();
  const problems = await watchProblems(page);
  await recordToasts(page);
  // Wallet trades open at a reload ask the browser to confirm leaving; the test leaves.
  page.on('dialog', (d) => { d.accept().catch(() => {}); });
  await loaded(page);
  return { context, page, driver, problems };
}

async function loaded(page, reload = false) {
  if (reload) await page.reload();
  else await page.goto(host.appUrl);
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.waitForSelector('#feedDot[data-state="live"]');
}

const toastSeen = (page, start) => page.waitForFunction((s) => window.__toasts.some((t) => t.startsWith(s)), start, { timeout: 30000 });
const savedOrders = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('radazav.v1') || '{}').walletOrders ?? null);
const chip = (page) => textOf(page, '#walletBotCard .wallet-bot-chip');

/** One card alone, easier to look at than the whole page. */
const shootCard = (page, id, name) => shootElement(page, '#' + id, path.join(SHOTS, name + '.png'));

async function settings(page) {
  await page.click('.tabs [data-tab="rules"]');
}

/** One test swap the stand-in approves; the trading card then reads Ready. */
async function unlockBySwap(page, driver) {
  await settings(page);
  await page.waitForSelector('#swapCard:not([hidden])');
  await page.fill('#swapCard .swap-word', 'real ');
  await page.waitForFunction(() => !document.querySelector('#swapCard .swap-buy').disabled);
  const n = driver.count('test') + 1;
  await page.click('#swapCard .swap-buy');
  const c = await driver.nth('test', n);
  assert.deepEqual({ side: c.request.side, usd: c.request.usd }, { side: 'buy', usd: 5 });
  driver.feed(c, ...stages('quote', 'approve'));
  await page.waitForFunction(() => document.querySelector('#swapCard .swap-status').textContent.startsWith('Open your wallet app'));
  driver.feed(c, { stage: 'send' }, { result: { ok: true, signature: 'SigTest1', message: 'Swapped $5.00 of USDC for SOL.' } });
  await page.waitForFunction(() => document.querySelector('#walletBotCard .wallet-bot-chip')?.textContent === 'Ready');
  assert.equal(await page.inputValue('#swapCard .swap-word'), '');
}

async function switchOn(page) {
  await settings(page);
  await page.fill('#walletBotCard .wallet-word', 'REAL');
  await page.waitForFunction(() => !document.querySelector('#walletBotCard .wallet-switch').disabled);
  await page.click('#walletBotCard .wallet-switch');
  await page.waitForFunction(() => !document.getElementById('realStrip').hidden);
  await page.waitForSelector('#feedDot[data-state="live"]');
}

/** An own buy through the buy sheet of the Coins list. */
async function buySol(page, usd = '10', coin = 'SOL') {
  await page.click('.tabs [data-tab="coins"]');
  const row = page.locator('#coinList > *', { hasText: coin }).first();
  await row.locator('button:has-text("Buy")').click();
  await page.waitForFunction(() => document.getElementById('buySheet').open);
  await page.fill('#buySheet input', usd);
  await page.waitForFunction(() => !document.getElementById('buyConfirm').disabled);
  await page.click('#buyConfirm');
}

test('a test swap unlocks its own address; the USDC sets the budget; the card’s switch turns wallet trading on', async () => {
  const { context, page, driver, problems } = await newSession();
  try {
    await settings(page);
    assert.equal(await chip(page), 'Locked');
    assert.match(await textOf(page, '#walletBotCard .wallet-why'), /^First make one test swap above that works\./);
    await shoot(page, 'wallet-trade-locked-narrow');
    // The Jupiter key goes to the protected store, trimmed, never to local storage, and reaches the swap.
    await page.click('#swapCard .swap-key summary');
    await page.fill('#swapCard .swap-key-box', '  jup-secret-key-1  ');
    await page.press('#swapCard .swap-key-box', 'Tab');
    await page.waitForFunction(() => document.querySelector('#swapCard .swap-key-box').value === 'jup-secret-key-1');
    // Drawn as dots, yet no password box the browser could offer to save.
    assert.equal(await page.getAttribute('#swapCard .swap-key-box', 'type'), 'text');
    assert.match(await page.getAttribute('#swapCard .swap-key-box', 'class'), /\bmasked\b/);
    await loaded(page, true);
    await settings(page);
    await page.waitForFunction(() => document.querySelector('#swapCard .swap-key-box').value === 'jup-secret-key-1');
    const stored = await page.evaluate(() => Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\n'));
    assert.doesNotMatch(stored, /jup-secret-key/);
    await unlockBySwap(page, driver);
    assert.equal((await driver.nth('test', 1)).request.apiKey, 'jup-secret-key-1');
    assert.match(await textOf(page, '#walletBotCard .wallet-lock'), /^Unlocked by your test swap on /);

    // Another wallet is locked until its own test swap works.
    await page.evaluate((b) => window.__fakeWallet.set({ address: b }), WALLET_B);
    await page.waitForFunction(() => document.querySelector('#walletBotCard .wallet-bot-chip').textContent === 'Locked');
    await page.evaluate((a) => window.__fakeWallet.set({ address: a }), WALLET_A);
    await page.waitForFunction(() => document.querySelector('#walletBotCard .wallet-bot-chip').textContent === 'Ready');

    await page.evaluate(() => window.__fakeWallet.set({ usdc: { text: '0.5', symbol: 'USDC', units: '500000', amount: 0.5 } }));
    await page.fill('#walletBotCard .wallet-word', 'REAL');
    await page.waitForFunction(() => document.querySelector('#walletBotCard .wallet-why').textContent.startsWith('Your wallet has $0.50 in USDC.'));
    assert.match(await textOf(page, '#walletBotCard .wallet-why'), /it needs at least \$1\.00\./);
    await page.evaluate(() => window.__fakeWallet.set({ usdc: { text: '12.349', symbol: 'USDC', units: '12349000', amount: 12.349 } }));
    await page.waitForFunction(() => document.querySelector('#walletBotCard .wallet-budget-note').textContent.startsWith('Your budget will be $12.34:'));
    await shoot(page, 'wallet-trade-ready-narrow');
    await shootCard(page, 'swapCard', 'wallet-swap-card-narrow');
    await shootCard(page, 'walletBotCard', 'wallet-trade-card-budget-narrow');

    await switchOn(page);
    await toastSeen(page, 'Wallet trading is on.');
    assert.equal(await textOf(page, '#realStrip .real-line'), 'Wallet trading is on. The bot is off until you press Start.');
    assert.equal(await textOf(page, '#moneyNote'), 'REAL money, your choice. You approve every trade.');
    await settings(page);
    assert.equal(await chip(page), 'On');
    assert.match(await textOf(page, '#walletBotCard .wallet-on-line'), / Its budget: \$12\.34\.$/);
    await page.setViewportSize(WIDE);
    await shoot(page, 'wallet-trade-on-wide');
    await shootCard(page, 'walletBotCard', 'wallet-trade-card-budget-on-wide');
    assert.deepEqual(problems, { console: [], csp: [] });
  } finally {
    await context.close();
  }
});

test('an EVM wallet shows neither the test swap card nor the wallet-trading card', async () => {
  const { context, page } = await newSession();
  try {
    await settings(page);
    await page.waitForSelector('#swapCard:not([hidden])');
    await page.evaluate(() => window.__fakeWallet.set({ namespace: 'eip155', address: '0x00000000000000000000000000000000000000aa', chainId: 1, usdc: null, usdcState: null }));
    await page.waitForSelector('#swapCard[hidden]', { state: 'attached' });
    await page.waitForSelector('#walletBotCard[hidden]', { state: 'attached' });
  } finally {
    await context.close();
  }
});

test('a bot buy asks on the strip with the ring and a toast, is booked once on approval, and a rejection drops it', async () => {
  const { context, page, driver, problems } = await newSession();
  try {
    await unlockBySwap(page, driver);
    await switchOn(page);
    await buySol(page);
    const c = await driver.nth('bot', 1);
    assert.equal(c.request.side, 'buy');
    assert.equal(c.request.coin, 'SOL');
    assert.equal(c.request.usd, 10);
    driver.feed(c, ...stages('quote', 'approve'));
    await page.waitForFunction(() => !document.querySelector('#realStrip .approve-clock').hidden);
    assert.equal(await textOf(page, '#realStrip .real-line'), 'Approve in your wallet app: buy SOL for $10.');
    assert.equal(await page.getAttribute('#realStrip', 'class'), 'real-strip asking');
    await toastSeen(page, 'Approve in your wallet app: buy SOL for $10. You have about 75 seconds.');
    assert.match(await page.getAttribute('#realStrip .approve-ring', 'aria-label'), /^(75|74|73) seconds left to approve$/);
    await shoot(page, 'wallet-trade-asking-narrow');
    await page.setViewportSize(WIDE);
    await shoot(page, 'wallet-trade-asking-wide');
    await page.setViewportSize(NARROW);
    driver.feed(c, { stage: 'send' }, { result: BOUGHT });
    await page.waitForFunction(() => document.querySelector('#realStrip .approve-clock').hidden);
    await page.click('.tabs [data-tab="home"]');
    await page.waitForSelector('#posList [data-look="SOL/USD"]');
    assert.deepEqual(await savedOrders(page), []);

    // The budget of $12.34 has $2.34 left.
    await buySol(page, '2', 'JUP');
    const second = await driver.nth('bot', 2);
    driver.feed(second, ...stages('quote', 'approve'), { result: { ok: false, code: 'rejected', message: 'You did not approve it. Nothing was swapped.', unknown: false, signature: null } });
    await toastSeen(page, 'Buying JUP did not go through.');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('radazav.v1')).walletOrders.length === 0);
    assert.equal(driver.count('bot'), 2);
    assert.deepEqual(problems, { console: [], csp: [] });
  } finally {
    await context.close();
  }
});

/** Links the Telegram card to the fake bot. */
async function linkTelegram(page) {
  await settings(page);
  const card = page.locator('#tgCard');
  await card.locator('.tg-token').fill(TOKEN);
  await card.locator('.tg-continue').click();
  await page.waitForFunction(() => /^\d{6}$/.test(document.querySelector('#tgCard .tg-code')?.textContent ?? ''));
  telegram.pushMessage({ chatId: CHAT, text: `/start ${await textOf(page, '#tgCard .tg-code')}` });
  await card.locator('.tg-pressed').click();
  await page.waitForFunction(() => document.querySelector('#tgCard .chip')?.textContent === 'On');
}

/** Resolves once the fake bot was sent this text; fails after 20 s, as the page's waits do. */
function telegramGot(text) {
  const deadline = Date.now() + 20000;
  return new Promise((resolve, reject) => {
    const look = setInterval(() => {
      if (telegram.sent.some((m) => m.chatId === CHAT && m.text === text)) { clearInterval(look); resolve(true); }
      else if (Date.now() > deadline) { clearInterval(look); reject(new Error(`Telegram never got: ${text}`)); }
    }, 20);
  });
}

test('Telegram hears that wallet trading went on and that a trade waits for approval', async () => {
  const { context, page, driver } = await newSession();
  try {
    await linkTelegram(page);
    await unlockBySwap(page, driver);
    await switchOn(page);
    await telegramGot('🔴 REAL MONEY from your wallet is on in Zelk Bot. The bot is off until you start it, and you approve every trade.');
    await buySol(page);
    driver.feed(await driver.nth('bot', 1), ...stages('quote', 'approve'));
    await telegramGot('🟣 Approve in your wallet app: Zelk Bot wants to buy SOL for $10. Nothing happens unless you approve it.');
  } finally {
    await context.close();
  }
});

test('the phone going away pauses wallet trading with "no_wallet" on the strip, the banner and the card', async () => {
  const { context, page, driver } = await newSession();
  try {
    await unlockBySwap(page, driver);
    await switchOn(page);
    await page.evaluate(() => window.__fakeWallet.set({ status: 'idle', namespace: null, address: null }));
    await page.waitForFunction((m) => document.querySelector('#realStrip .real-line').textContent === 'Paused. ' + m, NO_WALLET);
    assert.equal(await textOf(page, '#bannerText'), `Wallet trading is paused. ${NO_WALLET} Nothing new is bought or sold until you clear the pause.`);
    await toastSeen(page, `Wallet trading is paused. ${NO_WALLET}`);
    await settings(page);
    assert.equal(await chip(page), 'Paused');
    assert.equal(await textOf(page, '#walletBotCard .real-pause-line'), `Paused: ${NO_WALLET}`);
    await shoot(page, 'wallet-trade-no-wallet-narrow');
    await page.click('#walletBotCard .wallet-clear-pause');
    await toastSeen(page, 'Pause cleared. The bot is still off.');
    assert.equal(await textOf(page, '#realStrip .real-line'), 'Wallet trading is on. The bot is off until you press Start.');
  } finally {
    await context.close();
  }
});

// One row per answer of the wallet code, without a reload.
// columns: answer, the strip's line after it (null: not paused), orders kept as [state, signature]
const ANSWERS = [
  [{ ok: false, code: 'timeout', message: 'You did not approve it in time. Nothing was swapped.', unknown: false, signature: null }, null, []],
  [{ ok: false, code: 'locked', message: 'Zelk Bot is not sure whether the last swap went through (its signature is SigOld). Check your wallet first. New swaps wait about 3 more minutes.', unknown: true, signature: 'SigOld' },
    'Paused. Zelk Bot is not sure whether the last swap went through (its signature is SigOld). Check your wallet first. New swaps wait about 3 more minutes.', []],
  [{ ok: false, code: 'unexpected', message: 'No clear answer.', unknown: true, signature: 'SigNow' },
    'Paused. Zelk Bot is not sure whether “Buy SOL for $10.00” went through (its signature is SigNow). Look at your wallet, then clear it here.', [['unknown', 'SigNow']]],
];

test('each answer of the wallet code, without a reload', async () => {
  for (const [answer, strip, kept] of ANSWERS) {
    const { context, page, driver } = await newSession();
    try {
      await unlockBySwap(page, driver);
      await switchOn(page);
      await buySol(page);
      driver.feed(await driver.nth('bot', 1), ...stages('quote', 'approve'), { result: answer });
      await page.waitForFunction(() => JSON.parse(localStorage.getItem('radazav.v1')).walletOrders.every((o) => o.state === 'unknown'));
      // The strip is redrawn a moment after the save.
      const line = strip ?? 'Wallet trading is on. The bot is off until you press Start.';
      await page.waitForFunction((t) => document.querySelector('#realStrip .real-line').textContent === t, line);
      assert.deepEqual((await savedOrders(page)).map((o) => [o.state, o.signature]), kept, answer.code);
      assert.equal(driver.count('bot'), 1);
    } finally {
      await context.close();
    }
  }
});

test('a second tab pauses wallet trading with "other_tab" and sends nothing more', async () => {
  const { context, page, driver } = await newSession();
  try {
    await unlockBySwap(page, driver);
    await switchOn(page);
    const other = await context.newPage();
    await loaded(other);
    await page.waitForFunction(() => document.querySelector('#realStrip .real-line').textContent === 'Paused. Zelk Bot was opened in another tab.');
    assert.match(await textOf(page, '#bannerText'), /^Zelk Bot is open in another tab/);
    assert.equal(driver.count('bot'), 0);
  } finally {
    await context.close();
  }
});

// Never twice: the stand-in holds the swap in a state, the page reloads, wallet trading is switched
// on again, and the order must come back failed (never sent) or unsure (never sent again).
// columns: state at reload, how the held swap got there, after switching on again, bot swaps in all
const NEVER_TWICE = [
  ['queued', 'approve', 'failed', 1],
  ['quoting', 'quote', 'failed', 1],
  ['approving', 'approve', 'failed', 1],
  ['sending', 'send', 'unknown', 1],
  ['unknown', 'result', 'unknown', 1],
];

for (const [at, hold, after, swaps] of NEVER_TWICE) {
  test(`never twice: a reload with a wallet order "${at}"`, async () => {
    const { context, page, driver } = await newSession();
    try {
      await unlockBySwap(page, driver);
      await switchOn(page);
      await buySol(page);
      const held = await driver.nth('bot', 1);
      const upTo = { quote: ['quote'], approve: ['quote', 'approve'], send: ['quote', 'approve', 'send'], result: ['quote', 'approve', 'send'] }[hold];
      driver.feed(held, ...stages(...upTo));
      if (hold === 'result') {
        driver.feed(held, { result: { ok: false, code: 'unexpected', message: 'No clear answer.', unknown: true, signature: 'SigUnsure' } });
      }
      const heldState = { quote: 'quoting', approve: 'approving', send: 'sending', result: 'unknown' }[hold];
      await page.waitForFunction((s) => JSON.parse(localStorage.getItem('radazav.v1')).walletOrders?.[0]?.state === s, heldState);
      if (at === 'queued') {
        // A second order waits behind the held one.
        await buySol(page, '2', 'JUP');
        await page.waitForFunction(() => JSON.parse(localStorage.getItem('radazav.v1')).walletOrders?.[1]?.state === 'queued');
      }
      const before = await savedOrders(page);
      await loaded(page, true);
      // A reload comes back in practice, with the orders saved.
      assert.equal(await textOf(page, '#moneyNote'), 'Practice money now. REAL money, your choice.');
      assert.deepEqual((await savedOrders(page)).map((o) => o.id), before.map((o) => o.id));
      await switchOn(page);
      if (after === 'failed') {
        await page.waitForFunction(() => JSON.parse(localStorage.getItem('radazav.v1')).walletOrders.length === 0);
        const log = await page.evaluate(() => document.querySelector('#walletBotCard .wallet-log-list')?.textContent ?? '');
        assert.doesNotMatch(log, /paused/i);
        await settings(page);
        assert.equal(await chip(page), 'On');
      } else {
        await page.waitForFunction(() => document.querySelector('#realStrip .real-line').textContent.startsWith('Paused. Zelk Bot closed while “Buy SOL for $10.00” was being sent'));
        const line = await textOf(page, '#realStrip .real-line');
        assert.equal(line.includes('(its signature is SigUnsure)'), at === 'unknown', line);
        const kept = await savedOrders(page);
        assert.deepEqual(kept.map((o) => [o.state, o.signature ?? null]), [['unknown', at === 'unknown' ? 'SigUnsure' : null]]);
        await settings(page);
        const row = await textOf(page, '#walletBotCard .real-unsure-row span');
        assert.equal(row, `Buy SOL for $10: not sure what happened${at === 'unknown' ? ' (signature SigUnsure)' : ''}`);
        if (at === 'sending') {
          await shoot(page, 'wallet-trade-unsure-narrow');
          await shootBoth(page, 'wallet-trade-card-unsure', '#walletBotCard');
        }
        // It stays in the pause box until the owner clears it, after a question.
        await page.click('#walletBotCard [data-clear]');
        await page.waitForFunction(() => document.getElementById('confirmSheet').open);
        assert.equal(await textOf(page, '#confirmTitle'), 'Clear this trade?');
        await page.click('#confirmYes');
        await page.waitForFunction(() => JSON.parse(localStorage.getItem('radazav.v1')).walletOrders.length === 0);
      }
      assert.equal(driver.count('bot'), swaps, 'bot swaps in all');
    } finally {
      await context.close();
    }
  });
}

test('leaving wallet trading with a trade open only toasts', async () => {
  const { context, page, driver } = await newSession();
  try {
    await unlockBySwap(page, driver);
    await switchOn(page);
    await buySol(page);
    driver.feed(await driver.nth('bot', 1), ...stages('quote', 'approve', 'send'), { result: BOUGHT });
    await page.click('.tabs [data-tab="home"]');
    await page.waitForSelector('#posList [data-look="SOL/USD"]');
    await settings(page);
    await page.click('#walletBotCard .wallet-back');
    await toastSeen(page, 'Sell or stop tracking your wallet trades first.');
    assert.equal(await textOf(page, '#moneyNote'), 'REAL money, your choice. You approve every trade.');
  } finally {
    await context.close();
  }
});

