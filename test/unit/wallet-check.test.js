import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Keypair, MessageV0, PublicKey, VersionedTransaction } from '@solana/web3.js';
import { getAssociatedTokenAddressSync, TOKEN_2022_PROGRAM_ID } from '@solana/spl-token';
import { COINS, SOL_MINT, USDC_MINT, SwapProblem, inspect, usdcAccount } from '../../wallet/swap.js';
import { buildSwapTransaction, COMPUTE_LIMIT, COMPUTE_PRICE } from '../fakes/jupiter.mjs';

const W = Keypair.fromSeed(new Uint8Array(32).fill(11)).publicKey;
const key = (n) => Keypair.fromSeed(new Uint8Array(32).fill(n)).publicKey;
const BONK = new PublicKey(COINS.BONK.mint);
const NAMES = {
  wallet: W,
  usdc: getAssociatedTokenAddressSync(new PublicKey(USDC_MINT), W),
  wsol: getAssociatedTokenAddressSync(new PublicKey(SOL_MINT), W),
  bonk22: getAssociatedTokenAddressSync(BONK, W, false, TOKEN_2022_PROGRAM_ID),
  madeAta: getAssociatedTokenAddressSync(key(40), W),
  stranger: key(41), stranger2: key(42), temp: key(43), mintX: key(40),
  system: new PublicKey('11111111111111111111111111111111'),
  token: new PublicKey('TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA'),
  token22: new PublicKey('TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb'),
  ata: new PublicKey('ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL'),
  compute: new PublicKey('ComputeBudget111111111111111111111111111111'),
  jupiter: new PublicKey('JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4'),
  other: key(44),
};
const A = 1000000000n; // lamports sold in the sale plan
const SALE = { inLamports: A, inputMint: SOL_MINT, outputMint: USDC_MINT };
const BUY = { inLamports: 0n, inputMint: USDC_MINT, outputMint: COINS.BONK.mint };

const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return [...b]; };
const u64 = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(n)); return [...b]; };
const sys = (index, ...rest) => [...u32(index), ...rest.flat()];
const pubBytes = (name) => [...NAMES[name].toBytes()];
const seedCreate = (lamports, seed = [97, 98, 99], seedLength = seed.length) =>
  sys(3, pubBytes('wallet'), u64(seedLength), seed, u64(lamports), u64(165), pubBytes('token'));

/**
 * A parsed transaction from [program, account names, data] rows. "lookup:N" stands for a lookup-table
 * account; the program "beyond" for an index past the static keys.
 */
function transaction(instructions, { payer = 'wallet', drop = [] } = {}) {
  const names = [payer];
  const add = (name) => { if (!name.startsWith('lookup:') && name !== 'beyond' && !names.includes(name)) names.push(name); };
  add('wallet');
  if (!drop.includes('usdc')) add('usdc');
  for (const [program, accounts] of instructions) { accounts.forEach(add); add(program); }
  const index = (name) => (name === 'beyond' ? 250 : name.startsWith('lookup:') ? names.length + Number(name.slice(7)) : names.indexOf(name));
  const message = new MessageV0({
    header: { numRequiredSignatures: 1, numReadonlySignedAccounts: 0, numReadonlyUnsignedAccounts: 0 },
    staticAccountKeys: names.map((n) => NAMES[n]),
    recentBlockhash: key(45).toBase58(),
    compiledInstructions: instructions.map(([program, accounts, data = []]) => ({
      programIdIndex: index(program), accountKeyIndexes: accounts.map(index), data: Uint8Array.from(data),
    })),
    addressTableLookups: [],
  });
  // Through the wire format, as the swapper sees it.
  return VersionedTransaction.deserialize(new VersionedTransaction(message).serialize());
}

function verdict(tx, plan) {
  try {
    return inspect(tx, W.toBase58(), plan).outflow;
  } catch (error) {
    assert.ok(error instanceof SwapProblem);
    if (error.code === 'feepayer') return 'feepayer';
    assert.equal(error.code, 'unusual');
    const m = error.message.match(/^Zelk Bot stopped this swap\. The transaction from Jupiter also (.*), and a swap should not do that\. Nothing was sent\.$/);
    assert.ok(m, error.message);
    return m[1];
  }
}

