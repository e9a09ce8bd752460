// Reads every instruction of the transaction Jupiter built before the wallet is asked to sign it, and refuses
// what a plain swap does not need. No network: the parsed transaction, the wallet and the plan are all it sees.
import { PublicKey } from '@solana/web3.js';
import { NOTHING_SENT, SwapProblem } from './swap-problem.js';

export const SOL_MINT = 'So11111111111111111111111111111111111111112';
export const USDC_MINT = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
export const EXTRA_LAMPORTS = 10000000;

export const PROGRAMS = Object.freeze({
  system: '11111111111111111111111111111111',
  token: 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA',
  token2022: 'TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb',
  associated: 'ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL',
  computeBudget: 'ComputeBudget111111111111111111111111111111',
  // Jupiter Swap, from Jupiter's published list of its programs. Any other program the inspection does not
  // know may not be given the wallet or its accounts: it could move them by an inner call nobody sees.
  jupiter: 'JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4',
});

const ACCOUNT_RENT = 2100000n;
const SIGNATURE_FEE = 5000n;
const UNITS_PER_INSTRUCTION = 200000n;
const MAX_UNITS = 1400000n;
const NONCE_INSTRUCTIONS = new Set([4, 5, 6, 7, 12]);
const TOKEN_ALLOWED = new Set([1, 5, 16, 17, 18, 21, 22]);
const isToken = (program) => program === PROGRAMS.token || program === PROGRAMS.token2022;
const creates = (data) => data.length === 0 || data[0] === 0 || data[0] === 1;

// ---- accounts ------------------------------------------------------------------------------------------------

const ataCache = new Map();

/**
 * The wallet's associated token account for a mint under a token program (base58).
 * @param {string} wallet @param {string} mint @param {string} [tokenProgram]
 */
export function associatedAccount(wallet, mint, tokenProgram = PROGRAMS.token) {
  const key = wallet + ' ' + mint + ' ' + tokenProgram;
  let address = ataCache.get(key);
  if (!address) {
    const [pda] = PublicKey.findProgramAddressSync(
      [new PublicKey(wallet).toBytes(), new PublicKey(tokenProgram).toBytes(), new PublicKey(mint).toBytes()],
      new PublicKey(PROGRAMS.associated));
    address = pda.toBase58();
    ataCache.set(key, address);
  }
  return address;
}

/** The wallet's USDC associated token account under the classic token program (base58). */
export function usdcAccount(wallet) {
  return associatedAccount(String(wallet), USDC_MINT);
}

// Little-endian numbers in instruction data; null past the end.
const u32 = (data, at) => (at + 4 <= data.length
  ? (data[at] | (data[at + 1] << 8) | (data[at + 2] << 16)) + data[at + 3] * 0x1000000 : null);
const u64 = (data, at) => {
  const low = u32(data, at);
  const high = u32(data, at + 4);
  return low === null || high === null ? null : (BigInt(high) << 32n) | BigInt(low);
};

/**
 * The accounts of the wallet a transaction can reach: its associated accounts for the plan's mints under both
 * token programs, its USDC account, and any account the transaction creates or sets up for it.
 * Also where the SOL being sold may go: the wallet itself, its wrapped-SOL account, and an account the
 * transaction opens for the wallet and closes back to it.
 */
function walletAccounts(wallet, plan, keys, instructions) {
  const walletBytes = new PublicKey(wallet).toBytes();
  const own = new Set([usdcAccount(wallet)]);
  for (const mint of [plan.inputMint, plan.outputMint]) {
    if (typeof mint !== 'string') continue;
    own.add(associatedAccount(wallet, mint, PROGRAMS.token));
    own.add(associatedAccount(wallet, mint, PROGRAMS.token2022));
  }
  const opened = new Set();
  const closedToWallet = new Set();
  for (const ix of instructions) {
    const program = keys[ix.programIdIndex];
    const at = (n) => keys[ix.accountKeyIndexes[n]];
    const data = ix.data;
    if (program === PROGRAMS.associated && creates(data)) {
      if (at(2) === wallet && at(1)) opened.add(at(1));
    } else if (program === PROGRAMS.system) {
      const index = u32(data, 0);
      if ((index === 0 || index === 3) && at(0) === wallet && at(1)) opened.add(at(1));
    } else if (isToken(program)) {
      const kind = data[0];
      const ownerInData = data.length >= 33 && walletBytes.every((b, i) => data[1 + i] === b);
      if (((kind === 1 && at(2) === wallet) || ((kind === 16 || kind === 18) && ownerInData)) && at(0)) opened.add(at(0));
      if (kind === 9 && at(1) === wallet && at(0)) closedToWallet.add(at(0));
    }
  }
  for (const address of opened) own.add(address);
  const solHome = new Set([wallet, associatedAccount(wallet, SOL_MINT, PROGRAMS.token)]);
  for (const address of opened) if (closedToWallet.has(address)) solHome.add(address);
  return { own, solHome };
}

// ---- one instruction at a time -------------------------------------------------------------------------------

const unusual = (finding) => new SwapProblem('Zelk Bot stopped this swap. The transaction from Jupiter also '
  + finding + ', and a swap should not do that.' + NOTHING_SENT, 'unusual');

/** Compute Budget: the limit, the price and the old request-units fee. Not counted as an instruction. */
function computeBudget(tally, data) {
  if (data[0] === 2) tally.limit = u32(data, 1) ?? tally.limit;
  else if (data[0] === 3) tally.price = u64(data, 1) ?? 0n;
  else if (data[0] === 0) tally.outflow += BigInt(u32(data, 5) ?? 0);
}

