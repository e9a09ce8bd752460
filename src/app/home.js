// Home: the account card, the account chart, the rider "Zelk Rido" and the advert at the top.
//
// How the page calls this module (each call takes everything it draws from):
//   renderAccount(hero, { bot, otherTab, live, executorPaused })        every redraw
//   renderEquity(box, { points, live, otherTab, equity, start, range, now, ranges })
//                                                                       while Home shows
//   const rider = createRider({ redraw: drawRider })   once; the page's drawRider() calls
//   rider.draw(riderEl, { base: riderBase(bot), ride, now })           first thing of every redraw
//   rider.plays('buying', null, now) / rider.plays('landing', 'win' | 'loss', now)   from handleEvents
//   riderFigure(ride)          a still copy of the drawing for the ride choice tiles
//   renderPromo(promoEl, { reducedMotion })   once at start; it plays three times, a press replays it
import { make, setText } from './view.js';
import { usd, signedUsd, pct, tone, clock, coinName, plural, REASON_WORDS } from './format.js';
import { equityChart } from '../charts.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

/** How long a jump or a landing plays, in ms. */
export const RIDER_SHOW_MS = 1300;

export const RIDER_READY = Object.freeze({
  bike: 'crouched, ready to jump',
  scooter: 'crouched, ready to jump',
  drag: 'revving, ready to launch',
  rally: 'drifting, ready to jump',
});

export const RIDER_WORDS = Object.freeze({
  off: 'Zelk Rido is parked: the bot is off',
  watching: 'Zelk Rido is riding: the bot is watching prices',
  checking: 'Zelk Rido is {ready}: the bot is checking a move',
  buying: 'Zelk Rido jumps: the bot bought',
  landing: 'Zelk Rido lands: the bot sold',
});

export const RIDES = Object.freeze(['bike', 'scooter', 'drag', 'rally']);

export const RANGES = Object.freeze([
  { minutes: 15, label: '15 min' },
  { minutes: 60, label: '1 hour' },
  { minutes: 0, label: 'All' },
]);

const rideOf = (ride) => (RIDES.includes(ride) ? ride : 'bike');

/** The rider's spoken label for a state and ride. */
export function riderWords(state, ride) {
  return (RIDER_WORDS[state] || RIDER_WORDS.off).replace('{ready}', RIDER_READY[rideOf(ride)]);
}

// ---------------------------------------------------------------------------------------------
// The account card

/** The card's words, worked out from the bot: kept apart from the DOM so the sentences are testable. */
export function accountView({ bot, otherTab = false, live = false, executorPaused = false }) {
  const s = bot.summary();
  const rules = bot.settings;
  const account = bot.account;
  const real = bot.real ? (bot.venue === 'wallet' ? 'wallet' : 'bybit') : null;
  const running = !!bot.running;
  const watched = bot.watching().length;
  const total = s.totalPnl;
  const played = account.wins + account.losses;

  let note;
  if (otherTab) note = '';
  else if (!live) note = running ? 'On, but waiting for prices.' : 'You can start once prices arrive.';
  else if (running && watched > 0) {
    const jump = rules.buyOn === 'jump';
    const size = rules.autoPct ? 'by its own Auto %' : (jump ? rules.jumpPct : rules.dipPct) + '% or more';
    const when = (jump ? 'rises ' : 'drops ') + size + ' within ' + rules.windowMin + ' min' +
      (!jump && rules.bouncePct > 0 ? ' and starts going back up' : '');
    note = 'On. Buys up to ' + usd(rules.perTrade) + (real ? ' of real money' : '') + ' when one of your ' +
      plural(watched, 'coin') + ' ' + when + '.';
  } else if (running) note = 'On, but no coins are ticked, so nothing will be bought.';
  else if (s.openCount > 0) note = 'Off: no new buys. Open trades still follow their sell rules while this window is open.';
  else note = 'Off. ' + plural(watched, 'coin') + ' ticked. The scanner runs either way.';

  return {
    title: real === 'wallet' ? 'Wallet money, bot budget' : real ? 'Real money, bot budget' : 'Practice account',
    value: usd(s.equity),
    change: signedUsd(total) + ' (' + pct(account.startBalance ? (total / account.startBalance) * 100 : null) + ')',
    tone: tone(total),
    sign: running ? 'Bot is on' : 'Bot is off',
    on: running,
    glow: running && !otherTab,
    cash: usd(s.cash),
    invested: usd(s.invested),
    cap: 'of ' + usd(bot.cap()) + ' budget',
    won: played ? account.wins + ' of ' + played : 'None yet',
    run: running ? 'Stop buying' : real ? 'Start with real money' : 'Start bot',
    running,
    disabled: otherTab || (!running && (!live || executorPaused)),
    note,
  };
}

