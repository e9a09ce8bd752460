// The outgoing client on Linux: libcurl. A blocking exchange takes an easy handle from a
// pool, so that its connection is reused. Started exchanges run on curl's multi interface:
// on a serving thread, in that thread's own event loop, so a read is sent, waited for and
// answered without waking another thread; elsewhere, on event threads of the client's own,
// waiting on epoll. Either way a read in flight holds no thread.
#include <utility>  // before Asio: Boost 1.74 needs it under GCC 12 in C++20

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>
#include <unordered_map>
#include <vector>

#include "../serving_thread.h"
#include "../upstream.h"

namespace zelk {

namespace {

namespace net = boost::asio;

struct transfer {
  std::string body;
  std::size_t maxBody;
  bool cut = false;
  const std::function<bool()>* gone;
};

std::size_t takeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  std::size_t n = size * count;
  std::size_t room = t->maxBody - t->body.size();
  if (n > room) {
    // Keep what fits; stopping short ends the transfer, which counts as done.
    t->body.append(data, room);
    t->cut = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

int checkGone(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<transfer*>(user);
  return (*t->gone)() ? 1 : 0;
}

OutgoingError kindOf(CURLcode code) {
  switch (code) {

    case CURLE_URL_MALFORMAT: return OutgoingError::badAddress;
    case CURLE_OPERATION_TIMEDOUT: return OutgoingError::timeout;
    case CURLE_ABORTED_BY_CALLBACK: return OutgoingError::cancelled;
    case CURLE_UNSUPPORTED_PROTOCOL:  // also an answer in no HTTP version
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING: return OutgoingError::readFailed;
    default: return OutgoingError::unreachable;
  }
}

// The limits every exchange keeps: total time, no redirects, http and https only, no proxy
// for this computer. They stay with a handle until curl_easy_reset.
void prepareAlways(CURL* h, const UpstreamLimits& limits) {
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.total.count()));
  // A stand-in on this computer is never reached through a proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::max<std::int64_t>(1, limits.idleTime.count() / 1000)));
  // The exchange's answers are small; a thousand reads in flight each hold this much.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 4096L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, takeBody);
}

// The header lines one exchange sends, after the ones that keep curl's own defaults out.
curl_slist* headerList(const OutgoingRequest& request) {
  curl_slist* headers = nullptr;
  // curl's own defaults would add headers the page never sent.
  headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  return headers;
}

// What one exchange sends, on a handle prepared by prepareAlways: the target, the headers and,
// for a POST, the body.
void prepareFor(CURL* h, const OutgoingRequest& request, curl_slist* headers, transfer& t) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (request.method == "POST") {
    // curl sends a request again when a reused connection dies under it; an order must
    // never go out twice, so it gets a connection of its own.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
}

curl_slist* prepare(CURL* h, const OutgoingRequest& request, const UpstreamLimits& limits, transfer& t) {
  curl_slist* headers = headerList(request);
  prepareAlways(h, limits);
  prepareFor(h, request, headers, t);
  return headers;
}

// The result of a finished transfer, with the same mapping for both kinds of exchange.
OutgoingResult resultOf(CURL* h, CURLcode code, transfer& t) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  bool redirect = isRedirectStatus(static_cast<int>(status)) && location != nullptr;

  if (code == CURLE_WRITE_ERROR && t.cut) code = CURLE_OK;
  if (redirect && (code == CURLE_OK || code == CURLE_OPERATION_TIMEDOUT))
    return {OutgoingError::redirect, 0, {}, "redirects are not followed"};
  if (code != CURLE_OK) return {kindOf(code), 0, {}, curl_easy_strerror(code)};
  return {OutgoingError::none, static_cast<int>(status), std::move(t.body), {}};
}

