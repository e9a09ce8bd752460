// The swapper's one error kind: a sentence for the owner with a machine code.

/** The ending of every sentence of a step that stopped before anything left. */
export const NOTHING_SENT = ' Nothing was sent.';

export class SwapProblem extends Error {
  /**
   * @param {string} message a whole sentence for the owner
   * @param {string} [code]
   * @param {{ unknown?: boolean, signature?: string|null, quoted?: string }} [extra]
   */
  constructor(message, code = 'stopped', extra = {}) {
    super(message);
    this.name = 'SwapProblem';
    this.code = code;
    // Extra fields only where given.
    if (extra.unknown !== undefined) this.unknown = extra.unknown;
    if (extra.signature !== undefined) this.signature = extra.signature;
    if (extra.quoted !== undefined) this.quoted = extra.quoted;
  }
}