/** @type {WeakMap<Element, Record<string, any>>} */
const heroParts = new WeakMap();

/** Finds the card's parts in the skeleton, making the missing ones, and puts them in order once. */
function heroLayout(hero) {
  let p = heroParts.get(hero);
  if (p) return p;
  const find = (sel, tag, cls) => {
    const el = hero.querySelector(sel) || make(tag, cls);
    if (sel.startsWith('#') && !el.id) el.id = sel.slice(1);
    return el;
  };
  p = {
    rider: find('#rider', 'span', 'rider'),
    sign: find('.bot-state', 'span', 'bot-state'),
    title: find('.hero-title', 'h2', 'hero-title'),
    value: find('.hero-equity', 'p', 'hero-equity'),
    change: find('.hero-change', 'p', 'hero-change'),
    chart: find('#equityChart', 'div', 'equity-chart'),
    ranges: find('#ranges', 'div', 'ranges'),
    figures: find('.figures', 'div', 'figures'),
    run: find('#runBtn', 'button', 'run-btn'),
    runText: find('#runText', 'span'),
    note: find('.run-line', 'p', 'run-line'),
    pill: make('span', 'pill num'),
    cash: make('b', 'num'),
    invested: make('b', 'num'),
    cap: make('small', 'fig-sub'),
    won: make('b', 'num'),
  };
  p.run.setAttribute('type', 'button');
  if (!p.run.contains(p.runText)) p.run.replaceChildren(p.runText);
  p.value.classList.add('num');
  p.change.replaceChildren(p.pill, make('span', 'since', 'since the start'));

  const head = hero.querySelector('.hero-head') || make('div', 'hero-head');
  head.replaceChildren(p.rider, p.sign);

  if (!p.ranges.querySelector('button')) {
    p.ranges.setAttribute('role', 'group');
    p.ranges.setAttribute('aria-label', 'How far back the chart goes');
    for (const r of RANGES) {
      const b = make('button', '', r.label);
      b.setAttribute('type', 'button');
      b.dataset.range = String(r.minutes);
      b.setAttribute('aria-pressed', String(r.minutes === 0));
      p.ranges.append(b);
    }
  }

  const figure = (label, value, sub) => {
    const f = make('div', 'figure');
    f.append(make('span', 'fig-label', label), value);
    if (sub) f.append(sub);
    return f;
  };
  p.figures.replaceChildren(figure('Free cash', p.cash), figure('In open trades', p.invested, p.cap), figure('Trades won', p.won));

  // Whatever else the skeleton put in the card (such as the waiting line) follows the run line.
  const placed = [head, ...Object.values(p)];
  const rest = Array.from(hero.children).filter((c) => !placed.includes(c));
  hero.replaceChildren(head, p.title, p.value, p.change, p.chart, p.ranges, p.figures, p.run, p.note, ...rest);
  hero.classList.add('hero');
  heroParts.set(hero, p);
  return p;
}

