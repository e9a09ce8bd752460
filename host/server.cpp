#include "server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "listen_socket.h"
#include "server_session.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

struct Session;

// How long accepting pauses when the system is out of descriptors, memory or threads.
constexpr std::chrono::milliseconds kAcceptBackOff{100};

constexpr std::string_view kBusy = "Zelk Bot has too many connections open. Try again shortly.";

}  // namespace

struct Server::State {
  std::unique_ptr<ListenSocket> listen;
  Handler handler;
  ServerLimits limits;
  std::function<void(const Error&)> onError;
  std::function<void(std::string_view)> onDropped;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  std::unique_ptr<net::steady_timer> retry;

  std::mutex mu;
  std::condition_variable ended;
  std::set<Session*> sessions;
  std::size_t leaving = 0;  // sessions asked to close that have not ended yet

  void dropped(std::string_view why) {
    if (onDropped) onDropped(why);
  }
};

namespace {

struct Session {
  explicit Session(std::shared_ptr<Server::State> s) : server(std::move(s)) {}

  net::io_context ioc{1};
  beast::tcp_stream stream{ioc};
  std::shared_ptr<Server::State> server;

  // Guarded by server->mu.
  bool waiting = false;  // between requests: may be closed to make room
  bool evicted = false;  // asked to close after its current request
  std::chrono::steady_clock::time_point since;

