// The owner's Jupiter key: read from the protected store once at start, held in memory so the
// swaps get it at once, stored trimmed on every change and removed when the box is emptied.
import { JUPITER_KEY } from '../secrets.js';

/**
 * @param {{ get: (name: string) => Promise<string | null>, set: (name: string, text: string) => Promise<boolean>,
 *   remove: (name: string) => Promise<boolean> }} secrets the page's protected store
 */
export function createKeyHolder(secrets) {
  let key = '';
  let changed = false;
  /** False after a write the store refused: the key then lasts only until the page closes. */
  let kept = true;
  return {
    /** Fills from the store, unless the owner typed a key meanwhile. */
    async load() {
      let stored = null;
      try { stored = await secrets.get(JUPITER_KEY); } catch { stored = null; }
      if (!changed && typeof stored === 'string') key = stored.trim();
      return key;
    },
    /** The key now, for calls that can't wait. */
    text: () => key,
    kept: () => kept,
    /** @param {string} value what the box holds @returns {Promise<boolean>} whether the store has it */
    async change(value) {
      changed = true;
      const next = String(value ?? '').trim();
      key = next;
      let ok = false;
      try { ok = next ? await secrets.set(JUPITER_KEY, next) : await secrets.remove(JUPITER_KEY); } catch { ok = false; }
      // A later change may have landed first; only the newest one decides.
      if (key === next) kept = ok;
      return ok;
    },
  };
}
