// The one outgoing HTTP client: libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blocking_pool.h"

namespace zelk {

struct OutgoingRequest {
  std::string method;  // "GET" or "POST"
  std::string url;     // absolute http:// or https:// address, sent as given
  // Sent exactly these, in this order; the client adds only what the transport needs
  // (Host, Content-Length, Connection).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;    // sent only for POST
};

enum class OutgoingError {
  none,
  badAddress,   // the address could not be used at all
  unreachable,  // name, connection, TLS or send failure
  timeout,      // the whole exchange took longer than the limit
  redirect,     // the answer was a redirect, which is never followed
  readFailed,   // the answer broke off or was not HTTP
  cancelled,    // the caller gave up
};

struct OutgoingResult {
  OutgoingError error = OutgoingError::none;
  int status = 0;
  std::string body;     // at most maxBody bytes; a longer body is cut there
  std::string message;  // what went wrong, for the log; empty on success
};

struct UpstreamLimits {
  std::chrono::milliseconds total{10000};  // connecting, sending, headers and body together
  std::size_t maxBody = 4 * 1024 * 1024;
  // Connections kept open for reuse after their exchange, and how long one may sit unused
  // before it is closed.
  std::size_t idleClients = 8;
  std::chrono::milliseconds idleTime{30000};
  // Connections open at once for started exchanges; more wait for one of them to be free
  // (inside the total time), so a burst of reads does not open a connection each.
  std::size_t connections = 256;
  // Threads that wait for started exchanges, each with its share of the connections.
  std::size_t threads = std::max(2u, std::thread::hardware_concurrency() / 2);
};

// Exchanges run by the blocking fallback of Upstream::start at once; one more fails at once.
inline constexpr std::size_t kBlockingExchanges = 32;

/// One started exchange. Dropping the handle does not end it; cancel() does.
class PendingExchange {
 public:
  virtual ~PendingExchange() = default;
  /// Abandons the exchange: its connection is closed and `done` is not called after this
  /// returns, unless it was running already.
  virtual void cancel() = 0;
};

using ExchangeDone = std::function<void(OutgoingResult)>;

class Upstream {
 public:
  virtual ~Upstream() = default;
  /// Carries out one exchange. Safe to call from many threads at once. `gone` is polled
  /// while waiting; once it answers true the exchange is abandoned with `cancelled`.
  virtual OutgoingResult exchange(const OutgoingRequest& request,
                                  const std::function<bool()>& gone) = 0;

  /// Starts one exchange without waiting for it; `done` runs once with its result, on a
  /// thread of the client's. Never null. This one runs `exchange` on a few threads of its
  /// own; a client that can wait without a thread does better. A client using it must
  /// outlive the exchanges it started.
  virtual std::shared_ptr<PendingExchange> start(OutgoingRequest request, ExchangeDone done);

 private:
  std::once_flag runnerMade_;
  std::shared_ptr<BlockingPool> runner_;
};

// What the blocking fallback hands back: cancelling only keeps its answer from being given.
struct BlockingExchange : PendingExchange {
  std::atomic<bool> cancelled{false};
  void cancel() override { cancelled = true; }
};

inline std::shared_ptr<PendingExchange> Upstream::start(OutgoingRequest request, ExchangeDone done) {
  std::call_once(runnerMade_, [this] { runner_ = std::make_shared<BlockingPool>(kBlockingExchanges); });
  auto pending = std::make_shared<BlockingExchange>();
  auto answer = std::make_shared<ExchangeDone>(std::move(done));
  bool taken = runner_->tryRun([this, pending, answer, request = std::move(request)] {
    OutgoingResult r = exchange(request, [&pending] { return pending->cancelled.load(); });
    if (!pending->cancelled) (*answer)(std::move(r));
  });
  if (!taken) (*answer)({OutgoingError::unreachable, 0, {}, "too many exchanges at once"});
  return pending;
}

/// The platform's client (platform/upstream_posix.cpp or platform/upstream_win32.cpp).
std::shared_ptr<Upstream> newUpstream(UpstreamLimits limits = {});

/// True for the statuses an HTTP client would follow when the answer names a Location.
inline bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace zelk
