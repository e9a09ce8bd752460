// The wallet code under the page's real policy: started only on demand, one kit per page, our own
// time limits offline and on a stalled network, and a phone wallet that pairs, is brought back
// after a reload, and disconnects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startStack, textOf, recordToasts, shootBoth, SHOTS } from './harness.mjs';
import { startWalletServices } from '../fakes/wc-relay.mjs';
import { createSolanaRpc } from '../fakes/solana-rpc.mjs';
import { startPhoneWallet } from '../fakes/phone-wallet.mjs';

// The made-up id `make test` builds its page with.
const PROJECT = '0123456789abcdef0123456789abcdef';
const KIT_HOST = /(^|\.)(walletconnect\.(org|com)|web3modal\.(org|com)|reown\.com)$/;
// Our limits are 20 s; these waits only bound a test that went wrong.
const LONG = { timeout: 60000 };
const STARTING_FAILED = 'The wallet connection could not start. Check your internet connection and try again.';

/** Counts how often the wallet code's block is run and which kit hosts the page asked for. */
async function watchWallet(page) {
  await page.addInitScript(() => {
    window.__walletRuns = 0;
    new MutationObserver((records) => {
      const block = () => document.getElementById('walletCode')?.textContent;
      for (const r of records) for (const n of r.addedNodes) if (n.nodeName === 'SCRIPT' && !n.id && n.text === block()) window.__walletRuns++;
    }).observe(document, { subtree: true, childList: true });
  });
  const kitRequests = [];
  page.on('request', (r) => { if (KIT_HOST.test(new URL(r.url()).hostname)) kitRequests.push(r.url()); });
  return kitRequests;
}

/** Console errors that are ours: the network being away (the harness resolves nothing else) is not. */
const ours = (problems) => problems.console.filter((t) => !/ERR_NAME_NOT_RESOLVED|ERR_CONNECTION|Failed to load resource|WebSocket connection to/.test(t));

async function openSettings(stack, before) {
  const { page, problems } = await stack.open({ before });
  await page.click('.tab[data-tab="rules"]');
  return { page, problems };
}

test('offline: nothing of the wallet runs at load; "Connect wallet" runs the block once and opens the kit; no code comes, by our limit', async () => {
  const stack = await startStack({ kraken: false });
  try {
    let kitRequests;
    const { page, problems } = await openSettings(stack, async (p) => { kitRequests = await watchWallet(p); });
    assert.equal(await page.evaluate(() => typeof globalThis.ZelkWallet), 'undefined');
    assert.equal(await page.evaluate(() => window.__walletRuns), 0);
    assert.deepEqual(kitRequests, [], 'no kit request at page load');
    assert.equal(await textOf(page, '#walletCard .wallet-chip'), 'Not connected');
    assert.equal(await page.isHidden('#swapCard'), true);
    assert.equal(await page.isHidden('#walletBotCard'), true);

    // The desktop build shows its own pairing sheet; offline no code ever comes, and our limit says so.
    await page.click('.wallet-connect');
    await page.waitForSelector('#pairSheet[open]');
    assert.equal(await textOf(page, '#pairSheet h2'), 'Connect Trust Wallet');
    assert.equal(await textOf(page, '.pair-note'), 'Making a code…');
    assert.equal(await page.evaluate(() => window.__walletRuns), 1);
    await page.waitForFunction(() => document.querySelector('.pair-note')?.textContent === 'No code could be made. Check your internet and press New code.', null, LONG);
    assert.equal(await page.isVisible('.pair-new'), true);
    assert.match(await page.getAttribute('.pair-note', 'class'), /\bpair-stuck\b/);
    await shootBoth(page, 'wallet-sheet-trouble');
    await page.click('.pair-close');
    assert.equal(await page.isVisible('#pairSheet'), false);
    await page.click('.wallet-connect');
    await page.waitForSelector('#pairSheet[open]');
    assert.equal(await page.evaluate(() => window.__walletRuns), 1, 'the block runs once');

    // "Other wallets" opens the kit's own window, on the same kit.
    await page.click('.pair-others');
    await page.waitForFunction(() => document.querySelector('w3m-modal')?.classList.contains('open'), null, LONG);
    assert.equal(await page.isVisible('#pairSheet'), false);
    assert.equal(await page.evaluate(() => document.querySelectorAll('w3m-modal').length), 1, 'one kit');
    assert.deepEqual(problems.csp, []);
    assert.deepEqual(ours(problems), []);
  } finally {
    await stack.close();
  }
});

