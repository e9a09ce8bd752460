#include "server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "blocking_pool.h"
#include "listen_socket.h"
#include "platform/platform.h"
#include "server_session.h"
#include "serving_thread.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using zelk::BlockingPool;

namespace {

struct Session;
using Exchange = serving::Exchange<beast::tcp_stream>;

// How long accepting pauses when the system is out of descriptors, memory or threads.
constexpr std::chrono::milliseconds kAcceptBackOff{100};

constexpr std::string_view kBusy = "Zelk Bot has too many connections open. Try again shortly.";

// Bodies from this size up are sent from the system's own copy (the page): copying them through
// the program costs more than the system's one copy; smaller ones gain nothing.
constexpr std::size_t kCopyFrom = 64 * 1024;

}  // namespace

struct Server::State {
  std::unique_ptr<ListenSocket> listen;
  // Each serving thread runs a context of its own, and a connection stays on the one it was
  // given: its steps never hop between threads. The listening socket's context is the first;
  // with more than one, it only accepts, so a handler that blocks never holds up accepting.
  std::vector<std::unique_ptr<net::io_context>> more;
  std::vector<net::io_context*> contexts;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
  std::size_t nextContext = 0;  // used by the accept handler only
  Handler handler;
  ServerLimits limits;
  Offloading offloading;
  std::function<void(const Error&)> onError;
  std::function<void(std::string_view)> onDropped;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;
  std::unique_ptr<net::steady_timer> retry;
  std::unique_ptr<BlockingPool> readers, orders;

  std::mutex mu;
  std::condition_variable ended;
  std::set<Session*> sessions;
  std::size_t leaving = 0;  // sessions asked to close that have not ended yet

  void dropped(std::string_view why) {
    if (onDropped) onDropped(why);
  }
};

namespace {

struct Session : std::enable_shared_from_this<Session> {
  explicit Session(Server::State* s) : server(s) {}
  ~Session() {
    std::lock_guard lock(server->mu);
    server->sessions.erase(this);
    if (evicted) --server->leaving;
    server->ended.notify_all();
  }

  Server::State* server;
  Exchange* exchange = nullptr;  // owns this session through its hooks

  // Set by the connection's own thread and read by others under server->mu: atomics, so a
  // request does not take the server's lock.
  std::atomic<bool> waiting{false};  // between requests: may be closed to make room
  std::atomic<bool> evicted{false};  // asked to close after its current request (set under mu)
  std::atomic<std::chrono::steady_clock::rep> since{0};

  serving::ExchangeHooks hooks();
  bool peerGone();

  // Sending a body from the system's copy: how far it got, and the write deadline, which the
  // stream's own covers only for its own steps.
  std::uint64_t sent = 0;
  std::unique_ptr<net::steady_timer> writeTimer;
  void sendCopy(std::string_view head, int copy, std::size_t size, std::function<void(beast::error_code)> done);
  void pumpCopy(std::string_view head, int copy, std::size_t size, std::function<void(beast::error_code)> done);
};

void Session::sendCopy(std::string_view head, int copy, std::size_t size,
                       std::function<void(beast::error_code)> done) {
  auto& socket = exchange->stream().socket();
  if (!writeTimer) writeTimer = std::make_unique<net::steady_timer>(socket.get_executor());
  writeTimer->expires_after(server->limits.write);
  // A client that stops reading: the wait for room ends with the deadline.
  writeTimer->async_wait([self = shared_from_this()](beast::error_code ec) {
    beast::error_code ignored;
    if (!ec) self->exchange->stream().socket().cancel(ignored);
  });
  beast::error_code ec;
  socket.native_non_blocking(true, ec);
  sent = 0;
  pumpCopy(head, copy, size, std::move(done));
}

void Session::pumpCopy(std::string_view head, int copy, std::size_t size, std::function<void(beast::error_code)> done) {
  auto& socket = exchange->stream().socket();
  while (sent < head.size() + size) {
    std::int64_t n = platform::sendCopy(static_cast<std::uintptr_t>(socket.native_handle()), head, copy, size, sent);
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0) {
      writeTimer->cancel();
      return done(net::error::broken_pipe);
    }
    socket.async_wait(tcp::socket::wait_write,
                      [self = shared_from_this(), head, copy, size, done = std::move(done)](beast::error_code ec) mutable {
                        if (ec) {
                          self->writeTimer->cancel();
                          return done(ec);
                        }
                        self->pumpCopy(head, copy, size, std::move(done));
                      });
    return;
  }
  writeTimer->cancel();
  done({});
}

