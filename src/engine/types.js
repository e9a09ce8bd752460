// Record shapes shared by the engine's modules. Types only: nothing runs here.

/**
 * The owner's trading rules (28 keys); a saved record may carry more.
 * @typedef {object} Settings
 * @property {number} budget practice: most dollars in trades
 * @property {number} perTrade practice: dollars per buy
 * @property {number} realBudget
 * @property {number} realPerTrade
 * @property {number} maxOpen
 * @property {boolean} stopLossOn
 * @property {number} stopLossPct
 * @property {boolean} takeProfitOn
 * @property {number} takeProfitPct
 * @property {boolean} trailingOn
 * @property {number} trailingPct
 * @property {'dip'|'jump'} buyOn
 * @property {boolean} autoPct
 * @property {boolean} autoPerTrade
 * @property {number} dipPct
 * @property {number} bouncePct
 * @property {number} jumpPct
 * @property {number} windowMin minutes
 * @property {number} minVolumeUsd
 * @property {number} maxSpreadPct
 * @property {number} cooldownMin
 * @property {number} lossLimitPct
 * @property {number} feePct per side
 * @property {number} dailyLossPct 0 is off
 * @property {number} streakLosses 0 is off
 * @property {number} streakPauseMin
 * @property {number} maxBuysPerHour 0 is off
 * @property {number} maxHoldHours 0 is off
 */

/**
 * An open trade.
 * @typedef {object} Position
 * @property {number} id
 * @property {string} symbol
 * @property {number} qty
 * @property {number} spend dollars, buy fee included
 * @property {number} buyFee
 * @property {number} entryPrice
 * @property {number} openedAt ms
 * @property {number|null} stopPrice
 * @property {number|null} takePrice
 * @property {number|null} trailPct
 * @property {number} peakBid
 * @property {number} lastBid
 * @property {boolean} [manual]
 * @property {string[]} [links] real money: link IDs of the orders that bought it
 */

/**
 * A booked sale, whole or part.
 * @typedef {object} Trade
 * @property {number} id
 * @property {string} symbol
 * @property {string} reason
 * @property {number} openedAt
 * @property {number} closedAt
 * @property {number} entryPrice
 * @property {number} exitPrice
 * @property {number} spend
 * @property {number} pnl
 * @property {number} pnlPct
 * @property {number} fees
 * @property {string[]} [links] real money: link IDs of the orders that opened and closed it
 */

/**
 * One book's money and records.
 * @typedef {object} Account
 * @property {number} startBalance
 * @property {number} cash
 * @property {number} realized
 * @property {number} feesPaid
 * @property {Record<string, Position>} positions
 * @property {Trade[]} trades newest first
 * @property {Record<string, number>} cooldownUntil
 * @property {number} wins
 * @property {number} losses
 * @property {boolean} lossLimitHit
 * @property {number} nextId
 * @property {string|null} day
 * @property {number|null} dayStartEquity
 * @property {string|null} dayHalt
 * @property {number|null} dayHaltPct
 * @property {number} pausedUntil
 * @property {number} streakFrom
 * @property {boolean} [lost] real money: set when an unreadable record was replaced
 * @property {string[]} [settledLinks] real money: link IDs of finished orders, newest last
 */

/**
 * A quote as the feed hands it over.
 * @typedef {object} RawQuote
 * @property {number|string} bid
 * @property {number|string} ask
 * @property {number} [volumeUsd]
 * @property {number|null} [change24h]
 */