test('stalled: a kit that never finishes starting ends in the start sentence, and a second press waits on the same kit', async () => {
  const services = await startWalletServices();
  services.stall(true);
  const stack = await startStack({
    kraken: false, walletPort: services.port,
    walletNames: ['relay.walletconnect.org', 'verify.walletconnect.org', 'rpc.walletconnect.org', 'api.web3modal.org', 'pulse.walletconnect.org'],
  });
  try {
    let kitRequests;
    const { page, problems } = await openSettings(stack, async (p) => { kitRequests = await watchWallet(p); });
    await page.click('.wallet-connect');
    assert.equal(await textOf(page, '.wallet-connect'), 'Starting…');
    assert.equal(await textOf(page, '#walletCard .wallet-chip'), 'Connecting…');
    await shootBoth(page, 'wallet-card-starting', '#walletCard');
    await page.waitForFunction((t) => document.querySelector('.wallet-trouble')?.textContent === t, STARTING_FAILED, LONG);
    assert.equal(await page.isDisabled('.wallet-connect'), false);
    assert.equal(await page.evaluate(() => ZelkWallet.getState().error), 'start');

    // A second kit would ask for its configuration and open its relay again.
    const asked = [...kitRequests];
    await page.click('.wallet-connect');
    assert.equal(await textOf(page, '.wallet-trouble'), '', 'a new press clears the trouble');
    await page.waitForFunction((t) => document.querySelector('.wallet-trouble')?.textContent === t, STARTING_FAILED, LONG);
    assert.equal(await page.evaluate(() => window.__walletRuns), 1);
    assert.deepEqual(kitRequests, asked, 'the retry made no second kit');
    assert.deepEqual(problems.csp, []);
    assert.deepEqual(ours(problems), []);
  } finally {
    await stack.close();
    await services.close();
  }
});