const F = {
  transfer: 'has a transfer that cannot be read',
  setup: 'has an account setup that cannot be read',
  nonce: 'is a transaction that never expires',
  owner: 'changes who owns or controls your account',
  close: 'closes a token account and sends what is in it to another address',
  delegate: 'gives someone else the right to spend your tokens',
  controls: 'changes who controls your token account',
  moves: 'moves your tokens directly',
  odd: 'does something with your token account that a swap does not need',
  between: 'moves tokens between your accounts',
  stranger: 'hands your wallet or its token accounts to a program Zelk Bot does not know',
  more: 'takes more SOL out of your wallet than the swap and its fees need',
  abroad: 'sends SOL from your wallet to another address',
  usdc: 'does not use your own USDC account',
};

test('inspect: one row per rule', () => {
  const jup = (...accounts) => ['jupiter', accounts, [1]];
  const price = (microLamports) => ['compute', [], [3, ...u64(microLamports)]];
  // label, plan, instructions, options, outflow in lamports or the finding
  const rows = [
    ['nothing but the fee', BUY, [], {}, 5000n],
    ['another fee payer', BUY, [jup('wallet')], { payer: 'stranger' }, 'feepayer'],
    ['compute limit and price', BUY, [['compute', [], [2, ...u32(300000)]], price(1000)], {}, 5300n],
    ['the compute charge rounds up', BUY, [['compute', [], [2, ...u32(1)]], price(1)], {}, 5001n],
    ['an unreadable price counts 0', BUY, [['compute', [], [3, 1, 2]], jup()], {}, 5000n],
    ['the old request-units fee', BUY, [['compute', [], [0, ...u32(100), ...u32(7000)]]], {}, 12000n],
    ['an unreadable old fee counts 0', BUY, [['compute', [], [0, ...u32(100)]]], {}, 5000n],
    ['three counted instructions without a limit', BUY, [price(1000000), ['compute', [], [9]], jup(), jup(), jup()], {}, 605000n],
    ['the default compute stops at 1,400,000', BUY, [price(1000000), ...Array(8).fill(jup())], {}, 1405000n],
    ['a set limit stops at 1,400,000 too', BUY, [['compute', [], [2, ...u32(2000000)]], price(1000000)], {}, 1405000n],
    ['a transfer from the wallet counts', BUY, [['system', ['wallet', 'stranger'], sys(2, u64(1000))]], {}, 6000n],
    ['a transfer to the wallet does not', BUY, [['system', ['stranger', 'wallet'], sys(2, u64(1000))]], {}, 5000n],
    ['an unreadable transfer', BUY, [['system', ['stranger', 'stranger2'], sys(2, [1, 2, 3, 4, 5, 6, 7])]], {}, F.transfer],
    ['an account made by the wallet counts', BUY, [['system', ['wallet', 'temp'], sys(0, u64(2000000), u64(165), pubBytes('token'))]], {}, 2005000n],
    ['an unreadable account setup', BUY, [['system', ['wallet', 'temp'], sys(0, [1])]], {}, F.setup],
    ['a transfer with seed involving the wallet counts', BUY, [['system', ['temp', 'wallet', 'stranger'], sys(11, u64(3000))]], {}, 8000n],
    ['a transfer with seed between others does not', BUY, [['system', ['temp', 'stranger', 'stranger2'], sys(11, u64(3000))]], {}, 5000n],
    ['an unreadable transfer with seed', BUY, [['system', ['temp', 'stranger', 'stranger2'], sys(11)]], {}, F.setup],
    ['an account made with seed counts', BUY, [['system', ['wallet', 'temp', 'wallet'], seedCreate(4000)]], {}, 9000n],
    ['a seed length past the end', BUY, [['system', ['wallet', 'temp'], seedCreate(4000).slice(0, 40)]], {}, F.setup],
    ['lamports past the end', BUY, [['system', ['wallet', 'temp'], seedCreate(4000).slice(0, 50)]], {}, F.setup],
    ['a seed length beyond any data', BUY, [['system', ['wallet', 'temp'], seedCreate(4000, [97], 2 ** 40)]], {}, F.setup],
    ...[4, 5, 6, 7, 12].map((n) => [`nonce instruction ${n} without the wallet`, BUY, [['system', ['stranger', 'stranger2'], sys(n)]], {}, F.nonce]),
    ['an assign of the wallet', BUY, [['system', ['wallet'], sys(1, pubBytes('other'))]], {}, F.owner],
    ['an assign of another account', BUY, [['system', ['stranger'], sys(1, pubBytes('other'))]], {}, 5000n],
    ['an unreadable system instruction with the wallet', BUY, [['system', ['wallet'], [1]]], {}, F.owner],
    ['an associated account made for the wallet', BUY, [['ata', ['wallet', 'madeAta', 'wallet', 'mintX', 'system', 'token'], []]], {}, 2105000n],
    ['the idempotent form', BUY, [['ata', ['wallet', 'madeAta', 'wallet', 'mintX', 'system', 'token'], [1]]], {}, 2105000n],
    ['the plain create form', BUY, [['ata', ['wallet', 'madeAta', 'wallet', 'mintX', 'system', 'token'], [0]]], {}, 2105000n],
    ['an associated account someone else pays for', BUY, [['ata', ['stranger', 'madeAta', 'wallet', 'mintX', 'system', 'token'], [1]]], {}, 5000n],
    ['recover nested with the wallet', BUY, [['ata', ['usdc', 'stranger', 'wallet'], [2]]], {}, F.between],
    ['recover nested of others', BUY, [['ata', ['stranger', 'stranger2'], [2]]], {}, 5000n],
    ['an unlisted program given the wallet', BUY, [['other', ['wallet'], [1]]], {}, F.stranger],
    ['an unlisted program given the USDC account', BUY, [['other', ['usdc'], [1]]], {}, F.stranger],
    ['an unlisted program given a Token-2022 account', BUY, [['other', ['bonk22'], [1]]], {}, F.stranger],
    ['an unlisted program given an account made for the wallet', BUY,
      [['ata', ['wallet', 'madeAta', 'wallet', 'mintX', 'system', 'token'], [1]], ['other', ['madeAta'], [1]]], {}, F.stranger],
    ['an unlisted program given an account the wallet funds', BUY,
      [['system', ['wallet', 'temp'], sys(0, u64(2000000), u64(165), pubBytes('token'))], ['other', ['temp'], [1]]], {}, F.stranger],
    ['an unlisted program of other accounts', BUY, [['other', ['stranger', 'lookup:0'], [1]]], {}, 5000n],
    ['a program index past the keys with the wallet', BUY, [['beyond', ['wallet'], [1]]], {}, F.stranger],
    ['a program index past the keys without it', BUY, [['beyond', ['stranger'], [1]]], {}, 5000n],
    ["Jupiter's swap program given the wallet and its accounts", BUY, [jup('wallet', 'usdc', 'bonk22', 'lookup:1')], {}, 5000n],
    ['a close whose receiver is a lookup account', SALE, [['token', ['wsol', 'lookup:0', 'wallet'], [9]]], {}, F.close],
    ['a token move among lookup accounts', BUY, [['token', ['lookup:0', 'lookup:1', 'lookup:2'], [3, ...u64(5)]]], {}, 5000n],
    ['no USDC account', BUY, [jup('wallet')], { drop: ['usdc'] }, F.usdc],
    ['a sale taking exactly the SOL sold and 0.01 SOL', SALE, [['system', ['wallet', 'wsol'], sys(2, u64(A + 10000000n - 5000n))]], {}, A + 10000000n],
    ['one lamport more', SALE, [['system', ['wallet', 'wsol'], sys(2, u64(A + 10000000n - 4999n))]], {}, F.more],
    ['the SOL sold sent to a stranger', SALE, [['system', ['wallet', 'stranger'], sys(2, u64(A))]], {}, F.abroad],
    ['the SOL sold into an account opened and closed back', SALE,
      [['system', ['wallet', 'temp', 'wallet'], seedCreate(A)], ['token', ['temp', 'wallet', 'wallet'], [9]]], {}, A + 5000n],
    ['the SOL sold into an account opened but closed elsewhere', SALE,
      [['system', ['wallet', 'temp', 'wallet'], seedCreate(A)], ['token', ['temp', 'stranger', 'stranger'], [9]]], {}, F.abroad],
    ['a small tip beside the SOL sold', SALE,
      [['system', ['wallet', 'wsol'], sys(2, u64(A))], ['system', ['wallet', 'stranger'], sys(2, u64(1000))]], {}, A + 6000n],
  ];
  for (const program of ['token', 'token22']) {
    const acct = program === 'token' ? 'usdc' : 'bonk22';
    rows.push(
      ...[1, 5, 16, 17, 18, 21, 22].map((n) => [`${program} ${n} is allowed`, BUY, [[program, [acct, 'wallet'], [n]]], {}, 5000n]),
      [`${program} close back to the wallet`, SALE, [[program, ['wsol', 'wallet', 'wallet'], [9]]], {}, 5000n],
      [`${program} close elsewhere`, SALE, [[program, ['wsol', 'stranger', 'wallet'], [9]]], {}, F.close],
      [`${program} close of another's account`, SALE, [[program, ['stranger', 'stranger2', 'stranger'], [9]]], {}, 5000n],
      [`${program} approve`, BUY, [[program, [acct, 'stranger', 'wallet'], [4, ...u64(1)]]], {}, F.delegate],
      [`${program} approve checked`, BUY, [[program, [acct, 'mintX', 'stranger', 'wallet'], [13, ...u64(1), 6]]], {}, F.delegate],
      [`${program} set authority`, BUY, [[program, [acct, 'wallet'], [6, 2, 1, ...pubBytes('stranger')]]], {}, F.controls],
      [`${program} transfer`, BUY, [[program, [acct, 'stranger', 'wallet'], [3, ...u64(1)]]], {}, F.moves],
      [`${program} transfer checked`, BUY, [[program, [acct, 'mintX', 'stranger', 'wallet'], [12, ...u64(1), 6]]], {}, F.moves],
      [`${program} transfer between others`, BUY, [[program, ['stranger', 'stranger2', 'other'], [3, ...u64(1)]]], {}, 5000n],
      [`${program} burn`, BUY, [[program, [acct, 'mintX', 'wallet'], [8, ...u64(1)]]], {}, F.odd],
      [`${program} empty data`, BUY, [[program, [acct, 'wallet'], []]], {}, F.odd],
    );
  }
  for (const [label, plan, instructions, options, want] of rows) {
    assert.equal(verdict(transaction(instructions, options), plan), want, label);
  }
});

