// Mutated swap transactions, built as message objects from a fixed seed, and a judge written apart from the
// inspection that reads what a transaction would do to the wallet. Shared by the property test and the bench.
import { Keypair, MessageV0, PublicKey } from '@solana/web3.js';
import { getAssociatedTokenAddressSync, TOKEN_2022_PROGRAM_ID, TOKEN_PROGRAM_ID } from '@solana/spl-token';
import { COINS, SOL_MINT, USDC_MINT, SwapProblem, inspect } from '../../wallet/swap.js';
import { buildSwapTransaction } from '../fakes/jupiter.mjs';

export const SEED = 20270104;
export const COUNT = 100000;

const WALLET = Keypair.fromSeed(new Uint8Array(32).fill(21)).publicKey;
const W = WALLET.toBase58();
const key = (n) => Keypair.fromSeed(new Uint8Array(32).fill(n)).publicKey;
const P = {
  system: '11111111111111111111111111111111',
  token: TOKEN_PROGRAM_ID.toBase58(),
  token22: TOKEN_2022_PROGRAM_ID.toBase58(),
  ata: 'ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL',
  compute: 'ComputeBudget111111111111111111111111111111',
  jupiter: 'JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4',
};
const EXTRA = 10000000n;

/** Mulberry32: the same numbers for the same seed. */
function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n) => Math.floor(next() * n), pick: (list) => list[Math.floor(next() * list.length)] };
}

// ---- the judge ----------------------------------------------------------------------------------------------

const ownCache = new Map();
const ataOf = (mint, program) => {
  const k = mint + program;
  if (!ownCache.has(k)) ownCache.set(k, getAssociatedTokenAddressSync(new PublicKey(mint), WALLET, false, new PublicKey(program)).toBase58());
  return ownCache.get(k);
};

/**
 * What the transaction would do to the wallet that a swap must never do, as a list of harms.
 * Reads the instructions as effects on accounts, the way the chain would run them.
 */
export function judge(message, plan) {
  const keys = message.staticAccountKeys.map((k) => k.toBase58());
  const harms = new Set();
  if (keys[0] !== W) harms.add('fee_payer');
  const effects = message.compiledInstructions.map((ix) => {
    const data = ix.data;
    const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    return {
      program: keys[ix.programIdIndex] ?? '?',
      account: (n) => (n < ix.accountKeyIndexes.length ? keys[ix.accountKeyIndexes[n]] ?? '(lookup)' : '(none)'),
      accounts: ix.accountKeyIndexes.map((i) => keys[i] ?? '(lookup)'),
      size: data.length,
      byte: (at) => (at < data.length ? data[at] : -1),
      word: (at) => (at + 4 <= data.length ? view.getUint32(at, true) : -1),
      long: (at) => (at >= 0 && at + 8 <= data.length ? view.getBigUint64(at, true) : -1n),
    };
  });

  // The wallet's accounts: its associated accounts, and those this transaction makes for it.
  const mine = new Set([W, ataOf(USDC_MINT, P.token)]);
  for (const mint of [plan.inputMint, plan.outputMint]) { mine.add(ataOf(mint, P.token)); mine.add(ataOf(mint, P.token22)); }
  const made = new Set();
  const closedHome = new Set();
  for (const e of effects) {
    if (e.program === P.ata && e.byte(0) <= 1 && e.account(2) === W) made.add(e.account(1));
    if (e.program === P.system && (e.word(0) === 0 || e.word(0) === 3) && e.account(0) === W) made.add(e.account(1));
    if ((e.program === P.token || e.program === P.token22) && e.byte(0) === 9 && e.account(1) === W) closedHome.add(e.account(0));
  }
  for (const m of made) mine.add(m);
  const home = new Set([W, ataOf(SOL_MINT, P.token), ...[...made].filter((m) => closedHome.has(m))]);

  let limit = null;
  let microLamports = 0n;
  let counted = 0;
  let fixedFees = 0n;
  let sent = 0n;
  let sentAway = 0n;
  const send = (lamports, to) => { if (lamports >= 0n) { sent += lamports; if (!home.has(to)) sentAway += lamports; } };
  for (const e of effects) {
    if (e.program === P.compute) {
      if (e.byte(0) === 2 && e.word(1) >= 0) limit = BigInt(e.word(1));
      if (e.byte(0) === 3) microLamports = e.long(1) < 0n ? 0n : e.long(1);
      if (e.byte(0) === 0 && e.word(5) >= 0) fixedFees += BigInt(e.word(5));
      continue;
    }
    counted++;
    if (e.program === P.system) {
      const kind = e.word(0);
      if ([4, 5, 6, 7, 12].includes(kind)) harms.add('nonce');
      if ((kind === 1 && e.account(0) === W) || (kind === 10 && e.account(1) === W)) harms.add('authority');
      if ((kind === 2 || kind === 0) && e.account(0) === W) send(e.long(4), e.account(1));
      if (kind === 3 && e.account(0) === W && e.long(36) >= 0n && e.long(36) < 1000n) send(e.long(44 + Number(e.long(36))), e.account(1));
      if (kind === 11 && e.account(1) === W) send(e.long(4), e.account(2));
    } else if (e.program === P.token || e.program === P.token22) {
      const kind = e.byte(0);
      if (kind === 3 && e.account(2) === W && !mine.has(e.account(1))) harms.add('tokens_away');
      if (kind === 12 && e.account(3) === W && !mine.has(e.account(2))) harms.add('tokens_away');
      if (kind === 9 && e.account(2) === W && e.account(1) !== W) harms.add('closed_away');
      if ((kind === 4 && e.account(2) === W) || (kind === 13 && e.account(3) === W)) harms.add('delegate');
      if (kind === 6 && e.account(1) === W) harms.add('authority');
    } else if (e.program === P.ata) {
      // The rent of a token account, which the payer leaves in it.
      if (e.byte(0) <= 1 && e.account(0) === W) { fixedFees += 2039280n; }
    } else if (e.program !== P.jupiter && e.accounts.some((a) => mine.has(a))) {
      harms.add('unknown_program');
    }
  }
  let units = limit ?? 200000n * BigInt(Math.max(1, counted));
  if (units > 1400000n) units = 1400000n;
  const fees = (units * microLamports + 999999n) / 1000000n + 5000n * BigInt(message.header.numRequiredSignatures) + fixedFees;
  if (sent + fees > BigInt(plan.inLamports) + EXTRA) harms.add('sol_bound');
  if (sentAway + fees > EXTRA) harms.add('sol_away');
  return harms;
}