/** Draws the account card from the bot's summary. */
export function renderAccount(hero, input) {
  const v = accountView(input);
  const p = heroLayout(hero);
  setText(p.title, v.title);
  setText(p.sign, v.sign);
  p.sign.classList.toggle('on', v.on);
  setText(p.value, v.value);
  setText(p.pill, v.change);
  p.pill.classList.toggle('up', v.tone === 'up');
  p.pill.classList.toggle('down', v.tone === 'down');
  hero.classList.toggle('gain', v.tone === 'up');
  hero.classList.toggle('loss', v.tone === 'down');
  setText(p.cash, v.cash);
  setText(p.invested, v.invested);
  setText(p.cap, v.cap);
  setText(p.won, v.won);
  setText(p.runText, v.run);
  p.run.classList.toggle('running', v.running);
  p.run.disabled = v.disabled;
  setText(p.note, v.note);
  p.note.hidden = !v.note;
  document.documentElement.classList.toggle('bot-on', v.glow);
}

// ---------------------------------------------------------------------------------------------
// The account chart

/** The points the chart shows: the saved ones, the unsaved "now" point while live, the range. */
export function equityPoints({ points, live, otherTab, equity, range, now }) {
  let shown = points;
  if (live && !otherTab && points.length > 0 && Number.isFinite(equity)) {
    shown = [...points, [now, Math.round(equity * 100) / 100]];
  }
  if (range > 0) {
    const from = now - range * 60000;
    shown = shown.filter((p) => p[0] >= from);
  }
  return shown;
}

/** The chart's format record: money, signed money, clock time and a sold trade's tip lines. */
export function chartFormat(now) {
  return {
    money: usd,
    signed: signedUsd,
    time: (t) => clock(t, now),
    trade: (t) => [
      signedUsd(t.pnl) + ' (' + pct(t.pnlPct) + ')',
      coinName(t.symbol) + ', ' + (REASON_WORDS[t.reason] || t.reason),
      clock(t.closedAt, now),
    ],
  };
}

/** Draws the account chart and marks the pressed range button. */
export function renderEquity(box, input) {
  const ranges = input.ranges || document.getElementById('ranges');
  if (ranges) {
    for (const b of Array.from(ranges.querySelectorAll('button[data-range]'))) {
      const pressed = String(Number(/** @type {HTMLElement} */ (b).dataset.range) === (input.range || 0));
      if (b.getAttribute('aria-pressed') !== pressed) b.setAttribute('aria-pressed', pressed);
    }
  }
  equityChart(box, equityPoints(input), input.start, chartFormat(input.now));
}

// ---------------------------------------------------------------------------------------------
// The rider

/** "off", "checking" (a ticked coin's move is being checked) or "watching". */
export function riderBase(bot) {
  if (!bot || !bot.running) return 'off';
  const checks = bot.settings.buyOn === 'jump' ? bot.rises : bot.dips;
  if (checks && bot.allowed) {
    for (const symbol of checks.keys()) if (bot.allowed.has(symbol)) return 'checking';
  }
  return 'watching';
}

function svg(tag, attrs = {}, text) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  if (text !== undefined) el.textContent = text;
  return el;
}

function wheel(cx, cy, r, cls) {
  const g = svg('g', { class: 'wheel ' + cls });
  g.append(svg('circle', { cx, cy, r, class: 'tyre' }), svg('circle', { cx, cy, r: r * 0.35, class: 'hub' }));
  const spokes = svg('g', { class: 'spokes' });
  for (let a = 0; a < 180; a += 45) {
    const rad = (a * Math.PI) / 180;
    const dx = Math.cos(rad) * r * 0.78, dy = Math.sin(rad) * r * 0.78;
    spokes.append(svg('line', { x1: cx - dx, y1: cy - dy, x2: cx + dx, y2: cy + dy }));
  }
  g.append(spokes);
  return g;
}

