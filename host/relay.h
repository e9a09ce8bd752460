// The exchange relay: a fixed set of Bybit EU reads and one screened kind of order.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handler.h"
#include "journal.h"
#include "upstream.h"

namespace zelk {

// Bybit EU's REST API v5; the relay's target unless RADAZAV_UPSTREAM names a stand-in.
inline constexpr std::string_view bybitBase = "https://api.bybit.eu";
inline constexpr std::string_view relayUserAgent = "RadaZav/1.17.1";
inline constexpr std::size_t orderBodyLimit = 2048;
// Reads passed on at once; one more is answered with the relay's error body at once. Each
// waiting read holds only a little memory, so the bound sits above the most connections a
// page or the benchmark opens.
inline constexpr std::size_t kRelayReads = 2048;

// Read paths passed on (after "/bybit"), matched exactly.
inline constexpr std::array<std::string_view, 8> allowed = {
    "/v5/market/instruments-info", "/v5/market/tickers",        "/v5/market/kline",
    "/v5/user/query-api",          "/v5/account/wallet-balance", "/v5/account/fee-rate",
    "/v5/execution/list",          "/v5/order/realtime",
};
inline constexpr std::string_view orderPath = "/v5/order/create";

// Signature headers copied from the page's request, in this order.
inline constexpr std::array<std::string_view, 4> forward = {
    "X-Bapi-Api-Key", "X-Bapi-Timestamp", "X-Bapi-Recv-Window", "X-Bapi-Sign"};

inline constexpr std::string_view relayErrorBody = R"({"helperError":"unreachable"})";

// The screened order: the seven text fields the page may send.
struct order {
  std::string category, symbol, side, orderType, qty, marketUnit, orderLinkId;
};

/// ^[A-Z0-9]{2,20}USDC$
bool symbolPattern(std::string_view s);
/// ^[0-9]{1,12}(\.[0-9]{1,12})?$
bool amountPattern(std::string_view s);
/// ^[A-Za-z0-9_-]{1,36}$
bool linkPattern(std::string_view s);
/// ^http://127\.0\.0\.1:\d+$
bool standIn(std::string_view s);

/// The order when the body is one JSON object holding an order this program passes on.
std::optional<order> screenOrder(std::string_view body);
/// True when the body is one JSON object holding an order this program passes on.
bool validOrder(std::string_view body);

/// True when `path` (the part after "/bybit") is one of the relayed reads.
bool isRelayedRead(std::string_view path);

/// The relay target: the RADAZAV_UPSTREAM value when it is a stand-in on this computer,
/// else Bybit EU.
std::string upstreamURL(std::string_view fromEnvironment);

struct RelayAnswer {
  int status = 0;
  std::string type;  // Content-Type of the answer
  std::string body;
};

// What the relay needs of one incoming request; the server fills it in.
struct RelayRequest {
  std::string_view query;  // after "?", exactly as sent; empty when there is none
  // The first value of a header (name without regard to case), or "" when absent.
  std::function<std::string_view(std::string_view name)> header;
  std::string_view contentType;  // the Content-Type header as sent
  // Reads the whole body; nullopt when it is longer than the limit or the read failed.
  std::function<std::optional<std::string>(std::size_t limit)> readBody;
  // Answers true once the page has given up on the request.
  std::function<bool()> gone;
};

/// Carries out one exchange with `target` + `path`: a GET with the query for a read
/// (`body` null), a POST of `*body` for the order. Answers the exchange's status and body,
/// or 502 with relayErrorBody.
RelayAnswer passOn(const RelayRequest& request, Upstream& client, std::string_view target,
                   std::string_view path, const std::string_view* body);

/// What passOn sends for these arguments; nullopt when the request could not go out exactly
/// as it came (answered with relayErrorBody).
std::optional<OutgoingRequest> outgoingFor(const RelayRequest& request, std::string_view target,
                                           std::string_view path, const std::string_view* body);
/// The page's answer to one exchange's result.
RelayAnswer answerFor(OutgoingResult result);

class Relay {
 public:
  /// With a journal, every order is recorded there before it leaves; one that can't be
  /// recorded does not leave.
  Relay(std::string target, std::shared_ptr<Upstream> client, std::shared_ptr<Journal> journal = nullptr,
        std::size_t reads = kRelayReads);

  /// GET "/bybit" + path, for a path that isRelayedRead accepts.
  RelayAnswer read(std::string_view path, const RelayRequest& request) const;
  /// Starts a read made by outgoingFor without waiting for it; done runs once with the
  /// answer, on the client's thread (at once when `reads` are in flight already). The
  /// function returned gives the read up, after which done is not called.
  std::function<void()> startRead(OutgoingRequest out, std::function<void(RelayAnswer)> done) const;
  const std::string& target() const { return target_; }
  /// POST "/bybit/v5/order/create"; `fromOwnPage` is the handler's verdict on the request.
  RelayAnswer placeOrder(const RelayRequest& request, bool fromOwnPage) const;

 private:
  std::string target_;
  std::shared_ptr<Upstream> client_;
  std::shared_ptr<Journal> journal_;
  std::size_t reads_;
  std::shared_ptr<std::atomic<std::size_t>> inFlight_ = std::make_shared<std::atomic<std::size_t>>(0);
};

/// The handler's route for requests under "/bybit/" (handler.h), relaying to `target`
/// through `client`; `port` is the served port, for telling the page's own requests.
BybitRoute relayRoute(int port, std::string target, std::shared_ptr<Upstream> client,
                      std::shared_ptr<Journal> journal = nullptr);

/// GET "/__orders": the journal's recent entries, for the page's own requests only (the same
/// screening as the keep-awake endpoint).
OrdersRoute journalRoute(int port, std::shared_ptr<const Journal> journal);

}  // namespace zelk
