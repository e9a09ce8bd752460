/*
 * Passes a page's requests on to the exchange and turns each result into the page's answer. A read
 * goes through outgoingFor, the client and answerFor, either waiting in passOn or without waiting
 * in startRead. An order must first pass placeOrder's checks, be parsed by orderReader and
 * screened by screenOrder, and be journalled if there is a journal; only then does it take the
 * same path as a read. The one state that changes between calls is the count of started reads in
 * flight, which startRead's callbacks share with the Relay.
 */
#include "relay.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace zelk {

namespace {

constexpr std::string_view textType = "text/plain; charset=utf-8";
constexpr std::string_view jsonType = "application/json";

// Plain comparisons are defined for any char, while std::isdigit is undefined for the negative
// values that bytes above 0x7f can have.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

RelayAnswer refuse(int status, std::string_view text) {
  return {status, std::string(textType), std::string(text)};
}

// One answer for several cases: a failed exchange, a request that can't go out unchanged, too many
// reads and an order that could not be journalled. By itself it therefore doesn't say whether
// anything reached the exchange.
RelayAnswer unreachable() { return {502, std::string(jsonType), std::string(relayErrorBody)}; }

// A strict reader for exactly one JSON object of text values, as an order is sent.
class orderReader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader.
  explicit orderReader(std::string_view text) : s_(text) {}

  // Reads in one pass and stops at the first departure. On false, out may be partly filled and
  // must be dropped. An empty object is accepted here and leaves all the fields empty, which
  // screenOrder then refuses. A trailing comma fails because another key has to follow it.
  bool read(order& out) {
    bool seen[7] = {};
    space();
    if (!take('{')) return false;
    space();
    if (take('}')) return end();
    for (;;) {
      std::string key;
      if (!string(key)) return false;
      space();
      if (!take(':')) return false;
      space();
      int index = fieldIndex(key);
      if (index < 0) return false;
      // A repeated key could be read differently by the exchange than by this screening.
      if (seen[index]) return false;
      seen[index] = true;
      std::string value;
      // A null counts as empty text, so "marketUnit":null passes the reader and is refused later,
      // when the unit is compared.
      if (literal("null")) {
        value.clear();
      } else if (!string(value)) {
        return false;  // numbers, booleans, arrays and objects refuse the order
      }
      field(out, index) = std::move(value);
      space();
      if (take(',')) {
        space();
        continue;
      }
      if (take('}')) return end();
      return false;
    }
  }

 private:
  // The position found here is used both for seen and by field, so the two lists must keep the
  // same order and length: 4 is qty in both. If they drifted apart, a value would be screened
  // under another field's rule.
  static int fieldIndex(std::string_view key) {
    static constexpr std::string_view names[7] = {"category", "symbol",     "side",       "orderType",
                                                  "qty",      "marketUnit", "orderLinkId"};
    for (int i = 0; i < 7; ++i)
      if (names[i] == key) return i;
    return -1;
  }

  static std::string& field(order& o, int index) {
    std::string* fields[7] = {&o.category, &o.symbol,     &o.side,       &o.orderType,
                              &o.qty,      &o.marketUnit, &o.orderLinkId};
    return *fields[index];
  }

  // Refuses anything but white space after the object, such as a second object.
  bool end() {
    space();
    return i_ == s_.size();
  }

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // Near the end of the text substr gives a shorter piece, which simply doesn't match.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  static int hex(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Decodes a JSON string. Only ASCII can pass the order's rules, so any other character
  // is kept as one byte that no rule accepts.
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      // JSON allows control characters in a string only when escaped.
      if (c < 0x20) return false;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // Checked before the four digits are read, so the loop below can't run past the end.
          if (s_.size() - i_ < 4) return false;
          int code = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex(s_[i_++]);
            if (h < 0) return false;
            code = code * 16 + h;
          }
          out.push_back(code < 0x80 ? static_cast<char>(code) : '\xff');
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  std::string_view s_;
  // Never goes beyond s_.size(), which keeps substr from throwing and the subtraction in string
  // from wrapping.
  std::size_t i_ = 0;
};

