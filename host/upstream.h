// The one outgoing HTTP client: libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
};

class Upstream {
 public:
  virtual ~Upstream() = default;
  /// Carries out one exchange. Safe to call from many threads at once. `gone` is polled
  /// while waiting; once it answers true the exchange is abandoned with `cancelled`.
  virtual OutgoingResult exchange(const OutgoingRequest& request,
                                  const std::function<bool()>& gone) = 0;
};

/// The platform's client (platform/upstream_posix.cpp or platform/upstream_win32.cpp).
std::shared_ptr<Upstream> newUpstream(UpstreamLimits limits = {});

/// True for the statuses an HTTP client would follow when the answer names a Location.
inline bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace zelk