function person(d, headX, headY) {
  const g = svg('g', { class: 'person' });
  g.append(svg('path', { d, class: 'limbs' }), svg('circle', { cx: headX, cy: headY, r: 3.4, class: 'helmet' }));
  return g;
}

// One set of parts per ride (wheels with spokes, body, the rider), so one set of poses serves all four.
const RIDE_PARTS = {
  bike: () => [
    wheel(13, 29, 6, 'back'), wheel(39, 29, 6, 'front'),
    svg('path', { d: 'M13 29 L21 20 L33 20 L39 29 M21 20 L27 29 L33 20 M33 20 L35 14 L38 13', class: 'body frame' }),
    svg('path', { d: 'M17 19 L26 18', class: 'body seat' }),
    person('M22 18 L27 10 L35 14 M22 18 L26 24 L27 29', 29, 7),
  ],
  scooter: () => [
    wheel(12, 31, 4, 'back'), wheel(40, 31, 4, 'front'),
    svg('path', { d: 'M12 31 L14 28 L36 28 L40 31 M36 28 L34 10 L38 9', class: 'body deck' }),
    person('M22 28 L24 18 L23 12 L33 11 M24 18 L28 28', 24, 8),
  ],
  drag: () => [
    wheel(14, 27, 7.5, 'back'), wheel(44, 31, 3.5, 'front'),
    svg('path', { d: 'M7 25 L22 21 L30 22 L48 27 L48 30 L9 30 L7 28 Z', class: 'body shell' }),
    svg('path', { d: 'M6 21 L10 24', class: 'body wing' }),
    person('M21 21 L27 21', 24, 18),
    svg('path', { d: 'M7 26.5 L1 25 L3.5 27.5 L1 30 L7 28.5 Z', class: 'flame' }),
  ],
  rally: () => [
    wheel(14, 30, 5, 'back'), wheel(38, 30, 5, 'front'),
    svg('path', { d: 'M5 29 L6 23 L14 22 L19 15 L33 15 L38 22 L46 24 L47 29 Z', class: 'body shell' }),
    svg('path', { d: 'M20 17 L32 17 L35 22 L18 22 Z', class: 'window' }),
    person('M25 22 L25 21', 26, 19.5),
    svg('g', { class: 'gravel' }),
    svg('g', { class: 'dust' }),
  ],
};

function buildRide(ride) {
  const g = svg('g', { class: 'ride ride-' + ride });
  const vehicle = svg('g', { class: 'vehicle' });
  for (const part of RIDE_PARTS[ride]()) vehicle.append(part);
  g.append(vehicle);
  if (ride === 'rally') {
    const gravel = /** @type {SVGGElement} */ (vehicle.querySelector('.gravel'));
    for (const [x, y] of [[4, 31], [2, 28], [1, 33]]) gravel.append(svg('circle', { cx: x, cy: y, r: 0.9 }));
    const dust = /** @type {SVGGElement} */ (vehicle.querySelector('.dust'));
    for (const [x, y, r] of [[8, 33, 3], [2, 31, 2.4], [44, 33, 2.6]]) dust.append(svg('circle', { cx: x, cy: y, r }));
  }
  return g;
}

/** The rider's picture: road, shadow, glow, sparks and the four rides (only the chosen one shows). */
export function riderFigure(ride = 'bike', rides = RIDES) {
  const pic = svg('svg', { viewBox: '0 0 52 40', width: 52, height: 40, class: 'rider-svg ride-is-' + rideOf(ride) });
  pic.append(
    svg('line', { x1: 0, y1: 35.5, x2: 52, y2: 35.5, class: 'road' }),
    svg('line', { x1: 0, y1: 35.5, x2: 52, y2: 35.5, class: 'road-dashes' }),
    svg('ellipse', { cx: 26, cy: 35.5, rx: 19, ry: 2, class: 'shadow' }),
    svg('ellipse', { cx: 26, cy: 34.5, rx: 16, ry: 3.5, class: 'glow' }),
  );
  const sparks = svg('g', { class: 'sparks' });
  for (const [x, y] of [[10, 30], [18, 27], [34, 27], [42, 30], [26, 25]]) sparks.append(svg('circle', { cx: x, cy: y, r: 1.1 }));
  pic.append(sparks, svg('path', { d: 'M4 35 L14 35', class: 'skid' }), svg('line', { x1: 22, y1: 29, x2: 19, y2: 35.5, class: 'stand' }));
  const stage = svg('g', { class: 'stage' });
  for (const r of rides) stage.append(buildRide(r));
  pic.append(stage);
  return pic;
}

