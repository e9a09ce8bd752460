/*
 * Keeps a bounded list of forwarded orders twice: in a deque and in a file with one JSON object
 * per line. The constructor fills the deque from the file, record writes the file first and
 * changes the deque after that write succeeded, and json and entries read the deque under the same
 * mutex.
 */
#include "journal.h"

#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/durable.h"
#include "relay.h"

namespace zelk {

namespace {

nlohmann::json toJson(const JournalEntry& e) {
  return {{"orderLinkId", e.orderLinkId}, {"symbol", e.symbol}, {"side", e.side}, {"qty", e.qty}, {"at", e.at}};
}

// Only what the relay could have forwarded is taken back; anything else in the file is damage.
bool readLine(std::string_view line, JournalEntry& out) {
  // With exceptions turned off a damaged line gives a discarded value instead of a throw, so the
  // constructor can skip it and read on.
  auto doc = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto text = [&](const char* key, std::string& field) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return false;
    field = it->get<std::string>();
    return true;
  };
  if (!text("orderLinkId", out.orderLinkId) || !text("symbol", out.symbol) || !text("side", out.side) ||
      !text("qty", out.qty))
    return false;
  auto at = doc.find("at");
  if (at == doc.end() || !at->is_number_integer()) return false;
  out.at = at->get<std::int64_t>();
  return linkPattern(out.orderLinkId) && symbolPattern(out.symbol) && amountPattern(out.qty) &&
         (out.side == "Buy" || out.side == "Sell");
}

}  // namespace

std::string journalLine(const JournalEntry& entry) { return toJson(entry).dump(); }

Journal::Journal(std::filesystem::path file, std::function<void(const std::string&)> log, std::size_t keep)
    : file_(std::move(file)), log_(std::move(log)), keep_(keep) {
  // A file that can't be opened, as on a first start, ends the loop at once and the journal begins
  // empty.
  std::ifstream in(file_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    JournalEntry e;
    if (readLine(line, e)) entries_.push_back(std::move(e));
  }
  while (entries_.size() > keep_) entries_.pop_front();
}

bool Journal::record(const JournalEntry& entry) {
  // Held through the disk write too, so orders recorded at the same time land in the file and in
  // the deque in the same order.
  std::lock_guard lock(mutex_);
  std::string line = journalLine(entry) + "\n";
  bool written;
  if (entries_.size() + 1 <= keep_) {
    written = platform::appendDurably(file_, line);
  } else {
    // Full: the file is written again with the oldest entries left out.
    std::string all;
    // Adding before subtracting keeps the unsigned index from wrapping. With keep_ 2 and two
    // entries, i starts at 2 + 1 - 2 = 1: the first entry is left out, the second and the new line
    // are written.
    for (std::size_t i = entries_.size() + 1 - keep_; i < entries_.size(); ++i)
      all += journalLine(entries_[i]) + "\n";
    all += line;
    written = platform::replaceDurably(file_, all);
  }
  if (!written) {
    // The link id alone: it is how the owner finds the order on the exchange, and nothing
    // else of the order belongs in the log.
    if (log_) {
      // u8string yields char8_t, which a std::string doesn't take directly, so the bytes are
      // copied over and the log gets the path as UTF-8.
      std::u8string where = file_.u8string();
      log_("order " + entry.orderLinkId + " was not sent: the order journal " +
           std::string(where.begin(), where.end()) +
           " could not be written; check that the data folder has room and can be written to");
    }
    return false;
  }
  entries_.push_back(entry);
  while (entries_.size() > keep_) entries_.pop_front();
  return true;
}

std::string Journal::json() const {
  std::lock_guard lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries_) list.push_back(toJson(e));
  return nlohmann::json{{"entries", std::move(list)}}.dump();
}

std::vector<JournalEntry> Journal::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

}  // namespace zelk
