/*
 * Finds a loopback port to listen on, or learns that a running copy already holds one. listen
 * feeds the environment's port and the default range to choosePort, which calls tryPort for each
 * candidate. When a port can't be opened, tryPort asks isRadaZav whether the program there gives
 * the identifying answer. A success hands the open socket up inside a Listener, so the port is
 * never released between choosing and serving.
 */
#include "ports.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "listen_socket.h"
#include "log.h"
#include "platform/platform.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// These members are defined here because the header only forward-declares ListenSocket, and
// unique_ptr needs the complete type to destroy it.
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
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checking after each digit also prevents overflow: value is at most 65535 before a step, so
    // it never exceeds 655359, however long the text is.
    if (value > 65535) return std::nullopt;
  }
  // The sign is judged last, so "-0" is refused along with "-1", while "+80" and "080" both give
  // 80.
  if (negative || value < 1) return std::nullopt;
  return static_cast<int>(value);
}

std::string appAddress(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

bool isRadaZav(int port, std::chrono::milliseconds limit) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::request<http::empty_body> req{http::verb::get, "/__radazav", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::response_parser<http::string_body> parser;
  // Reading at most 16 bytes: anything longer is not the 7-byte answer anyway.
  parser.body_limit(16);
  bool yes = false;

  // One deadline covers connecting, sending and reading.
  stream.expires_after(limit);
  tcp::endpoint to(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  // Each step starts the next from its own handler, and an error or the deadline simply ends the
  // chain with yes still false. The handlers use locals by reference, which is sound because run
  // returns only when no work is left.
  stream.async_connect(to, [&](beast::error_code ec) {
    if (ec) return;
    http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
      if (ec) return;
      http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
        if (ec) return;
        const auto& res = parser.get();
        yes = res.result_int() == 200 && res.body() == "radazav";
      });
    });
  });
  ioc.run();
  return yes;
}

PortTry tryPort(int port, std::chrono::milliseconds probeLimit) {
  auto socket = std::make_unique<ListenSocket>();
  tcp::acceptor& acceptor = socket->acceptor;
  tcp::endpoint at(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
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
  // Copied before close, which reuses ec and would overwrite the reason for the failure.
  Error failed = Error::os(where, ec);
  acceptor.close(ec);
  return {{}, isRadaZav(port, probeLimit), std::move(failed)};
}

PortChoice choosePort(const std::optional<std::string>& fixed, int first, int last,
                      std::chrono::milliseconds probeLimit) {
  // A fixed port never falls back to the range, whether its text is bad or the port is taken.
  if (fixed) {
    auto port = parsePort(*fixed);
    if (!port) return {{}, 0, false, errorf("RADAZAV_PORT %q is not a port number", {*fixed})};
    PortTry t = tryPort(*port, probeLimit);
    if (t.listener) return {std::move(t.listener), *port, false, {}};
    if (t.running) return {{}, *port, true, {}};
    return {{}, *port, false, std::move(t.error)};
  }
  Error last_error;
  for (int port = first; port <= last; ++port) {
    PortTry t = tryPort(port, probeLimit);
    if (t.listener) return {std::move(t.listener), port, false, {}};
    // A running copy ends the search even if later ports are free, so a second one is not started
    // beside it.
    if (t.running) return {{}, port, true, {}};
    // Only the last port's error survives into the final message.
    last_error = std::move(t.error);
  }
  return {{}, 0, false, errorf("no free port from %d to %d: %w", {first, last, last_error})};
}

PortChoice listen() { return choosePort(platform::env("RADAZAV_PORT"), kFirstPort, kLastPort); }
