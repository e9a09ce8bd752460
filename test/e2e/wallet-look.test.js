// Every wallet screen an owner can meet, walked in one session and shot at a phone's width and a
// desk's: the wallet card's states, the pairing sheet's codes and its expiry, the test swap card
// from locked to each result, the wallet-trading card and the approval ring on the red strip. The
// stand-in wallet code plays the phone; the real host, page and Kraken fake do the rest. Every
// shot must fit its width, and what looked wrong in them once is checked where it showed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startHost, startKraken, launchBrowser, watchProblems, recordToasts, textOf, shootBoth, PHONE, SHOTS } from './harness.mjs';
import { fakeWalletCode, makeDriver, pairingCode } from './wallet-stand-in.mjs';

const MAIN = '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp';
const ADDRESS = 'Hx7kQ2b9VfTzW3m8LpD4cN6sRjY1aE5uGqKoP2tBvM9z';
// A real signature's length: 88 base58 characters with no place to break.
const SIGNATURE = '5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW';
const BOUGHT = Object.freeze({ ok: true, signature: SIGNATURE, side: 'buy', coin: 'SOL', inText: '10', outText: '0.0666', inSymbol: 'USDC', outSymbol: 'SOL',
  exact: true, inRaw: '10000000', outRaw: '66666666', inDecimals: 6, outDecimals: 9, message: 'Done. Swapped 10 USDC for 0.0666 SOL.' });
const URI = 'wc:' + 'a1'.repeat(32) + '@2?relay-protocol=irn&symKey=' + 'b2'.repeat(32) + '&expiryTimestamp=1767500000';

let host;
let kraken;
let browser;
before(async () => {
  kraken = await startKraken({ streamMs: 1000, seed: 7 });
  host = await startHost();
  browser = await launchBrowser({ krakenPort: kraken.port });
});
after(async () => {
  await browser?.close();
  await kraken?.close();
  await host?.stop();
});

/** The code box read back by zbarimg. */
async function readCode(page, name) {
  const file = path.join(SHOTS, `${name}.png`);
  await page.locator('.pair-code').screenshot({ path: file });
  return execFileSync('zbarimg', ['-q', '--raw', file]).toString().trim();
}

const set = (page, change) => page.evaluate((c) => window.__fakeWallet.set(c), change);
const waitText = (page, selector, text) => page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text]);

