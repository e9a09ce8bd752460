// Order screening on arbitrary bytes, checked against a second JSON reader: the screening
// passes a body exactly when that reader sees one object of the seven text fields, each key
// once, that meets the order's rules.
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "relay.h"

namespace {

bool meetsRules(const nlohmann::json& o) {
  static const std::regex symbol("[A-Z0-9]{2,20}USDC"), amount("[0-9]{1,12}(\\.[0-9]{1,12})?"),
      link("[A-Za-z0-9_-]{1,36}");
  auto text = [&](const char* key) { return o.at(key).get<std::string>(); };
  std::string side = text("side"), unit = text("marketUnit");
  bool sideOk = (side == "Buy" && unit == "quoteCoin") || (side == "Sell" && unit == "baseCoin");
  return text("category") == "spot" && text("orderType") == "Market" && sideOk &&
         std::regex_match(text("symbol"), symbol) && std::regex_match(text("qty"), amount) &&
         std::regex_match(text("orderLinkId"), link);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  bool passed = zelk::validOrder(body);

  int topKeys = 0;
  auto countKeys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1) ++topKeys;
    return true;
  };
  nlohmann::json o = nlohmann::json::parse(body.begin(), body.end(), countKeys, false);
  // That reader skips a byte-order mark and stops at a NUL byte; neither is JSON text.
  bool plainText = body.substr(0, 3) != "\xEF\xBB\xBF" && body.find('\0') == std::string_view::npos;
  static const char* const keys[] = {"category", "symbol", "side", "orderType", "qty", "marketUnit", "orderLinkId"};
  bool shaped = plainText && !o.is_discarded() && o.is_object() && o.size() == 7 && topKeys == 7;
  for (const char* k : keys) shaped = shaped && o.contains(k) && o[k].is_string();
  bool expected = shaped && meetsRules(o);

  if (passed != expected) std::abort();
  return 0;
}
