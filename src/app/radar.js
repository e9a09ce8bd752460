// Home's radar card: one lane per watched coin showing how far it moved towards its buy line, and
// under it the waiting line, one sentence on why nothing was bought yet. Both only read the bot.
//
// How the page calls this module, while Home shows (one step, both on the same card):
//   renderRadar(radarCard, { bot, live, now })
//   renderWaiting(radarCard, { bot, live, now, demo })
// `live` is "prices are live and no other tab took over". renderWaiting answers { more, live } for
// the two buttons under the line, which the coin list draws into #radarActions.
//   resortRadar(radarCard)   after the rules changed: the next render sorts the lanes again
// Lanes carry their coin in data-look; the page's controls open the coin screen from it.
// The words below (timesWord, lineWords, judgeOf, judgeView, lowNowText) are shared with the coin views.
import { make, setText, syncList, avatar } from './view.js';
import { pct, tone, price, dollars, clock, coinName, plural } from './format.js';
import { lanePos } from '../charts.js';

export const RADAR_LANES = 8;
/** The lanes keep their order at least this long (ms), so they don't jump about with every price. */
export const SORT_MS = 4000;
/** A released pointer frees the order this much later (ms). */
export const RELEASE_MS = 50;

const EPS = 0.000000001;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

/** Zero and the line on a lane's track, in % of its width: a fall runs left, a rise right. */
export const TRACK = Object.freeze({ dip: { zero: 80, line: 15 }, jump: { zero: 20, line: 85 } });

// ---- words shared with the coin views ---------------------------------------------------------

/** A move's strength against its usual wiggle: "6.1×", "12×", "over 100×". */
export function timesWord(times) {
  if (!isNum(times)) return '—';
  if (times >= 100) return 'over 100×';
  // As for the lines: 9.96 reads "10×", not "10.0×".
  if (Math.round(times * 10) / 10 >= 10) return Math.round(times) + '×';
  return times.toFixed(1) + '×';
}

/** A line in %: "2.3%", "12%". */
export function lineWords(line) {
  if (!isNum(line)) return '—';
  // Chosen after rounding to one decimal, so 9.96 reads "10%", not "10.0%".
  return (Math.round(line * 10) / 10 >= 10 ? line.toFixed(0) : line.toFixed(1)) + '%';
}

/**
 * The judge's word for a strength.
 * @param {{minTimes: number}} judge
 * @param {number|null|undefined} times
 * @returns {'yes'|'new'|'small'}
 */
export function judgeOf(judge, times) {
  if (!(judge.minTimes > 0)) return 'yes';
  if (!isNum(times)) return 'new';
  return times >= judge.minTimes - EPS ? 'yes' : 'small';
}

/** The judge's sentence on a low being checked (begins with a space). */
export function judgeView(word, times) {
  if (word === 'new') return ' The auto judge is still learning how much this coin usually moves.';
  if (word === 'small') return ' Size: only ' + timesWord(times) + ' its usual move, so no buy unless it falls further.';
  // A judge that needs no strength has nothing to measure against.
  if (!isNum(times)) return '';
  return ' Size: ' + timesWord(times) + ' its usual move, enough to buy.';
}

/**
 * A low that has held: what the judge says about buying it.
 * @param {string} fall e.g. "SOL dropped 3.20%"
 * @param {{times: number|null, buyAt: number}} drop the bot's dipInfo
 * @param {string} who e.g. "The bot buys"
 * @param {{minTimes: number, learnMs: number}} judge
 */
export function lowNowText(fall, drop, who, judge) {
  const word = judgeOf(judge, drop.times);
  if (word === 'small') return fall + ', but that is only ' + timesWord(drop.times) + ' its usual move, so the auto judge says no unless it falls further.';
  if (word === 'new') return fall + ', but the auto judge needs ' + Math.round(judge.learnMs / 60000) + ' minutes of its prices first, so it won’t buy this one.';
  return fall + ' and is low now. ' + who + ' when it climbs back to ' + price(drop.buyAt) + '.';
}

/** The owner's own % as written in texts: 3, 1.5. */
const ownPct = (v) => String(v);

// ---- rows and their order ---------------------------------------------------------------------

/**
 * @typedef {object} RadarRow
 * @property {string} symbol
 * @property {boolean} skipped
 * @property {string|null} note
 * @property {number|null} change % over the scan window
 * @property {number} line the buy line in % (a size)
 * @property {{checking: boolean, judge: 'yes'|'new'|'small'}|null} check
 * @property {boolean} ready
 * @property {boolean} priced
 */