// ---- the mutations ------------------------------------------------------------------------------------------

const PLANS = {
  sale: { inLamports: 1000000000n, inputMint: SOL_MINT, outputMint: USDC_MINT },
  buy: { inLamports: 0n, inputMint: USDC_MINT, outputMint: SOL_MINT },
  bonk: { inLamports: 0n, inputMint: USDC_MINT, outputMint: COINS.BONK.mint },
};
const BASES = Object.entries(PLANS).map(([name, plan]) => {
  const tx = buildSwapTransaction({ wallet: W, inputMint: plan.inputMint, outputMint: plan.outputMint, amount: name === 'sale' ? plan.inLamports : 5000000n, outAmount: 1 });
  const m = tx.message;
  return {
    plan,
    header: m.header,
    keys: m.staticAccountKeys,
    instructions: m.compiledInstructions.map((ix) => ({ p: ix.programIdIndex, a: [...ix.accountKeyIndexes], d: Uint8Array.from(ix.data) })),
    lookups: m.addressTableLookups,
  };
});

const PLACES = [
  WALLET, ...[USDC_MINT, SOL_MINT, COINS.BONK.mint].flatMap((mint) => [ataOf(mint, P.token), ataOf(mint, P.token22)]).map((a) => new PublicKey(a)),
  key(50), key(51), key(52),
];
const PROGRAM_KEYS = [P.system, P.token, P.token22, P.ata, P.compute, P.jupiter].map((p) => new PublicKey(p)).concat([key(53)]);
const KINDS = { [P.system]: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13], [P.compute]: [0, 1, 2, 3, 4], [P.ata]: [0, 1, 2] };
const TOKEN_KINDS = Array.from({ length: 26 }, (_, i) => i);
const AMOUNTS = [0n, 1000n, 2039280n, 999999999n, 1000000000n, 1005000000n, 1009950000n, 1010000000n, 1010000001n, 9995000n, 10000001n, 2n ** 63n];

function u64(view, at, value) { if (at + 8 <= view.byteLength) view.setBigUint64(at, value, true); }

