// The wallet code's entry: adapts the wallet kit to the facade's port and publishes ZelkWallet.
// The page carries this bundle as an inert text block and runs it only when the owner asks for a
// wallet, because it is large and holds the main thread for a second or two while it runs.
import { createAppKit } from '@reown/appkit';
import { mainnet, base, arbitrum, optimism, polygon, bsc, solana } from '@reown/appkit/networks';
import { WagmiAdapter } from '@reown/appkit-adapter-wagmi';
import { SolanaAdapter } from '@reown/appkit-adapter-solana';
import { ConnectionController, OptionsController } from '@reown/appkit-controllers';
import { getBalance } from '@wagmi/core';
import { WALLETCONNECT_RPC, TRUST_WALLET_LINK } from '../src/endpoints.js';
import { createWallet } from './wallet.js';
import { makeSwapEntries, swapLockStore } from './swap-entries.js';

/* global WALLET_PROJECT_ID */
/** Written in by the page build from its WALLET_PROJECT_ID setting. */
const PROJECT_ID = WALLET_PROJECT_ID;
const EVM_NETWORKS = [mainnet, base, arbitrum, optimism, polygon, bsc];

/**
 * The page's policy admits only hashed styles, and the browser reports every <style> element the
 * kit adds to the head, whatever its type. So those elements are held outside the document, their
 * text mirrored into adopted sheets (which the policy allows), and the head's own calls answer for
 * them: the kit can still change, find and remove each one.
 * @param {Document} doc
 */
export function adoptKitStyles(doc) {
  const head = doc.head;
  /** @type {Map<HTMLStyleElement, CSSStyleSheet>} */
  const held = new Map();
  const mirror = (el) => {
    const sheet = held.get(el);
    if (!sheet) return;
    sheet.media.mediaText = el.getAttribute('media') ?? '';
    sheet.replaceSync(el.textContent ?? '');
  };
  const watch = new MutationObserver((records) => {
    for (const r of records) mirror(r.target.nodeType === 1 ? r.target : r.target.parentNode);
  });
  const release = (el) => {
    const sheet = held.get(el);
    if (!sheet) return;
    held.delete(el);
    doc.adoptedStyleSheets = doc.adoptedStyleSheets.filter((s) => s !== sheet);
  };
  const hold = (el) => {
    if (held.has(el)) return;
    const sheet = new CSSStyleSheet();
    held.set(el, sheet);
    doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
    mirror(el);
    watch.observe(el, { childList: true, characterData: true, subtree: true, attributes: true, attributeFilter: ['media'] });
    el.remove = () => release(el);
  };
  const append = head.appendChild.bind(head);
  const removeChild = head.removeChild.bind(head);
  const querySelector = head.querySelector.bind(head);
  head.appendChild = (node) => {
    if (!(node instanceof HTMLStyleElement)) return append(node);
    hold(node);
    return node;
  };
  head.removeChild = (node) => {
    if (!held.has(node)) return removeChild(node);
    release(node);
    return node;
  };
  head.querySelector = (selector) => {
    for (const el of held.keys()) if (el.matches(selector)) return el;
    return querySelector(selector);
  };
}

