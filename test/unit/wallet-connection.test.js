import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  balanceText, qrSvg, cameraLink, createWallet, solanaCall, SOLANA_MAIN, SETTLE_MS, LIMITS, TEXTS, START_STATE,
} from '../../wallet/wallet.js';
import { createSolanaRpc } from '../fakes/solana-rpc.mjs';

const PROJECT = '0123456789abcdef0123456789abcdef';
const RPC = 'https://rpc.walletconnect.org';
const SOL_ADDR = '7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU';
const EVM_ADDR = '0x52908400098527886E0F7030069857D2E4169EE7';

/** A clock the test moves by hand. */
function manualClock(start = 1_000_000) {
  let t = start;
  let next = 1;
  const due = new Map();
  return {
    now: () => t,
    setTimeout: (fn, ms) => { const id = next++; due.set(id, { at: t + ms, fn }); return id; },
    clearTimeout: (id) => { due.delete(id); },
    advance(ms) {
      const until = t + ms;
      for (;;) {
        const [id, job] = [...due.entries()].filter(([, j]) => j.at <= until).sort((a, b) => a[1].at - b[1].at)[0] ?? [];
        if (!job) break;
        due.delete(id);
        t = job.at;
        job.fn();
      }
      t = until;
    },
  };
}

/** A kit with accounts, networks, a window and a pairing URI the test sets. */
function fakeKit() {
  const listeners = { account: [], network: [], state: [], remote: [], pairing: [] };
  let readyDone;
  const kit = {
    made: 0,
    options: null,
    accounts: /** @type {Record<string, any>} */ ({}),
    networks: /** @type {Record<string, any>} */ ({ solana: { id: SOLANA_MAIN, name: 'Solana' }, eip155: { id: 1, name: 'Ethereum' } }),
    name: 'Trust Wallet',
    windowOpen: false,
    uri: /** @type {{ uri?: string, expiresAt?: number }} */ ({}),
    remote: /** @type {any} */ (undefined),
    remoteSet: [],
    pairings: [],
    disconnected: [],
    balances: /** @type {any[]} */ ([]),
    ready: new Promise((r) => { readyDone = r; }),
    becomeReady: () => readyDone(),
    fire: (kind) => { for (const fn of listeners[kind]) fn(kind === 'remote' ? kit.remote : undefined); },
    port: {
      ready: () => kit.ready,
      getAccount: (ns) => { if (kit.accounts[ns] instanceof Error) throw kit.accounts[ns]; return kit.accounts[ns]; },
      subscribeAccount: (_ns, fn) => listeners.account.push(fn),
      subscribeNetwork: (fn) => listeners.network.push(fn),
      subscribeState: (fn) => listeners.state.push(fn),
      walletName: () => kit.name,
      network: (ns) => kit.networks[ns],
      isOpen: () => kit.windowOpen,
      open: () => new Promise(() => {}),
      close: async () => { kit.windowOpen = false; },
      subscribePairing: (fn) => { listeners.pairing.push(fn); return () => { listeners.pairing = listeners.pairing.filter((f) => f !== fn); }; },
      pairing: () => kit.uri,
      dropPairing: () => { kit.uri = {}; },
      startPairing: async (o) => { kit.pairings.push(o.cache); },
      disconnect: async (ns) => { kit.disconnected.push(ns); kit.accounts[ns] = undefined; },
      nativeBalance: (address, chainId) => new Promise((resolve, reject) => kit.balances.push({ address, chainId, resolve, reject })),
      remoteFeatures: () => kit.remote,
      subscribeRemoteFeatures: (fn) => listeners.remote.push(fn),
      setRemoteFeatures: (f) => { kit.remoteSet.push(f); },
      setThemeMode: () => {},
      setThemeVariables: () => {},
      switchToSolanaMain: async () => {},
      solanaProvider: () => null,
    },
    listeners,
  };
  return kit;
}

const settle = () => new Promise((r) => setImmediate(r));