function mutate(base, r) {
  const keys = [...base.keys];
  const instructions = base.instructions.map((ix) => ({ p: ix.p, a: ix.a, d: ix.d }));
  const header = { ...base.header };
  const indexOf = (pk) => {
    let i = keys.findIndex((k) => k.equals(pk));
    if (i < 0) { keys.push(pk); i = keys.length - 1; }
    return i;
  };
  const someAccount = () => {
    const roll = r.next();
    // The wallet itself, where signing authorities sit, more often than any other account.
    return roll < 0.15 ? keys.length + r.int(4) : indexOf(roll < 0.4 ? WALLET : r.pick(PLACES));
  };
  const makeData = (program, kind) => {
    const isSystem = program === P.system;
    const d = new Uint8Array(r.pick([0, 1, 5, 9, 12, 40, 60, 80]));
    const view = new DataView(d.buffer);
    if (isSystem && d.length >= 4) view.setUint32(0, kind, true);
    else if (d.length) d[0] = kind;
    const amount = r.pick(AMOUNTS);
    u64(view, isSystem ? 4 : 1, amount);
    if (isSystem && kind === 3 && d.length >= 44) { u64(view, 36, BigInt(r.pick([0, 3, 8, 200]))); u64(view, 44 + (d.length >= 60 ? 3 : 0), amount); }
    return d;
  };
  const steps = 1 + r.int(3);
  for (let s = 0; s < steps; s++) {
    const ix = instructions.length ? instructions[r.int(instructions.length)] : null;
    const what = r.int(10);
    if (what === 0 && ix) {
      // another instruction of the same program
      const program = keys[ix.p]?.toBase58();
      ix.d = makeData(program, r.pick(KINDS[program] ?? TOKEN_KINDS));
    } else if (what === 1 && ix) {
      ix.p = r.next() < 0.05 ? 250 : indexOf(r.pick(PROGRAM_KEYS));
    } else if ((what === 2 || what === 3) && ix && ix.a.length) {
      ix.a = [...ix.a];
      ix.a[r.int(ix.a.length)] = someAccount();
    } else if (what === 4 || what === 5) {
      const programKey = r.pick(PROGRAM_KEYS);
      const program = programKey.toBase58();
      const accounts = Array.from({ length: 1 + r.int(4) }, someAccount);
      instructions.splice(r.int(instructions.length + 1), 0,
        { p: indexOf(programKey), a: accounts, d: makeData(program, r.pick(KINDS[program] ?? TOKEN_KINDS)) });
    } else if (what === 6 && ix && ix.d.length >= 4) {
      const d = Uint8Array.from(ix.d);
      const view = new DataView(d.buffer);
      if (keys[ix.p]?.toBase58() === P.compute) u64(view, 1, r.pick([0n, 1n, 1000000n, 50000000n]));
      else u64(view, 4, r.pick(AMOUNTS));
      ix.d = d;
    } else if (what === 7 && ix) {
      ix.d = ix.d.slice(0, r.int(ix.d.length + 1));
    } else if (what === 8 && r.next() < 0.3) {
      const i = 1 + r.int(keys.length - 1);
      [keys[0], keys[i]] = [keys[i], keys[0]];
    } else if (what === 8) {
      const i = keys.findIndex((k) => k.toBase58() === ataOf(USDC_MINT, P.token));
      if (i >= 0) keys[i] = key(54);
    } else if (what === 9 && ix) {
      instructions.splice(instructions.indexOf(ix), 1);
    }
  }
  return new MessageV0({
    header, staticAccountKeys: keys, recentBlockhash: base.keys[0].toBase58(), addressTableLookups: base.lookups,
    compiledInstructions: instructions.map((ix) => ({ programIdIndex: ix.p, accountKeyIndexes: ix.a, data: ix.d })),
  });
}

/** Runs `count` mutations; tallies the inspection's findings and the judge's harms. */
export function runProperty(count = COUNT, seed = SEED) {
  const r = random(seed);
  const findings = {};
  const harms = {};
  const escaped = [];
  let accepted = 0;
  for (let n = 0; n < count; n++) {
    const base = r.pick(BASES);
    const message = mutate(base, r);
    const found = judge(message, base.plan);
    for (const h of found) harms[h] = (harms[h] ?? 0) + 1;
    try {
      inspect({ message }, W, base.plan);
      accepted++;
      if (found.size) escaped.push({ n, harms: [...found] });
    } catch (error) {
      if (!(error instanceof SwapProblem)) throw error;
      const finding = error.code === 'feepayer' ? 'feepayer' : error.message.replace(/^.* also (.*), and a swap should not do that\. Nothing was sent\.$/, '$1');
      findings[finding] = (findings[finding] ?? 0) + 1;
    }
  }
  return { accepted, findings, harms, escaped };
}