// Started exchanges: one multi handle driven by one thread, which sleeps in epoll until a
// socket of curl's, curl's timer, or a new request or cancel needs it.
// A multi handle whose sockets and timer the loop `user` watches. curl counts the connections
// in use against its cache too, and would close each one as its exchange ends if the cache
// were smaller than the connections open at once; idle ones go after the idle time.
CURLM* newMulti(const UpstreamLimits& limits, curl_socket_callback onSocket,
                curl_multi_timer_callback onTimer, void* user) {
  CURLM* m = curl_multi_init();
  if (!m) return nullptr;
  curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, onSocket);
  curl_multi_setopt(m, CURLMOPT_SOCKETDATA, user);
  curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, onTimer);
  curl_multi_setopt(m, CURLMOPT_TIMERDATA, user);
  curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, static_cast<long>(std::max(limits.idleClients, limits.connections)));
  curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(limits.connections));
  return m;
}

// One started exchange's state, whichever loop runs it.
struct curlExchange : PendingExchange {
  OutgoingRequest request;  // curl reads the body from here while it sends
  ExchangeDone done;
  transfer t{};
  CURL* h = nullptr;
  curl_slist* headers = nullptr;
  std::atomic<bool> cancelled{false};
};

class eventLoop {
 public:
  struct pending : curlExchange, std::enable_shared_from_this<pending> {
    eventLoop* loop = nullptr;

    void cancel() override {
      if (cancelled.exchange(true)) return;
      loop->post([self = shared_from_this()] { self->loop->abandon(self); });
    }
  };

