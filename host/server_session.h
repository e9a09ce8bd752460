#pragma once
// One connection's requests, read and answered in turn with Beast's asynchronous steps: the
// parsing limits, the deadlines and the answers to requests that can't be read. Generic over
// the stream, so the fuzzer drives the same code from memory. Only server.cpp and the fuzzer
// include it.

#include <utility>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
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

/// What the connection around an exchange provides. Every member may be empty. All run on
/// the stream's executor.
struct ExchangeHooks {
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
  /// The connection is done; close it.
  std::function<void()> ended;
  /// Runs the handler elsewhere when it may block: true when it took the request and will
  /// call done with the answer (from any thread); false to run it here.
  std::function<bool(Request&, std::function<void(Reply)> done)> offload;
};

template <class Stream>
class Exchange : public std::enable_shared_from_this<Exchange<Stream>> {
 public:
  Exchange(Stream stream, const Handler& handler, const ServerLimits& limits, ExchangeHooks hooks)
      : stream_(std::move(stream)), handler_(handler), limits_(limits), hooks_(std::move(hooks)) {}

  Stream& stream() { return stream_; }

  void start() {
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->readHeader(); });
  }

 private:
  static Reply text(int status, std::string_view body) { return replyFixed(status, kTextType, body); }

  void deadline(std::optional<std::chrono::milliseconds> d) {
    if (hooks_.deadline) hooks_.deadline(d);
  }

  void readHeader() {
    parser_.emplace();
    // No body limit while the header is read; the body is read under kBodyBytes below.
    // (An empty optional would count as a limit of zero here.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->header_limit(kHeaderBytes);
    if (hooks_.waiting) hooks_.waiting();
    deadline(limits_.header);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(beast::error_code ec) {
    if (hooks_.arrived) hooks_.arrived();
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return refuse(text(431, kHeaderTooLarge));
      // The client ended its side in the middle of a request (the parser may also wait for
      // more of a line too short to judge): what came is answered, in case it still reads.
      if (ec == http::error::partial_message || !quietEnd(ec)) return refuse(text(400, kNotUnderstood));
      return end();
    }
    deadline(std::nullopt);
    bodyRead_ = parser_->is_done();
    if (bodyRead_) return handle();
    // Declared too long for its route: left unread, and the connection closes after the answer.
    bodyLimit_ = limitFor(parser_->get());
    if (auto length = parser_->content_length(); length && *length > bodyLimit_) return handle();
    auto& head = parser_->get();
    if (head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      deadline(limits_.write);
      net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->end();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  /// kBodyBytes, or what the server's limits allow this request's route.
  std::size_t limitFor(const http::request_parser<http::string_body>::value_type& head) const {
    if (!limits_.bodyBytes) return kBodyBytes;
    Request peek;
    peek.method = std::string(head.method_string());
    peek.target = std::string(head.target());
    for (const auto& field : head) peek.headers.emplace_back(field.name_string(), field.value());
    return limits_.bodyBytes(peek);
  }

  void readBody() {
    parser_->body_limit(bodyLimit_);
    deadline(limits_.body);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       self->deadline(std::nullopt);
                       // A body that broke off, ran late or was too long reads as none.
                       self->bodyRead_ = !ec;
                       self->handle();
                     });
  }

  void handle() {
    auto& head = parser_->get();
    req_ = Request{};
    req_.method = std::string(head.method_string());
    req_.target = std::string(head.target());
    for (const auto& field : head) req_.headers.emplace_back(field.name_string(), field.value());
    req_.readBody = [this](std::size_t limit) -> std::optional<std::string> {
      if (!bodyRead_ || parser_->get().body().size() > limit) return std::nullopt;
      return parser_->get().body();
    };
    req_.gone = [this] { return hooks_.gone && hooks_.gone(); };

    auto self = this->shared_from_this();
    if (hooks_.offload &&
        hooks_.offload(req_, [self](Reply r) {
          net::post(self->stream_.get_executor(),
                    [self, r = std::move(r)]() mutable { self->answer(std::move(r), true); });
        }))
      return;
    Reply r;
    bool handled = true;
    try {
      r = handler_(req_);
    } catch (const std::exception& e) {
      handled = false;
      if (hooks_.failed) hooks_.failed(e.what());
    } catch (...) {
      handled = false;
      if (hooks_.failed) hooks_.failed("unknown exception");
    }
    if (!handled) r = text(500, kFailed);
    answer(std::move(r), handled);
  }

  void answer(Reply r, bool handled) {
    auto& head = parser_->get();
    // A body left unread would be taken for the next request.
    bool keep = handled && head.keep_alive() && parser_->is_done() &&
                (!hooks_.mayKeep || hooks_.mayKeep());
    write(std::move(r), head.version(), keep, head.method() == http::verb::head);
  }

  void refuse(Reply r) { write(std::move(r), 11, false, false); }

  void write(Reply r, unsigned version, bool keepAlive, bool headOnly) {
    reply_ = std::move(r);
    keepAlive_ = keepAlive;
    res_.emplace();
    res_->version(version);
    res_->result(static_cast<unsigned>(reply_.status));
    for (const auto& [name, value] : reply_.headers) res_->set(name, value);
    std::string_view bytes = reply_.bytes();
    // An answer to HEAD carries no body: the client would read it as the next answer.
    if (!headOnly) res_->body() = http::span_body<const char>::value_type(bytes.data(), bytes.size());
    res_->content_length(bytes.size());
    res_->keep_alive(keepAlive);
    deadline(limits_.write);
    http::async_write(stream_, *res_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->deadline(std::nullopt);
      if (ec || !self->keepAlive_) return self->end();
      self->readHeader();
    });
  }

  void end() {
    if (hooks_.ended) hooks_.ended();
  }

  Stream stream_;
  const Handler& handler_;
  const ServerLimits& limits_;
  ExchangeHooks hooks_;
  beast::flat_buffer buffer_{kBufferBytes};
  std::optional<http::request_parser<http::string_body>> parser_;
  bool bodyRead_ = false;
  std::size_t bodyLimit_ = kBodyBytes;
  Request req_;
  Reply reply_;
  bool keepAlive_ = false;
  std::optional<http::response<http::span_body<const char>>> res_;
};

}  // namespace serving
