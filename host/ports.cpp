/*
 * Finds a loopback port to serve on, or learns that a copy holding the same run secret already
 * answers on one. listen passes the environment, the default range and the secret to choosePort,
 * which tries a single fixed port, or probes the whole range with findCopy and then goes through
 * the ports with tryPort. A probe sends a fresh random challenge, and an answer counts only if it
 * matches the keyed hash computed here. The listening socket moves out through Listener to whoever
 * serves on it.
 */
#include "ports.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "listen_socket.h"
#include "log.h"
#include "platform/platform.h"
#include "secrets.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The special members are defined here because ListenSocket is incomplete in ports.h, and
// destroying a unique_ptr needs the full type.
Listener::Listener() = default;
Listener::Listener(std::unique_ptr<ListenSocket> socket) : socket_(std::move(socket)) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;
std::unique_ptr<ListenSocket> Listener::take() { return std::move(socket_); }

std::optional<int> parsePort(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  // Covers empty text and a sign with nothing after it.
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so value never exceeds 65535 * 10 + 9 = 655359 and a long row of
    // digits cannot overflow.
    if (value > 65535) return std::nullopt;
  }
  // The sign is tested by itself because "-0" would otherwise look the same as "0".
  if (negative || value < 1) return std::nullopt;
  return static_cast<int>(value);
}

