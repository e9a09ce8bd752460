// The platform's outgoing client against the recording fake exchange.
#include <utility>  // before Asio: Boost 1.74 needs it under GCC 12 in C++20

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <sys/file.h>

#include "fake_exchange.h"
#include "serving_thread.h"
#include "upstream.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using headers = std::vector<std::pair<std::string, std::string>>;

// Stands in for a caller that stays to the end, so an exchange given this can stop only by its
// answer, an error or the time limit.
const std::function<bool()> never = [] { return false; };

// GoogleTest builds a new fixture for each test, so recorded requests and pooled connections do
// not carry over. The client is declared after the fake and is therefore destroyed before it.
class UpstreamClient : public ::testing::Test {
 protected:
  testing::fakeExchange fake;
  // The 500 ms cover the whole exchange, which keeps the stalling rows quick but also binds the
  // tests that expect success.
  std::shared_ptr<Upstream> client = newUpstream({500ms, 4 * 1024 * 1024});

  OutgoingResult get(const std::string& target, const std::function<bool()>& gone = never) {
    return client->exchange({"GET", fake.url() + target, {{"User-Agent", "RadaZav/1.17.1"}}, ""}, gone);
  }
};

TEST_F(UpstreamClient, SendsTheTargetAndHeadersExactlyAndNothingElse) {
  // A 403 is still a completed exchange: the error stays none and the status and body reach the
  // caller unchanged.
  fake.behave({{"mode", "answer"}, {"status", 403}, {"body", "{\"retCode\":10003}"}, {"type", "text/html"}});
  // Mixes escapes that a URL normaliser would decode (%2F, %2e) with raw characters it would
  // escape (quotes, braces, |), so a rewrite in either direction breaks the comparison of targets
  // below.
  const std::string target = "/v5/market/tickers?category=spot&symbol=BTCUSDC&x=%2F%2e%20&y=~*'()!$;:@,[]{}|^`\"<>";
  OutgoingResult r = client->exchange(
      {"GET", fake.url() + target, {{"User-Agent", "RadaZav/1.17.1"}, {"X-Bapi-Api-Key", "k1"}}, ""}, never);
  ASSERT_EQ(r.error, OutgoingError::none) << r.message;
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "{\"retCode\":10003}");

  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, target);
  // Compares whole ordered lists, so an added Accept header or a changed order fails as surely as
  // a missing header.
  EXPECT_EQ(seen[0].headers, (headers{{"Host", "127.0.0.1:" + std::to_string(fake.port())},
                                      {"User-Agent", "RadaZav/1.17.1"},
                                      {"X-Bapi-Api-Key", "k1"}}));
  EXPECT_EQ(seen[0].body, "");
}

TEST_F(UpstreamClient, PostsTheBodyBytesAsTheyAre) {
  // Over 1 KiB, where a client would otherwise ask to continue and wait.
  std::string body = "{\"qty\":\"1\"" + std::string(2000, ' ') + "\t\r\n}";
  // The trailing NUL catches a body measured as a C string. The full length is 10 + 2000 + 4 + 1 =
  // 2015 bytes, and Content-Length below must say so.
  body.push_back('\0');
  auto started = std::chrono::steady_clock::now();
  OutgoingResult r = client->exchange(
      {"POST", fake.url() + "/v5/order/create", {{"Content-Type", "application/json"}, {"User-Agent", "RadaZav/1.17.1"}}, body},
      never);
  ASSERT_EQ(r.error, OutgoingError::none) << r.message;
  // Kept under the client's 500 ms limit, so a pause that is too short to time out still shows.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].headers, (headers{{"Host", "127.0.0.1:" + std::to_string(fake.port())},
                                      {"Content-Type", "application/json"},
                                      {"User-Agent", "RadaZav/1.17.1"},
                                      {"Content-Length", std::to_string(body.size())}}));
}