/**
 * Where one watched coin stands against its line.
 * @param {any} bot
 * @param {string} symbol
 * @param {number} now
 * @returns {RadarRow}
 */
export function radarRow(bot, symbol, now) {
  const s = bot.settings;
  const jump = s.buyOn === 'jump';
  const quote = bot.quotes.get(symbol);
  const priced = quote !== undefined;
  const pair = bot.pairs?.[symbol];
  const skipped = (priced && !bot.passesFilters(quote)) || pair?.online === false;
  let note = null;
  if (bot.account.positions[symbol] !== undefined) note = 'You hold it';
  else if (skipped) note = 'Skipped now';
  else if (bot.account.cooldownUntil?.[symbol] > now) note = 'Just sold';
  const raw = priced ? bot.windowChange(symbol, quote, now) : null;
  const change = isNum(raw) ? raw : null;
  const line = bot.lineFor(symbol, now, jump ? 'jump' : 'dip');
  let check = null;
  if (note === null) {
    if (!jump) {
      const drop = bot.dipInfo(symbol, now);
      if (drop && !drop.tooHigh) check = { checking: !!drop.checking, judge: judgeOf(bot.judge, drop.times) };
    } else if (change !== null && change >= line - EPS) {
      const rise = bot.riseInfo(symbol, now);
      const times = rise ? rise.times : bot.strength(symbol, now)?.times;
      check = { checking: !!rise, judge: judgeOf(bot.judge, times) };
    }
  }
  const ready = !!check && !check.checking && check.judge === 'yes';
  return { symbol, skipped, note, change, line, check, ready, priced };
}

/** Higher sorts first: the share of the line moved towards it, lifted when ready, sunk with a note. */
export function radarRank(row, toward) {
  let rank = row.change === null || !(row.line > 0) ? -1000000 : (toward * row.change) / row.line;
  if (row.ready) rank += 100000;
  if (row.skipped) rank -= 2000000000;
  else if (row.note) rank -= 1000000000;
  return rank;
}

/**
 * @typedef {object} RadarState
 * @property {any} bot the bot the order belongs to
 * @property {string[]} order symbols, as last sorted
 * @property {number} sortedAt
 * @property {boolean} pressed a finger or mouse button is down on the radar
 */

/** @returns {RadarState} */
export function radarState() {
  return { bot: null, order: [], sortedAt: -Infinity, pressed: false };
}

/**
 * The rows to show, in the kept order; sorts again when due, never under a finger.
 * @param {RadarState} state changed in place
 * @param {RadarRow[]} rows
 * @param {number} now
 * @param {'dip'|'jump'} side
 */
export function orderRows(state, rows, now, side) {
  const bySymbol = new Map(rows.map((r) => [r.symbol, r]));
  const due = now - state.sortedAt >= SORT_MS || now < state.sortedAt
    || state.order.length !== Math.min(RADAR_LANES, rows.length)
    || state.order.some((s) => !bySymbol.has(s));
  if (due && !state.pressed) {
    const toward = side === 'jump' ? 1 : -1;
    const ranked = rows.map((r) => ({ r, rank: radarRank(r, toward), name: coinName(r.symbol) }));
    ranked.sort((a, b) => b.rank - a.rank || a.name.localeCompare(b.name) || a.r.symbol.localeCompare(b.r.symbol));
    state.order = ranked.slice(0, RADAR_LANES).map((x) => x.r.symbol);
    state.sortedAt = now;
  }
  return state.order.map((s) => bySymbol.get(s)).filter(Boolean);
}

// ---- the card's and a lane's words ---------------------------------------------------------------

/**
 * One lane: its words, where its marks sit and how it is marked.
 * @param {RadarRow} row
 * @param {{jump: boolean, autoPct: boolean, windowMin: number, live: boolean, stock?: boolean}} ctx
 */
export function laneView(row, ctx) {
  const side = ctx.jump ? 'jump' : 'dip';
  const { zero } = TRACK[side];
  const known = row.change !== null;
  const pos = known ? lanePos(row.change, ctx.jump ? row.line : -row.line) : zero;
  const sign = ctx.jump ? '+' : '-';
  let note = '';
  if (row.note) note = row.note;
  else if (row.check) {
    const c = row.check;
    note = c.judge === 'small' ? 'Too small' : c.judge === 'new' ? 'Learning' : c.checking ? 'Checking' : ctx.jump ? '' : 'Low now';
  } else if (ctx.autoPct) note = 'line ' + sign + lineWords(row.line);
  const changeText = known ? pct(row.change) : row.priced ? '…' : '—';
  const label = coinName(row.symbol) + ', '
    + (known ? pct(row.change) + ' in ' + ctx.windowMin + ' min' : 'collecting prices')
    + (ctx.autoPct ? ', its line ' + sign + lineWords(row.line) : '')
    + (note && !note.startsWith('line ') ? ', ' + note : '');
  return {
    key: row.symbol,
    coin: coinName(row.symbol),
    stock: !!ctx.stock,
    note,
    pos,
    fill: { left: Math.min(zero, pos), width: Math.abs(pos - zero) },
    change: changeText,
    tone: known ? tone(row.change) : '',
    waiting: !known,
    falling: known && row.change < 0,
    over: row.ready,
    aside: row.skipped,
    disabled: !ctx.live,
    label,
  };
}