/**
 * The rider's shows and drawing. `redraw` is the page's drawRider (it calls draw with the current
 * base state); it runs again 1350 ms after a show starts, when the base state returns.
 */
export function createRider({ redraw = () => {}, setTimer = (fn, ms) => setTimeout(fn, ms) } = {}) {
  /** @type {{state: string, tone: string|null, until: number}|null} */
  let show = null;

  /** Draws the state (a show's while it runs); marks change only when different. */
  function draw(el, { base, ride, now }) {
    const playing = show && now < show.until;
    const state = playing ? show.state : base;
    const toneNow = playing ? show.tone || '' : '';
    const chosen = rideOf(ride);
    let pic = el.querySelector('svg.rider-svg');
    if (!pic) {
      pic = riderFigure(chosen);
      el.replaceChildren(pic);
      el.setAttribute('role', 'img');
    }
    const d = /** @type {HTMLElement} */ (el).dataset;
    if (d.state !== state) d.state = state;
    if ((d.tone || '') !== toneNow) d.tone = toneNow;
    if (d.ride !== chosen) {
      d.ride = chosen;
      pic.setAttribute('class', 'rider-svg ride-is-' + chosen);
    }
    const label = riderWords(state, chosen);
    if (el.getAttribute('aria-label') !== label) el.setAttribute('aria-label', label);
  }

  /** Plays "buying" or "landing" (tone "win" / "loss") for RIDER_SHOW_MS. */
  function plays(state, tone, now) {
    show = { state, tone: tone || null, until: now + RIDER_SHOW_MS };
    redraw();
    setTimer(() => redraw(), RIDER_SHOW_MS + 50);
  }

  return { draw, plays, get show() { return show; } };
}

// ---------------------------------------------------------------------------------------------
// The advert: a ten-second story, three times from the page's start; a press plays it again.

export const PROMO_TITLE = 'A rally car slides past throwing gravel; Zelk Rido, an electric dirt bike, rides down into the low price and jumps toward +8%; the rally car flies over a crest. Buy low. Jump high. Zelk Bot.';