/** System: SOL the wallet pays out, accounts it sets up, and nothing that never expires or hands it over. */
function system(tally, step) {
  const { data, accounts, involves, wallet } = step;
  const index = u32(data, 0);
  const lamportsAt = (offset, finding) => {
    const lamports = offset === null ? null : u64(data, offset);
    if (lamports === null) throw unusual(finding);
    return lamports;
  };
  if (index === 2) {
    const lamports = lamportsAt(4, 'has a transfer that cannot be read');
    if (accounts[0] === wallet) tally.pay(lamports, accounts[1]);
  } else if (index === 0) {
    const lamports = lamportsAt(4, 'has an account setup that cannot be read');
    if (accounts[0] === wallet) tally.pay(lamports, accounts[1]);
  } else if (index === 11) {
    const lamports = lamportsAt(4, 'has an account setup that cannot be read');
    if (involves) tally.pay(lamports, accounts[2]);
  } else if (index === 3) {
    const seedLength = u64(data, 36);
    const offset = seedLength === null || seedLength > BigInt(data.length) ? null : 44 + Number(seedLength);
    const lamports = lamportsAt(offset, 'has an account setup that cannot be read');
    if (involves) tally.pay(lamports, accounts[1]);
  } else if (NONCE_INSTRUCTIONS.has(index)) {
    throw unusual('is a transaction that never expires');
  } else if (involves) {
    throw unusual('changes who owns or controls your account');
  }
}

/** Either token program: only what a swap needs may touch an account with the wallet's authority. */
function token(step) {
  const { data, accounts, involves, wallet } = step;
  const kind = data[0];
  if (TOKEN_ALLOWED.has(kind) || !involves) return;
  if (kind === 9) {
    if (accounts[1] !== wallet) throw unusual('closes a token account and sends what is in it to another address');
  } else if (kind === 4 || kind === 13) {
    throw unusual('gives someone else the right to spend your tokens');
  } else if (kind === 6) {
    throw unusual('changes who controls your token account');
  } else if (kind === 3 || kind === 12) {
    throw unusual('moves your tokens directly');
  } else {
    throw unusual('does something with your token account that a swap does not need');
  }
}

/** Associated Token Account: a creation the wallet pays for costs its rent. */
function associated(tally, step) {
  if (creates(step.data)) {
    if (step.accounts[0] === step.wallet) tally.payAway(ACCOUNT_RENT);
  } else if (step.involves) {
    throw unusual('moves tokens between your accounts');
  }
}

/**
 * Reads every instruction of the swap transaction before the wallet is asked to sign it.
 * @param {{ message?: any }} transaction the parsed versioned transaction (or one holding a message)
 * @param {string|PublicKey} walletKey
 * @param {{ inLamports: bigint|number, inputMint?: string, outputMint?: string }} plan
 * @returns {{ outflow: bigint }} lamports that may leave the wallet
 */
export function inspect(transaction, walletKey, plan) {
  const message = transaction.message ?? transaction;
  const keys = message.staticAccountKeys.map((k) => (typeof k === 'string' ? k : k.toBase58()));
  const wallet = String(walletKey);
  if (keys[0] !== wallet) {
    throw new SwapProblem('Jupiter set this swap up so that someone else pays the network fee. Jupiter does that '
      + 'when a wallet has less than about 0.01 SOL. Zelk Bot only sends swaps that your own wallet pays for, so '
      + 'keep a bit more than 0.01 SOL in this wallet and try again.' + NOTHING_SENT, 'feepayer');
  }
  const instructions = message.compiledInstructions;
  const { own, solHome } = walletAccounts(wallet, plan, keys, instructions);
  const tally = {
    outflow: 0n,
    // SOL leaving the wallet other than into its own wrapped-SOL accounts.
    abroad: 0n,
    limit: null,
    price: 0n,
    counted: 0,
    pay(lamports, to) {
      this.outflow += lamports;
      if (!solHome.has(to)) this.abroad += lamports;
    },
    payAway(lamports) {
      this.outflow += lamports;
      this.abroad += lamports;
    },
  };

  for (const ix of instructions) {
    const program = keys[ix.programIdIndex];
    // Indexes past the static keys stand for lookup-table accounts, which are never the wallet.
    const accounts = ix.accountKeyIndexes.map((i) => keys[i]);
    const step = { data: ix.data, accounts, involves: accounts.includes(wallet), wallet };
    if (program === PROGRAMS.computeBudget) {
      computeBudget(tally, ix.data);
      continue;
    }
    tally.counted++;
    if (program === PROGRAMS.system) system(tally, step);
    else if (isToken(program)) token(step);
    else if (program === PROGRAMS.associated) associated(tally, step);
    else if (program !== PROGRAMS.jupiter && accounts.some((a) => a === wallet || own.has(a))) {
      throw unusual('hands your wallet or its token accounts to a program Zelk Bot does not know');
    }
  }

  const units = tally.limit === null ? UNITS_PER_INSTRUCTION * BigInt(Math.max(tally.counted, 1)) : BigInt(tally.limit);
  const used = units > MAX_UNITS ? MAX_UNITS : units;
  tally.payAway((used * tally.price + 999999n) / 1000000n + SIGNATURE_FEE * BigInt(message.header.numRequiredSignatures));
  const extra = BigInt(EXTRA_LAMPORTS);
  if (tally.outflow > BigInt(plan.inLamports ?? 0) + extra) {
    throw unusual('takes more SOL out of your wallet than the swap and its fees need');
  }
  if (tally.abroad > extra) throw unusual('sends SOL from your wallet to another address');
  if (!keys.includes(usdcAccount(wallet))) throw unusual('does not use your own USDC account');
  return { outflow: tally.outflow };
}
