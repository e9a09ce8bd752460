// The Market tab's market map: the busiest coins that pass the owner's volume and spread rules, as
// tiles tinted by their move over the scan window. It only reads the bot.
//
// How the page calls it, on every redraw while the Market tab shows:
//   renderMarketMap(document.getElementById('heat'), { bot, live, now })
// `live` is "prices are live and no other tab took over". Tiles carry their coin in data-look; the
// page's controls open the coin screen from it. Tiles show only while live, so none is ever disabled.
import { make, setText, syncList } from './view.js';
import { pct, coinName } from './format.js';
import { heatShade } from '../charts.js';

export const HEAT_TILES = 24;
/** The chosen coins stay at least this long (ms); only their numbers change in between. */
export const CHOOSE_MS = 15000;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

/**
 * @typedef {object} HeatState
 * @property {any} bot the bot the choice belongs to
 * @property {string[]} chosen
 * @property {number} chosenAt
 */

/** @returns {HeatState} */
export function heatState() {
  return { bot: null, chosen: [], chosenAt: -Infinity };
}

/** The coins with a quote that pass the rules, by 24-hour volume in dollars, busiest first. */
export function busiestCoins(bot, limit = HEAT_TILES) {
  const rows = [];
  for (const [symbol, quote] of bot.quotes) {
    if (bot.passesFilters(quote)) rows.push({ symbol, volume: isNum(quote.volumeUsd) ? quote.volumeUsd : 0 });
  }
  rows.sort((a, b) => b.volume - a.volume);
  return rows.slice(0, limit).map((r) => r.symbol);
}

/**
 * Everything the map shows; chooses its coins again when due.
 * @param {any} bot
 * @param {{live: boolean, now: number, state?: HeatState}} input
 */
export function heatView(bot, { live, now, state = heatState() }) {
  const s = bot.settings;
  if (live && (state.chosen.length < HEAT_TILES || now - state.chosenAt >= CHOOSE_MS || now < state.chosenAt)) {
    state.chosen = busiestCoins(bot);
    state.chosenAt = now;
  }
  const tiles = [];
  if (live) {
    for (const symbol of state.chosen) {
      const quote = bot.quotes.get(symbol);
      if (quote === undefined) continue;
      const raw = bot.windowChange(symbol, quote, now);
      const change = isNum(raw) ? raw : null;
      const ticked = bot.allowed.has(symbol);
      const changeText = change === null ? '…' : pct(change);
      tiles.push({
        key: symbol,
        coin: coinName(symbol),
        change: changeText,
        shade: heatShade(change ?? 0, s.jumpPct),
        down: change !== null && change < 0,
        ticked,
        label: coinName(symbol) + ', ' + (change === null ? 'collecting prices' : changeText + ' in ' + s.windowMin + ' min')
          + (ticked ? ', on your list' : ''),
      });
    }
  }
  return {
    tiles,
    empty: tiles.length ? '' : live ? 'No coin passes your volume and spread rules right now.' : 'Waiting for prices.',
    note: tiles.length
      ? 'The busiest coins that pass your rules, and how far each moved in ' + s.windowMin + ' min. A yellow dot marks coins on your list. Tap one to see its chart.'
      : '',
  };
}

/** @type {WeakMap<Element, {state: HeatState, note: HTMLElement, empty: HTMLElement}>} */
const maps = new WeakMap();
/** @type {WeakMap<Element, {change: HTMLElement}>} */
const tileParts = new WeakMap();

function createTile(v) {
  const tile = make('button', 'heat-tile');
  tile.setAttribute('type', 'button');
  tile.dataset.look = v.key;
  const change = make('span', 'heat-change num');
  const dot = make('span', 'heat-dot');
  dot.setAttribute('aria-hidden', 'true');
  tile.append(make('span', 'heat-coin', v.coin), change, dot);
  tileParts.set(tile, { change });
  return tile;
}

function updateTile(tile, v) {
  setText(tileParts.get(tile).change, v.change);
  const shade = v.shade + '%';
  if (tile.style.getPropertyValue('--shade') !== shade) tile.style.setProperty('--shade', shade);
  tile.classList.toggle('down', v.down);
  tile.classList.toggle('ticked', v.ticked);
  if (tile.getAttribute('aria-label') !== v.label) tile.setAttribute('aria-label', v.label);
}

/**
 * Draws the map into its box; tiles are kept by coin and only moved.
 * @param {HTMLElement} box
 * @param {{bot: any, live: boolean, now: number}} input
 */
export function renderMarketMap(box, input) {
  let m = maps.get(box);
  if (!m) {
    m = { state: heatState(), note: make('p', 'heat-note muted'), empty: make('p', 'heat-empty muted') };
    box.before(m.note, m.empty);
    maps.set(box, m);
  }
  // A new bot (a new mode) chooses afresh.
  if (m.state.bot !== input.bot) m.state = { ...heatState(), bot: input.bot };
  const v = heatView(input.bot, { live: input.live, now: input.now, state: m.state });
  setText(m.note, v.note);
  m.note.hidden = !v.note;
  setText(m.empty, v.empty);
  m.empty.hidden = !v.empty;
  syncList(box, v.tiles, (t) => t.key, createTile, updateTile);
  return v;
}