  void run();
  void serve();
  bool peerGone();
  // Runs on this session's thread, so it never cuts into a request being answered.
  void closeIfWaiting() {
    std::lock_guard lock(server->mu);
    beast::error_code ec;
    if (waiting) stream.socket().cancel(ec);
  }
};

// A closed connection shows as the end of the stream; peeking never blocks.
bool Session::peerGone() {
  auto& socket = stream.socket();
  beast::error_code ec, restored;
  char byte;
  socket.non_blocking(true, ec);
  socket.receive(net::buffer(&byte, 1), tcp::socket::message_peek, ec);
  socket.non_blocking(false, restored);
  return ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::connection_aborted || ec == net::error::not_connected;
}

void Session::serve() {
  serving::ConversationHooks hooks;
  hooks.deadline = [this](std::optional<std::chrono::milliseconds> d) {
    if (d)
      stream.expires_after(*d);
    else
      stream.expires_never();
  };
  hooks.gone = [this] { return peerGone(); };
  hooks.waiting = [this] {
    std::lock_guard lock(server->mu);
    waiting = true;
    since = std::chrono::steady_clock::now();
  };
  hooks.arrived = [this] {
    std::lock_guard lock(server->mu);
    waiting = false;
  };
  hooks.mayKeep = [this] {
    std::lock_guard lock(server->mu);
    return !evicted && !server->stopping;
  };
  hooks.failed = [this](std::string_view what) {
    server->dropped("the handler failed: " + std::string(what));
  };
  serving::Conversation<beast::tcp_stream> conversation(stream, ioc, server->handler,
                                                        server->limits, std::move(hooks));
  while (!server->stopping && conversation.serveOne()) {
  }
}

void Session::run() {
  try {
    serve();
  } catch (const std::exception& e) {
    server->dropped(e.what());
  } catch (...) {
    server->dropped("unknown exception");
  }
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
  std::lock_guard lock(server->mu);
  server->sessions.erase(this);
  if (evicted) --server->leaving;
  server->ended.notify_all();
}

bool transientAccept(const beast::error_code& ec) {
  return ec == net::error::connection_aborted || ec == net::error::connection_reset ||
         ec == net::error::try_again || ec == net::error::would_block ||
         ec == net::error::interrupted;
}

bool outOfResources(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// Answers a connection that can't be served with 503 and closes it, without blocking: the
// answer is small enough for the socket's send buffer.
void refuseBusy(tcp::socket& socket) {
  http::response<http::string_body> res;
  Reply r = reply(503, kTextType, std::string(kBusy));
  res.version(11);
  res.result(http::status::service_unavailable);
  for (const auto& [name, value] : r.headers) res.set(name, value);
  res.body() = r.body;
  res.prepare_payload();
  res.keep_alive(false);
  std::ostringstream out;
  out << res;
  std::string bytes = out.str();

  beast::error_code ec;
  socket.non_blocking(true, ec);
  // What already arrived is read first: closing over unread bytes would reset the
  // connection and lose the answer.
  char sink[4096];
  while (socket.receive(net::buffer(sink), 0, ec) > 0) {
  }
  socket.send(net::buffer(bytes), 0, ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

// At the cap, the connection that has waited longest for its next request makes room.
// Called with state.mu held.
bool evictIdlest(Server::State& state) {
  Session* idlest = nullptr;
  for (Session* s : state.sessions)
    if (s->waiting && !s->evicted && (!idlest || s->since < idlest->since)) idlest = s;
  if (!idlest) return false;
  idlest->evicted = true;
  ++state.leaving;
  net::post(idlest->ioc, [idlest] { idlest->closeIfWaiting(); });
  return true;
}

void admit(const std::shared_ptr<Server::State>& state, const std::shared_ptr<Session>& session) {
  std::unique_lock lock(state->mu);
  if (state->sessions.size() - state->leaving >= state->limits.connections &&
      !evictIdlest(*state)) {
    lock.unlock();
    refuseBusy(session->stream.socket());
    return;
  }
  state->sessions.insert(session.get());
  lock.unlock();
  try {
    std::thread([session] { session->run(); }).detach();
  } catch (...) {
    lock.lock();
    state->sessions.erase(session.get());
    lock.unlock();
    refuseBusy(session->stream.socket());
  }
}

void acceptNext(const std::shared_ptr<Server::State>& state);

void acceptLater(const std::shared_ptr<Server::State>& state) {
  state->retry->expires_after(kAcceptBackOff);
  state->retry->async_wait([state](beast::error_code) {
    if (!state->stopping) acceptNext(state);
  });
}

void acceptNext(const std::shared_ptr<Server::State>& state) {
  // Made before accepting, so nothing on the path from accept to serving can fail for
  // want of descriptors.
  std::shared_ptr<Session> session;
  try {
    session = std::make_shared<Session>(state);
  } catch (...) {
    acceptLater(state);
    return;
  }
  state->listen->acceptor.async_accept(
      session->stream.socket(), [state, session](beast::error_code ec) {
        if (state->stopping) return;
        if (ec && outOfResources(ec)) {
          // Out of descriptors or memory: try again shortly, as other connections end.
          acceptLater(state);
          return;
        }
        if (ec && !transientAccept(ec)) {
          if (state->onError) state->onError(Error::os("accept", ec));
          return;
        }
        if (!ec) admit(state, session);
        acceptNext(state);
      });
}

}  // namespace

Server::Server(Listener listener, Handler handler, ServerLimits limits)
    : state_(std::make_shared<State>()) {
  state_->listen = listener.take();
  state_->handler = std::move(handler);
  state_->limits = limits;
  state_->retry = std::make_unique<net::steady_timer>(state_->listen->ioc);
}

void Server::start(std::function<void(const Error&)> onError,
                   std::function<void(std::string_view)> onDropped) {
  state_->onError = std::move(onError);
  state_->onDropped = std::move(onDropped);
  auto state = state_;
  state_->acceptThread = std::thread([state] {
    acceptNext(state);
    while (!state->stopping) {
      try {
        state->listen->ioc.run();
        return;
      } catch (const std::exception& e) {
        // Whatever failed, accepting goes on after a pause.
        state->dropped(std::string("accepting failed: ") + e.what());
        state->listen->ioc.restart();
        acceptLater(state);
      }
    }
  });
}

bool Server::shutdown(std::chrono::milliseconds limit) {
  auto state = state_;
  if (state->stopping.exchange(true)) return true;
  net::post(state->listen->ioc, [state] {
    beast::error_code ec;
    state->listen->acceptor.close(ec);
    state->retry->cancel();
  });
  if (state->acceptThread.joinable()) state->acceptThread.join();

  std::unique_lock lock(state->mu);
  // Connections waiting for a request are closed now; the others end after their answer.
  for (Session* s : state->sessions) net::post(s->ioc, [s] { s->closeIfWaiting(); });
  return state->ended.wait_for(lock, limit, [&] { return state->sessions.empty(); });
}

Server::Counts Server::counts() const {
  std::lock_guard lock(state_->mu);
  Counts c;
  c.open = state_->sessions.size();
  for (Session* s : state_->sessions) c.waiting += s->waiting;
  return c;
}

Server::~Server() { shutdown(std::chrono::milliseconds(0)); }
