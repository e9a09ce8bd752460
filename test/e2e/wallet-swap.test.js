// Jupiter swaps through the page's own wallet code: ZelkWallet.swap and botSwap, a phone wallet
// paired over the relay fake that signs what it is sent, and the Jupiter fake misbehaving per row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStack, testCertificate } from './harness.mjs';
import { startWalletServices } from '../fakes/wc-relay.mjs';
import { createSolanaRpc } from '../fakes/solana-rpc.mjs';
import { startPhoneWallet } from '../fakes/phone-wallet.mjs';
import { startJupiter } from '../fakes/jupiter.mjs';
import bs58 from 'bs58';

// The made-up id `make test` builds its page with.
const PROJECT = '0123456789abcdef0123456789abcdef';
// These waits only bound a test that went wrong; WHOLE bounds a whole test of several swaps and reloads.
const LONG = { timeout: 60000 };
const WHOLE = { timeout: 240000 };
const LOCK = 'radazav.swaplock';

const TEST_BUY = { entry: 'swap', request: { side: 'buy', usd: 5, refPrice: 150 } };
const BOT_SELL = { entry: 'botSwap', request: { side: 'sell', coin: 'SOL', units: '20000000', refPrice: 150 } };

// signs: how many sign requests reach the phone; executes: how many /execute reach Jupiter.
const ROWS = [
  { name: 'test swap signed by the phone', ...TEST_BUY, jupiter: {}, code: null, signs: 1, executes: 1, locked: false },
  { name: 'bot sell signed by the phone', ...BOT_SELL, jupiter: {}, code: null, signs: 1, executes: 1, locked: false },
  { name: 'order: Jupiter errs', ...TEST_BUY, jupiter: { order: 'status-500' }, code: 'network', signs: 0, executes: 0, locked: false },
  { name: 'inspection: the transaction also drains USDC', ...BOT_SELL, jupiter: { order: 'drain' }, code: 'unusual', signs: 0, executes: 0, locked: false },
  { name: 'execute: the answer is lost', ...TEST_BUY, jupiter: { execute: 'lost' }, code: 'unknown', signs: 1, executes: 1, locked: true },
  { name: 'execute: 500', ...BOT_SELL, jupiter: { execute: 'status-500' }, code: 'unknown', signs: 1, executes: 1, locked: true },
  { name: 'execute: 4xx', ...TEST_BUY, jupiter: { execute: 'status-400' }, code: 'refused', signs: 1, executes: 1, locked: false },
  { name: 'execute: "Failed"', ...BOT_SELL, jupiter: { execute: 'failed' }, code: 'failed', signs: 1, executes: 1, locked: false },
  { name: 'execute: an unclear status', ...TEST_BUY, jupiter: { execute: 'unclear' }, code: 'unknown', signs: 1, executes: 1, locked: true },
];

/**
 * The real stack with a phone wallet paired through the sheet's "Copy link", and the Jupiter fake.
 * @param {object} [kraken] the Kraken fake's options, or false for none
 */