TEST_F(UpstreamClient, CutsALongBodyAt4MiB) {
  const std::size_t limit = 4 * 1024 * 1024;
  // Exactly at the limit nothing is cut; one byte over and far over must both come back as a
  // success of exactly 4194304 bytes.
  for (std::size_t size : {limit, limit + 1, limit + 100000}) {
    fake.behave({{"mode", "big"}, {"bytes", size}});
    OutgoingResult r = get("/v5/market/kline");
    ASSERT_EQ(r.error, OutgoingError::none) << r.message;
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(r.body.size(), limit);
    EXPECT_EQ(r.body.substr(0, 3), "abc");
    // The body repeats the alphabet, so the last kept byte shows that nothing was lost or shifted
    // on the way: 4194303 % 26 is 9, which gives 'j'.
    EXPECT_EQ(r.body.back(), static_cast<char>('a' + (limit - 1) % 26));
  }
}

TEST_F(UpstreamClient, FailsInsteadOfFollowingOrWaiting) {
  struct row {
    nlohmann::json how;
    OutgoingError error;
  };
  // behaviour of the fake, error
  const std::vector<row> rows = {
      {{{"mode", "redirect"}, {"status", 302}}, OutgoingError::redirect},
      {{{"mode", "redirect"}, {"status", 307}}, OutgoingError::redirect},
      {{{"mode", "redirect"}, {"status", 301}, {"location", "https://api.bybit.eu/v5/market/kline"}}, OutgoingError::redirect},
      {{{"mode", "stall"}}, OutgoingError::timeout},
      {{{"mode", "stall"}, {"after", 1000}}, OutgoingError::timeout},
      {{{"mode", "hangup"}}, OutgoingError::readFailed},
      {{{"mode", "garbage"}}, OutgoingError::readFailed},
  };
  for (const row& r : rows) {
    fake.behave(r.how);
    auto started = std::chrono::steady_clock::now();
    OutgoingResult got = get("/v5/market/kline");
    EXPECT_EQ(got.error, r.error) << r.how.dump() << " " << got.message;
    // Far above the 500 ms limit to allow for a busy machine, yet low enough to show that a
    // stalled answer does not hold the caller.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << r.how.dump();
  }
  // No redirect was followed.
  for (const auto& seen : fake.requests()) EXPECT_EQ(seen.target, "/v5/market/kline");
}

TEST_F(UpstreamClient, NeverSendsAPostTwice) {
  // Warm a kept-alive connection, then let the exchange drop every connection unanswered.
  ASSERT_EQ(get("/v5/market/tickers").error, OutgoingError::none);
  // Set only after the GET has succeeded, so the POST may go out on a reused connection. That is
  // where HTTP clients tend to retry silently, and a repeated POST could place an order twice.
  fake.behave({{"mode", "hangup"}});
  OutgoingResult r = client->exchange({"POST", fake.url() + "/v5/order/create", {}, "{}"}, never);
  EXPECT_NE(r.error, OutgoingError::none);
  std::size_t posts = 0;
  // The warming GET is in the record too, so only POSTs are counted; the comparison adds 0 or 1.
  for (const auto& seen : fake.requests()) posts += seen.method == "POST";
  EXPECT_EQ(posts, 1u);
}

TEST_F(UpstreamClient, ReportsUnusableAndDeadAddresses) {
  // Ports end at 65535, so this address must be refused as unusable and not reported as a failed
  // connection.
  OutgoingResult bad = client->exchange({"GET", "http://127.0.0.1:99999/v5/market/kline", {}, ""}, never);
  EXPECT_EQ(bad.error, OutgoingError::badAddress) << bad.message;
  // A port that was just freed has no one listening.
  int freed;
  {
    testing::fakeExchange gone;
    freed = gone.port();
  }
  OutgoingResult dead = client->exchange({"GET", "http://127.0.0.1:" + std::to_string(freed) + "/", {}, ""}, never);
  EXPECT_EQ(dead.error, OutgoingError::unreachable) << dead.message;
}