  explicit eventLoop(UpstreamLimits limits) : limits_(limits) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = wake_;
    // Out of descriptors: this loop fails every exchange at once instead.
    if (epoll_ < 0 || wake_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e) != 0) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }

  ~eventLoop() {
    if (thread_.joinable()) {
      post([this] { stopping_ = true; });
      thread_.join();
    }
    for (auto& [h, p] : running_) finish(p);
    running_.clear();
    if (multi_) curl_multi_cleanup(multi_);
    for (CURL* h : spare_) curl_easy_cleanup(h);
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
  }

  std::shared_ptr<PendingExchange> start(OutgoingRequest request, ExchangeDone done) {
    auto p = std::make_shared<pending>();
    if (!thread_.joinable()) {
      done({OutgoingError::unreachable, 0, {}, "the HTTP client could not start"});
      return p;
    }
    p->loop = this;
    p->request = std::move(request);
    p->done = std::move(done);
    post([this, p] { begin(p); });
    return p;
  }

  void post(std::function<void()> job) {
    bool first;
    {
      std::lock_guard lock(mu_);
      first = inbox_.empty();
      inbox_.push_back(std::move(job));
    }
    // The thread takes the whole inbox at once: one wake-up serves every job posted before.
    if (!first) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }

 private:
  using clock = std::chrono::steady_clock;

  CURLM* multi() {
    if (!multi_) multi_ = newMulti(limits_, onSocket, onTimer, this);
    return multi_;
  }

  void begin(const std::shared_ptr<pending>& p) {
    if (p->cancelled) return;
    CURL* h = spare_.empty() ? curl_easy_init() : spare_.back();
    if (!spare_.empty()) spare_.pop_back();
    if (!h) return p->done({OutgoingError::unreachable, 0, {}, "the HTTP client could not start"});
    p->h = h;
    p->t.maxBody = limits_.maxBody;
    p->headers = prepare(h, p->request, limits_, p->t);
    curl_easy_setopt(h, CURLOPT_PRIVATE, p.get());
    running_[h] = p;
    if (curl_multi_add_handle(multi(), h) != CURLM_OK) {
      running_.erase(h);
      release(p);
      p->done({OutgoingError::unreachable, 0, {}, "the HTTP client could not start"});
    }
  }

  void abandon(const std::shared_ptr<pending>& p) {
    if (!p->h || !running_.count(p->h)) return;
    // Removed mid-transfer, curl closes its connection.
    curl_multi_remove_handle(multi_, p->h);
    running_.erase(p->h);
    release(p);
    lastDone_ = clock::now();
  }

  // Gives the easy handle back for the next exchange; a few are kept.
  void release(const std::shared_ptr<pending>& p) {
    curl_slist_free_all(p->headers);
    p->headers = nullptr;
    if (spare_.size() < kSpareHandles) {
      curl_easy_reset(p->h);
      spare_.push_back(p->h);
    } else {
      curl_easy_cleanup(p->h);
    }
    p->h = nullptr;
  }

  void finish(const std::shared_ptr<pending>& p) {
    curl_multi_remove_handle(multi_, p->h);
    release(p);
  }

  void completed() {
    CURLMsg* msg;
    int left;
    while ((msg = curl_multi_info_read(multi_, &left))) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = running_.find(msg->easy_handle);
      if (it == running_.end()) continue;
      std::shared_ptr<pending> p = it->second;
      running_.erase(it);
      OutgoingResult r = resultOf(p->h, msg->data.result, p->t);
      finish(p);
      lastDone_ = clock::now();
      if (!p->cancelled) p->done(std::move(r));
    }
  }

  static int onSocket(CURL*, curl_socket_t s, int what, void* user, void*) {
    auto* self = static_cast<eventLoop*>(user);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(self->epoll_, EPOLL_CTL_DEL, s, nullptr);
      return 0;
    }
    epoll_event e{};
    e.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    e.data.fd = s;
    if (epoll_ctl(self->epoll_, EPOLL_CTL_MOD, s, &e) != 0 && errno == ENOENT)
      epoll_ctl(self->epoll_, EPOLL_CTL_ADD, s, &e);
    return 0;
  }

  static int onTimer(CURLM*, long ms, void* user) {
    auto* self = static_cast<eventLoop*>(user);
    self->timer_ = ms < 0 ? std::optional<clock::time_point>() : clock::now() + std::chrono::milliseconds(ms);
    return 0;
  }

  int waitMs() const {
    auto now = clock::now();
    std::optional<clock::time_point> until = timer_;
    // With nothing under way, the kept connections are closed once they are idle too long.
    if (multi_ && running_.empty()) {
      auto idleEnd = lastDone_ + limits_.idleTime;
      if (!until || idleEnd < *until) until = idleEnd;
    }
    if (!until) return -1;
    if (*until <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count());
  }

  void run() {
    epoll_event events[256];
    while (!stopping_) {
      int n = epoll_wait(epoll_, events, 256, waitMs());
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == wake_) {
          std::uint64_t count;
          [[maybe_unused]] ssize_t r = read(wake_, &count, sizeof count);
          continue;
        }
        int flags = 0;
        if (events[i].events & (EPOLLIN | EPOLLHUP)) flags |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
        if (events[i].events & EPOLLERR) flags |= CURL_CSELECT_ERR;
        int still;
        curl_multi_socket_action(multi_, fd, flags, &still);
      }
      std::vector<std::function<void()>> jobs;
      {
        std::lock_guard lock(mu_);
        jobs.swap(inbox_);
      }
      for (auto& job : jobs) job();
      if (timer_ && *timer_ <= clock::now()) {
        timer_.reset();
        int still;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &still);
      }
      if (multi_) completed();
      if (multi_ && running_.empty() && clock::now() >= lastDone_ + limits_.idleTime) {
        // Idle for the whole idle time: every kept connection goes.
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
        timer_.reset();
      }
    }
  }

  // Easy handles kept for the next exchanges; they hold no connection of their own, but each
  // keeps its buffers.
  static constexpr std::size_t kSpareHandles = 8;

  UpstreamLimits limits_;
  int epoll_ = -1, wake_ = -1;
  CURLM* multi_ = nullptr;
  std::optional<clock::time_point> timer_;
  clock::time_point lastDone_ = clock::now();
  std::unordered_map<CURL*, std::shared_ptr<pending>> running_;
  std::vector<CURL*> spare_;
  bool stopping_ = false;
  std::mutex mu_;
  std::vector<std::function<void()>> inbox_;
  std::thread thread_;
};

