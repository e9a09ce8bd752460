// The swap inspection: one transaction inspected beside one parsed from its wire bytes (median of 7 runs of
// 2,000 each), then the mutation run of the property test with its refusals by finding. Asserts nothing.
import { Keypair, VersionedTransaction } from '@solana/web3.js';
import { SOL_MINT, USDC_MINT, inspect } from '../wallet/swap.js';
import { buildSwapTransaction } from '../test/fakes/jupiter.mjs';
import { COUNT, SEED, runProperty } from '../test/unit/wallet-harm-judge.js';

const RUNS = 7;
const EACH = 2000;
const wallet = Keypair.fromSeed(new Uint8Array(32).fill(5)).publicKey.toBase58();
const plan = { inLamports: 1000000000n, inputMint: SOL_MINT, outputMint: USDC_MINT };
const wire = buildSwapTransaction({ wallet, inputMint: SOL_MINT, outputMint: USDC_MINT, amount: plan.inLamports, outAmount: 150000000 }).serialize();
const parsed = VersionedTransaction.deserialize(wire);

/** Median microseconds per call. */
function median(fn) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    for (let j = 0; j < EACH; j++) fn();
    times.push((performance.now() - t0) * 1000 / EACH);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(RUNS / 2)];
}

const parse = median(() => VersionedTransaction.deserialize(wire));
const look = median(() => inspect(parsed, wallet, plan));
console.log(`inspect: ${look.toFixed(1)} µs per transaction; parsing one: ${parse.toFixed(1)} µs; ratio ${(look / parse).toFixed(2)} (medians of ${RUNS} × ${EACH})`);

const t0 = performance.now();
const { accepted, findings, escaped } = runProperty();
console.log(`property: ${COUNT} mutated transactions, seed ${SEED}, ${Math.round(performance.now() - t0)} ms, ${accepted} accepted, ${escaped.length} harmful accepted`);
for (const [finding, n] of Object.entries(findings).sort((a, b) => b[1] - a[1])) console.log(`  ${String(n).padStart(6)}  ${finding}`);