function promoPicture() {
  const pic = svg('svg', { viewBox: '0 0 400 150', class: 'promo-svg', role: 'img', 'aria-label': PROMO_TITLE });

  // Scene 1: close-up of the bike's spinning wheels.
  const s1 = svg('g', { class: 'scene s1' });
  s1.append(svg('line', { x1: 0, y1: 128, x2: 400, y2: 128, class: 'promo-road' }));
  for (const cx of [120, 290]) s1.append(wheel(cx, 88, 40, 'big'));
  s1.append(svg('path', { d: 'M120 88 L190 40 L270 40 L290 88 M190 40 L210 88 L270 40', class: 'promo-frame' }));

  // Scene 2: the rally car slides past throwing gravel.
  const s2 = svg('g', { class: 'scene s2' });
  s2.append(svg('line', { x1: 0, y1: 120, x2: 400, y2: 120, class: 'promo-road' }));
  const car = svg('g', { class: 'promo-car slide' });
  const rally = buildRide('rally');
  rally.setAttribute('transform', 'translate(0 60) scale(2.2)');
  car.append(rally);
  s2.append(car);

  // Scene 3: a price falls to the buy line; the bike jumps from the low towards "+8%".
  const s3 = svg('g', { class: 'scene s3' });
  s3.append(svg('line', { x1: 0, y1: 112, x2: 400, y2: 112, class: 'promo-buy' }));
  s3.append(svg('path', { d: 'M0 40 L40 52 L70 46 L110 70 L140 64 L175 96 L200 110 L230 100 L270 72 L320 44 L380 22', class: 'promo-price' }));
  s3.append(svg('text', { x: 392, y: 20, class: 'promo-plus', 'text-anchor': 'end' }, '+8%'));
  s3.append(svg('text', { x: 16, y: 140, class: 'promo-word' }, 'BUY LOW.'));
  const jumper = svg('g', { class: 'promo-jumper' });
  const bike = buildRide('bike');
  bike.setAttribute('transform', 'translate(180 72) scale(1.15)');
  jumper.append(bike);
  s3.append(jumper);

  // Scene 4: the rally car flies over a crest.
  const s4 = svg('g', { class: 'scene s4' });
  s4.append(svg('path', { d: 'M0 130 Q200 70 400 130', class: 'promo-crest' }));
  const flyer = svg('g', { class: 'promo-car fly' });
  const rally2 = buildRide('rally');
  rally2.setAttribute('transform', 'translate(0 40) scale(1.8)');
  flyer.append(rally2);
  s4.append(flyer, svg('text', { x: 384, y: 30, class: 'promo-word', 'text-anchor': 'end' }, 'JUMP HIGH.'));

  // Scene 5: the closing card.
  const s5 = svg('g', { class: 'scene s5' });
  const logo = svg('g', { class: 'promo-logo', transform: 'translate(66 43)' });
  logo.append(
    svg('rect', { x: 0, y: 0, width: 64, height: 64, rx: 16, class: 'logo-tile' }),
    svg('line', { x1: 8, y1: 44, x2: 56, y2: 44, class: 'logo-buy' }),
    svg('path', { d: 'M8 22 L22 40 L32 30 L40 42 L56 12', class: 'logo-price' }),
  );
  s5.append(logo,
    svg('text', { x: 148, y: 86, class: 'promo-name' }, 'ZELK BOT'),
    svg('text', { x: 150, y: 112, class: 'promo-tag' }, 'BUY LOW. JUMP HIGH.'));

  pic.append(s1, s2, s3, s4, s5);
  return pic;
}

/**
 * Builds the advert once; pressing it plays it again from the start (not with reduced motion).
 * The skeleton's `promo` is itself the replay button; any other element gets one laid over it.
 */
export function renderPromo(promo, { reducedMotion = false } = {}) {
  const isButton = promo.tagName === 'BUTTON';
  if (!promo.querySelector('svg.promo-svg')) {
    const pic = promoPicture();
    const again = isButton ? promo : make('button', 'promo-again');
    again.setAttribute('type', 'button');
    again.setAttribute('aria-label', 'Play the Zelk Rido ad again');
    again.addEventListener('click', () => {
      if (promo.classList.contains('still')) return;
      // Restart the story: drop the playing mark, let the browser see it gone, then set it again.
      promo.classList.remove('playing');
      void (/** @type {HTMLElement} */ (promo).offsetWidth);
      promo.classList.add('playing');
    });
    if (isButton) {
      // A button's own name hides its picture's, so the story is its description.
      const title = make('span', 'promo-title', PROMO_TITLE);
      title.id = 'promoTitle';
      title.hidden = true;
      promo.setAttribute('aria-describedby', title.id);
      promo.replaceChildren(pic, title);
    } else promo.replaceChildren(pic, again);
    promo.classList.add('promo', 'playing');
  }
  promo.classList.toggle('still', reducedMotion);
  const again = /** @type {HTMLButtonElement} */ (isButton ? promo : promo.querySelector('.promo-again'));
  again.disabled = reducedMotion;
}