// Started exchanges on one serving thread: a multi handle of the thread's own, driven by its
// event loop. Everything here runs on that thread but cancel(), which posts to it.
class contextLoop {
 public:
  // How a cancel from any thread reaches the loop; empty once the loop is gone.
  struct door {
    std::mutex mu;
    contextLoop* loop = nullptr;
  };

  struct pending : curlExchange, std::enable_shared_from_this<pending> {
    std::shared_ptr<door> to;

    void cancel() override {
      if (cancelled.exchange(true)) return;
      std::lock_guard lock(to->mu);
      if (!to->loop) return;
      net::post(to->loop->ioc_, [to = to, self = shared_from_this()] {
        if (to->loop) to->loop->abandon(self);
      });
    }
  };

  contextLoop(net::io_context& ioc, UpstreamLimits limits)
      : ioc_(ioc), limits_(limits), timer_(ioc), idle_(ioc), door_(std::make_shared<door>()) {
    door_->loop = this;
  }

  ~contextLoop() {
    {
      std::lock_guard lock(door_->mu);
      door_->loop = nullptr;
    }
    auto running = std::move(running_);
    for (auto& [h, p] : running) {
      curl_multi_remove_handle(multi_, h);
      release(p);
    }
    if (multi_) curl_multi_cleanup(multi_);
    for (CURL* h : spare_) curl_easy_cleanup(h);
    for (auto& [fd, s] : socks_) forget(*s);
    // Whoever waits for these hears of it rather than counting them in flight for ever.
    for (auto& [h, p] : running)
      if (!p->cancelled) p->done({OutgoingError::cancelled, 0, {}, "the serving thread ended"});
  }

  std::shared_ptr<PendingExchange> start(OutgoingRequest request, ExchangeDone done) {
    auto p = std::make_shared<pending>();
    p->to = door_;
    p->request = std::move(request);
    p->done = std::move(done);
    CURL* h = spare_.empty() ? curl_easy_init() : spare_.back();
    if (!spare_.empty())
      spare_.pop_back();
    else if (h)
      fresh(h);
    CURLM* m = multi();
    if (!h || !m) {
      if (h) curl_easy_cleanup(h);
      p->done({OutgoingError::unreachable, 0, {}, "the HTTP client could not start"});
      return p;
    }
    p->h = h;
    p->t.maxBody = limits_.maxBody;
    p->headers = headerList(p->request);
    prepareFor(h, p->request, p->headers, p->t);
    running_[h] = p;
    adding_ = true;
    CURLMcode added = curl_multi_add_handle(m, h);
    adding_ = false;
    if (added != CURLM_OK) {
      running_.erase(h);
      release(p);
      p->done({OutgoingError::unreachable, 0, {}, "the HTTP client could not start"});
      return p;
    }
    // Out of curl again, so the exchange is begun here rather than on a later turn of the loop.
    due();
    return p;
  }

 private:
  using clock = std::chrono::steady_clock;

  struct sock {
    sock(net::io_context& ioc, curl_socket_t s) : fd(s), d(ioc) {}
    curl_socket_t fd;
    net::posix::stream_descriptor d;
    int want = 0;  // CURL_POLL_IN and CURL_POLL_OUT
    bool reading = false, writing = false, gone = false;
  };

  CURLM* multi() {
    if (!multi_) multi_ = newMulti(limits_, onSocket, onTimer, this);
    return multi_;
  }