TEST_F(UpstreamClient, GivesUpWhenTheCallerIsGone) {
  // The fixture's client would reach its 500 ms limit and could report timeout before the
  // cancellation is noticed.
  auto slow = newUpstream();  // the full 10 s limit
  fake.behave({{"mode", "stall"}});
  std::atomic<bool> gone{false};
  // Waits until the fake has recorded the request, so the cancellation arrives while the client is
  // waiting for an answer and not before it has sent anything.
  std::thread page([&] {
    while (fake.requests().empty()) std::this_thread::yield();
    gone = true;
  });
  auto started = std::chrono::steady_clock::now();
  OutgoingResult r = slow->exchange({"GET", fake.url() + "/v5/order/realtime", {}, ""}, [&] { return gone.load(); });
  page.join();
  EXPECT_EQ(r.error, OutgoingError::cancelled);
  // Half of the 10 s limit, so running into the timeout cannot pass for giving up.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The exchange saw its connection close.
  bool closed = false;
  // The fake may notice the close a little after exchange returns, hence the repeated look.
  for (int i = 0; i < 2000 && !closed; ++i) closed = fake.requests().at(0).closedEarly;
  EXPECT_TRUE(closed);
}

TEST_F(UpstreamClient, ServesManyCallersAtOnce) {
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // With i below 20, t * 100 + i differs for each call, from 0 up to 719.
        OutgoingResult r = get("/v5/market/tickers?n=" + std::to_string(t * 100 + i));
        if (r.error == OutgoingError::none && r.status == 200) ++good;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(good.load(), 160);
  // 8 callers times 20 requests; a larger number here would mean that some request was sent again.
  EXPECT_EQ(fake.requests().size(), 160u);
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

TEST_F(UpstreamClient, ABurstOfReadsLeavesFewConnectionsAndNoneOnceIdle) {
  auto pooled = newUpstream({2s, 4 * 1024 * 1024, 2, 300ms});
  std::size_t before = openDescriptors();
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  for (int t = 0; t < 48; ++t)
    callers.emplace_back([&, t] {
      OutgoingResult r = pooled->exchange(
          {"GET", fake.url() + "/v5/market/tickers?n=" + std::to_string(t), {{"User-Agent", "RadaZav/1.17.1"}}, ""}, never);
      if (r.error == OutgoingError::none && r.status == 200) ++good;
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(good.load(), 48);
  // Two kept clients, each with its connection and curl's own wake-up pair.
  EXPECT_LE(openDescriptors(), before + 2 * 3);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (openDescriptors() > before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(openDescriptors(), before) << "idle connections are closed after the idle time";
}

// A serving thread as the server runs one: exchanges started on it wait in its own loop.
class servingLoop {
 public:
  servingLoop() : thread_([this] {
    servingThread = {&ioc_, 1};
    ioc_.run();
  }) {}
  ~servingLoop() { end(); }

  // Stops the loop and ends the thread, with whatever it still keeps.
  void end() {
    if (!thread_.joinable()) return;
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  // Starts the exchange on the thread, as a connection's handler would.
  std::shared_ptr<PendingExchange> start(Upstream& client, OutgoingRequest request, ExchangeDone done) {
    std::promise<std::shared_ptr<PendingExchange>> started;
    boost::asio::post(ioc_, [&] { started.set_value(client.start(std::move(request), std::move(done))); });
    return started.get_future().get();
  }

 private:
  boost::asio::io_context ioc_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(ioc_);
  std::thread thread_;
};

// Started exchanges run alike whether started on a serving thread or elsewhere.
class StartedExchanges : public UpstreamClient, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<servingLoop> loop = GetParam() ? std::make_unique<servingLoop>() : nullptr;

  std::shared_ptr<PendingExchange> start(Upstream& on, OutgoingRequest request, ExchangeDone done) {
    if (loop) return loop->start(on, std::move(request), std::move(done));
    return on.start(std::move(request), std::move(done));
  }

  // Waits for a started exchange's one result.
  OutgoingResult startAndWait(Upstream& on, OutgoingRequest request) {
    auto result = std::make_shared<std::promise<OutgoingResult>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    start(on, std::move(request), [result, calls](OutgoingResult r) {
      if (++*calls == 1) result->set_value(std::move(r));
    });
    OutgoingResult r = result->get_future().get();
    EXPECT_EQ(calls->load(), 1);
    return r;
  }
};

INSTANTIATE_TEST_SUITE_P(Where, StartedExchanges, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnAServingThread" : "ElsewhereOnThreadsOfItsOwn"; });

// Started exchanges wait without a thread of the caller's, under the same limits and with the
// same errors as the blocking ones.
TEST_P(StartedExchanges, KeepEveryLimitAndError) {
  struct row {
    nlohmann::json how;
    OutgoingError error;
    int status;
    std::size_t size;
  };
  // behaviour of the fake, error, status, body size
  const std::vector<row> rows = {
      {{{"mode", "answer"}, {"status", 403}, {"body", "{\"retCode\":10003}"}}, OutgoingError::none, 403, 17},
      {{{"mode", "big"}, {"bytes", 5000000}}, OutgoingError::none, 200, 4 * 1024 * 1024},
      {{{"mode", "redirect"}, {"status", 302}}, OutgoingError::redirect, 0, 0},
      {{{"mode", "stall"}}, OutgoingError::timeout, 0, 0},
      {{{"mode", "stall"}, {"after", 1000}}, OutgoingError::timeout, 0, 0},
      {{{"mode", "hangup"}}, OutgoingError::readFailed, 0, 0},
      {{{"mode", "garbage"}}, OutgoingError::readFailed, 0, 0},
  };
  for (const row& r : rows) {
    fake.behave(r.how);
    OutgoingResult got = startAndWait(*client, {"GET", fake.url() + "/v5/market/kline?a=%2F", {{"User-Agent", "RadaZav/1.17.1"}}, ""});
    EXPECT_EQ(got.error, r.error) << r.how.dump() << " " << got.message;
    EXPECT_EQ(got.status, r.status) << r.how.dump();
    EXPECT_EQ(got.body.size(), r.size) << r.how.dump();
  }
  for (const auto& seen : fake.requests()) {
    EXPECT_EQ(seen.target, "/v5/market/kline?a=%2F");
    EXPECT_EQ(seen.headers, (headers{{"Host", "127.0.0.1:" + std::to_string(fake.port())},
                                     {"User-Agent", "RadaZav/1.17.1"}}));
  }
  EXPECT_EQ(startAndWait(*client, {"GET", "http://127.0.0.1:99999/", {}, ""}).error, OutgoingError::badAddress);
}

// Each exchange sends exactly its own method, headers and body, though it runs on a handle
// that an earlier one left behind.
TEST_P(StartedExchanges, EachSendsOnlyItsOwnRequestOnAKeptHandle) {
  fake.behave({{"mode", "answer"}, {"status", 200}, {"body", "{}"}});
  const std::string host = "127.0.0.1:" + std::to_string(fake.port());
  struct row {
    OutgoingRequest out;
    headers sent;
  };
  // what is started, the headers the fake sees
  const std::vector<row> rows = {
      {{"GET", fake.url() + "/v5/account/fee-rate?a=1", {{"User-Agent", "R/1"}, {"X-Bapi-Sign", "s1"}}, ""},
       {{"Host", host}, {"User-Agent", "R/1"}, {"X-Bapi-Sign", "s1"}}},
      {{"POST", fake.url() + "/v5/order/create", {{"Content-Type", "application/json"}}, "{\"qty\":\"1\"}"},
       {{"Host", host}, {"Content-Type", "application/json"}, {"Content-Length", "11"}}},
      {{"GET", fake.url() + "/v5/market/tickers", {}, ""}, {{"Host", host}}},
      {{"GET", fake.url() + "/v5/market/kline?b=2", {{"User-Agent", "R/2"}}, ""}, {{"Host", host}, {"User-Agent", "R/2"}}},
  };
  for (const row& r : rows) EXPECT_EQ(startAndWait(*client, r.out).status, 200) << r.out.url;
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(seen[i].method, rows[i].out.method) << i;
    EXPECT_EQ(fake.url() + seen[i].target, rows[i].out.url) << i;
    EXPECT_EQ(seen[i].headers, rows[i].sent) << i;
    EXPECT_EQ(seen[i].body, rows[i].out.body) << i;
  }
}

TEST_P(StartedExchanges, ACancelledOneClosesItsConnectionAndNeverAnswers) {
  auto slow = newUpstream();  // the full 10 s limit
  fake.behave({{"mode", "stall"}});
  std::atomic<bool> answered{false};
  auto pending = start(*slow, {"GET", fake.url() + "/v5/order/realtime", {}, ""},
                       [&](OutgoingResult) { answered = true; });
  while (fake.requests().empty()) std::this_thread::yield();
  pending->cancel();
  bool closed = false;
  for (int i = 0; i < 2000 && !closed; ++i) closed = fake.requests().at(0).closedEarly;
  EXPECT_TRUE(closed);
  EXPECT_FALSE(answered);
}

TEST_P(StartedExchanges, ABurstKeepsFewConnectionsAndNoneOnceIdle) {
  // total, body, idle clients, idle time, connections, threads
  auto pooled = newUpstream({2s, 4 * 1024 * 1024, 2, 300ms, 4, 2});
  // Its threads are made at the first read; the idle figure is taken once its connection is gone.
  startAndWait(*pooled, {"GET", fake.url() + "/v5/market/tickers", {}, ""});
  std::size_t warm = openDescriptors();
  for (int i = 0; i < 500 && openDescriptors() >= warm; ++i) std::this_thread::sleep_for(20ms);
  std::size_t before = openDescriptors();
  ASSERT_LT(before, warm);
  std::atomic<int> good{0}, done{0};
  for (int t = 0; t < 200; ++t)
    start(*pooled, {"GET", fake.url() + "/v5/market/tickers?n=" + std::to_string(t), {}, ""}, [&](OutgoingResult r) {
      if (r.error == OutgoingError::none && r.status == 200) ++good;
      ++done;
    });
  while (done != 200) std::this_thread::yield();
  EXPECT_EQ(good.load(), 200);
  // The four connections allowed, and each loop's multi handle with curl's wake-up pair: one
  // loop on a serving thread, else one per thread of the client's.
  std::size_t loops = loop ? 1 : 2;
  EXPECT_LE(openDescriptors(), before + 4 + 2 * loops) << "no more connections than allowed";
  auto until = std::chrono::steady_clock::now() + 10s;
  while (openDescriptors() > before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(openDescriptors(), before) << "idle connections are closed after the idle time";
}

// A serving thread that ends with a read in flight answers it once, as given up, and keeps
// its connection no longer.
TEST_F(UpstreamClient, AServingThreadThatEndsGivesUpItsReads) {
  servingLoop loop;
  auto slow = newUpstream();
  fake.behave({{"mode", "stall"}});
  std::atomic<int> calls{0};
  std::atomic<OutgoingError> error{OutgoingError::none};
  auto pending = loop.start(*slow, {"GET", fake.url() + "/v5/market/tickers", {}, ""}, [&](OutgoingResult r) {
    error = r.error;
    ++calls;
  });
  while (fake.requests().empty()) std::this_thread::yield();
  loop.end();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(error.load(), OutgoingError::cancelled);
  bool closed = false;
  for (int i = 0; i < 2000 && !closed; ++i) closed = fake.requests().at(0).closedEarly;
  EXPECT_TRUE(closed);
  pending->cancel();  // after the loop is gone: nothing left to reach
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// Held while a test runs wine: the tests share one prefix, and two first starts at once
// would both set it up.
class winePrefixLock {
 public:
  winePrefixLock() : fd_(open((std::string(ZELK_WINE_PREFIX) + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~winePrefixLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

// Starts the cross-built WinHTTP check under wine with the given standard streams already set.
int spawnWineCheck(pid_t& pid, posix_spawn_file_actions_t& files, const std::vector<std::string>& args) {
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {ZELK_WINE, ZELK_WINE_CHECK};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {std::string("WINEPREFIX=") + ZELK_WINE_PREFIX, "WINEDEBUG=-all",
                                  "WINEDLLOVERRIDES=mscoree,mshtml=", std::string("HOME=") + ZELK_WINE_PREFIX,
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return posix_spawn(&pid, ZELK_WINE, &files, nullptr, argv.data(), envp.data());
}

// Runs the cross-built WinHTTP client once under wine; its one line of output.
std::string underWine(const std::vector<std::string>& args) {
  winePrefixLock lock;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, out[1], 1);
  pid_t pid;
  int spawned = spawnWineCheck(pid, files, args);
  posix_spawn_file_actions_destroy(&files);
  close(out[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while (spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status;
  if (spawned == 0) waitpid(pid, &status, 0);
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

TEST(WinHttpClient, BehavesLikeTheLinuxClientUnderWine) {
  if (std::string(ZELK_WINE_CHECK).empty()) GTEST_SKIP() << "mingw-w64 or wine64 is missing";
  testing::fakeExchange fake;
  const std::string target = "/v5/market/tickers?category=spot&x=%2F~'()[]";
  // The error number is the position in OutgoingError, so reordering that enum changes these
  // lines: none is 0, badAddress 1, timeout 3, redirect 4. The head holds at most the first 8
  // bytes of the body.
  EXPECT_EQ(underWine({fake.url() + target, "GET", "10000"}), "error=0 status=200 size=76 head={\"retCod");
  EXPECT_EQ(underWine({fake.url() + "/v5/order/create", "POST", "10000", "2048"}),
            "error=0 status=200 size=76 head={\"retCod");
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, target);
  // The helper program fills a POST body with as many 'x' as its fourth argument says.
  EXPECT_EQ(seen[1].body, std::string(2048, 'x'));
  // Nothing but what was given and what the transport needs.
  for (const auto& r : seen)
    for (const auto& [name, value] : r.headers)
      EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "X-Bapi-Sign" || name == "Content-Type" ||
                  name == "Content-Length" || name == "Connection")
          << name;

  struct row {
    nlohmann::json how;
    std::string limitMs, line;
  };
  // behaviour of the fake, limit, output
  const std::vector<row> rows = {
      {{{"mode", "redirect"}, {"status", 302}}, "10000", "error=4 status=0 size=0 head="},
      {{{"mode", "big"}, {"bytes", 5000000}}, "10000", "error=0 status=200 size=4194304 head=abcdefgh"},
      {{{"mode", "stall"}}, "1500", "error=3 status=0 size=0 head="},
  };
  // Each row starts a new process, so no connection or client state passes from one row to the
  // next.
  for (const row& r : rows) {
    fake.behave(r.how);
    EXPECT_EQ(underWine({fake.url() + "/v5/market/kline", "GET", r.limitMs}), r.line) << r.how.dump();
  }
  EXPECT_EQ(underWine({"http://127.0.0.1:99999/", "GET", "1000"}), "error=1 status=0 size=0 head=");
}

// The WinHTTP client under wine as a child with a pipe each way, read a line at a time.
class wineCheck {
 public:
  explicit wineCheck(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    if (spawnWineCheck(pid_, files, args) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~wineCheck() {
    close(input_);
    close(output_);
    int status;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }

  /// The next line it prints, without its end; empty once it has ended.
  std::string line() {
    std::string text;
    char c;
    while (read(output_, &c, 1) == 1 && c != '\n') text.push_back(c);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
  }

  void say(const std::string& text) {
    std::string l = text + "\n";
    ASSERT_EQ(write(input_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
};

// Connections to 127.0.0.1:port that their client still holds open (established, or closed
// by the other side only).
int clientConnections(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  int n = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer == remote && (state == "01" || state == "08")) ++n;
  }
  return n;
}

TEST(WinHttpClient, AbandonedReadsKeepNoThreadOrConnectionUnderWine) {
  if (std::string(ZELK_WINE_CHECK).empty()) GTEST_SKIP() << "mingw-w64 or wine64 is missing";
  winePrefixLock lock;
  testing::fakeExchange fake;
  fake.behave({{"mode", "stall"}});
  // 5 s: room for all 30 to reach the stand-in before the limit, which would end them otherwise.
  wineCheck check({"abandon", fake.url() + "/v5/market/tickers", "30", "5000"});
  ASSERT_EQ(check.line(), "started");
  auto until = std::chrono::steady_clock::now() + 30s;
  while (fake.requests().size() < 30 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(fake.requests().size(), 30u);
  EXPECT_EQ(clientConnections(fake.port()), 30);

  check.say("give up");
  EXPECT_EQ(check.line(), "cancelled=30");
  // Windows ends the abandoned steps at once; wine only once their own limit has passed, and
  // its idle pool threads a few seconds later. Either way none may be left waiting.
  std::string threads = check.line();
  int now = -1, before = -2;
  ASSERT_EQ(std::sscanf(threads.c_str(), "threads=%d before=%d", &now, &before), 2) << threads;
  EXPECT_EQ(now, before);
  EXPECT_EQ(clientConnections(fake.port()), 0);
  check.say("end");
}

}  // namespace
}  // namespace zelk