/**
 * A cleaned quote; `at` is set when the bot accepts it.
 * @typedef {object} Quote
 * @property {number} bid
 * @property {number} ask
 * @property {number} mid
 * @property {number} spreadPct
 * @property {number} volumeUsd
 * @property {number|null} change24h
 * @property {number} [at]
 * @property {number} [ref] the bot's own: where the scan window began in the coin's history last time
 * @property {Sample[]|null} [list] the bot's own: the coin's history as last found
 * @property {{start: number, closes: number[]}|null} [mem] the bot's own: the coin's one-minute memory as last found
 * @property {{at: number, key: string, line: any}|null} [entry] the bot's own: the coin's line cache entry as last found
 * @property {any} [dip] the bot's own: the fall being watched on the coin as last found
 * @property {any} [rise] the bot's own: the jump being checked on the coin as last found
 * @property {{t: number, low: number}|undefined} [rest] the bot's own: the coin's last turn as last found
 * @property {number|undefined} [alertAt] the bot's own: the coin's last jump alert as last found
 * @property {boolean} [ticked] the bot's own: whether the coin was ticked when last looked up
 * @property {number} [lineAt] the bot's own: its line cache entry's time, NaN for no entry
 * @property {string} [lineKey] the bot's own: that entry's window:fee key
 * @property {boolean} [lineHas] the bot's own: whether that entry holds a line (not learning)
 * @property {number} [linePct] the bot's own: that line's pct
 * @property {number} [dropped] the bot's own: how many samples went from the front of the coin's history
 * @property {number} [seen] the bot's own: its maps' reset count when those were found, -1 after
 *   any of them changed the coin's entry
 */

/**
 * One five-second bucket of a coin's history.
 * @typedef {object} Sample
 * @property {number} t time of the bucket's first price
 * @property {number} price mid of its latest price
 * @property {number} spreadPct
 */

/**
 * A feed's details of one pair.
 * @typedef {object} Pair
 * @property {string} [base]
 * @property {number} [qtyMin]
 * @property {number} [costMin]
 * @property {number} [qtyPrecision]
 * @property {boolean} [online]
 * @property {boolean} [stock]
 * @property {string|null} [venueSymbol]
 */

/**
 * A real-money order, from the bot's decision until its fill or failure.
 * @typedef {object} Order
 * @property {string} id
 * @property {'Buy'|'Sell'} side
 * @property {string} symbol
 * @property {string|null} venueSymbol
 * @property {number} price ask for a buy, bid for a sale
 * @property {number} createdAt
 * @property {string} state
 * @property {string} linkId
 * @property {'wallet'} [venue]
 * @property {number} [amount] buys: dollars to send
 * @property {boolean} [manual] buys
 * @property {number} [qty] sales: coins to sell
 * @property {string} [reason] sales
 * @property {number} [sentAt]
 * @property {string} [exchangeId]
 * @property {number} [askedAt]
 * @property {string} [signature]
 * @property {boolean} [recovered] Bybit EU: found in the host's order journal after the page lost track of it
 */

/**
 * What an executor reports of a filled order.
 * @typedef {object} Fill
 * @property {number} qty coins held after a buy, or coins sold
 * @property {number} quote dollars spent (buy) or received after fees (sale)
 * @property {number} fee dollars
 * @property {number} price average price
 */

/**
 * A called move.
 * @typedef {object} Alert
 * @property {number} t
 * @property {'dip'|'jump'} kind
 * @property {string} symbol
 * @property {number} pct
 * @property {number} windowMin
 * @property {'skipped'|'bought'|'ordered'} outcome
 * @property {string|null} reason
 * @property {number|null} amount
 * @property {number} [turnPct]
 * @property {number} [times]
 * @property {number} [wigglePct]
 * @property {string} [orderId]
 */

/**
 * What the bot returns from its calls, oldest first.
 * @typedef {{type: 'buy', position: Position, alert?: Alert}
 *   | {type: 'sell', trade: Trade}
 *   | {type: 'order', order: Order, alert?: Alert}
 *   | {type: 'order_failed', order: Order, reason: string, quiet: boolean}
 *   | {type: 'dip'|'jump', alert: Alert}
 *   | {type: 'loss_limit', wasRunning: boolean}
 *   | {type: 'safety', rule: 'daily_limit', wasRunning: boolean, lossUsd: number, limitUsd: number}
 *   | {type: 'safety', rule: 'streak_pause', until: number, losses: number}} BotEvent
 */

export {};