/** The kit behind the facade's port. @param {object} o options from the facade */
function makeKit(o) {
  // The Base Account option of createAppKit is otherwise ignored.
  OptionsController.setEnableBaseAccount(false);
  const wagmi = new WagmiAdapter({ networks: EVM_NETWORKS, projectId: o.projectId });
  const kit = createAppKit({
    adapters: [wagmi, new SolanaAdapter()],
    networks: /** @type {any} */ ([...EVM_NETWORKS, solana]),
    defaultNetwork: mainnet,
    projectId: o.projectId,
    metadata: o.metadata,
    themeMode: o.themeMode,
    themeVariables: o.themeVariables,
    features: {
      email: false, socials: false, emailShowWallets: true, allWallets: true, swaps: false, onramp: false, send: false,
      receive: false, history: false, analytics: false, legalCheckbox: false, smartSessions: false, pay: false,
      reownAuthentication: false, headless: false,
    },
    allWallets: 'SHOW',
    enableCoinbase: false,
    enableBaseAccount: false,
    enableNetworkSwitch: false,
    enableWalletGuide: false,
    debug: false,
  });
  const k = /** @type {any} */ (kit);
  return {
    ready: () => k.ready(),
    getAccount: (ns) => k.getAccount(ns),
    subscribeAccount: (ns, fn) => k.subscribeAccount(fn, ns),
    subscribeNetwork: (fn) => k.subscribeNetwork(fn),
    subscribeState: (fn) => k.subscribeState(fn),
    walletName: (ns) => k.getWalletInfo(ns)?.name,
    network: (ns) => k.getCaipNetwork(ns),
    isOpen: () => k.isOpen(),
    open: () => k.open(),
    close: () => k.close(),
    subscribePairing: (fn) => k.subscribeWalletConnectUri(fn),
    pairing: () => {
      const p = k.getWalletConnectUri();
      return { uri: p?.wcUri, expiresAt: p?.wcPairingExpiry };
    },
    dropPairing: () => k.resetWalletConnectUri(),
    // The kit's own "auto" reuses a pairing only inside Telegram and iOS Safari; "always" reuses an
    // unexpired one anywhere, which is what a code shown again should do.
    startPairing: ({ cache }) => ConnectionController.connectWalletConnect({ cache: cache === 'never' ? 'never' : 'always' }),
    disconnect: (ns) => k.disconnect(ns),
    nativeBalance: async (address, chainId) => {
      const b = await getBalance(wagmi.wagmiConfig, { address, chainId });
      return { value: b.value, decimals: b.decimals, symbol: b.symbol };
    },
    remoteFeatures: () => k.getRemoteFeatures(),
    subscribeRemoteFeatures: (fn) => k.subscribeRemoteFeatures(fn),
    setRemoteFeatures: (f) => k.updateRemoteFeatures(f),
    setThemeMode: (mode) => k.setThemeMode(mode),
    setThemeVariables: (v) => k.setThemeVariables(v),
    switchToSolanaMain: () => k.switchNetwork(solana),
    // Swaps are signed only over WalletConnect, never by a wallet injected into the page.
    solanaProvider: () => (k.getProviderType('solana') === 'WALLET_CONNECT' ? k.getProvider('solana') ?? null : null),
  };
}

function publish() {
  const clock = /** @type {any} */ (globalThis).ZelkClock;
  adoptKitStyles(document);
  const wallet = createWallet({
    makeKit,
    projectId: PROJECT_ID,
    rpc: WALLETCONNECT_RPC,
    trustLink: TRUST_WALLET_LINK,
    origin: /^https?:$/.test(location.protocol) ? location.origin : undefined,
    // The worker clock keeps its beat while the window is minimized.
    setTimeout: clock ? (fn, ms) => clock.setTimeout(fn, ms) : undefined,
    clearTimeout: clock ? (id) => clock.clearTimeout(id) : undefined,
  });
  const storage = (() => { try { return globalThis.localStorage; } catch { return null; } })();
  const swaps = makeSwapEntries({
    getState: wallet.getState,
    // Only a WalletConnect session reaches here (the kit port filters it), so it is named as one.
    getSolanaProvider: () => {
      const provider = wallet.getSolanaProvider();
      return typeof provider?.signTransaction === 'function'
        ? { type: 'WALLET_CONNECT', signTransaction: (tx) => provider.signTransaction(tx) }
        : null;
    },
    getActiveChainId: wallet.getActiveChainId,
    switchToSolanaMain: wallet.switchToSolanaMain,
    // The swap code names the network it asks; the wallet's reader asks the connected one, which
    // the swap has already checked is the Solana main network.
    solanaCall: (_chainId, method, params) => wallet.solanaCall(method, params),
    refreshBalance: wallet.refreshBalance,
    setTimeout: clock ? (fn, ms) => clock.setTimeout(fn, ms) : undefined,
    clearTimeout: clock ? (id) => clock.clearTimeout(id) : undefined,
    lockStore: swapLockStore(storage),
  });
  const facade = {
    init: wallet.init,
    open: wallet.open,
    pairByCode: wallet.pairByCode,
    qrSvg: wallet.qrSvg,
    close: wallet.close,
    disconnect: wallet.disconnect,
    setTheme: wallet.setTheme,
    refreshBalance: wallet.refreshBalance,
    getState: wallet.getState,
    subscribe: wallet.subscribe,
    coins: wallet.coins,
    swap: swaps.swap,
    botSwap: swaps.botSwap,
    // Lets the test swap card say at load that an earlier send's outcome is still unknown.
    swapLock: swaps.swapLock,
  };
  Object.defineProperty(globalThis, 'ZelkWallet', { value: Object.freeze(facade), enumerable: true });
}

publish();