test("inspect: the stand-in's real transactions", () => {
  const fees = BigInt(Math.ceil(COMPUTE_LIMIT * COMPUTE_PRICE / 1e6) + 5000);
  const order = (inputMint, outputMint, amount, mode) => VersionedTransaction.deserialize(
    buildSwapTransaction({ wallet: W, inputMint, outputMint, amount, outAmount: 1, mode }).serialize());
  const sale = (mode) => verdict(order(SOL_MINT, USDC_MINT, A, mode), SALE);
  // mode, verdict of a SOL sale
  const cases = [
    ['ok', A + 2n * 2100000n + fees], ['fee-payer', 'feepayer'], ['nonce', F.nonce], ['drain', F.moves], ['close-elsewhere', F.close],
    ['set-authority', F.controls], ['approve', F.delegate], ['sol-over', F.more], ['program-signer', F.stranger],
    ['program-account', F.stranger], ['sol-to-stranger', F.abroad], ['no-usdc', F.usdc],
  ];
  for (const [mode, want] of cases) assert.equal(sale(mode), want, mode);
  assert.equal(verdict(order(USDC_MINT, SOL_MINT, 5000000, 'ok'), { inLamports: 0n, inputMint: USDC_MINT, outputMint: SOL_MINT }), 2100000n + fees);
  assert.equal(verdict(order(USDC_MINT, COINS.BONK.mint, 5000000, 'ok'), BUY), 2100000n + fees);
  const tx = order(SOL_MINT, USDC_MINT, A, 'ok');
  assert.ok(tx.message.addressTableLookups.length === 1 && tx.message.addressTableLookups[0].writableIndexes.length > 0);
  assert.equal(usdcAccount(W.toBase58()), NAMES.usdc.toBase58());
});
