/*
 * Serves HTTP from one accept thread plus a detached thread for each connection. acceptNext keeps
 * an accept pending and hands the connection to a Session, whose run loops over serveOne: read the
 * header under a time limit, call the handler, which may pull in the body, and write the answer.
 * The threads share State through shared_ptr, so a connection that outlasts shutdown still finds
 * it alive. shutdown joins the accept thread before it looks at the sessions, so from then on
 * their set can only shrink.
 */
#include "server.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "listen_socket.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

struct Session;

// A header larger than this is refused; browsers send a few hundred bytes.
constexpr std::uint32_t kHeaderBytes = 1 << 20;

}  // namespace

struct Server::State {
  std::unique_ptr<ListenSocket> listen;
  Handler handler;
  std::chrono::milliseconds headerLimit;
  std::function<void(const Error&)> onError;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  // Declared after listen and so destroyed before it: the timer uses the io_context inside listen.
  std::unique_ptr<net::steady_timer> retry;

  std::mutex mu;
  std::condition_variable ended;
  // Guarded by mu. A session is entered before its thread starts and erases itself under the lock,
  // so a pointer found here while holding mu is still valid.
  std::set<Session*> sessions;
};

namespace {

struct Session {
  explicit Session(std::shared_ptr<Server::State> s) : server(std::move(s)) {}

  net::io_context ioc;
  beast::tcp_stream stream{ioc};
  std::shared_ptr<Server::State> server;

  void run();
  bool serveOne(beast::flat_buffer& buffer);
  bool write(const Reply& r, unsigned version, bool keepAlive, bool headOnly = false);
};

// Ends that get no 400: the client left, the header took too long, or shutdown cancelled the read.
// Other errors, such as a malformed header line, are answered before closing.
bool quietEnd(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == beast::error::timeout || ec == net::error::operation_aborted ||
         ec == net::error::connection_reset || ec == net::error::eof ||
         ec == net::error::bad_descriptor || ec == net::error::connection_aborted;
}

bool Session::write(const Reply& r, unsigned version, bool keepAlive, bool headOnly) {
  http::response<http::span_body<const char>> res;
  res.version(version);
  res.result(static_cast<unsigned>(r.status));
  for (const auto& [name, value] : r.headers) res.set(name, value);
  std::string_view bytes = r.bytes();
  // An answer to HEAD carries no body: the client would read it as the next answer.
  if (!headOnly) res.body() = http::span_body<const char>::value_type(bytes.data(), bytes.size());
  // Set for HEAD as well, so the client learns the length although no body follows.
  res.content_length(bytes.size());
  res.keep_alive(keepAlive);
  beast::error_code ec;
  http::write(stream, res, ec);
  return !ec;
}

// Reads one request, answers it, and says whether the connection may carry another.
bool Session::serveOne(beast::flat_buffer& buffer) {
  http::request_parser<http::string_body> parser;
  // No limit while the header is read: each route checks the length against its own.
  // (An empty optional would count as a limit of zero here.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.header_limit(kHeaderBytes);

  beast::error_code ec;
  bool finished = false;
  stream.expires_after(server->headerLimit);
  http::async_read_header(stream, buffer, parser, [&](beast::error_code e, std::size_t) {
    ec = e;
    finished = true;
  });
  // A run() that used up its work leaves the context stopped. Without restart() the second
  // request's run() would return at once, finished would stay false and the connection would end.
  ioc.restart();
  ioc.run();
  if (!finished) return false;
  if (ec) {
    if (!quietEnd(ec)) write(reply(400, kTextType, "Not understood."), 11, false);
    return false;
  }
  stream.expires_never();

  auto& head = parser.get();
  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  for (const auto& field : head) req.headers.emplace_back(field.name_string(), field.value());

  bool bodyTried = false;
  std::optional<std::string> body;
  req.readBody = [&](std::size_t limit) -> std::optional<std::string> {
    // The body can be taken off the stream once, so later calls get the first result again, even
    // if that was a refusal.
    if (bodyTried) return body;
    bodyTried = true;
    if (!parser.is_done()) {
      // A declared length over the limit is refused before reading. A chunked body declares none
      // and is stopped by body_limit below.
      if (auto length = parser.content_length(); length && *length > limit) return std::nullopt;
      if (head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
        beast::error_code wec;
        net::write(stream, net::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25), wec);
        if (wec) return std::nullopt;
      }
      parser.body_limit(limit);
      beast::error_code rec;
      http::read(stream, buffer, parser, rec);
      if (rec) return std::nullopt;
    }
    if (head.body().size() > limit) return std::nullopt;
    body = std::move(head.body());
    return body;
  };

