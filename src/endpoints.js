// Every outside address the page talks to, named once. The content security policy is built from this list.

export const KRAKEN_WS = 'wss://ws.kraken.com/v2';
export const KRAKEN_REST = 'https://api.kraken.com';
export const BYBIT_API = 'https://api.bybit.eu';
export const BYBIT_SITE = 'https://www.bybit.eu';
export const BYBIT_SITE_GLOBAL = 'https://www.bybit.com';
export const TELEGRAM_API = 'https://api.telegram.org';
export const TELEGRAM_LINK = 'https://t.me';
export const JUPITER_API = 'https://api.jup.ag/swap/v2';
export const JUPITER_PORTAL = 'https://portal.jup.ag';
export const WALLETCONNECT_RPC = 'https://rpc.walletconnect.org';
export const TRUST_WALLET_LINK = 'https://link.trustwallet.com';
/** The wallet kit's own services: relay, verification, usage and API. */
export const WALLET_KIT = Object.freeze({
  api: 'https://api.web3modal.org',
  pulse: 'https://pulse.walletconnect.org',
  relay: 'wss://relay.walletconnect.org',
  verify: 'https://verify.walletconnect.org',
  rpc: WALLETCONNECT_RPC,
});

/** Origins the page may connect to (connect-src), besides its own. */
export const CONNECT_ORIGINS = Object.freeze([
  KRAKEN_WS,
  KRAKEN_REST,
  BYBIT_API,
  TELEGRAM_API,
  'https://api.jup.ag',
  WALLET_KIT.api,
  WALLET_KIT.pulse,
  WALLET_KIT.relay,
  WALLET_KIT.verify,
  WALLET_KIT.rpc,
]);
/** Images the wallet kit shows (wallet logos). */
export const IMAGE_ORIGINS = Object.freeze([WALLET_KIT.api]);
/** Frames: only the wallet kit's verification service. */
export const FRAME_ORIGINS = Object.freeze([WALLET_KIT.verify]);