function setUp({ kit = fakeKit(), rpc = createSolanaRpc({ projectId: PROJECT }), makeKit } = {}) {
  const clock = manualClock();
  const states = [];
  const wallet = createWallet({
    makeKit: makeKit ?? ((o) => { kit.made++; kit.options = o; return kit.port; }),
    projectId: PROJECT, rpc: RPC, trustLink: 'https://link.trustwallet.com',
    fetch: rpc.fetch, now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout,
  });
  wallet.subscribe((s) => states.push(s));
  return { wallet, kit, rpc, clock, states };
}

async function started(o) {
  const t = setUp(o);
  const p = t.wallet.init({ themeMode: 'light', accent: '#8B5CF6' });
  await settle();
  t.kit.becomeReady();
  await p;
  return t;
}

const connectSolana = (kit, address = SOL_ADDR) => {
  kit.accounts.solana = { isConnected: true, address, status: 'connected' };
  kit.fire('account');
};

test('balance text: exact, cut never rounded, digits kept by the whole part', () => {
  // raw, decimals, text
  const cases = [
    [2500000000n, 9, '2.5'],
    [123456n, 9, '0.000123'],
    ['12345678900', 6, '12,345.67'],
    ['1234567890000', 6, '1,234,567'],
    [0n, 9, '0'],
    [999999999n, 9, '0.999999'],
    [99999999999n, 9, '99.9999'], // two whole digits keep 4
    [100999999999n, 9, '100.99'], // three keep 2
    [99999999999999n, 9, '99,999.99'], // five keep 2
    [100000999999999n, 9, '100,000'], // six keep none
    [1000000n, 6, '1'],
    [10n ** 18n * 3n / 2n, 18, '1.5'],
  ];
  for (const [raw, d, text] of cases) assert.equal(balanceText(raw, d), text, `${raw} at ${d}`);
});

