// While a wallet trade waits for the owner's approval: the trade's name in words, the news on every
// channel, the running-down ring on the red strip and the strip's wallet line.
import { coinName, dollars, plural, REASON_WORDS, lazyNumberFormat } from './format.js';

/** Seconds the owner has to approve, the same as the wallet code's approval limit. */
export const APPROVE_SECONDS = 75;
/** 2 × π × the ring's radius of 21. */
export const RING_LENGTH = 131.95;
const RING_RADIUS = 21;
const RING_BOX = 48;
/** From this many seconds left the ring pulses. */
const PULSE_FROM = 15;
const APPROVE_TOAST_MS = 12000;
const SVG_NS = 'http://www.w3.org/2000/svg';

const SIG4 = lazyNumberFormat({ maximumSignificantDigits: 4, useGrouping: false });

/**
 * "buy SOL for $25", "sell 1.235 SOL (stop loss)".
 * @param {{ side: string, symbol: string, amount?: number, qty?: number, reason?: string | null }} order
 */
export function walletTradeName(order) {
  const coin = coinName(order.symbol);
  if (order.side === 'Buy') return `buy ${coin} for ${dollars(Number(order.amount))}`;
  const word = order.reason ? REASON_WORDS[order.reason] : undefined;
  return `sell ${SIG4.format(Number(order.qty))} ${coin}${word ? ` (${word})` : ''}`;
}

/** The list's coin names, for texts elsewhere: "SOL, JUP, BONK". @param {readonly string[]} symbols */
export function walletCoinNames(symbols) {
  return symbols.map(coinName).join(', ');
}

/**
 * The ring's figures for an order asked about at `askedAt` (now when unknown).
 * 60 s left → share 0.8, offset −26.39; it pulses from 15 s down.
 * @param {number | null | undefined} askedAt ms @param {number} now ms
 */
export function approvalRing(askedAt, now) {
  const from = typeof askedAt === 'number' && Number.isFinite(askedAt) ? askedAt : now;
  const seconds = Math.max(0, Math.ceil((from + APPROVE_SECONDS * 1000 - now) / 1000));
  const share = Math.min(1, Math.max(0, seconds / APPROVE_SECONDS));
  // Two decimals, and never "-0.00" for a full ring.
  const offset = Number((-RING_LENGTH * (1 - share)).toFixed(2)) || 0;
  return {
    seconds,
    share,
    offset: offset.toFixed(2),
    label: `${plural(seconds, 'second')} left to approve`,
    pulse: seconds <= PULSE_FROM,
  };
}

/**
 * The strip's line in wallet trading, first that applies.
 * @param {{ asking: any | null, pause: string | null, running: boolean }} f
 */
export function walletStripLine(f) {
  if (f.asking) return `Approve in your wallet app: ${walletTradeName(f.asking)}.`;
  if (f.pause !== null) return `Paused. ${f.pause}`;
  if (f.running) return 'The bot trades Solana coins with real money from your wallet. You approve each trade.';
  return 'Wallet trading is on. The bot is off until you press Start.';
}

/** The three texts of one approval request. @param {any} order */
export function approvalNews(order) {
  const name = walletTradeName(order);
  return {
    toast: `Approve in your wallet app: ${name}. You have about ${APPROVE_SECONDS} seconds.`,
    message: `🟣 Approve in your wallet app: Zelk Bot wants to ${name}. Nothing happens unless you approve it.`,
    alertTitle: 'Approve the trade',
    alertText: `Zelk Bot wants to ${name}. Open your wallet app and approve it within ${APPROVE_SECONDS} seconds.`,
  };
}

/**
 * The executor's `onAsk`: the owner hears of it on every channel, then the page redraws.
 * @param {{ toast: (text: string, ms?: number) => void, notify: (text: string) => void,
 *   phoneAlert: (title: string, text: string) => void, redraw: () => void }} ch
 */
export function makeAskApproval(ch) {
  return (order) => {
    const news = approvalNews(order);
    // One channel failing must not keep the others quiet.
    for (const tell of [
      () => ch.toast(news.toast, APPROVE_TOAST_MS),
      () => ch.notify(news.message),
      () => ch.phoneAlert(news.alertTitle, news.alertText),
      () => ch.redraw(),
    ]) {
      try { tell(); } catch (err) { console.error('An approval notice failed:', err); }
    }
  };
}

/**
 * Builds the ring inside `box` once and returns its drawer; `draw(null)` hides it.
 * @param {HTMLElement} box @param {{ reducedMotion: () => boolean, doc?: Document }} opts
 */
export function mountRing(box, opts) {
  const doc = opts.doc ?? document;
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', `0 0 ${RING_BOX} ${RING_BOX}`);
  svg.setAttribute('class', 'approve-ring');
  svg.setAttribute('role', 'img');
  const track = doc.createElementNS(SVG_NS, 'circle');
  const arc = doc.createElementNS(SVG_NS, 'circle');
  for (const el of [track, arc]) {
    el.setAttribute('class', el === arc ? 'ring-arc' : 'ring-track');
    el.setAttribute('cx', String(RING_BOX / 2));
    el.setAttribute('cy', String(RING_BOX / 2));
    el.setAttribute('r', String(RING_RADIUS));
    el.setAttribute('fill', 'none');
  }
  arc.setAttribute('stroke-dasharray', String(RING_LENGTH));
  // Drawn from the top: the circle starts at three o'clock.
  arc.setAttribute('transform', `rotate(-90 ${RING_BOX / 2} ${RING_BOX / 2})`);
  const count = doc.createElementNS(SVG_NS, 'text');
  count.setAttribute('class', 'ring-count');
  count.setAttribute('x', String(RING_BOX / 2));
  count.setAttribute('y', String(RING_BOX / 2));
  count.setAttribute('text-anchor', 'middle');
  count.setAttribute('dominant-baseline', 'central');
  svg.append(track, arc, count);
  box.append(svg);
  box.hidden = true;

  /** @param {ReturnType<typeof approvalRing> | null} ring */
  function draw(ring) {
    box.hidden = !ring;
    if (!ring) return;
    const still = opts.reducedMotion();
    if (arc.getAttribute('stroke-dashoffset') !== ring.offset) arc.setAttribute('stroke-dashoffset', ring.offset);
    arc.classList.toggle('eases', !still);
    svg.classList.toggle('pulse', ring.pulse && !still);
    if (count.textContent !== String(ring.seconds)) count.textContent = String(ring.seconds);
    if (svg.getAttribute('aria-label') !== ring.label) svg.setAttribute('aria-label', ring.label);
  }
  return { draw, svg, arc, count };
}