/**
 * Everything the radar card shows.
 * @param {any} bot
 * @param {{live: boolean, now: number, state?: RadarState}} input
 */
export function radarView(bot, { live, now, state = radarState() }) {
  const s = bot.settings;
  const jump = s.buyOn === 'jump';
  const watched = live ? bot.watching() : [];
  const rows = watched.map((symbol) => radarRow(bot, symbol, now));
  const shown = orderRows(state, rows, now, jump ? 'jump' : 'dip');
  const ctx = { jump, autoPct: !!s.autoPct, windowMin: s.windowMin, live };
  const own = (jump ? '+' + ownPct(s.jumpPct) : '-' + ownPct(s.dipPct)) + '%';
  return {
    low: !jump,
    title: jump ? 'Jump radar' : 'Buy-low radar',
    hint: jump
      ? 'How close your coins are to the jump line. Tap one to see its chart.'
      : 'Dropping coins move left, toward the buy line. Tap one to see its chart.',
    chip: (s.autoPct ? 'Auto %' : own) + ' in ' + s.windowMin + ' min',
    lineLabel: s.autoPct ? (jump ? 'Jump line' : 'Buy line') : (jump ? 'Jump line ' : 'Buy line ') + own,
    scale: rows.length > 0,
    empty: rows.length > 0 ? '' : live && watched.length === 0 ? 'No coins are ticked. Choose some under Coins.' : 'Waiting for prices.',
    more: watched.length > shown.length ? 'Showing the ' + shown.length + ' closest of your ' + plural(watched.length, 'coin') + '.' : '',
    lanes: shown.map((row) => laneView(row, { ...ctx, stock: !!bot.pairs?.[row.symbol]?.stock })),
  };
}

// ---- the waiting line -----------------------------------------------------------------------------

/** Crypto coins with a pair and a quote that pass the volume and spread rules (what "Also watch" ticks). */
export function liquidCoins(bot) {
  const out = [];
  for (const [symbol, quote] of bot.quotes) {
    const pair = bot.pairs?.[symbol];
    if (pair && !pair.stock && bot.passesFilters(quote)) out.push(symbol);
  }
  return out;
}

/** Liquid coins that are not ticked; none on the demo market, where every coin is. */
export function moreLiquid(bot, demo) {
  if (demo) return 0;
  return liquidCoins(bot).filter((s) => !bot.allowed.has(s)).length;
}

const seconds = (ms) => Math.round(ms / 1000) + ' seconds';

/**
 * What the bot would buy next, from its waiting report.
 * @returns {{text: string, named: boolean}} named: the sentence is about a drop being watched
 */
export function nextBuyText(bot, report) {
  const s = bot.settings;
  const best = report.best;
  const span = s.windowMin + ' min';
  const coin = coinName(best.symbol);
  if (s.buyOn === 'jump') {
    const hold = seconds(bot.fake.jumpHoldMs);
    if (s.autoPct) {
      return { named: false, text: 'Closest now: ' + coin + ', ' + pct(best.pct) + ' of its +' + lineWords(best.line) + ' in ' + span
        + '. It buys when a coin reaches its own Auto %, the rise holds for ' + hold + ', and the auto judge agrees.' };
    }
    return { named: false, text: 'Closest now: ' + coin + ', ' + pct(best.pct) + ' in ' + span + '. It buys when one reaches +'
      + ownPct(s.jumpPct) + '%, the rise holds for ' + hold + ', and the auto judge agrees.' };
  }
  const drop = report.dip;
  if (drop && (!drop.tooHigh || (drop.symbol === best.symbol && best.pct <= -best.line + EPS))) {
    const fall = coinName(drop.symbol) + ' dropped ' + Math.abs(drop.fellPct).toFixed(2) + '%';
    let text;
    if (drop.tooHigh) text = fall + ', but it’s still not cheaper than 15 min ago, so the bot waits.';
    else if (drop.checking) {
      text = fall + '. Checking that the low is real: it has to hold for ' + seconds(bot.fake.lowHoldMs) + ' before the bot buys.'
        + judgeView(judgeOf(bot.judge, drop.times), drop.times);
    } else text = lowNowText(fall, drop, 'The bot buys', bot.judge);
    return { named: true, text };
  }
  const turn = s.bouncePct > 0 ? ', once the price turns back up.' : '.';
  const dropping = best.pct <= -0.005;
  if (s.autoPct) {
    return { named: false, text: (dropping ? 'Closest to a buy: ' + coin + ', ' + pct(best.pct) + ' of its -' + lineWords(best.line) + ' in ' + span + '.'
      : 'None of your coins is dropping right now.') + ' Each coin buys after a drop of its own Auto %' + turn };
  }
  return { named: false, text: (dropping ? 'Biggest drop now: ' + coin + ', ' + pct(best.pct) + ' in ' + span + '.'
    : 'None of your coins is dropping right now.') + ' It buys after a drop of ' + ownPct(s.dipPct) + '% or more' + turn };
}

