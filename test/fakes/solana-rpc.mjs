// Solana JSON-RPC as WalletConnect's RPC endpoint serves it under /v1/ (chainId and projectId in the
// query), with CORS, plus the kit's identity lookup. One fake serves unit tests (as `fetch`) and
// end-to-end tests (as an HTTPS handler).
//
//   const rpc = createSolanaRpc({ projectId, accounts: { [address]: { lamports: 2500000000n, usdc: ['1500000'] } } });
//   rpc.fetch(url, init)           a fetch that answers without a network
//   rpc.answer('getBalance', fn)   this case's own answer: fn(params) → { status?, body } or a result
//   rpc.calls                      [{ method, params }] in order
export const SOLANA_MAIN = '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp';
export const USDC_MINT = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
const TOKEN_PROGRAM = 'TokenkegQfeZyiNwAJbNbGYPXYDgVEs5s6Zq9AEHNp';

/**
 * @param {{ projectId: string, accounts?: Record<string, { lamports?: bigint|number|string, usdc?: string[] }> }} o
 */
export function createSolanaRpc({ projectId, accounts = {} }) {
  /** @type {Map<string, (params: any[]) => any>} */
  const own = new Map();
  const calls = [];
  const result = (v) => ({ status: 200, body: { jsonrpc: '2.0', id: 1, result: v } });
  const slot = { context: { slot: 1 } };

  const standard = {
    getBalance: ([address]) => result({ ...slot, value: Number(accounts[address]?.lamports ?? 0) }),
    getTokenAccountsByOwner: ([address, filter]) => {
      const list = filter?.mint === USDC_MINT ? accounts[address]?.usdc ?? [] : [];
      return result({
        ...slot,
        value: list.map((amount, i) => ({
          pubkey: `${address.slice(0, 8)}usdc${i}`,
          account: { lamports: 2039280, owner: TOKEN_PROGRAM, executable: false, rentEpoch: 0, space: 165,
            data: { program: 'spl-token', space: 165, parsed: { type: 'account', info: { mint: USDC_MINT, owner: address, state: 'initialized',
              tokenAmount: { amount, decimals: 6, uiAmount: Number(amount) / 1e6, uiAmountString: String(Number(amount) / 1e6) } } } } },
        })),
      });
    },
    getAccountInfo: () => result({ ...slot, value: null }),
    getLatestBlockhash: () => result({ ...slot, value: { blockhash: '11111111111111111111111111111111', lastValidBlockHeight: 100 } }),
  };

  /** @param {string} path with query @param {string} bodyText */
  function answer(path, bodyText) {
    const url = new URL(path, 'https://rpc.walletconnect.org');
    if (url.pathname.startsWith('/v1/identity/')) return { status: 200, body: { name: null, avatar: null } };
    if (url.pathname !== '/v1/' && url.pathname !== '/v1') return { status: 404, body: { error: 'not found' } };
    if (url.searchParams.get('projectId') !== projectId) return { status: 401, body: { error: 'bad project id' } };
    const chain = url.searchParams.get('chainId');
    let req;
    try { req = JSON.parse(bodyText); } catch { return { status: 400, body: { error: 'not JSON' } }; }
    calls.push({ method: req.method, params: req.params, chainId: chain });
    if (chain !== `solana:${SOLANA_MAIN}`) return { status: 400, body: { jsonrpc: '2.0', id: req.id, error: { code: -32602, message: 'unsupported chain' } } };
    const fn = own.get(req.method) ?? standard[req.method];
    if (!fn) return { status: 200, body: { jsonrpc: '2.0', id: req.id, error: { code: -32601, message: 'Method not found' } } };
    const out = fn(req.params ?? []);
    return out && typeof out === 'object' && 'status' in out && 'body' in out ? out : result(out);
  }

  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': 'GET, POST, OPTIONS' };

  return {
    calls,
    accounts,
    answer: (method, fn) => { own.set(method, fn); },
    reset: () => { own.clear(); calls.length = 0; },
    /** @type {(url: string, init?: RequestInit) => Promise<Response>} */
    fetch: async (url, init = {}) => {
      const { status, body } = answer(String(url), String(init.body ?? ''));
      return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
    },
    /** For an HTTPS server. @param {import('node:http').IncomingMessage} req @param {import('node:http').ServerResponse} res */
    handler(req, res) {
      if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
      let text = '';
      req.on('data', (d) => { text += d; });
      req.on('end', () => {
        const { status, body } = answer(req.url ?? '/', text);
        res.writeHead(status, { ...cors, 'content-type': 'application/json' });
        res.end(typeof body === 'string' ? body : JSON.stringify(body));
      });
    },
  };
}
