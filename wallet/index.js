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

/* global WALLET_PROJECT_ID */
/** Written in by the page build from its WALLET_PROJECT_ID setting. */
const PROJECT_ID = WALLET_PROJECT_ID;
const EVM_NETWORKS = [mainnet, base, arbitrum, optimism, polygon, bsc];

/**
 * The page's policy admits only hashed styles, so the kit's own <style> elements would be refused.
 * Each one is made inert as it enters the head and its text is mirrored into an adopted sheet,
 * which the policy allows; the element stays findable, so the kit can still change or remove it.
 * @param {Document} doc
 */
export function adoptKitStyles(doc) {
  const head = doc.head;
  const sheets = new Map();
  const mirror = (el) => {
    let sheet = sheets.get(el);
    if (!el.isConnected) {
      if (sheet) {
        sheets.delete(el);
        doc.adoptedStyleSheets = doc.adoptedStyleSheets.filter((s) => s !== sheet);
      }
      return;
    }
    if (!sheet) {
      sheet = new CSSStyleSheet();
      sheets.set(el, sheet);
      doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
    }
    sheet.media.mediaText = el.getAttribute('media') ?? '';
    sheet.replaceSync(el.textContent ?? '');
  };
  const watch = new MutationObserver((records) => {
    const touched = new Set();
    for (const r of records) {
      for (const n of r.addedNodes) if (sheetsFor(n)) touched.add(n);
      for (const n of r.removedNodes) if (sheets.has(n)) touched.add(n);
      const el = r.target.nodeType === 1 ? r.target : r.target.parentNode;
      if (sheetsFor(el)) touched.add(el);
    }
    for (const el of touched) mirror(el);
  });
  const sheetsFor = (n) => n instanceof HTMLStyleElement && n.dataset.adopted === '1';
  watch.observe(head, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['media'] });
  const append = head.appendChild.bind(head);
  head.appendChild = (node) => {
    if (node instanceof HTMLStyleElement) {
      // A type other than CSS keeps the browser from ever applying (or refusing) the element.
      node.type = 'text/x-adopted';
      node.dataset.adopted = '1';
      append(node);
      mirror(node);
      return node;
    }
    return append(node);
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
  };
  Object.defineProperty(globalThis, 'ZelkWallet', { value: Object.freeze(facade), enumerable: true });
}

publish();