/**
 * The waiting line and what the buttons under it need.
 * @param {any} bot
 * @param {{live: boolean, now: number, demo?: boolean}} input
 * @returns {{text: string, more: number, live: boolean}}
 */
export function waitingView(bot, { live, now, demo = false }) {
  const s = bot.settings;
  const more = live ? moreLiquid(bot, demo) : 0;
  const out = (text) => ({ text, more, live });
  if (!live) return out('');
  if (!bot.running) {
    if (bot.dailyHalted(now)) return out('Stopped for today by the daily loss limit. You can still press Buy next to any coin yourself.');
    return out(bot.real ? 'To buy with real money yourself, press Buy next to any coin.' : 'To practise right now, press Buy next to any coin.');
  }
  const report = bot.waiting(now);
  switch (report.blocked) {
    case 'streak_pause':
      return out('Paused after ' + plural(s.streakLosses, 'losing trade') + ' in a row. It buys again at ' + clock(bot.account.pausedUntil, now) + '.');
    case 'rate_limit':
      return out('It made ' + plural(s.maxBuysPerHour, 'buy') + ' in the last hour, the most you allow, so it waits.');
    case 'max_open':
      return out('All your trade slots (' + s.maxOpen + ') are full, so it won’t buy until one sells.');
    case 'no_funds':
      return out('Less than ' + dollars(bot.minUsd) + ' is free, so it can’t buy until a trade sells.');
    default:
      break;
  }
  if (report.watched === 0) return out('');
  if (report.passing === 0) return out('None of your coins pass your volume and spread rules right now.');
  if (!report.best && report.resting === report.passing) {
    return out('Your coins are held or were just sold. After a sale, the bot waits ' + s.cooldownMin + ' min before it buys that coin again.');
  }
  if (!report.best) return out('Collecting prices for your coins…');
  const next = nextBuyText(bot, report);
  const few = report.watched <= 10 && more > 0 && !next.named;
  return out(next.text + (few ? ' With only a few coins, that can take a long time.' : ''));
}

// ---- drawing ------------------------------------------------------------------------------------

/**
 * @typedef {object} CardParts
 * @property {RadarState} state
 * @property {HTMLElement} title
 * @property {HTMLElement} chip
 * @property {HTMLElement} hint
 * @property {HTMLElement} scale
 * @property {HTMLElement} lineLabel
 * @property {HTMLElement} lanes
 * @property {HTMLElement} empty
 * @property {HTMLElement} more
 * @property {HTMLElement} wait
 * @property {HTMLElement} actions
 */

/** @type {WeakMap<Element, CardParts>} */
const cards = new WeakMap();