  // A handle's options for exchanges on this loop: the sockets it opens are closed here.
  void fresh(CURL* h) {
    prepareAlways(h, limits_);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, onClose);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
  }

  void abandon(const std::shared_ptr<pending>& p) {
    if (!p->h || !running_.count(p->h)) return;
    // Removed mid-transfer, curl closes its connection.
    curl_multi_remove_handle(multi_, p->h);
    running_.erase(p->h);
    release(p);
    settle();
  }

  // Keeps the easy handle for the next exchange, with the options all of them share: a read
  // leaves nothing behind that the next one does not set again.
  void release(const std::shared_ptr<pending>& p) {
    curl_easy_setopt(p->h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(p->headers);
    p->headers = nullptr;
    if (spare_.size() < std::max(kSpareHandles, limits_.connections)) {
      if (p->request.method != "GET") {
        curl_easy_reset(p->h);
        fresh(p->h);
      }
      spare_.push_back(p->h);
    } else {
      curl_easy_cleanup(p->h);
    }
    p->h = nullptr;
  }

  void completed() {
    CURLMsg* msg;
    int left;
    while (multi_ && (msg = curl_multi_info_read(multi_, &left))) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = running_.find(msg->easy_handle);
      if (it == running_.end()) continue;
      std::shared_ptr<pending> p = it->second;
      running_.erase(it);
      OutgoingResult r = resultOf(p->h, msg->data.result, p->t);
      curl_multi_remove_handle(multi_, p->h);
      release(p);
      settle();
      if (!p->cancelled) p->done(std::move(r));
    }
  }

  // With nothing under way, the kept connections are closed once they are idle too long.
  void settle() {
    lastDone_ = clock::now();
    if (!running_.empty() || idleArmed_) return;
    idleArmed_ = true;
    idle_.expires_after(limits_.idleTime);
    idle_.async_wait([this, to = door_](boost::system::error_code ec) {
      if (ec || !to->loop) return;
      idleArmed_ = false;
      if (!running_.empty() || !multi_) return;
      if (clock::now() < lastDone_ + limits_.idleTime) return settle();
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
      wanted_.reset();
      for (CURL* h : spare_) curl_easy_cleanup(h);
      spare_.clear();
    });
  }

  void act(curl_socket_t fd, int flags) {
    int still;
    curl_multi_socket_action(multi_, fd, flags, &still);
    completed();
  }

  // Waits for the socket to be ready one way, as long as curl wants that way.
  void await(const std::shared_ptr<sock>& s, bool in) {
    bool& busy = in ? s->reading : s->writing;
    if (busy) return;
    busy = true;
    s->d.async_wait(in ? net::posix::descriptor_base::wait_read : net::posix::descriptor_base::wait_write,
                    [this, s, in, to = door_](boost::system::error_code ec) {
                      (in ? s->reading : s->writing) = false;
                      if (s->gone || ec == net::error::operation_aborted || !to->loop) return;
                      int bit = in ? CURL_POLL_IN : CURL_POLL_OUT;
                      // Ready while it sat idle between exchanges: curl looks at it when it
                      // takes the connection again.
                      if (!(s->want & bit)) return;
                      act(s->fd, ec ? CURL_CSELECT_ERR : in ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
                      if (!s->gone && (s->want & bit)) await(s, in);
                    });
  }

  // The descriptor stays curl's: it is handed back before curl closes it.
  static void forget(sock& s) {
    s.gone = true;
    boost::system::error_code ec;
    s.d.cancel(ec);
    s.d.release();
  }

  // A socket stays registered with the loop from curl's first word about it until curl closes
  // it, so a kept connection costs the kernel no registration per exchange. Between exchanges
  // curl wants nothing of it; a wait still pending then is left to end on its own.
  static int onSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<contextLoop*>(user);
    auto it = self->socks_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != self->socks_.end()) it->second->want = 0;
      return 0;
    }
    if (it == self->socks_.end()) {
      auto s = std::make_shared<sock>(self->ioc_, fd);
      boost::system::error_code ec;
      s->d.assign(fd, ec);
      if (ec) return -1;
      it = self->socks_.emplace(fd, std::move(s)).first;
    }
    std::shared_ptr<sock> s = it->second;
    s->want = what & (CURL_POLL_IN | CURL_POLL_OUT);
    if (s->want & CURL_POLL_IN) self->await(s, true);
    if (s->want & CURL_POLL_OUT) self->await(s, false);
    return 0;
  }

  // Closing through Asio drops the registration with the descriptor, with no call of its own.
  static int onClose(void* user, curl_socket_t fd) {
    auto* self = static_cast<contextLoop*>(user);
    auto it = self->socks_.find(fd);
    if (it == self->socks_.end()) return close(fd);
    std::shared_ptr<sock> s = std::move(it->second);
    self->socks_.erase(it);
    s->gone = true;
    boost::system::error_code ec;
    s->d.close(ec);
    return ec ? -1 : 0;
  }

  // Never acts from inside curl: the timeout is taken from the loop. Curl moves its timeout
  // with every exchange begun or ended; the timer is set again only when it must fire sooner,
  // and one that fires before curl's time just waits on.
  static int onTimer(CURLM*, long ms, void* user) {
    auto* self = static_cast<contextLoop*>(user);
    if (ms < 0) {
      self->wanted_.reset();
      return 0;
    }
    auto now = clock::now();
    self->wanted_ = now + std::chrono::milliseconds(ms);
    if (ms == 0) {
      // An exchange being added is begun by start() once curl has returned.
      if (self->adding_) return 0;
      // Due now: no trip through the timer queue.
      net::post(self->ioc_, [self, to = self->door_] {
        if (to->loop) self->due();
      });
    } else if (!self->armed_ || *self->wanted_ < self->armedAt_) {
      self->arm(*self->wanted_);
    }
    return 0;
  }

  void arm(clock::time_point at) {
    armed_ = true;
    armedAt_ = at;
    unsigned turn = ++timerTurn_;
    timer_.expires_at(at);
    timer_.async_wait([this, turn, to = door_](boost::system::error_code ec) {
      if (ec || !to->loop || turn != timerTurn_) return;
      armed_ = false;
      if (wanted_ && clock::now() < *wanted_) return arm(*wanted_);
      due();
    });
  }

  void due() {
    if (!multi_ || !wanted_ || clock::now() < *wanted_) return;
    wanted_.reset();
    act(CURL_SOCKET_TIMEOUT, 0);
  }

  // Easy handles kept for the next exchanges, at least this many and up to the connections;
  // they go with the connections once the loop is idle.
  static constexpr std::size_t kSpareHandles = 8;

  net::io_context& ioc_;
  UpstreamLimits limits_;
  net::steady_timer timer_, idle_;
  std::optional<clock::time_point> wanted_;  // when curl asked to act on its timeout
  bool armed_ = false;
  clock::time_point armedAt_;
  unsigned timerTurn_ = 0;
  bool idleArmed_ = false;
  bool adding_ = false;  // inside curl_multi_add_handle, called from start()
  std::shared_ptr<door> door_;
  CURLM* multi_ = nullptr;
  clock::time_point lastDone_ = clock::now();
  std::unordered_map<CURL*, std::shared_ptr<pending>> running_;
  std::unordered_map<curl_socket_t, std::shared_ptr<sock>> socks_;
  std::vector<CURL*> spare_;
};

