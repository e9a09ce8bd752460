// What unlocks wallet trading: a connected Solana wallet on the main network that can swap, and a
// test swap that worked with that very address, kept in local storage.

export const UNLOCK_KEY = 'radazav.walletok';
export const SOLANA_MAIN = '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp';

/** A connected Solana account with an address, in a page whose wallet code offers `swap`. @param {any} state @param {any} kit */
export function swapShown(state, kit) {
  return !!state && state.status === 'connected' && typeof state.address === 'string' && state.address !== ''
    && state.namespace === 'solana' && typeof kit?.swap === 'function';
}

/** The test swap's conditions, on the Solana main network, with the bot's swap call. @param {any} state @param {any} kit */
export function walletReady(state, kit) {
  return swapShown(state, kit) && state.chainId === SOLANA_MAIN && typeof kit?.botSwap === 'function';
}

/**
 * The unlock record, or null; only an `address` of text and a numeric `at` count.
 * @param {() => Storage | null | undefined} storage
 * @returns {{ address: string, signature: string, at: number } | null}
 */
export function readUnlock(storage) {
  try {
    const rec = JSON.parse(storage()?.getItem(UNLOCK_KEY) ?? 'null');
    if (!rec || typeof rec.address !== 'string' || typeof rec.at !== 'number' || !Number.isFinite(rec.at)) return null;
    return { address: rec.address, signature: typeof rec.signature === 'string' ? rec.signature : '', at: rec.at };
  } catch {
    return null;
  }
}

/**
 * Writes the record; false when storage refused (trading then stays locked).
 * @param {() => Storage | null | undefined} storage @param {{ address: string, signature: string, at: number }} rec
 */
export function writeUnlock(storage, rec) {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(UNLOCK_KEY, JSON.stringify(rec));
    return true;
  } catch {
    return false;
  }
}

/** Another wallet, or the same one on another network, stays locked until its own test swap works. */
export function walletUnlocked(unlock, state, kit) {
  return !!unlock && walletReady(state, kit) && unlock.address === state.address;
}