async function pairedStack(kraken = false) {
  const rpc = createSolanaRpc({ projectId: PROJECT });
  const services = await startWalletServices({ https: rpc.handler });
  const phone = await startPhoneWallet({ relayUrl: services.plainUrl, projectId: PROJECT });
  rpc.accounts[phone.address] = { lamports: 2500000000, usdc: ['50000000'] };
  const jupiter = await startJupiter(testCertificate('api.jup.ag'));
  const stack = await startStack({ kraken, walletPort: services.port, jupiterPort: jupiter.port });
  const close = async () => {
    await stack.close();
    await jupiter.close();
    await phone.close();
    await services.close();
  };
  try {
    await stack.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const { page, problems } = await stack.open();
    await page.click('.tab[data-tab="rules"]');
    await page.click('.wallet-connect');
    await page.waitForSelector('.pair-code svg', LONG);
    await page.click('.pair-copy');
    await phone.pair(await page.evaluate(() => navigator.clipboard.readText()));
    await phone.session();
    await page.waitForFunction(() => ZelkWallet.getState().balanceState === 'ok', null, LONG);
    return { page, problems, phone, jupiter, rpc, services, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/** A reload brings the connection back once Settings opens. */
async function reloadConnected(page, phone) {
  await page.reload();
  await page.waitForSelector('#notRunning', { state: 'detached' });
  await page.click('.tab[data-tab="rules"]');
  await page.waitForFunction((a) => globalThis.ZelkWallet?.getState().address === a, phone.address, LONG);
}

test('swaps through ZelkWallet with the phone wallet signing: success, order and inspection faults, execute faults', WHOLE, async (t) => {
  const { page, problems, phone, jupiter, close } = await pairedStack();
  try {
    for (const row of ROWS) {
      await t.test(row.name, async () => {
        // A lock lives in storage and in the page's memory: a reload with storage cleared starts without one.
        if (await page.evaluate((k) => localStorage.getItem(k) !== null, LOCK)) {
          await page.evaluate((k) => localStorage.removeItem(k), LOCK);
          await reloadConnected(page, phone);
        }
        jupiter.set({ order: 'ok', execute: 'ok', ...row.jupiter });
        const signsBefore = phone.requests.length;
        const executesBefore = jupiter.executes.length;
        const result = await page.evaluate(([entry, request]) => ZelkWallet[entry](request), [row.entry, row.request]);

        assert.equal(result.code ?? null, row.code, result.message);
        assert.equal(result.ok, row.code === null);
        assert.equal(result.address, phone.address);
        const signs = phone.requests.slice(signsBefore);
        assert.equal(signs.length, row.signs);
        for (const s of signs) assert.equal(s.method, 'solana_signTransaction');
        assert.equal(jupiter.executes.length - executesBefore, row.executes);
        if (row.executes && row.code !== 'refused') assert.equal(result.signature, signatureOf(jupiter.executes.at(-1).body.signedTransaction));
        const lock = await page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), LOCK);
        if (row.locked) {
          assert.equal(lock?.signature, result.signature);
          assert.equal(result.unknown, true);
          assert.notEqual(lock.sending, true, 'the sending mark becomes the lock');
        } else {
          assert.equal(lock, null);
        }
        if (row.code === null) assert.match(result.message, /^Done\. Swapped /);
      });
    }
    assert.deepEqual(problems.csp, []);
  } finally {
    await close();
  }
});

/** Types the word and presses "Swap USDC to SOL" on the test swap card. */
async function testBuy(page) {
  await page.waitForSelector('#swapCard:not([hidden])', LONG);
  await page.fill('#swapCard .swap-word', 'real');
  await page.waitForFunction(() => !document.querySelector('#swapCard .swap-buy').disabled, null, LONG);
  await page.click('#swapCard .swap-buy');
}

const result = (page) => page.locator('#swapCard .swap-result').textContent();
const error = (page) => page.locator('#swapCard .swap-error').textContent();

test('the test swap card: the phone’s approval unlocks that address; a reload mid-send keeps the lock and sends nothing again', WHOLE, async () => {
  const { page, problems, phone, jupiter, rpc, services, close } = await pairedStack({});
  let second;
  try {
    await testBuy(page);
    await page.waitForFunction(() => localStorage.getItem('radazav.walletok') !== null, null, LONG);
    const unlock = await page.evaluate(() => JSON.parse(localStorage.getItem('radazav.walletok')));
    assert.equal(unlock.address, phone.address);
    assert.equal(unlock.signature, signatureOf(jupiter.executes[0].body.signedTransaction));
    assert.equal(phone.requests.length, 1);
    assert.equal(jupiter.executes.length, 1);
    assert.match(await result(page), /^Done\. Swapped 5 USDC for /);
    assert.equal(await page.inputValue('#swapCard .swap-word'), '');
    await page.waitForFunction(() => document.querySelector('#walletBotCard .wallet-bot-chip')?.textContent === 'Ready', null, LONG);

    // Jupiter holds the second send; the page goes away meanwhile.
    jupiter.set({ execute: 'stall' });
    await testBuy(page);
    await jupiter.arrived('executes', 2);
    const mark = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), LOCK);
    assert.equal(mark.sending, true);
    await reloadConnected(page, phone);
    // Said at load, before anything is pressed.
    await page.waitForFunction(() => /^Zelk Bot is not sure whether the last swap went through/.test(document.querySelector('#swapCard .swap-error').textContent), null, LONG);
    jupiter.set({ execute: 'ok' });
    const orders = jupiter.orders.length;
    await testBuy(page);
    await page.waitForFunction(() => /^Zelk Bot is not sure whether the last swap went through/.test(document.querySelector('#swapCard .swap-error').textContent), null, LONG);
    assert.ok((await error(page)).includes(`(its signature is ${mark.signature})`));
    assert.equal(jupiter.executes.length, 2, 'one /execute per swap');
    assert.equal(jupiter.orders.length, orders, 'the lock stops the swap before Jupiter');
    assert.equal(phone.requests.length, 2);

    // The unlock belongs to that address: another phone wallet is locked until its own test swap.
    await page.click('.wallet-disconnect');
    await page.waitForFunction(() => ZelkWallet.getState().status === 'idle', null, LONG);
    second = await startPhoneWallet({ relayUrl: services.plainUrl, projectId: PROJECT });
    rpc.accounts[second.address] = { lamports: 2500000000, usdc: ['50000000'] };
    await page.click('.wallet-connect');
    await page.waitForSelector('.pair-code svg', LONG);
    await page.click('.pair-copy');
    await second.pair(await page.evaluate(() => navigator.clipboard.readText()));
    await second.session();
    await page.waitForFunction((a) => ZelkWallet.getState().address === a, second.address, LONG);
    await page.waitForFunction(() => document.querySelector('#walletBotCard .wallet-bot-chip')?.textContent === 'Locked', null, LONG);
    assert.match(await page.locator('#walletBotCard .wallet-why').textContent(), /^First make one test swap above that works\./);
    assert.deepEqual(problems.csp, []);
  } finally {
    await second?.close();
    await close();
  }
});

/** The first signature of a base64 wire transaction, in base58. */
function signatureOf(wire) {
  const bytes = Buffer.from(wire, 'base64');
  // One signature: a compact length of 1, then 64 bytes.
  assert.equal(bytes[0], 1);
  return bs58.encode(bytes.subarray(1, 65));
}