  // A closed connection shows as the end of the stream; peeking never blocks.
  req.gone = [this] {
    auto& socket = stream.socket();
    beast::error_code ec, restored;
    char byte;
    socket.non_blocking(true, ec);
    socket.receive(net::buffer(&byte, 1), tcp::socket::message_peek, ec);
    // Back to blocking, or the later synchronous read or write could fail with would_block.
    socket.non_blocking(false, restored);
    return ec == net::error::eof || ec == net::error::connection_reset ||
           ec == net::error::connection_aborted || ec == net::error::not_connected;
  };

  Reply answer;
  try {
    answer = server->handler(req);
  } catch (...) {
    // An exception leaving a detached thread would end the whole process. Here it costs one
    // connection, closed without an answer.
    return false;
  }
  // A body left unread would be taken for the next request.
  bool keepAlive = head.keep_alive() && parser.is_done() && !server->stopping;
  return write(answer, head.version(), keepAlive, head.method() == http::verb::head) && keepAlive;
}

void Session::run() {
  // Kept across requests, since a client may send the next one early and its first bytes then
  // already lie here.
  beast::flat_buffer buffer;
  while (!server->stopping && serveOne(buffer)) {
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
  std::lock_guard lock(server->mu);
  server->sessions.erase(this);
  server->ended.notify_all();
}

bool transientAccept(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::try_again || ec == net::error::would_block ||
         ec == net::error::interrupted;
}

bool outOfResources(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory;
}

void acceptNext(const std::shared_ptr<Server::State>& state) {
  auto session = std::make_shared<Session>(state);
  state->listen->acceptor.async_accept(
      session->stream.socket(), [state, session](beast::error_code ec) {
        if (state->stopping) return;
        if (ec && outOfResources(ec)) {
          // Out of sockets or memory: try again shortly, as other connections end.
          state->retry->expires_after(std::chrono::milliseconds(100));
          state->retry->async_wait([state](beast::error_code) {
            if (!state->stopping) acceptNext(state);
          });
          // The timer starts the next accept. Accepting again right here would fail the same way
          // and spin.
          return;
        }
        if (ec && !transientAccept(ec)) {
          if (state->onError) state->onError(Error::os("accept", ec));
          return;
        }
        if (!ec) {
          std::unique_lock lock(state->mu);
          state->sessions.insert(session.get());
          lock.unlock();
          try {
            std::thread([session] { session->run(); }).detach();
          } catch (...) {
            lock.lock();
            state->sessions.erase(session.get());
          }
        }
        acceptNext(state);
      });
}

}  // namespace

Server::Server(Listener listener, Handler handler, std::chrono::milliseconds headerLimit)
    : state_(std::make_shared<State>()) {
  state_->listen = listener.take();
  state_->handler = std::move(handler);
  state_->headerLimit = headerLimit;
  state_->retry = std::make_unique<net::steady_timer>(state_->listen->ioc);
}

void Server::start(std::function<void(const Error&)> onError) {
  state_->onError = std::move(onError);
  auto state = state_;
  state_->acceptThread = std::thread([state] {
    // Must come before run(), which returns at once when nothing is pending.
    acceptNext(state);
    state->listen->ioc.run();
  });
}

bool Server::shutdown(std::chrono::milliseconds limit) {
  auto state = state_;
  if (state->stopping.exchange(true)) return true;
  // The close runs on the accept thread because Asio's sockets and timers must not be used by two
  // threads at once. It completes the pending accept, whose handler sees stopping and starts no
  // other.
  net::post(state->listen->ioc, [state] {
    beast::error_code ec;
    state->listen->acceptor.close(ec);
    state->retry->cancel();
  });
  if (state->acceptThread.joinable()) state->acceptThread.join();

  std::unique_lock lock(state->mu);
  // Connections waiting for a request are closed now; the others end after their answer.
  for (Session* s : state->sessions)
    net::post(s->ioc, [s] {
      // Runs inside the session's own ioc.run(), so it reaches a thread that is waiting for a
      // header. A thread busy in the handler ends because stopping turns keepAlive off.
      beast::error_code ec;
      s->stream.socket().cancel(ec);
    });
  return state->ended.wait_for(lock, limit, [&] { return state->sessions.empty(); });
}

// After an earlier shutdown this does nothing more. Otherwise it stops accepting and leaves busy
// connections to end on their own.
Server::~Server() { shutdown(std::chrono::milliseconds(0)); }
