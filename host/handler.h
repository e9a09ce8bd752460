#pragma once
// The one HTTP handler the host serves: the checks every request passes, the routes, the
// reply headers and the keep-awake endpoint. It sees requests as plain values, apart from
// sockets (server.cpp), so its table of cases runs without a network.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "awake.h"

struct Request {
  std::string method;  // as sent, letter case kept
  std::string target;  // the request line's target, unchanged
  std::vector<std::pair<std::string, std::string>> headers;
  /// Reads the whole body. nullopt when it is longer than limit or the read failed.
  std::function<std::optional<std::string>(std::size_t limit)> readBody;
  /// True once the client has closed the connection (the page gave up on the request).
  std::function<bool()> gone;

  /// The first value of a header (names compare without regard to letter case), or "".
  std::string_view header(std::string_view name) const;
  std::size_t headerCount(std::string_view name) const;
};

// An answer's status line and headers as the server writes them, kept for answers sent
// again and again. The server fills it in once.
struct WireHead {
  std::once_flag made;
  std::string keepAlive, close;  // HTTP/1.1, the connection kept or closed after it
  int copy = -1;  // the body as the system sends it without copying (platform::sendableCopy)
};

struct Reply;
/// An answer worked out without holding a thread: it starts the work and calls done once,
/// from any thread, with the answer. The function it returns gives up on the work; done may
/// still run after that, and is then ignored.
using Later = std::function<std::function<void()>(std::function<void(Reply)> done)>;

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string_view fixedBody;  // embedded bytes, served without a copy
  bool fixed = false;
  /// Set on answers the handler makes once and hands out unchanged.
  std::shared_ptr<WireHead> wire;
  /// Set when the answer comes later; the rest is then unused.
  Later later;

  std::string_view bytes() const { return fixed ? fixedBody : std::string_view(body); }
  std::string_view header(std::string_view name) const;
};

/// Writes into out the status line and headers of r over HTTP/1.1, byte for byte as Beast's
/// serializer writes them (its Content-Length last, then "Connection: close" unless kept
/// alive). False, with out unspecified, for an answer only Beast's writer can render: an odd
/// status, a repeated header, a header Beast would edit or a value it would trim.
bool writeHead(const Reply& r, bool keepAlive, std::string& out);

/// A complete answer with Content-Type and the five fixed safety headers. Every answer the
/// handler gives is made here.
Reply reply(int status, std::string_view contentType, std::string body);
/// The same for bytes that live as long as the program (the embedded page and icon).
Reply replyFixed(int status, std::string_view contentType, std::string_view body);

inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kJsonType = "application/json";

using Handler = std::function<Reply(Request&)>;

/// Requests under "/bybit/": every GET there, and the POST of "/v5/order/create". path is the
/// decoded path without "/bybit". The exchange relay plugs in here; without it every such
/// request answers 404 "Not found".
using BybitRoute = std::function<Reply(Request&, std::string_view path)>;
Reply bybitNotYet(Request&, std::string_view path);

/// The header that carries this run's token to the private endpoints.
inline constexpr std::string_view kRunTokenHeader = "X-Zelk-Run";

/// What only the windows of this run reach: the private endpoints, behind the run token, and
/// the keyed answer to the identity probe's challenge.
struct RunAccess {
  std::string token;  // empty: nobody passes
  /// "/__records" and "/__secret/<name>", once the token matched.
  BybitRoute route;
  /// The answer to "/__radazav?c=<challenge>"; unset answers "radazav" alone.
  std::function<std::string(std::string_view challenge)> identity;
};

/// The paths that answer only the page of this run; the handler checks the run token for each
/// before any route sees the request.
bool isPrivatePath(std::string_view path);

/// fromOwnPage and exactly one run-token header equal to token (never for an empty token).
bool fromThisRun(const Request& req, std::string_view port, std::string_view token);

/// The probe's challenge of a "/__radazav" query "c=<16 to 64 lower-case hex digits>", or "".
std::string_view probeChallenge(std::string_view query);

/// GET "/__orders", the order journal's recent entries; without it the path answers 404.
using OrdersRoute = std::function<Reply(Request&)>;

/// The handler for the served port. lease must outlive it.
Handler newHandler(int port, Awake& lease, BybitRoute bybit = bybitNotYet, RunAccess run = {},
                   OrdersRoute orders = nullptr);

/// Host is exactly "127.0.0.1:<port>" or "localhost:<port>".
bool hostAllowed(std::string_view host, std::string_view port);

/// Whether a state-changing request comes from the page itself (Origin, Sec-Fetch-Site).
bool fromOwnPage(const Request& req, std::string_view port);

/// The decoded path when the raw path is the canonical percent-encoding of it; nullopt
/// otherwise (needless or lower-case escapes, an encoded slash, a broken escape).
std::optional<std::string> canonicalPath(std::string_view rawPath);

/// The value of "on" of a keep-awake body {"on":true|false}; nullopt for anything else.
std::optional<bool> parseAwake(std::string_view body);

/// POST "/__awake".
Reply keepAwake(Request& req, Awake& lease, std::string_view port);