test('qrSvg: a square of side size + 8, white behind black runs, decoded back to the text', () => {
  const uri = 'wc:' + 'a'.repeat(64) + '@2?relay-protocol=irn&symKey=' + 'b'.repeat(64) + '&expiryTimestamp=1799040251&methods=wc_sessionPropose';
  const link = cameraLink('https://link.trustwallet.com', uri);
  assert.ok(uri.length > 190 && uri.length < 220 && link.length > 260, `${uri.length} / ${link.length}`);
  const dir = mkdtempSync(path.join(tmpdir(), 'qr-'));
  try {
    for (const text of ['x', uri, link]) {
      const svg = qrSvg(text);
      const side = Number(svg.match(/viewBox="0 0 (\d+) \1"/)?.[1]);
      assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 \d+ \d+" shape-rendering="crispEdges" aria-hidden="true"><rect width="(\d+)" height="\1" fill="#fff"\/><path fill="#000" d="[^"]+"\/><\/svg>$/);
      const n = side - 8;
      assert.equal((n - 17) % 4, 0, 'a QR side is 17 + 4 × version');
      // Paint the runs into a picture and let zbar read it.
      const scale = 4;
      const px = new Uint8Array(side * side * scale * scale).fill(255);
      const d = svg.match(/ d="([^"]+)"/)[1];
      for (const [, x, y, w] of d.matchAll(/M(\d+) (\d+)h(\d+)v1h-\3z/g)) {
        for (let dy = 0; dy < scale; dy++) for (let dx = 0; dx < Number(w) * scale; dx++) {
          px[(Number(y) * scale + dy) * side * scale + Number(x) * scale + dx] = 0;
        }
      }
      assert.equal(d.replace(/M\d+ \d+h\d+v1h-\d+z/g, ''), '', 'the path holds only closed runs');
      const file = path.join(dir, 'code.pgm');
      writeFileSync(file, Buffer.concat([Buffer.from(`P5 ${side * scale} ${side * scale} 255\n`), px]));
      const read = execFileSync('zbarimg', ['-q', '--raw', file]).toString().replace(/\n$/, '');
      assert.equal(read, text);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('init: one promise for two calls; the kit gets the theme, metadata and accent; ready is published', async () => {
  const t = setUp();
  const a = t.wallet.init({ themeMode: 'light', accent: '#8B5CF6', name: 'Zelk Bot' });
  assert.equal(t.wallet.init({ themeMode: 'dark' }), a);
  await settle();
  t.kit.becomeReady();
  await a;
  assert.equal(t.kit.made, 1);
  assert.equal(t.kit.options.themeMode, 'light');
  assert.deepEqual(t.kit.options.themeVariables, { '--w3m-z-index': 100000, '--w3m-font-family': 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif', '--w3m-accent': '#8B5CF6' });
  assert.equal(t.kit.options.metadata.description, 'Zelk Bot only reads your wallet address and balance. It never asks to sign or send.');
  assert.deepEqual(t.kit.options.metadata.icons, []);
  assert.equal(t.wallet.getState().ready, true);
  assert.equal(t.wallet.getState().status, 'idle');

  // A bad accent is left out; anything but "light" is dark.
  const u = setUp();
  const p = u.wallet.init({ themeMode: 'blue', accent: 'red' });
  await settle();
  u.kit.becomeReady();
  await p;
  assert.equal(u.kit.options.themeMode, 'dark');
  assert.equal('--w3m-accent' in u.kit.options.themeVariables, false);
});

test('a start that runs out of time fails with "start", and the retry waits on the same kit', async () => {
  const t = setUp();
  const first = t.wallet.init({});
  await settle();
  t.clock.advance(LIMITS.start);
  await assert.rejects(first, { message: TEXTS.startLate });
  assert.equal(t.wallet.getState().error, 'start');
  assert.equal(t.wallet.getState().ready, false);
  const again = t.wallet.init({});
  assert.notEqual(again, first);
  await settle();
  t.kit.becomeReady();
  await again;
  assert.equal(t.kit.made, 1, 'one kit across retries');
  assert.equal(t.wallet.getState().ready, true);
  assert.equal(t.wallet.getState().error, null);

  // A kit that throws while being made leaves nothing behind; the next call makes one.
  let tries = 0;
  const kit = fakeKit();
  const u = setUp({ kit, makeKit: () => { tries++; if (tries === 1) throw new Error('boom'); return kit.port; } });
  await assert.rejects(u.wallet.init({}), /boom/);
  const p = u.wallet.init({});
  await settle();
  kit.becomeReady();
  await p;
  assert.equal(tries, 2);
});

test('accounts: Solana over EVM, "connecting" only within the grace or with the window open', async () => {
  const t = await started();
  t.kit.accounts.eip155 = { isConnected: true, address: EVM_ADDR, status: 'connected' };
  t.kit.accounts.solana = { isConnected: true, address: SOL_ADDR, status: 'connected' };
  t.kit.fire('account');
  assert.equal(t.wallet.getState().namespace, 'solana');
  assert.equal(t.wallet.getState().address, SOL_ADDR);
  assert.equal(t.wallet.getState().chainId, SOLANA_MAIN);
  assert.equal(t.wallet.getState().wallet, 'Trust Wallet');

  const u = await started();
  u.kit.accounts.solana = { isConnected: false, status: 'reconnecting' };
  u.kit.fire('state');
  assert.equal(u.wallet.getState().status, 'connecting', 'within the grace');
  u.clock.advance(SETTLE_MS);
  assert.equal(u.wallet.getState().status, 'idle', 'the settle check ends the grace');
  u.kit.windowOpen = true;
  u.kit.fire('state');
  assert.equal(u.wallet.getState().status, 'connecting', 'the window is open');
  // A kit that throws when asked counts as no account and a closed window.
  u.kit.accounts.solana = new Error('kit fault');
  u.kit.accounts.eip155 = new Error('kit fault');
  u.kit.fire('state');
  assert.equal(u.wallet.getState().status, 'idle');
});

test('publishing: an identical state notifies nobody; a throwing subscriber stops no one; unsubscribing works', async () => {
  const t = await started();
  const seen = [];
  t.wallet.subscribe(() => { throw new Error('bad subscriber'); });
  const stop = t.wallet.subscribe((s) => seen.push(s.status));
  const before = t.states.length;
  t.kit.fire('state');
  t.kit.fire('network');
  assert.equal(t.states.length, before, 'nothing changed');
  connectSolana(t.kit);
  assert.ok(seen.includes('connected'));
  const copy = t.wallet.getState();
  copy.status = 'idle';
  assert.equal(t.wallet.getState().status, 'connected', 'readers get copies');
  stop();
  const n = seen.length;
  t.kit.accounts.solana = undefined;
  t.kit.fire('account');
  assert.equal(seen.length, n);
});

test('Solana reads: SOL and USDC from the node, one read per account, refresh always reads', async () => {
  const rpc = createSolanaRpc({ projectId: PROJECT, accounts: { [SOL_ADDR]: { lamports: 2500000000, usdc: ['12000000', '349000'] } } });
  const t = await started({ rpc });
  connectSolana(t.kit);
  await settle();
  const s = t.wallet.getState();
  assert.deepEqual(s.balance, { text: '2.5', symbol: 'SOL', units: '2500000000', amount: 2.5 });
  assert.deepEqual(s.usdc, { text: '12.349', symbol: 'USDC', units: '12349000', amount: 12.349 });
  assert.equal(s.balanceState, 'ok');
  assert.equal(s.usdcState, 'ok');
  assert.deepEqual(rpc.calls.map((c) => c.method).sort(), ['getBalance', 'getTokenAccountsByOwner']);
  assert.deepEqual(rpc.calls[0].params[1], { commitment: 'confirmed' });
  assert.equal(rpc.calls[0].chainId, `solana:${SOLANA_MAIN}`);
  connectSolana(t.kit);
  await settle();
  assert.equal(rpc.calls.length, 2, 'the same account is not read again');
  await t.wallet.refreshBalance();
  assert.equal(rpc.calls.length, 4);

  // No USDC account at all is "0", read fine.
  const bare = createSolanaRpc({ projectId: PROJECT, accounts: { [SOL_ADDR]: { lamports: 123456 } } });
  const u = await started({ rpc: bare });
  connectSolana(u.kit);
  await settle();
  assert.equal(u.wallet.getState().balance.text, '0.000123');
  assert.deepEqual(u.wallet.getState().usdc, { text: '0', symbol: 'USDC', units: '0', amount: 0 });
});

test('Solana read failures: the sentences, cut to 200; a failed USDC read keeps SOL', async () => {
  const long = 'x'.repeat(300);
  // what the node answers to getBalance, the problem shown
  const cases = [
    [{ status: 503, body: 'busy' }, 'The Solana node answered 503.'],
    [{ status: 200, body: { jsonrpc: '2.0', id: 1, error: { code: -32000, message: 'Node is behind' } } }, 'Node is behind'],
    [{ status: 200, body: { jsonrpc: '2.0', id: 1, error: {} } }, 'The Solana node refused.'],
    [{ status: 200, body: { jsonrpc: '2.0', id: 1, error: { message: long } } }, long.slice(0, 200)],
    [{ status: 200, body: { jsonrpc: '2.0', id: 1, result: null } }, 'The Solana node gave no answer.'],
    [{ status: 200, body: 'not json' }, 'The Solana node gave no answer.'],
    [{ context: {}, value: 1.5 }, 'The Solana node gave no balance.'],
    [{ context: {}, value: '12a' }, 'The Solana node gave no balance.'],
  ];
  for (const [answer, problem] of cases) {
    const rpc = createSolanaRpc({ projectId: PROJECT });
    rpc.answer('getBalance', () => answer);
    const t = await started({ rpc });
    connectSolana(t.kit);
    await settle();
    const s = t.wallet.getState();
    assert.equal(s.balanceState, 'error', problem);
    assert.equal(s.balanceProblem, problem);
    assert.equal(s.balance, null);
    assert.equal(s.usdc, null);
  }
  // token accounts answer, usdcState
  const usdcCases = [
    [{ value: 'none' }, 'error'],
    [{ value: [{ account: { data: { parsed: { info: { tokenAmount: { amount: '1.5' } } } } } }] }, 'error'],
    [{ value: [{ account: { data: { parsed: { info: { tokenAmount: { amount: 5 } } } } } }] }, 'error'],
  ];
  for (const [answer, usdcState] of usdcCases) {
    const rpc = createSolanaRpc({ projectId: PROJECT, accounts: { [SOL_ADDR]: { lamports: 10 ** 9 } } });
    rpc.answer('getTokenAccountsByOwner', () => answer);
    const t = await started({ rpc });
    connectSolana(t.kit);
    await settle();
    assert.equal(t.wallet.getState().usdcState, usdcState);
    assert.equal(t.wallet.getState().usdc, null);
    assert.equal(t.wallet.getState().balance.text, '1', 'SOL stays good');
    assert.equal(t.wallet.getState().balanceState, 'ok');
  }
  // A failed read reads again at the next sync.
  const rpc = createSolanaRpc({ projectId: PROJECT });
  rpc.answer('getBalance', () => ({ status: 500, body: '' }));
  const t = await started({ rpc });
  connectSolana(t.kit);
  await settle();
  connectSolana(t.kit);
  await settle();
  assert.equal(rpc.calls.filter((c) => c.method === 'getBalance').length, 2);
});

test('solanaCall: another chain is refused before anything leaves; the request is JSON-RPC 2.0', async () => {
  const sent = [];
  const fetch = async (url, init) => { sent.push({ url, init }); return new Response('{"result":{"value":1}}'); };
  await assert.rejects(solanaCall({ fetch, rpc: RPC, projectId: PROJECT }, 1, 'getBalance', []), { message: 'Zelk Bot reads Solana main network balances only.' });
  assert.equal(sent.length, 0);
  await solanaCall({ fetch, rpc: RPC, projectId: PROJECT }, SOLANA_MAIN, 'getBalance', ['a']);
  assert.equal(sent[0].url, `${RPC}/v1/?chainId=solana%3A${SOLANA_MAIN}&projectId=${PROJECT}`);
  assert.deepEqual(JSON.parse(sent[0].init.body), { jsonrpc: '2.0', id: 1, method: 'getBalance', params: ['a'] });
  assert.equal(sent[0].init.headers['content-type'], 'application/json');
  const down = async () => { throw new TypeError('Failed to fetch'); };
  await assert.rejects(solanaCall({ fetch: down, rpc: RPC, projectId: PROJECT }, SOLANA_MAIN, 'getBalance', []), { message: 'The Solana node could not be reached.' });
});

test('overlapping reads: only the newest publishes, success or failure', async () => {
  const t = await started();
  t.kit.accounts.eip155 = { isConnected: true, address: EVM_ADDR, status: 'connected' };
  t.kit.fire('account');
  assert.equal(t.kit.balances.length, 1);
  const forced = t.wallet.refreshBalance();
  assert.equal(t.kit.balances.length, 2);
  t.kit.balances[1].resolve({ value: 2n * 10n ** 18n, decimals: 18, symbol: 'ETH' });
  await forced;
  t.kit.balances[0].reject(new Error('late and wrong'));
  await settle();
  assert.deepEqual(t.wallet.getState().balance, { text: '2', symbol: 'ETH' }, 'EVM: text and symbol only');
  assert.equal(t.wallet.getState().balanceState, 'ok');
  assert.equal(t.wallet.getState().usdc, null);
  assert.equal(t.wallet.getState().usdcState, null);

  // An answer for an account that changed meanwhile is dropped.
  t.kit.accounts.eip155 = { isConnected: true, address: '0x0000000000000000000000000000000000000001', status: 'connected' };
  t.kit.fire('account');
  t.kit.accounts.eip155 = { isConnected: true, address: EVM_ADDR, status: 'connected' };
  t.kit.fire('account');
  t.kit.balances[2].resolve({ value: 7n, decimals: 0, symbol: 'ETH' });
  await settle();
  assert.equal(t.wallet.getState().balanceState, 'loading');
  t.kit.balances[3].resolve({ value: 3n, decimals: 0, symbol: 'ETH' });
  await settle();
  assert.equal(t.wallet.getState().balance.text, '3');

  // Disconnected: the balance fields clear.
  t.kit.accounts.eip155 = undefined;
  t.kit.fire('account');
  assert.equal(t.wallet.getState().balance, null);
  assert.equal(t.wallet.getState().balanceState, null);
});

test('pairByCode: each new URI once, the camera link and both pictures; fresh drops the old URI', async () => {
  const t = await started();
  const codes = [];
  t.kit.uri = { uri: 'wc:one@2?relay-protocol=irn&symKey=aa', expiresAt: 5_000_000 };
  const stop = await t.wallet.pairByCode((c) => { codes.push(c); throw new Error('drawing fault'); });
  assert.equal(codes.length, 1);
  assert.equal(codes[0].cameraLink, 'https://link.trustwallet.com/wc?uri=wc%3Aone%402%3Frelay-protocol%3Dirn%26symKey%3Daa');
  assert.equal(codes[0].plainSvg, qrSvg('wc:one@2?relay-protocol=irn&symKey=aa'));
  assert.equal(codes[0].cameraSvg, qrSvg(codes[0].cameraLink));
  assert.equal(codes[0].expiresAt, 5_000_000);
  assert.deepEqual(t.kit.pairings, ['auto']);
  t.kit.fire('pairing');
  assert.equal(codes.length, 1, 'the same URI is not handed over again');
  t.kit.uri = { uri: 'wc:two' };
  t.kit.fire('pairing');
  assert.equal(codes.length, 2);
  assert.equal(codes[1].expiresAt, null);
  stop();
  t.kit.uri = { uri: 'wc:three' };
  t.kit.fire('pairing');
  assert.equal(codes.length, 2, 'stopped');

  const fresh = [];
  const p = t.wallet.pairByCode((c) => fresh.push(c.uri), true);
  await settle();
  assert.equal(fresh.length, 0, 'the old URI was dropped');
  assert.deepEqual(t.kit.pairings, ['auto', 'never']);
  t.kit.uri = { uri: 'wc:four' };
  t.kit.fire('pairing');
  await p;
  assert.deepEqual(fresh, ['wc:four']);
});

test('our own limits: no pairing code, and a window that never opens, end in failures', async () => {
  const t = await started();
  const p = t.wallet.pairByCode(() => {});
  await settle();
  t.clock.advance(LIMITS.code);
  await assert.rejects(p, { message: TEXTS.codeLate });
  assert.equal(t.kit.listeners.pairing.length, 0, 'the failed call leaves no subscription');
  const o = t.wallet.open();
  await settle();
  t.clock.advance(LIMITS.open);
  await assert.rejects(o, { message: TEXTS.openLate });
});

test('remote features: any of the eleven switched on is switched off, at start and later', async () => {
  const kit = fakeKit();
  kit.remote = { email: true, activity: false };
  const t = await started({ kit });
  assert.equal(kit.remoteSet.length, 1);
  assert.deepEqual(Object.keys(kit.remoteSet[0]).sort(), ['activity', 'email', 'emailCapture', 'headless', 'multiWallet', 'onramp', 'payWithExchange', 'payments', 'reownAuthentication', 'socials', 'swaps']);
  assert.ok(Object.values(kit.remoteSet[0]).every((v) => v === false));
  kit.remote = { email: false, reownBranding: true };
  kit.fire('remote');
  assert.equal(kit.remoteSet.length, 1, 'nothing of the eleven on');
  kit.remote = { socials: ['google'] };
  kit.fire('remote');
  assert.equal(kit.remoteSet.length, 2);
  assert.equal(t.wallet.getState().ready, true);
});

test('before the start: nothing to close, disconnect or theme; refresh publishes the cleared fields', async () => {
  const t = setUp();
  await t.wallet.close();
  await t.wallet.disconnect();
  t.wallet.setTheme('light', '#000000');
  await t.wallet.refreshBalance();
  assert.deepEqual(t.wallet.getState(), { ...START_STATE });
  assert.equal(t.kit.made, 0);
  assert.deepEqual(t.wallet.coins().slice(0, 3), ['SOL', 'JUP', 'BONK']);
  assert.equal(t.wallet.coins().length, 25);
});

test('disconnect ends each connected family, EVM first', async () => {
  const t = await started();
  t.kit.accounts.eip155 = { isConnected: true, address: EVM_ADDR };
  t.kit.accounts.solana = { isConnected: true, address: SOL_ADDR };
  await t.wallet.disconnect();
  assert.deepEqual(t.kit.disconnected, ['eip155', 'solana']);
  t.kit.accounts.solana = { isConnected: true, address: SOL_ADDR };
  await t.wallet.disconnect();
  assert.deepEqual(t.kit.disconnected, ['eip155', 'solana', 'solana']);
});