// Closes a session's connection if it is waiting for a request; runs on the connection's own
// executor, so it never cuts into a request being answered. Called with mu held.
void closeIfWaiting(Session* session) {
  // The exchange may be ending already.
  std::shared_ptr<Exchange> exchange = session->exchange->weak_from_this().lock();
  if (!exchange) return;
  // The caller holds the server's lock, so the last hold on the connection must not be this
  // one: a session that ends takes that lock. The hold goes to the connection's own thread.
  auto executor = exchange->stream().get_executor();
  net::post(executor, [exchange = std::move(exchange), session] {
    // Only this thread turns waiting off, so it can't change under the cancel.
    beast::error_code ec;
    if (session->waiting) exchange->stream().socket().cancel(ec);
  });
}

// A closed connection shows as the end of the stream; peeking never blocks.
bool Session::peerGone() {
  auto& socket = exchange->stream().socket();
  beast::error_code ec, restored;
  char byte;
  socket.non_blocking(true, ec);
  socket.receive(net::buffer(&byte, 1), tcp::socket::message_peek, ec);
  socket.non_blocking(false, restored);
  return ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::connection_aborted || ec == net::error::not_connected;
}

serving::ExchangeHooks Session::hooks() {
  auto self = shared_from_this();
  serving::ExchangeHooks h;
  h.deadline = [self](std::optional<std::chrono::milliseconds> d) {
    if (d)
      self->exchange->stream().expires_after(*d);
    else
      self->exchange->stream().expires_never();
  };
  h.gone = [self] { return self->peerGone(); };
  h.waiting = [self] {
    self->since = std::chrono::steady_clock::now().time_since_epoch().count();
    self->waiting = true;
  };
  h.arrived = [self] { self->waiting = false; };
  h.mayKeep = [self] { return !self->evicted && !self->server->stopping; };
  // While an answer is worked out elsewhere, a client that closes its side is noticed.
  h.watch = [self](std::function<void()> left) {
    self->exchange->stream().socket().async_wait(
        tcp::socket::wait_read, [self, left = std::move(left)](beast::error_code ec) {
          // Readable but still there: it sent its next request early.
          if (!ec && self->peerGone()) left();
        });
  };
  h.unwatch = [self] {
    beast::error_code ec;
    self->exchange->stream().socket().cancel(ec);
  };
  h.copyOf = [](std::string_view body) { return body.size() >= kCopyFrom ? platform::sendableCopy(body) : -1; };
  h.sendCopy = [self](std::string_view head, int copy, std::size_t size, std::function<void(beast::error_code)> done) {
    self->sendCopy(head, copy, size, std::move(done));
  };
  h.failed = [self](std::string_view what) {
    self->server->dropped("the handler failed: " + std::string(what));
  };
  h.ended = [self] {
    beast::error_code ec;
    auto& socket = self->exchange->stream().socket();
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
  };
  Server::State* state = server;
  if (state->offloading.lane)
    h.offload = [state](Request& req, std::function<void(Reply)> done) {
      Lane lane = state->offloading.lane(req);
      if (lane == Lane::serve) return false;
      BlockingPool& pool = lane == Lane::order ? *state->orders : *state->readers;
      auto job = [state, &req, done] {
        Reply r;
        try {
          r = state->handler(req);
        } catch (const std::exception& e) {
          state->dropped(std::string("the handler failed: ") + e.what());
          r = replyFixed(500, kTextType, serving::kFailed);
        } catch (...) {
          state->dropped("the handler failed: unknown exception");
          r = replyFixed(500, kTextType, serving::kFailed);
        }
        done(std::move(r));
      };
      // A full pool answers at once rather than queue behind slow exchanges.
      if (!pool.tryRun(job)) done(state->offloading.busy);
      return true;
    };
  return h;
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
  closeIfWaiting(idlest);
  return true;
}

void admit(Server::State* state, tcp::socket socket) {
  std::unique_lock lock(state->mu);
  if (state->sessions.size() - state->leaving >= state->limits.connections &&
      !evictIdlest(*state)) {
    lock.unlock();
    refuseBusy(socket);
    return;
  }
  lock.unlock();
  beast::error_code ignored;
  // Answers go out whole at once; nothing waits for more to add to them.
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<Exchange> exchange;
  try {
    auto session = std::make_shared<Session>(state);
    exchange = std::make_shared<Exchange>(beast::tcp_stream(std::move(socket)), state->handler,
                                          state->limits, session->hooks());
    session->exchange = exchange.get();
    lock.lock();
    state->sessions.insert(session.get());
    lock.unlock();
  } catch (...) {
    if (lock.owns_lock()) lock.unlock();
    if (socket.is_open()) refuseBusy(socket);
    return;
  }
  exchange->start();
}

void acceptNext(const std::shared_ptr<Server::State>& state);

void acceptLater(const std::shared_ptr<Server::State>& state) {
  state->retry->expires_after(kAcceptBackOff);
  state->retry->async_wait([state](beast::error_code) {
    if (!state->stopping) acceptNext(state);
  });
}