// The loops this serving thread keeps, one for each client that started work on it; they
// go with the thread, before its context does.
struct localLoops {
  boost::asio::io_context* context = nullptr;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<contextLoop>>> loops;
};
thread_local localLoops local;
std::atomic<std::uint64_t> nextClient{1};

class curlUpstream : public Upstream {
 public:
  explicit curlUpstream(UpstreamLimits limits) : limits_(limits), sweeper_([this] { sweep(); }) {}

  ~curlUpstream() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    wake_.notify_all();
    sweeper_.join();
    for (const auto& c : idle_) curl_easy_cleanup(c.h);
  }

  std::shared_ptr<PendingExchange> start(OutgoingRequest request, ExchangeDone done) override {
    if (servingThread.context) return mine().start(std::move(request), std::move(done));
    // Made at the first read: a host that never relays keeps neither threads nor descriptors
    // for it.
    std::call_once(loopsMade_, [this] {
      std::size_t n = std::max<std::size_t>(1, limits_.threads);
      UpstreamLimits share = limits_;
      share.connections = std::max<std::size_t>(1, (limits_.connections + n - 1) / n);
      share.idleClients = std::max<std::size_t>(1, (limits_.idleClients + n - 1) / n);
      for (std::size_t i = 0; i < n; ++i) loops_.push_back(std::make_unique<eventLoop>(share));
    });
    // Each calling thread keeps to one event thread, dealt in turn, so the load is shared
    // and a caller's exchanges gather in one inbox.
    thread_local std::size_t mine = next_++;
    return loops_[mine % loops_.size()]->start(std::move(request), std::move(done));
  }

  OutgoingResult exchange(const OutgoingRequest& request, const std::function<bool()>& gone) override {
    CURL* h = take();
    if (!h) return {OutgoingError::unreachable, 0, {}, "the HTTP client could not start"};

    transfer t{{}, limits_.maxBody, false, &gone};
    curl_slist* headers = prepare(h, request, limits_, t);
    // One kept connection per client, so that the open connections stay as few as the idle
    // clients.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkGone);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    CURLcode code = curl_easy_perform(h);
    OutgoingResult result = resultOf(h, code, t);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    give(h);
    return result;
  }

 private:
  // This serving thread's loop for this client, made at its first read there, with its share
  // of the connections.
  contextLoop& mine() {
    if (local.context != servingThread.context) {
      local.loops.clear();
      local.context = servingThread.context;
    }
    for (auto& [id, loop] : local.loops)
      if (id == id_) return *loop;
    std::size_t n = std::max<std::size_t>(1, servingThread.serving);
    UpstreamLimits share = limits_;
    share.connections = std::max<std::size_t>(1, limits_.connections / n);
    share.idleClients = std::max<std::size_t>(1, limits_.idleClients / n);
    local.loops.emplace_back(id_, std::make_unique<contextLoop>(*local.context, share));
    return *local.loops.back().second;
  }

  struct idleClient {
    CURL* h;
    std::chrono::steady_clock::time_point since;
  };

  CURL* take() {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!idle_.empty()) {
        CURL* h = idle_.back().h;
        idle_.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  void give(CURL* h) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (idle_.size() < limits_.idleClients) {
        idle_.push_back({h, std::chrono::steady_clock::now()});
        return;
      }
    }
    // Past the count: this client and its connection go.
    curl_easy_cleanup(h);
  }

  // Closes clients left unused for the idle time, so a burst of reads leaves nothing open
  // once it is over.
  void sweep() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stopping_) {
      wake_.wait_for(lock, limits_.idleTime / 2 + std::chrono::milliseconds(1));
      auto cutoff = std::chrono::steady_clock::now() - limits_.idleTime;
      std::vector<CURL*> old;
      // The oldest come first: give() appends and take() takes from the back.
      while (!idle_.empty() && idle_.front().since <= cutoff) {
        old.push_back(idle_.front().h);
        idle_.erase(idle_.begin());
      }
      lock.unlock();
      for (CURL* h : old) curl_easy_cleanup(h);
      lock.lock();
    }
  }

  UpstreamLimits limits_;
  std::mutex m_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<idleClient> idle_;
  std::thread sweeper_;
  std::once_flag loopsMade_;
  std::vector<std::unique_ptr<eventLoop>> loops_;
  std::atomic<std::size_t> next_{0};
  // Never reused, so a loop left by a client that is gone is never taken for a new one's.
  const std::uint64_t id_ = nextClient++;
};

}  // namespace

std::shared_ptr<Upstream> newUpstream(UpstreamLimits limits) {
  // curl's global set-up is not thread-safe; do it once.
  static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)ready;
  return std::make_shared<curlUpstream>(limits);
}

}  // namespace zelk