std::string appAddress(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

namespace {

// One probe's state; the streams of all probes run on one I/O context.
struct Asked {
  Asked(net::io_context& ioc, int port) : port(port), stream(ioc) {}
  int port;
  std::string challenge;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::request<http::empty_body> req;
  http::response_parser<http::string_body> parser;
  bool answered = false;
};

// 16 random bytes as hex; without random bytes no answer can be trusted.
std::string newChallenge() {
  unsigned char bytes[16];
  if (!platform::randomBytes(bytes, sizeof bytes)) return {};
  return hexText(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

}  // namespace

std::optional<int> findCopy(const std::vector<int>& ports, const SecretSource& secret,
                            std::chrono::milliseconds limit) {
  net::io_context ioc;
  // The handlers below hold references to these objects, so each lives behind a pointer and keeps
  // its address while the vector grows. Declared after ioc, they are destroyed before the context
  // their streams use.
  std::vector<std::unique_ptr<Asked>> all;
  for (int port : ports) {
    auto a = std::make_unique<Asked>(ioc, port);
    a->challenge = newChallenge();
    // One failed challenge ends the whole search as if no copy was found.
    if (a->challenge.empty()) return std::nullopt;
    a->req = {http::verb::get, "/__radazav?c=" + a->challenge, 11};
    a->req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // "radazav", a space and 64 hex digits; anything longer is not the answer anyway.
    a->parser.body_limit(128);
    all.push_back(std::move(a));
  }
  // This loop only queues the work; nothing proceeds until ioc.run.
  for (auto& ptr : all) {
    Asked& a = *ptr;
    // One deadline covers connecting, sending and reading.
    a.stream.expires_after(limit);
    tcp::endpoint to(net::ip::address_v4::loopback(), static_cast<unsigned short>(a.port));
    a.stream.async_connect(to, [&a](beast::error_code ec) {
      // An error or timeout at a step ends that probe's chain, and answered stays false.
      if (ec) return;
      http::async_write(a.stream, a.req, [&a](beast::error_code ec, std::size_t) {
        if (ec) return;
        http::async_read(a.stream, a.buffer, a.parser, [&a](beast::error_code ec, std::size_t) {
          if (!ec) a.answered = a.parser.get().result_int() == 200;
        });
      });
    });
  }
  // Returns once every chain has ended. The probes wait side by side, so ten silent ports at 1000
  // ms take about one second, not ten.
  ioc.run();
  std::optional<std::string> key;
  bool keyRead = false;
  // Goes in the order of ports, so the earliest matching port wins, not the quickest to answer.
  for (auto& a : all) {
    if (!a->answered) continue;
    // Read only now: a copy writes its secret before it answers.
    if (!keyRead) {
      // tryPort's default secret is an empty function, which must not be called; without a key no
      // answer matches.
      key = secret ? secret() : std::nullopt;
      keyRead = true;
    }
    if (key && a->parser.get().body() == identityAnswer(*key, a->challenge)) return a->port;
  }
  return std::nullopt;
}

bool isRadaZav(int port, const SecretSource& secret, std::chrono::milliseconds limit) {
  return findCopy({port}, secret, limit).has_value();
}

PortTry listenOn(int port) {
  auto socket = std::make_unique<ListenSocket>();
  tcp::acceptor& acceptor = socket->acceptor;
  tcp::endpoint at(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  // Each step runs only if the one before succeeded, so ec still holds the first failure at the
  // end.
  boost::system::error_code ec;
  std::string where = "listen on 127.0.0.1:" + std::to_string(port);
  // Opened by hand: the acceptor's constructor would set SO_REUSEADDR, which on Windows
  // lets a second program take the same port.
  acceptor.open(at.protocol(), ec);
  if (!ec) {
    platform::prepareListenSocket(static_cast<std::uintptr_t>(acceptor.native_handle()));
    acceptor.bind(at, ec);
  }
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) return {Listener(std::move(socket)), false, {}};
  // Built before close, which overwrites ec.
  Error failed = Error::os(where, ec);
  acceptor.close(ec);
  return {{}, false, std::move(failed)};
}

// The probe runs only after a failed listen, whatever the reason. The listen error stays in the
// result even when running is true; choosePort leaves it out.
PortTry tryPort(int port, const SecretSource& secret, std::chrono::milliseconds probeLimit) {
  PortTry t = listenOn(port);
  if (!t.listener) t.running = isRadaZav(port, secret, probeLimit);
  return t;
}

std::vector<int> portOrder(int first, int last, int preferred) {
  std::vector<int> order;
  if (preferred >= first && preferred <= last) order.push_back(preferred);
  for (int port = first; port <= last; ++port)
    if (port != preferred) order.push_back(port);
  return order;
}

PortChoice choosePort(const std::optional<std::string>& fixed, int first, int last, int preferred,
                      const SecretSource& secret, std::chrono::milliseconds probeLimit) {
  // A fixed port is the only one tried: if it is malformed or busy, the range is not used instead.
  if (fixed) {
    auto port = parsePort(*fixed);
    if (!port) return {{}, 0, false, errorf("RADAZAV_PORT %q is not a port number", {*fixed})};
    PortTry t = tryPort(*port, secret, probeLimit);
    if (t.listener) return {std::move(t.listener), *port, false, {}};
    if (t.running) return {{}, *port, true, {}};
    return {{}, *port, false, std::move(t.error)};
  }
  std::vector<int> order = portOrder(first, last, preferred);
  // A copy on any port of the range holds the owner's records: never start a second one.
  if (auto copy = findCopy(order, secret, probeLimit)) return {{}, *copy, true, {}};
  Error last_error;
  for (int port : order) {
    // A copy that took this port since the probe above answers here.
    PortTry t = tryPort(port, secret, probeLimit);
    if (t.listener) return {std::move(t.listener), port, false, {}};
    if (t.running) return {{}, port, true, {}};
    // Only the error of the last port tried is kept, and it ends the final message.
    last_error = std::move(t.error);
  }
  return {{}, 0, false, errorf("no free port from %d to %d: %w", {first, last, last_error})};
}

PortChoice listen(const std::filesystem::path& dataDir, int lastPort) {
  // dataDir is captured by value, and the secret is read when findCopy calls the function, not
  // here.
  return choosePort(platform::env("RADAZAV_PORT"), kFirstPort, kLastPort, lastPort,
                    [dataDir] { return readRunSecret(dataDir); });
}