// Control characters would change the outgoing request's framing.
bool fitsHeader(std::string_view value) {
  // The cast matters: where char is signed, bytes from 0x80 up would be negative and be taken for
  // control characters. Tab is let through.
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// A query that a client would alter or cut (a space, a control character, a fragment mark,
// a byte outside ASCII, which WinHTTP sends as escaped UTF-8) can't be passed on exactly.
bool fitsQuery(std::string_view query) {
  // "a=b%20c" fits, while "a=b c" does not.
  return std::none_of(query.begin(), query.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c >= 0x7f || c == '#';
  });
}

}  // namespace

// The whole length is 6 to 24 characters: "BTCUSDC" has the head "BTC", while "USDC" alone has
// none and is refused.
bool symbolPattern(std::string_view s) {
  constexpr std::string_view tail = "USDC";
  if (s.size() < 2 + tail.size() || s.size() > 20 + tail.size()) return false;
  if (s.substr(s.size() - tail.size()) != tail) return false;
  std::string_view head = s.substr(0, s.size() - tail.size());
  return std::all_of(head.begin(), head.end(), [](char c) { return isUpper(c) || isDigit(c); });
}

// Splits at the first point only, so "1.2.3" leaves "2.3" as the second part, where the point is
// not a digit. "5." and ".5" fail on an empty part.
bool amountPattern(std::string_view s) {
  auto digits = [](std::string_view part) {
    return part.size() >= 1 && part.size() <= 12 && std::all_of(part.begin(), part.end(), isDigit);
  };
  std::size_t point = s.find('.');
  if (point == std::string_view::npos) return digits(s);
  return digits(s.substr(0, point)) && digits(s.substr(point + 1));
}

bool linkPattern(std::string_view s) {
  if (s.empty() || s.size() > 36) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return isUpper(c) || isLower(c) || isDigit(c) || c == '_' || c == '-';
  });
}

bool standIn(std::string_view s) {
  constexpr std::string_view head = "http://127.0.0.1:";
  // Refuses a missing port here, since all_of is true for an empty range. Nothing may follow the
  // port, not even a slash, as the path is appended directly to this text.
  if (s.size() <= head.size() || s.substr(0, head.size()) != head) return false;
  std::string_view port = s.substr(head.size());
  return std::all_of(port.begin(), port.end(), isDigit);
}

std::optional<order> screenOrder(std::string_view body) {
  order o;
  if (!orderReader(body).read(o)) return std::nullopt;
  if (o.category != "spot" || o.orderType != "Market") return std::nullopt;
  // The unit is tied to the side: a buy gives its quantity in the quote coin, a sell in the base
  // coin. A missing unit is empty text and fails both.
  if (o.side == "Buy") {
    if (o.marketUnit != "quoteCoin") return std::nullopt;
  } else if (o.side == "Sell") {
    if (o.marketUnit != "baseCoin") return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!symbolPattern(o.symbol) || !amountPattern(o.qty) || !linkPattern(o.orderLinkId)) return std::nullopt;
  return o;
}

bool validOrder(std::string_view body) { return screenOrder(body).has_value(); }

bool isRelayedRead(std::string_view path) {
  return std::find(allowed.begin(), allowed.end(), path) != allowed.end();
}

std::string upstreamURL(std::string_view fromEnvironment) {
  if (standIn(fromEnvironment)) return std::string(fromEnvironment);
  return std::string(bybitBase);
}

