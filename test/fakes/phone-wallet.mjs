// A phone wallet for tests: a real WalletConnect sign client in Node holding a Solana key pair. It
// pairs from a pairing URI, approves a Solana (or EVM-only) session, answers sign requests as the
// test says, and disconnects.
//
//   const phone = await startPhoneWallet({ relayUrl: relay.plainUrl, projectId });
//   phone.address                           its Solana address (base58)
//   await phone.pair(uri); await phone.session()   the approved session
//   phone.onRequest = (req) => 'approve' | 'reject'
//   await phone.disconnect(); await phone.close();
import { SignClient } from '@walletconnect/sign-client';
import { getSdkError } from '@walletconnect/utils';
import { Keypair, VersionedTransaction } from '@solana/web3.js';
import bs58 from 'bs58';

export const SOLANA_MAIN = '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdp';
export const EVM_ADDRESS = '0x52908400098527886E0F7030069857D2E4169EE7';

/** Keeps the client's records in memory, so nothing is written to disk. */
function memoryStorage() {
  const m = new Map();
  return {
    getKeys: async () => [...m.keys()],
    getEntries: async () => [...m.entries()],
    getItem: async (k) => m.get(k),
    setItem: async (k, v) => { m.set(k, v); },
    removeItem: async (k) => { m.delete(k); },
  };
}

/**
 * @param {{ relayUrl: string, projectId: string, family?: 'solana' | 'eip155' | 'both', keypair?: Keypair }} o
 */
export async function startPhoneWallet({ relayUrl, projectId, family = 'solana', keypair = Keypair.generate() }) {
  const client = await SignClient.init({
    projectId, relayUrl, storage: /** @type {any} */ (memoryStorage()), logger: 'silent',
    // The sign client keeps one core per prefix for the whole process: each phone gets its own.
    customStoragePrefix: `phone-${keypair.publicKey.toBase58()}`,
    metadata: { name: 'Test Phone Wallet', description: 'A wallet for tests', url: 'https://wallet.test', icons: [] },
  });
  const address = keypair.publicKey.toBase58();
  let resolveSession;
  let sessionPromise = new Promise((r) => { resolveSession = r; });
  const requests = [];
  const phone = {
    client,
    address,
    requests,
    /** @type {(req: any) => 'approve' | 'reject'} */
    onRequest: () => 'approve',
    pair: (uri) => client.core.pairing.pair({ uri }),
    session: () => sessionPromise,
    async disconnect() {
      const s = await sessionPromise;
      sessionPromise = new Promise((r) => { resolveSession = r; });
      await client.disconnect({ topic: s.topic, reason: getSdkError('USER_DISCONNECTED') });
    },
    async close() {
      // The heartbeat's timer would keep the test process alive.
      client.core.heartbeat.stop();
      await client.core.relayer.transportClose().catch(() => {});
    },
  };

  client.on('session_proposal', async ({ id }) => {
    const solana = { accounts: [`solana:${SOLANA_MAIN}:${address}`], chains: [`solana:${SOLANA_MAIN}`], methods: ['solana_signTransaction', 'solana_signMessage', 'solana_signAndSendTransaction'], events: [] };
    const eip155 = { accounts: [`eip155:1:${EVM_ADDRESS}`], chains: ['eip155:1'], methods: ['personal_sign', 'eth_sendTransaction'], events: ['accountsChanged', 'chainChanged'] };
    const namespaces = family === 'solana' ? { solana } : family === 'eip155' ? { eip155 } : { eip155, solana };
    const { topic, acknowledged } = await client.approve({ id, namespaces });
    await acknowledged();
    resolveSession(client.session.get(topic));
  });

  client.on('session_request', async ({ id, topic, params }) => {
    requests.push(params.request);
    const answer = phone.onRequest(params.request);
    if (answer !== 'approve') {
      await client.respond({ topic, response: { id, jsonrpc: '2.0', error: getSdkError('USER_REJECTED') } });
      return;
    }
    const { method, params: p } = params.request;
    let result;
    if (method === 'solana_signTransaction') {
      const tx = VersionedTransaction.deserialize(Buffer.from(p.transaction, 'base64'));
      tx.sign([keypair]);
      result = { signature: bs58.encode(tx.signatures[0]), transaction: Buffer.from(tx.serialize()).toString('base64') };
    } else {
      result = null;
    }
    await client.respond({ topic, response: { id, jsonrpc: '2.0', result } });
  });

  return phone;
}