/** Builds the card's parts once and listens for presses on it. */
function cardParts(card, setTimer) {
  let p = cards.get(card);
  if (p) return p;
  const head = make('div', 'radar-head');
  const title = make('h2', 'radar-title');
  const chip = make('span', 'chip radar-rule');
  head.append(title, chip);
  const hint = make('p', 'radar-hint muted');
  const scale = make('div', 'radar-scale');
  scale.setAttribute('aria-hidden', 'true');
  const scaleTrack = make('span', 'scale-track');
  const lineLabel = make('span', 'scale-line');
  scaleTrack.append(make('span', 'scale-zero', '0%'), lineLabel);
  scale.append(make('span', 'scale-gap'), scaleTrack, make('span', 'scale-gap'));
  const lanes = make('div', 'radar-lanes');
  const empty = make('p', 'radar-empty muted');
  const more = make('p', 'radar-more muted');
  const wait = make('p', 'radar-wait');
  wait.id = 'waitLine';
  // The coin list's "Also watch" and "Buy a coin yourself" buttons go here.
  const actions = make('div', 'radar-actions');
  actions.id = 'radarActions';
  card.replaceChildren(head, hint, scale, lanes, empty, more, wait, actions);
  p = { state: radarState(), title, chip, hint, scale, lineLabel, lanes, empty, more, wait, actions };
  cards.set(card, p);

  // The order holds still under a finger; any release anywhere frees it a moment later.
  const parts = p;
  let timer = null;
  card.addEventListener('pointerdown', () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    parts.state.pressed = true;
  });
  const release = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimer(() => { timer = null; parts.state.pressed = false; }, RELEASE_MS);
  };
  document.addEventListener('pointerup', release);
  document.addEventListener('pointercancel', release);
  return p;
}

/** @type {WeakMap<Element, Record<string, HTMLElement>>} */
const laneParts = new WeakMap();

function createLane(v) {
  const lane = make('button', 'lane');
  lane.setAttribute('type', 'button');
  lane.dataset.look = v.key;
  const name = make('span', 'lane-name');
  const coin = make('span', 'lane-coin', v.coin);
  const note = make('small', 'lane-note');
  name.append(coin, note);
  const track = make('span', 'lane-track');
  const fill = make('span', 'lane-fill');
  const marker = make('span', 'lane-marker');
  track.append(make('span', 'lane-zero'), fill, make('span', 'lane-line'), marker);
  const change = make('span', 'lane-change num');
  lane.append(avatar(v.coin, v.stock), name, track, change);
  laneParts.set(lane, { note, fill, marker, change });
  return lane;
}

function updateLane(lane, v) {
  const r = laneParts.get(lane);
  setText(r.note, v.note);
  r.note.hidden = !v.note;
  const left = v.pos + '%';
  if (r.marker.style.left !== left) r.marker.style.left = left;
  const fillLeft = v.fill.left + '%';
  const fillWidth = v.fill.width + '%';
  if (r.fill.style.left !== fillLeft) r.fill.style.left = fillLeft;
  if (r.fill.style.width !== fillWidth) r.fill.style.width = fillWidth;
  setText(r.change, v.change);
  r.change.classList.toggle('up', v.tone === 'up');
  r.change.classList.toggle('down', v.tone === 'down');
  lane.classList.toggle('waiting', v.waiting);
  lane.classList.toggle('falling', v.falling);
  lane.classList.toggle('over', v.over);
  lane.classList.toggle('aside', v.aside);
  lane.disabled = v.disabled;
  if (lane.getAttribute('aria-label') !== v.label) lane.setAttribute('aria-label', v.label);
}

/**
 * Draws the radar into its card; lanes are kept by coin and only moved.
 * @param {HTMLElement} card
 * @param {{bot: any, live: boolean, now: number, setTimeout?: (fn: () => void, ms: number) => any}} input
 */
export function renderRadar(card, input) {
  const p = cardParts(card, input.setTimeout ?? ((fn, ms) => setTimeout(fn, ms)));
  // A new bot (a new mode) sorts afresh.
  if (p.state.bot !== input.bot) Object.assign(p.state, radarState(), { bot: input.bot, pressed: p.state.pressed });
  const v = radarView(input.bot, { live: input.live, now: input.now, state: p.state });
  card.classList.toggle('low', v.low);
  setText(p.title, v.title);
  setText(p.chip, v.chip);
  setText(p.hint, v.hint);
  setText(p.lineLabel, v.lineLabel);
  p.scale.hidden = !v.scale;
  setText(p.empty, v.empty);
  p.empty.hidden = !v.empty;
  setText(p.more, v.more);
  p.more.hidden = !v.more;
  syncList(p.lanes, v.lanes, (l) => l.key, createLane, updateLane);
  return v;
}

/**
 * Draws the waiting line under the radar; answers what the buttons under it need.
 * @param {HTMLElement} card
 * @param {{bot: any, live: boolean, now: number, demo?: boolean}} input
 */
export function renderWaiting(card, input) {
  const p = cardParts(card, (fn, ms) => setTimeout(fn, ms));
  const v = waitingView(input.bot, input);
  setText(p.wait, v.text);
  p.wait.hidden = !v.text;
  return { more: v.more, live: v.live };
}

/** The next render sorts the lanes again (the rules changed). */
export function resortRadar(card) {
  const p = cards.get(card);
  if (p) p.state.sortedAt = -Infinity;
}
