// The order journal: every order the relay forwards, written to the data folder and on the disk
// before the order leaves, so that an order the page lost track of (its browser died before its
// storage reached the disk) is still found at the next start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

/// One forwarded order. No key, signature or secret: only what identifies the order.
struct JournalEntry {
  std::string orderLinkId;
  std::string symbol;  // Bybit EU's symbol, such as BTCUSDC
  std::string side;    // "Buy" or "Sell"
  std::string qty;     // dollars for a buy, coins for a sale, as sent
  std::int64_t at = 0;  // when it was forwarded, ms since 1970
};

inline constexpr std::size_t journalKeep = 1000;
inline constexpr std::string_view journalFileName = "orders.jsonl";

class Journal {
 public:
  /// Takes up the entries already in `file`; lines that can't be read are left out. `log`
  /// gets one line for each entry that could not be written.
  explicit Journal(std::filesystem::path file, std::function<void(const std::string&)> log = {},
                   std::size_t keep = journalKeep);

  /// Adds the entry, on the disk before it returns; the file keeps only the newest `keep`.
  /// false when it could not be written and flushed (the order must not leave then).
  bool record(const JournalEntry& entry);

  /// The kept entries, oldest first, as {"entries":[{"orderLinkId":…,"symbol":…,"side":…,
  /// "qty":…,"at":…},…]}.
  std::string json() const;

  std::vector<JournalEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path file_;
  std::function<void(const std::string&)> log_;
  std::size_t keep_;
  std::deque<JournalEntry> entries_;
};

/// One entry as the journal's line: compact JSON without the line end.
std::string journalLine(const JournalEntry& entry);

}  // namespace zelk