void onAccept(const std::shared_ptr<Server::State>& state, beast::error_code ec, tcp::socket socket) {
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
  if (!ec) admit(state.get(), std::move(socket));
  acceptNext(state);
}

void acceptNext(const std::shared_ptr<Server::State>& state) {
  // Connections are dealt to the serving threads in turn.
  std::size_t first = state->contexts.size() > 1 ? 1 : 0;
  std::size_t pick = first + state->nextContext++ % (state->contexts.size() - first);
  try {
    state->listen->acceptor.async_accept(*state->contexts[pick], [state](beast::error_code ec, tcp::socket socket) {
      onAccept(state, ec, std::move(socket));
    });
  } catch (const std::exception&) {
    // Out of resources before the accept could even begin: try again shortly.
    acceptLater(state);
  }
}

}  // namespace

Server::Server(Listener listener, Handler handler, ServerLimits limits, Offloading offloading)
    : state_(std::make_shared<State>()) {
  state_->listen = listener.take();
  state_->handler = std::move(handler);
  state_->limits = limits;
  state_->offloading = std::move(offloading);
  state_->retry = std::make_unique<net::steady_timer>(state_->listen->ioc);
  std::size_t threads = std::max<std::size_t>(1, state_->limits.threads);
  state_->contexts.push_back(&state_->listen->ioc);
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      auto context = std::make_unique<net::io_context>(1);
      // Its descriptors are taken now: made later, at the first connection, they could fail
      // for want of descriptors in the middle of accepting.
      tcp::socket warm(*context);
      state_->more.push_back(std::move(context));
      state_->contexts.push_back(state_->more.back().get());
    } catch (const std::exception&) {
      break;  // out of descriptors or memory already: fewer threads serve
    }
  }
  for (net::io_context* c : state_->contexts) state_->busy.push_back(net::make_work_guard(*c));
  if (state_->offloading.lane) {
    state_->readers = std::make_unique<BlockingPool>(state_->offloading.readers);
    state_->orders = std::make_unique<BlockingPool>(state_->offloading.orders);
  }
}

void Server::start(std::function<void(const Error&)> onError,
                   std::function<void(std::string_view)> onDropped) {
  state_->onError = std::move(onError);
  state_->onDropped = std::move(onDropped);
  auto state = state_;
  net::post(state->listen->ioc, [state] { acceptNext(state); });
  // The first context only accepts when there are others: it starts no work of its own.
  std::size_t serving = std::max<std::size_t>(1, state->contexts.size() - (state->contexts.size() > 1));
  for (net::io_context* context : state->contexts)
    state->threads.emplace_back([raw = state.get(), context, serving] {
      zelk::servingThread = {context, serving};
      for (;;) {
        try {
          context->run();
          return;
        } catch (const std::exception& e) {
          // Whatever failed, serving goes on.
          raw->dropped(std::string("serving failed: ") + e.what());
        }
      }
    });
}

bool Server::shutdown(std::chrono::milliseconds limit) {
  auto state = state_;
  if (state->stopping.exchange(true)) return true;
  auto closed = std::make_shared<std::promise<void>>();
  auto acceptorClosed = closed->get_future();
  net::post(state->listen->ioc, [state, closed] {
    beast::error_code ec;
    state->listen->acceptor.close(ec);
    state->retry->cancel();
    closed->set_value();
  });
  auto until = std::chrono::steady_clock::now() + limit;
  // Once this returns, no new connection is taken.
  if (!state->threads.empty()) acceptorClosed.wait_until(until);
  std::unique_lock lock(state->mu);
  // Connections waiting for a request are closed now; the others end after their answer.
  for (Session* s : state->sessions) closeIfWaiting(s);
  return state->ended.wait_until(lock, until, [&] { return state->sessions.empty(); });
}

Server::Counts Server::counts() const {
  std::lock_guard lock(state_->mu);
  Counts c;
  c.open = state_->sessions.size();
  for (Session* s : state_->sessions) c.waiting += s->waiting;
  return c;
}

Server::~Server() {
  shutdown(std::chrono::milliseconds(0));
  state_->busy.clear();
  for (net::io_context* c : state_->contexts) c->stop();
  for (auto& t : state_->threads) t.join();
  // Connections waiting for an answer from elsewhere hold themselves; let them go while
  // their contexts still stand.
  std::vector<std::shared_ptr<Exchange>> live;
  {
    std::lock_guard lock(state_->mu);
    for (Session* s : state_->sessions)
      if (auto e = s->exchange->weak_from_this().lock()) live.push_back(std::move(e));
  }
  for (auto& e : live) e->abandon();
  live.clear();
  // Work still running ends before the connections it answers are let go.
  state_->readers.reset();
  state_->orders.reset();
  state_->retry.reset();
  // Work started elsewhere ends before the contexts it would answer through are let go.
  state_->handler = nullptr;
  state_->more.clear();
  state_->listen.reset();
}
