#pragma once
// One connection's requests, read and answered in turn with Beast's asynchronous steps: the
// parsing limits, the deadlines and the answers to requests that can't be read. Generic over
// the stream, so the fuzzer drives the same code from memory. Only server.cpp and the fuzzer
// include it.

#include <utility>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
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
  /// While an answer comes later: calls left if the client closes its side meanwhile.
  std::function<void(std::function<void()> left)> watch;
  /// Stops watching.
  std::function<void()> unwatch;
  /// The system's own copy of a large body that lives as long as the program, or -1.
  std::function<int(std::string_view body)> copyOf;
  /// Writes head, then size bytes of such a copy, under the write deadline.
  std::function<void(std::string_view head, int copy, std::size_t size,
                     std::function<void(beast::error_code)> done)>
      sendCopy;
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

  /// Gives up an answer still being worked out and lets the connection go; for a server that
  /// stops with its threads already ended.
  void abandon() {
    if (auto giveUp = std::exchange(giveUp_, nullptr)) giveUp();
    awaiting_ = false;
    held_.reset();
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
          net::post(self->stream_.get_executor(), [self, r = std::move(r)]() mutable {
            // A handler run elsewhere may still leave its answer for later.
            if (r.later) return self->await(std::move(r.later));
            self->answer(std::move(r), true);
          });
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
    if (r.later) return await(std::move(r.later));
    answer(std::move(r), handled);
  }

  // The answer is worked out elsewhere; the connection waits without a thread.
  void await(Later later) {
    auto self = this->shared_from_this();
    unsigned turn = ++turn_;
    awaiting_ = true;
    // Nothing else holds the connection meanwhile. The work holds it only weakly, so work
    // that outlives the server never reaches into it.
    held_ = self;
    auto done = [weak = this->weak_from_this(), turn](Reply r) {
      auto self = weak.lock();
      if (!self) return;
      // Work that finishes on the connection's own thread answers at once; from elsewhere, or
      // from inside later() itself, the answer waits its turn.
      net::dispatch(self->stream_.get_executor(), [self, turn, r = std::move(r)]() mutable {
        if (!self->starting_) return self->arrive(turn, std::move(r));
        net::post(self->stream_.get_executor(),
                  [self, turn, r = std::move(r)]() mutable { self->arrive(turn, std::move(r)); });
      });
    };
    starting_ = true;
    try {
      giveUp_ = later(std::move(done));
    } catch (const std::exception& e) {
      starting_ = false;
      return failedLater(e.what());
    } catch (...) {
      starting_ = false;
      return failedLater("unknown exception");
    }
    starting_ = false;
    if (hooks_.watch) hooks_.watch([weak = this->weak_from_this(), turn] {
      if (auto self = weak.lock()) self->left(turn);
    });
  }

  void failedLater(std::string_view what) {
    awaiting_ = false;
    auto self = std::move(held_);
    if (hooks_.failed) hooks_.failed(what);
    answer(text(500, kFailed), false);
  }

  void arrive(unsigned turn, Reply r) {
    if (turn != turn_ || !awaiting_) return;
    awaiting_ = false;
    giveUp_ = nullptr;
    held_.reset();
    if (hooks_.unwatch) hooks_.unwatch();
    bool handled = !r.later;
    if (!handled) r = text(500, kFailed);
    answer(std::move(r), handled);
  }

  // The client went away while its answer was worked out: the work is given up.
  void left(unsigned turn) {
    if (turn != turn_ || !awaiting_) return;
    awaiting_ = false;
    auto self = std::move(held_);
    if (auto giveUp = std::exchange(giveUp_, nullptr)) giveUp();
    end();
  }

  void answer(Reply r, bool handled) {
    auto& head = parser_->get();
    // A body left unread would be taken for the next request.
    bool keep = handled && head.keep_alive() && parser_->is_done() &&
                (!hooks_.mayKeep || hooks_.mayKeep());
    write(std::move(r), head.version(), keep, head.method() == http::verb::head);
  }

  void refuse(Reply r) { write(std::move(r), 11, false, false); }

  // The status line and headers of r as the generic path below writes them.
  static std::string headBytes(const Reply& r, bool keepAlive) {
    http::response<http::empty_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(r.status));
    for (const auto& [name, value] : r.headers) res.set(name, value);
    res.content_length(r.bytes().size());
    res.keep_alive(keepAlive);
    std::ostringstream out;
    out << res.base();
    return out.str();
  }

  void write(Reply r, unsigned version, bool keepAlive, bool headOnly) {
    reply_ = std::move(r);
    keepAlive_ = keepAlive;
    if (reply_.wire && version == 11 && !headOnly) {
      // An answer sent again and again: its header is made once, and both parts go out in
      // one write.
      WireHead& wire = *reply_.wire;
      std::call_once(wire.made, [&] {
        wire.keepAlive = headBytes(reply_, true);
        wire.close = headBytes(reply_, false);
        if (hooks_.copyOf) wire.copy = hooks_.copyOf(reply_.bytes());
      });
      std::string_view bytes = reply_.bytes();
      if (wire.copy >= 0 && hooks_.sendCopy) {
        deadline(limits_.write);
        hooks_.sendCopy(keepAlive ? wire.keepAlive : wire.close, wire.copy, bytes.size(),
                        [self = this->shared_from_this()](beast::error_code ec) { self->written(ec); });
        return;
      }
      std::array<net::const_buffer, 2> parts = {net::buffer(keepAlive ? wire.keepAlive : wire.close),
                                                net::buffer(bytes.data(), bytes.size())};
      deadline(limits_.write);
      net::async_write(stream_, parts, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        self->written(ec);
      });
      return;
    }
    if (version == 11 && !headOnly && writeHead(reply_, keepAlive, head_)) {
      // Beast's bytes without its field list: one allocation less per header, and the head
      // keeps its room for the next answer on this connection.
      std::string_view bytes = reply_.bytes();
      std::array<net::const_buffer, 2> parts = {net::buffer(head_), net::buffer(bytes.data(), bytes.size())};
      deadline(limits_.write);
      net::async_write(stream_, parts, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        self->written(ec);
      });
      return;
    }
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
      self->written(ec);
    });
  }

  void written(beast::error_code ec) {
    deadline(std::nullopt);
    if (ec || !keepAlive_) return end();
    readHeader();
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
  std::string head_;  // the status line and headers being written
  std::optional<http::response<http::span_body<const char>>> res_;
  // The answer being worked out elsewhere, if any: which request it is for, and how to give
  // it up.
  unsigned turn_ = 0;
  bool awaiting_ = false;
  bool starting_ = false;  // inside the later() that starts the work
  std::function<void()> giveUp_;
  std::shared_ptr<Exchange> held_;
};

}  // namespace serving
