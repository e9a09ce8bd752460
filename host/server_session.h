#pragma once
// One connection's requests, read and answered in turn: the parsing limits, the deadlines
// and the answers to requests that can't be read. Generic over the stream, so the fuzzer
// drives the same code from memory. Only server.cpp and the fuzzer include it.

#include <utility>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "handler.h"
#include "server.h"

namespace serving {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Browsers send a few hundred bytes and stay under 8 KiB. The parser's field sizes are
// 16-bit, so a limit near 64 KiB would let one field overflow them.
inline constexpr std::uint32_t kHeaderBytes = 16 * 1024;
// One header and whatever a client pipelined behind it; bodies pass through in pieces, but a
// chunked body's trailer must fit here whole.
inline constexpr std::size_t kBufferBytes = 2 * kHeaderBytes;

inline constexpr std::string_view kHeaderTooLarge = "The header of this request is too large.";
inline constexpr std::string_view kNotUnderstood = "Not understood.";
inline constexpr std::string_view kFailed = "Zelk Bot failed on this request. Try it again.";

inline bool quietEnd(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == beast::error::timeout || ec == net::error::operation_aborted ||
         ec == net::error::connection_reset || ec == net::error::eof ||
         ec == net::error::bad_descriptor || ec == net::error::connection_aborted;
}

/// What the connection around a conversation provides. Every member may be empty.
struct ConversationHooks {
  /// Sets the deadline for the next I/O step; nullopt clears it.
  std::function<void(std::optional<std::chrono::milliseconds>)> deadline;
  /// True once the client has closed its side.
  std::function<bool()> gone;
  /// The connection starts waiting for a request.
  std::function<void()> waiting;
  /// The wait for a request has ended.
  std::function<void()> arrived;
  /// Asked after the handler: false when the connection must close after this answer.
  std::function<bool()> mayKeep;
  /// The handler failed with an exception.
  std::function<void(std::string_view what)> failed;
};

template <class Stream>
class Conversation {
 public:
  Conversation(Stream& stream, net::io_context& ioc, const Handler& handler,
               const ServerLimits& limits, ConversationHooks hooks)
      : stream_(stream), ioc_(ioc), handler_(handler), limits_(limits), hooks_(std::move(hooks)) {}

  /// Reads one request and answers it; true when the connection may carry another.
  bool serveOne() {
    http::request_parser<http::string_body> parser;
    // No body limit while the header is read: each route checks the length against its
    // own. (An empty optional would count as a limit of zero here.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.header_limit(kHeaderBytes);

    if (hooks_.waiting) hooks_.waiting();
    deadline(limits_.header);
    beast::error_code ec =
        run([&](auto done) { http::async_read_header(stream_, buffer_, parser, done); });
    if (hooks_.arrived) hooks_.arrived();
    if (ec) {
      if (ec == http::error::header_limit || ec == net::error::no_buffer_space ||
          ec == http::error::buffer_overflow)
        write(text(431, kHeaderTooLarge), 11, false);
      // The client ended its side in the middle of a request (the parser may also wait for
      // more of a line too short to judge): what came is answered, in case it still reads.
      else if (ec == http::error::partial_message || !quietEnd(ec))
        write(text(400, kNotUnderstood), 11, false);
      return false;
    }
    deadline(std::nullopt);

    auto& head = parser.get();
    Request req;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    for (const auto& field : head) req.headers.emplace_back(field.name_string(), field.value());

    bool bodyTried = false;
    std::optional<std::string> body;
    req.readBody = [&](std::size_t limit) -> std::optional<std::string> {
      if (bodyTried) return body;
      bodyTried = true;
      if (!parser.is_done()) {
        if (auto length = parser.content_length(); length && *length > limit) return std::nullopt;
        if (head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
          static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
          deadline(limits_.write);
          auto wec = run([&](auto done) {
            net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1), done);
          });
          if (wec) return std::nullopt;
        }
        parser.body_limit(limit);
        deadline(limits_.body);
        auto rec = run([&](auto done) { http::async_read(stream_, buffer_, parser, done); });
        deadline(std::nullopt);
        if (rec) return std::nullopt;
      }
      if (head.body().size() > limit) return std::nullopt;
      body = std::move(head.body());
      return body;
    };
    req.gone = [this] { return hooks_.gone && hooks_.gone(); };

    Reply answer;
    bool handled = true;
    try {
      answer = handler_(req);
    } catch (const std::exception& e) {
      handled = false;
      if (hooks_.failed) hooks_.failed(e.what());
    } catch (...) {
      handled = false;
      if (hooks_.failed) hooks_.failed("unknown exception");
    }
    if (!handled) answer = text(500, kFailed);
    // A body left unread would be taken for the next request.
    bool keepAlive = handled && head.keep_alive() && parser.is_done() &&
                     (!hooks_.mayKeep || hooks_.mayKeep());
    return write(answer, head.version(), keepAlive, head.method() == http::verb::head) &&
           keepAlive;
  }

 private:
  static Reply text(int status, std::string_view body) {
    return replyFixed(status, kTextType, body);
  }

  void deadline(std::optional<std::chrono::milliseconds> d) {
    if (hooks_.deadline) hooks_.deadline(d);
  }

  // Starts one asynchronous step and runs this connection's loop until it has completed.
  template <class Start>
  beast::error_code run(Start start) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, std::size_t) { result = ec; });
    ioc_.restart();
    ioc_.run();
    return result.value_or(net::error::operation_aborted);
  }

  bool write(const Reply& r, unsigned version, bool keepAlive, bool headOnly = false) {
    http::response<http::span_body<const char>> res;
    res.version(version);
    res.result(static_cast<unsigned>(r.status));
    for (const auto& [name, value] : r.headers) res.set(name, value);
    std::string_view bytes = r.bytes();
    // An answer to HEAD carries no body: the client would read it as the next answer.
    if (!headOnly) res.body() = http::span_body<const char>::value_type(bytes.data(), bytes.size());
    res.content_length(bytes.size());
    res.keep_alive(keepAlive);
    deadline(limits_.write);
    auto ec = run([&](auto done) { http::async_write(stream_, res, done); });
    deadline(std::nullopt);
    return !ec;
  }

  Stream& stream_;
  net::io_context& ioc_;
  const Handler& handler_;
  const ServerLimits& limits_;
  ConversationHooks hooks_;
  beast::flat_buffer buffer_{kBufferBytes};
};

}  // namespace serving