test('a phone wallet pairs from the sheet’s code, is brought back after a reload on Settings, and disconnecting forgets it', async () => {
  const rpc = createSolanaRpc({ projectId: PROJECT });
  const services = await startWalletServices({ https: rpc.handler });
  const phone = await startPhoneWallet({ relayUrl: services.plainUrl, projectId: PROJECT });
  rpc.accounts[phone.address] = { lamports: 2500000000, usdc: ['12000000', '349000'] };
  const stack = await startStack({ kraken: false, walletPort: services.port });
  try {
    await stack.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const { page, problems } = await openSettings(stack, recordToasts);
    await page.click('.wallet-connect');
    await page.waitForSelector('.pair-code svg', LONG);
    await page.click('.pair-copy');
    const uri = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(uri, /^wc:[0-9a-f]{64}@2\?/);
    assert.match(await textOf(page, '.pair-note'), /^The code works for [34] minutes, once\.$/);
    await shootBoth(page, 'wallet-sheet-kit-camera');
    // Both pictures read back: the camera code to Trust Wallet's link, the plain one to the URI.
    const dir = mkdtempSync(path.join(tmpdir(), 'wallet-qr-'));
    try {
      const read = async () => {
        const file = path.join(dir, 'code.png');
        await page.locator('.pair-code').screenshot({ path: file });
        return execFileSync('zbarimg', ['-q', '--raw', file]).toString().trim();
      };
      assert.equal(await read(), `https://link.trustwallet.com/wc?uri=${encodeURIComponent(uri)}`);
      await page.click('.pair-toggle');
      assert.equal(await read(), uri);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    await phone.pair(uri);
    await phone.session();
    await page.waitForFunction(() => ZelkWallet.getState().balanceState === 'ok', null, LONG);
    await page.waitForSelector('#pairSheet', { state: 'hidden' });
    assert.ok((await page.evaluate(() => window.__toasts)).includes('Wallet connected.'));
    assert.equal(await textOf(page, '#walletCard .wallet-address'), phone.address);
    assert.equal(await textOf(page, '#walletCard .wallet-fact:last-child dd'), '2.5 SOL');
    await page.locator('#walletCard').screenshot({ path: path.join(SHOTS, 'wallet-card-connected.png') });
    const state = await page.evaluate(() => ZelkWallet.getState());
    assert.equal(state.status, 'connected');
    assert.equal(state.namespace, 'solana');
    assert.equal(state.address, phone.address);
    assert.equal(state.balance.text, '2.5');
    assert.equal(state.usdc.text, '12.349');
    assert.equal(await textOf(page, '#walletCard .wallet-chip'), 'Connected');
    assert.equal(await page.isHidden('.wallet-connect'), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('radazav.wallet')), '1');

    // A reload opens elsewhere: Settings brings the connection back.
    await page.reload();
    await page.waitForSelector('#notRunning', { state: 'detached' });
    assert.equal(await page.evaluate(() => typeof globalThis.ZelkWallet), 'undefined');
    await page.click('.tab[data-tab="rules"]');
    await page.waitForFunction((a) => globalThis.ZelkWallet?.getState().address === a, phone.address, LONG);
    assert.equal(await page.evaluate(() => ZelkWallet.getState().namespace), 'solana');

    await page.click('.wallet-disconnect');
    await page.waitForFunction(() => ZelkWallet.getState().status === 'idle', null, LONG);
    assert.equal(await page.evaluate(() => localStorage.getItem('radazav.wallet')), null);
    assert.equal(await textOf(page, '#walletCard .wallet-chip'), 'Not connected');
    assert.deepEqual(problems.csp, []);
    assert.deepEqual(ours(problems), []);
  } finally {
    await stack.close();
    await phone.close();
    await services.close();
  }
});

test('an EVM-only wallet is read-only: its own text, and neither swap card', async () => {
  const rpc = createSolanaRpc({ projectId: PROJECT });
  const services = await startWalletServices({ https: rpc.handler });
  const phone = await startPhoneWallet({ relayUrl: services.plainUrl, projectId: PROJECT, family: 'eip155' });
  const stack = await startStack({ kraken: false, walletPort: services.port });
  try {
    await stack.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const { page, problems } = await openSettings(stack);
    await page.click('.wallet-connect');
    await page.waitForSelector('.pair-code svg', LONG);
    await page.click('.pair-copy');
    await phone.pair(await page.evaluate(() => navigator.clipboard.readText()));
    await phone.session();
    await page.waitForFunction(() => ZelkWallet.getState().status === 'connected', null, LONG);
    const state = await page.evaluate(() => ZelkWallet.getState());
    assert.equal(state.namespace, 'eip155');
    assert.equal(state.address.toLowerCase(), '0x52908400098527886e0f7030069857d2e4169ee7');
    assert.equal(state.usdc, null);
    assert.equal(await textOf(page, '.wallet-about'), 'Connected with WalletConnect. Zelk Bot only reads the address and the balance. It never asks your wallet to sign or send anything, and it can’t trade with this wallet.');
    assert.equal(await page.isHidden('#swapCard'), true);
    assert.equal(await page.isHidden('#walletBotCard'), true);
    await page.waitForFunction(() => ZelkWallet.getState().balanceState !== 'loading', null, LONG);
    await shootBoth(page, 'wallet-card-evm', '#walletCard');
    assert.deepEqual(problems.csp, []);
  } finally {
    await stack.close();
    await phone.close();
    await services.close();
  }
});