std::optional<OutgoingRequest> outgoingFor(const RelayRequest& request, std::string_view target,
                                           std::string_view path, const std::string_view* body) {
  OutgoingRequest out;
  out.method = body ? "POST" : "GET";
  out.url = std::string(target) + std::string(path);
  // Only a read carries its query; one that arrives with an order is left out.
  if (!body && !request.query.empty()) {
    if (!fitsQuery(request.query)) return std::nullopt;
    out.url += '?';
    out.url += request.query;
  }
  if (body) {
    out.headers.emplace_back("Content-Type", std::string(jsonType));
    out.body = std::string(*body);
  }
  out.headers.emplace_back("User-Agent", std::string(relayUserAgent));
  // Only these headers of the page's request go on. A missing one is skipped, not refused, so
  // reads can go out unsigned; placeOrder has already insisted on all four.
  for (std::string_view name : forward) {
    std::string_view value = request.header ? request.header(name) : std::string_view{};
    if (value.empty()) continue;
    if (!fitsHeader(value)) return std::nullopt;
    out.headers.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

// An error status from the exchange is still an answer and goes to the page as it is; only a
// failed exchange becomes a 502. The type is set to JSON whatever the exchange declared.
RelayAnswer answerFor(OutgoingResult result) {
  if (result.error != OutgoingError::none) return unreachable();
  return {result.status, std::string(jsonType), std::move(result.body)};
}

RelayAnswer passOn(const RelayRequest& request, Upstream& client, std::string_view target,
                   std::string_view path, const std::string_view* body) {
  std::optional<OutgoingRequest> out = outgoingFor(request, target, path, body);
  if (!out) return unreachable();
  // Stands in when the request has no gone function, as calling an empty std::function would
  // throw.
  static const std::function<bool()> never = [] { return false; };
  return answerFor(client.exchange(*out, request.gone ? request.gone : never));
}

Relay::Relay(std::string target, std::shared_ptr<Upstream> client, std::shared_ptr<Journal> journal,
             std::size_t reads)
    : target_(std::move(target)), client_(std::move(client)), journal_(std::move(journal)), reads_(reads) {}

std::function<void()> Relay::startRead(OutgoingRequest out, std::function<void(RelayAnswer)> done) const {
  // The callbacks hold the counter itself and not the Relay, so they stay valid if the Relay is
  // destroyed first.
  auto inFlight = inFlight_;
  // Adding before comparing keeps two threads from both taking the last place. With reads_ at 2,
  // the first two calls see 0 and 1 and go on; a third sees 2, takes its addition back and is
  // refused.
  if (inFlight->fetch_add(1) >= reads_) {
    inFlight->fetch_sub(1);
    done(unreachable());
    return [] {};
  }
  // Whichever comes first, the answer or giving up, lets the next read in.
  auto settled = std::make_shared<std::atomic<bool>>(false);
  auto pending = client_->start(std::move(out), [done = std::move(done), settled, inFlight](OutgoingResult r) {
    // The exchange on settled lets one side through, so the place is given back once. Giving it
    // back twice could wrap the unsigned counter and block later reads.
    if (settled->exchange(true)) return;
    inFlight->fetch_sub(1);
    done(answerFor(std::move(r)));
  });
  return [pending, settled, inFlight] {
    pending->cancel();
    if (!settled->exchange(true)) inFlight->fetch_sub(1);
  };
}

RelayAnswer Relay::read(std::string_view path, const RelayRequest& request) const {
  // The null body is what makes this a GET.
  return passOn(request, *client_, target_, path, nullptr);
}

// The checks that need only the headers come first, so the body is read only for a signed JSON
// request from the page itself.
RelayAnswer Relay::placeOrder(const RelayRequest& request, bool fromOwnPage) const {
  if (!fromOwnPage) return refuse(403, "Forbidden");
  // Compared exactly, so a type with a charset parameter is refused too.
  if (request.contentType != jsonType) return refuse(415, "An order is sent as JSON.");
  for (std::string_view name : forward) {
    if (!request.header || request.header(name).empty())
      return refuse(400, "An order must be signed.");
  }
  // A body that is too long or can't be read ends in the same 400 as one that fails the screening.
  std::optional<std::string> read = request.readBody ? request.readBody(orderBodyLimit) : std::nullopt;
  std::optional<order> screened = read && read->size() <= orderBodyLimit ? screenOrder(*read) : std::nullopt;
  if (!screened) return refuse(400, "This is not an order this program passes on.");
  if (journal_) {
    // On the disk before the order leaves, or it doesn't leave: the page reads the error body as
    // an unknown outcome and looks the order up, which finds nothing.
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    JournalEntry entry{screened->orderLinkId, screened->symbol, screened->side, screened->qty, now.count()};
    if (!journal_->record(entry)) return unreachable();
  }
  // The page's own bytes are sent, not an order rebuilt from the screened fields, because the
  // signature covers the body text and any change in spacing or key order would break it. The view
  // points into read, which lives until passOn returns.
  std::string_view body = *read;
  return passOn(request, *client_, target_, orderPath, &body);
}

}  // namespace zelk
