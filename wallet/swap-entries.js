// The wallet code's swap entries: the owner's test swap and the bot's swaps, over one swapper shared by both.
import { COINS, PROGRAMS, SwapProblem, createSwapper, memoryStore } from './swap.js';
import { SOLANA_MAIN } from './wallet.js';

export { SOLANA_MAIN };

const SWAPPER_MAX_USD = 25;
const TEST_LIMIT_USD = 10;
const BOT_LIMIT_USD = 25;
const RECHECK_MS = 4000;

export const SWAP_LOCK_KEY = 'radazav.swaplock';

/**
 * The swap lock in local storage, so a reload or another tab still honours it; a copy in memory
 * keeps it for this page's life when storage fails.
 * @param {Storage | null} storage
 */
export function swapLockStore(storage) {
  const memory = memoryStore();
  return {
    read() {
      try {
        const text = storage?.getItem(SWAP_LOCK_KEY);
        if (text !== null && text !== undefined) return JSON.parse(text);
      } catch { /* unreadable storage: the memory copy decides */ }
      return memory.read();
    },
    write(value) {
      memory.write(value);
      try {
        if (value === null || value === undefined) storage?.removeItem(SWAP_LOCK_KEY);
        else storage?.setItem(SWAP_LOCK_KEY, JSON.stringify(value));
      } catch { /* kept in memory */ }
    },
  };
}

const refusal = (code, message) => ({ ok: false, code, message, unknown: false, signature: null });
const isMainNet = (chainId) => chainId === SOLANA_MAIN || chainId === 'solana:' + SOLANA_MAIN;
const shortText = (error) => String(error?.message ?? error ?? '').replace(/\s+/g, ' ').trim().slice(0, 140);

/**
 * @param {{ getState: () => any, getSolanaProvider: () => any, getActiveChainId: () => any,
 *   switchToSolanaMain: () => Promise<unknown>, solanaCall: (chainId: string, method: string, params: unknown[]) => Promise<any>,
 *   refreshBalance: () => Promise<unknown>, now?: () => number, fetch?: typeof fetch, setTimeout?: Function,
 *   clearTimeout?: Function, lockStore?: { read: () => any, write: (value: any) => void } }} deps
 */
export function makeSwapEntries(deps) {
  const setTimer = deps.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  const swapper = createSwapper({
    fetch: deps.fetch, now: deps.now, setTimeout: deps.setTimeout, clearTimeout: deps.clearTimeout,
    store: deps.lockStore, maxUsd: SWAPPER_MAX_USD,
  });
  /** Coins whose mint passed the on-chain check in this page's life. */
  const checked = new Set(['SOL']);

  /** Asks the connected WalletConnect wallet to sign, on the Solana main network only. */
  async function signWithWallet(transaction) {
    const provider = deps.getSolanaProvider();
    const walletConnect = provider && (provider.type === 'WALLET_CONNECT' || provider.id === 'walletConnect');
    if (!walletConnect || typeof provider.signTransaction !== 'function') {
      throw new SwapProblem('This wallet connection cannot sign. Disconnect, connect again, and try again. Nothing was sent.', 'wallet');
    }
    if (!isMainNet(deps.getActiveChainId())) {
      try { await deps.switchToSolanaMain(); } catch { /* looked at again below */ }
      if (!isMainNet(deps.getActiveChainId())) {
        throw new SwapProblem('Zelk Bot could not point the wallet connection at the Solana main network. Nothing was sent.', 'wallet');
      }
    }
    return provider.signTransaction(transaction);
  }

  /** The coin's mint as Solana holds it must match the list. @returns {Promise<{ ok: boolean, message?: string }>} */
  async function checkCoinOnChain(coin) {
    if (checked.has(coin)) return { ok: true };
    if (!Object.hasOwn(COINS, coin)) return { ok: false, message: 'Zelk Bot does not swap this coin.' };
    const { mint, decimals } = COINS[coin];
    let account;
    try {
      const result = await deps.solanaCall(SOLANA_MAIN, 'getAccountInfo', [mint, { encoding: 'jsonParsed', commitment: 'confirmed' }]);
      account = result?.value;
    } catch {
      return { ok: false, message: 'Zelk Bot could not check ' + coin + ' on Solana just now. Nothing was swapped. It tries again next time.' };
    }
    const parsed = account?.data?.parsed;
    const info = parsed?.info;
    const good = account && typeof account === 'object' && account.owner === PROGRAMS.token && parsed?.type === 'mint'
      && info && typeof info === 'object' && info.decimals === decimals && info.isInitialized !== false;
    if (!good) return { ok: false, message: coin + " on Solana does not match Zelk Bot's list, so Zelk Bot will not swap it. Nothing was swapped." };
    checked.add(coin);
    return { ok: true };
  }

  function refreshSoon() {
    const read = () => { Promise.resolve().then(deps.refreshBalance).catch(() => {}); };
    read();
    setTimer(read, RECHECK_MS);
  }

  /** One swap from the connected Solana wallet. */
  async function walletSwap(request, extra = {}) {
    const r = request || {};
    const state = deps.getState() || {};
    if (state.status !== 'connected' || state.namespace !== 'solana' || !state.address) {
      return refusal('input', 'Connect a Solana wallet first.');
    }
    if (!isMainNet(state.chainId)) return refusal('input', 'Swaps work on the Solana main network only.');
    const result = await swapper.run({
      side: r.side, refPrice: r.refPrice, apiKey: r.apiKey, onStage: r.onStage,
      wallet: state.address, sign: signWithWallet, ...extra,
    });
    if (result.ok || result.signature) refreshSoon();
    return { ...result, address: state.address };
  }

  /** The owner's test swap: always SOL, at most $10. */
  async function swap(request) {
    try {
      return await walletSwap(request, { coin: 'SOL', usd: request?.usd, limitUsd: TEST_LIMIT_USD });
    } catch (error) {
      return unexpected(error);
    }
  }

  /** One swap for the bot: at most $25 a buy, after the coin's on-chain check. */
  async function botSwap(request) {
    try {
      const r = request || {};
      const coin = r.coin === undefined || r.coin === null ? 'SOL' : String(r.coin);
      const check = await checkCoinOnChain(coin);
      if (!check.ok) return refusal('coin', check.message);
      return await walletSwap(r, r.side === 'sell'
        ? { coin, units: r.units ?? r.lamports, limitUsd: BOT_LIMIT_USD }
        : { coin, usd: r.usd, limitUsd: BOT_LIMIT_USD });
    } catch (error) {
      return unexpected(error);
    }
  }

  /** The lock's words while an earlier swap's outcome is unknown, else null. */
  const swapLock = () => swapper.lockText();

  return { walletSwap, signWithWallet, checkCoinOnChain, swap, botSwap, swapLock };
}

function unexpected(error) {
  return refusal('unexpected', 'Something unexpected stopped the swap (' + shortText(error) + '). Nothing was sent.');
}