test('every wallet screen, walked in one session and shot narrow and wide', async () => {
  host.forgetCopy();
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: PHONE, reducedMotion: 'reduce' });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const driver = makeDriver();
  await context.exposeBinding('__fakeWalletCall', driver.handle);
  await context.addInitScript(fakeWalletCode, { address: ADDRESS, chainId: MAIN });
  try {
    const page = await context.newPage();
    const problems = await watchProblems(page);
    await recordToasts(page);
    page.on('dialog', (d) => { d.accept().catch(() => {}); });
    await page.goto(host.appUrl);
    await page.waitForSelector('#notRunning', { state: 'detached' });
    await page.waitForSelector('#feedDot[data-state="live"]');
    await page.click('.tabs [data-tab="rules"]');

    // The wallet card before any wallet.
    await set(page, { status: 'idle', namespace: null, address: null });
    await waitText(page, '#walletCard .wallet-chip', 'Not connected');
    await shootBoth(page, 'wallet-card-idle', '#walletCard');

    // The sheet: the camera code, the plain one, each read back, then the code running out.
    await page.evaluate(([c, ms]) => window.__fakeWallet.code({ ...c, expiresAt: Date.now() + ms }), [pairingCode(URI, 0), 4 * 60000 - 1000]);
    await page.click('.wallet-connect');
    await page.waitForSelector('#pairSheet[open] .pair-code svg');
    assert.equal(await page.getAttribute('.pair-note', 'class'), 'note pair-note');
    assert.equal(await textOf(page, '.pair-note'), 'The code works for 4 minutes, once.');
    await shootBoth(page, 'wallet-sheet-camera');
    assert.equal(await readCode(page, 'wallet-sheet-camera-code'), `https://link.trustwallet.com/wc?uri=${encodeURIComponent(URI)}`);
    // What Copy link did is said in the sheet: a toast would sit under it.
    await page.click('.pair-copy');
    await waitText(page, '.pair-told', 'Link copied. Paste it in your wallet app’s WalletConnect screen.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), URI);
    assert.equal(await page.isVisible('.pair-told'), true);
    await page.click('.pair-toggle');
    assert.equal(await textOf(page, '.pair-how'), 'In Trust Wallet, tap the scan button at the top and point it at this code. Then tap Connect.');
    await shootBoth(page, 'wallet-sheet-plain');
    assert.equal(await readCode(page, 'wallet-sheet-plain-code'), URI);
    await page.evaluate(([c]) => window.__fakeWallet.code({ ...c, expiresAt: Date.now() - 1 }), [pairingCode(URI + '&n=2', 0)]);
    await waitText(page, '.pair-note', 'This code ran out. Press New code.');
    assert.match(await page.getAttribute('.pair-note', 'class'), /\bpair-stuck\b/);
    assert.equal(await page.isDisabled('.pair-copy'), true);
    assert.equal(await page.isVisible('.pair-new'), true);
    assert.equal(await page.isHidden('.pair-told'), true, 'the copied link went with its code');
    await shootBoth(page, 'wallet-sheet-expired');
    await assert.rejects(readCode(page, 'wallet-sheet-expired-code'), 'a code that ran out can’t be scanned');
    await page.click('.pair-close');

    // The card while the phone connects, then connected with its balance loading, failed and read.
    await set(page, { status: 'connecting' });
    await waitText(page, '#walletCard .wallet-chip', 'Connecting…');
    await shootBoth(page, 'wallet-card-connecting', '#walletCard');
    await set(page, { status: 'connected', namespace: 'solana', address: ADDRESS, balanceState: 'loading', usdcState: 'loading' });
    await waitText(page, '#walletCard .wallet-fact:last-child dd', 'Loading…');
    await shootBoth(page, 'wallet-card-balance-loading', '#walletCard');
    await set(page, { balanceState: 'error', usdcState: 'error' });
    await waitText(page, '#walletCard .wallet-fact:last-child dd', 'Not available. Try Refresh.');
    await shootBoth(page, 'wallet-card-balance-error', '#walletCard');
    await set(page, { balanceState: 'ok', usdcState: 'ok' });
    await waitText(page, '#walletCard .wallet-fact:last-child dd', '0.5 SOL');
    await shootBoth(page, 'wallet-card-solana', '#walletCard');

    // The test swap card: locked by the word box, ready, each stage, then each kind of result.
    await page.waitForSelector('#swapCard:not([hidden])');
    await page.waitForFunction(() => document.querySelector('#swapCard .swap-price').textContent.endsWith('(Kraken)'));
    await waitText(page, '#swapCard .swap-status', 'Type REAL in the box to unlock the swap buttons.');
    await shootBoth(page, 'wallet-swap-locked', '#swapCard');
    await shootBoth(page, 'wallet-trade-card-locked', '#walletBotCard');
    const edges = await page.evaluate(() => ['.wallet-budget-switch', '.wallet-funds'].map((s) => document.querySelector('#walletBotCard ' + s).getBoundingClientRect().left));
    assert.ok(Math.abs(edges[0] - edges[1]) < 2, `the budget switch stands at ${edges[0]}, the card's text at ${edges[1]}`);
    const swap = async (result, name) => {
      await page.fill('#swapCard .swap-word', 'real');
      await page.waitForFunction(() => !document.querySelector('#swapCard .swap-buy').disabled);
      if (name === 'ok') await shootBoth(page, 'wallet-swap-ready', '#swapCard');
      const n = driver.count('test') + 1;
      await page.click('#swapCard .swap-buy');
      const c = await driver.nth('test', n);
      if (name === 'ok') {
        for (const stage of ['quote', 'approve', 'send']) {
          driver.feed(c, { stage });
          await page.waitForFunction((t) => document.querySelector('#swapCard .swap-status').textContent === t, {
            quote: 'Asking Jupiter for a price…', approve: 'Open your wallet app and approve the swap. You have about a minute.', send: 'Sending it to Solana…',
          }[stage]);
          await shootBoth(page, `wallet-swap-${stage}`, '#swapCard');
        }
      }
      driver.feed(c, { result });
      await page.waitForFunction(() => document.querySelector('#swapCard .swap-word').value === '');
      await shootBoth(page, `wallet-swap-${name}`, '#swapCard');
    };
    await swap({ ok: true, signature: SIGNATURE, message: 'Done. Swapped 5 USDC for 0.033112 SOL.' }, 'ok');
    assert.equal(await textOf(page, '#swapCard .swap-result'), 'Done. Swapped 5 USDC for 0.033112 SOL. Your balances update in a moment.');
    await swap({ ok: false, code: 'unknown', unknown: true, signature: SIGNATURE,
      message: `Zelk Bot is not sure whether this swap went through (no answer from Jupiter). Do not try again yet. Check your wallet first. Its signature is ${SIGNATURE}.` }, 'unsure');
    assert.match(await page.getAttribute('#swapCard .swap-error', 'class'), /\bunsure\b/);
    await swap({ ok: false, code: 'refused', unknown: false, signature: null,
      message: 'Jupiter did not accept the swap (Slippage tolerance exceeded). Nothing was swapped.' }, 'refused');

    // The wallet-trading card, ready, then on; a bot buy asks on the strip with the ring.
    await waitText(page, '#walletBotCard .wallet-bot-chip', 'Ready');
    await shootBoth(page, 'wallet-trade-card-ready', '#walletBotCard');
    await page.fill('#walletBotCard .wallet-word', 'REAL');
    await page.waitForFunction(() => !document.querySelector('#walletBotCard .wallet-switch').disabled);
    await page.click('#walletBotCard .wallet-switch');
    await page.waitForFunction(() => !document.getElementById('realStrip').hidden);
    await page.click('.tabs [data-tab="rules"]');
    await waitText(page, '#walletBotCard .wallet-bot-chip', 'On');
    await shootBoth(page, 'wallet-trade-card-on', '#walletBotCard');

    await page.click('.tabs [data-tab="coins"]');
    await page.locator('#coinList > *', { hasText: 'SOL' }).first().locator('button:has-text("Buy")').click();
    await page.waitForFunction(() => document.getElementById('buySheet').open);
    await page.fill('#buySheet input', '10');
    await page.waitForFunction(() => !document.getElementById('buyConfirm').disabled);
    await page.click('#buyConfirm');
    const buy = await driver.nth('bot', 1);
    driver.feed(buy, { stage: 'quote' }, { stage: 'approve' });
    await page.waitForFunction(() => !document.querySelector('#realStrip .approve-clock').hidden);
    await page.waitForFunction(() => !document.getElementById('toast').hidden && document.getElementById('toast').textContent.startsWith('Approve in your wallet app: buy SOL for $10.'));
    await shootBoth(page, 'wallet-strip-asking', '#realStrip');
    await shootBoth(page, 'wallet-strip-asking-page');
    const words = await page.evaluate(() => {
      const ring = document.querySelector('#realStrip .approve-clock').getBoundingClientRect();
      const line = document.querySelector('#realStrip .real-clock').getBoundingClientRect();
      return { ring: ring.right, line: line.left };
    });
    assert.ok(words.line - words.ring < 24, `the strip's words stand ${Math.round(words.line - words.ring)} px from the ring`);
    driver.feed(buy, { stage: 'send' }, { result: BOUGHT });
    await page.waitForFunction(() => document.querySelector('#realStrip .approve-clock').hidden);

    // The phone goes away: paused on the strip and the card.
    await set(page, { status: 'idle', namespace: null, address: null });
    await page.waitForFunction(() => document.querySelector('#realStrip .real-line').textContent.startsWith('Paused. '));
    await page.click('.tabs [data-tab="rules"]');
    await waitText(page, '#walletBotCard .wallet-bot-chip', 'Paused');
    await shootBoth(page, 'wallet-trade-card-paused', '#walletBotCard');
    await shootBoth(page, 'wallet-strip-paused', '#realStrip');

    // A swap left unsure by a reload is said on the test card at load.
    await set(page, { status: 'connected', namespace: 'solana', address: ADDRESS });
    await page.evaluate((s) => window.__fakeWallet.lock(`Zelk Bot is not sure whether the last swap went through (its signature is ${s}). Check your wallet first. New swaps wait about 3 more minutes.`), SIGNATURE);
    await page.waitForFunction(() => document.querySelector('#swapCard .swap-error').textContent.startsWith('Zelk Bot is not sure whether the last swap'));
    await shootBoth(page, 'wallet-swap-lock', '#swapCard');

    // After a reload the open wallet trade is in practice's banner, whose button brings the card
    // into view below the top bar, not under it.
    await page.reload();
    await page.waitForSelector('#notRunning', { state: 'detached' });
    await page.waitForFunction(() => document.getElementById('bannerBtn')?.textContent === 'Open Settings' && !document.getElementById('bannerBtn').hidden);
    await page.click('.tabs [data-tab="home"]');
    await page.click('#bannerBtn');
    await page.waitForSelector('#walletBotCard:not([hidden])');
    const gap = await page.evaluate(() => document.querySelector('#walletBotCard').getBoundingClientRect().top - document.querySelector('.top').getBoundingClientRect().bottom);
    assert.ok(gap >= 0, `the card's title is ${Math.round(-gap)} px under the top bar`);
    assert.deepEqual(problems, { console: [], csp: [] });
  } finally {
    await context.close();
  }
});
