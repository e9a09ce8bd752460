/*
 * Starts a real Server on a free port, talks to it over sockets and compares the bytes, timings
 * and counters that come back. Most tests build a Running, which owns the server and records what
 * its two callbacks report; the handler passed in runs on the server's threads while the test body
 * plays the client. Atomics, promises and settle() put the two sides in a known order, because a
 * check made before the server has reached the intended state would prove nothing. Variables that
 * a handler captures by reference are declared ahead of the server, so they are destroyed after
 * it.
 */
#include "server.h"

#include <tuple>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <mutex>
#include <vector>
#include <thread>

#include "test/http_client.h"

using namespace std::chrono_literals;
using testhttp::Response;

namespace {

// One started server for the length of a test. The callbacks hold a pointer to this object, which
// stays valid because the mutex member makes the struct neither copyable nor movable.
struct Running {
  explicit Running(Handler h, ServerLimits limits = {}) {
    port = testhttp::freePort();
    PortTry t = tryPort(port);
    EXPECT_TRUE(t.listener);
    server = std::make_unique<Server>(std::move(t.listener), std::move(h), limits);
    // The first callback keeps the message of an error that stopped the server; the second
    // collects the reasons for dropped connections, under the lock because the test thread reads
    // the same vector.
    server->start([this](const Error& e) { stoppedWith = e.message(); },
                  [this](std::string_view why) {
                    std::lock_guard lock(mu);
                    dropped.emplace_back(why);
                  });
  }
  int port = 0;
  std::unique_ptr<Server> server;
  // Stays empty unless the server reports an error, so tests compare it with "" to show that
  // serving went on or ended by request.
  std::string stoppedWith;
  std::mutex mu;
  // Guarded by mu; take the lock before reading it while the server runs.
  std::vector<std::string> dropped;
};

// Answers with what it read of the body under a limit of 64 bytes.
Reply echoBody(Request& req) {
  // No value means the body was refused, while an empty body is a value: a POST without a body is
  // answered "got ", not "too long".
  auto body = req.readBody(64);
  return body ? reply(200, kTextType, "got " + *body) : reply(400, kTextType, "too long");
}

}  // namespace

TEST(Server, AnswersWithExactlyTheReplyHeaders) {
  Running s([](Request&) { return reply(404, kTextType, "Not found"); });
  Response r = testhttp::exchange(s.port, testhttp::request("GET", "/x", "a"));
  // The raw bytes are compared, so an added, missing or reordered header fails the test as well.
  // The length 9 is that of "Not found".
  EXPECT_EQ(r.raw,
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "X-Frame-Options: DENY\r\n"
            "Cross-Origin-Resource-Policy: same-origin\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Content-Length: 9\r\n"
            "Connection: close\r\n"
            "\r\n"
            "Not found");
}

TEST(Server, KeepsTheConnectionForTheNextRequest) {
  Running s([](Request& req) { return reply(200, kTextType, req.target); });
  int fd = testhttp::connectTo(s.port);
  for (const char* target : {"/one", "/two"}) {
    // HTTP/1.1 keeps a connection open unless told otherwise, so no Connection header is sent.
    // Both requests use the same socket, and the second answer can only arrive if the first left
    // it open.
    testhttp::sendAll(fd, std::string("GET ") + target + " HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(testhttp::readOne(fd, 2s).body, target);
  }
  close(fd);
}

TEST(Server, AnAnswerToHeadHasNoBody) {
  Running s([](Request& req) { return reply(405, kTextType, "refused " + req.method); });
  int fd = testhttp::connectTo(s.port);
  // Both requests go out in one send. The close asked for by the GET makes the server end the
  // connection after the second answer, which lets readAll finish.
  testhttp::sendAll(fd, "HEAD / HTTP/1.1\r\nHost: a\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  std::string raw = testhttp::readAll(fd, 2s);
  close(fd);
  // The length of the body a GET would get, then straight on to the next answer.
  std::string::size_type second = raw.find("HTTP/1.1", 1);
  // The search began at index 1 to pass over the status line at 0, so this is the start of the
  // second answer. Had HEAD sent a body, it would sit before this point and show up in head.body.
  ASSERT_NE(second, std::string::npos) << raw;
  Response head = testhttp::parse(raw.substr(0, second));
  EXPECT_EQ(head.status, 405);
  // "refused HEAD" is 7 + 1 + 4 = 12 characters, announced but not sent.
  EXPECT_EQ(head.header("Content-Length"), "12");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(testhttp::parse(raw.substr(second)).body, "refused GET");
}

TEST(Server, BodyLimits) {
  Running s(echoBody);
  // One byte more than echoBody accepts; the 64-byte case below sits exactly on the limit. The
  // chunked case sends the same 65 bytes, written as 41 in hexadecimal.
  const std::string big(65, 'x');
  // request, answer body
  std::pair<std::string, std::string> cases[] = {
      {testhttp::request("POST", "/", "a", {}, "hello"), "got hello"},
      {testhttp::request("POST", "/", "a", {}, std::string(64, 'y')), "got " + std::string(64, 'y')},
      {testhttp::request("POST", "/", "a", {}, big), "too long"},
      // Declared too long: refused without waiting for a body that never comes.
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n", "too long"},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "got hello"},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n" + big +
           "\r\n0\r\n\r\n",
       "too long"},
      {"POST / HTTP/1.1\r\nHost: a\r\n\r\n", "got "},
  };
  // The 2s bound matters for the request that declares 100000 bytes and sends none: a server that
  // waited for them would give no answer in time.
  for (const auto& [raw, body] : cases) EXPECT_EQ(testhttp::exchange(s.port, raw, 2s).body, body);
}

// A route the server's limits allow more: its body is read whole; every other route keeps kBodyBytes.
TEST(Server, ALargerBodyOnlyWhereTheLimitsAllowIt) {
  ServerLimits limits;
  // Asked with the request itself, so the limit can depend on the target.
  limits.bodyBytes = [](const Request& req) { return req.target == "/big" ? 3 * kBodyBytes : kBodyBytes; };
  Running s([](Request& req) {
    // The handler asks for three times kBodyBytes on both routes. That /other still refuses twice
    // kBodyBytes shows that the server's limit holds even when the handler asks for more.
    auto body = req.readBody(3 * kBodyBytes);
    return body ? reply(200, kTextType, std::to_string(body->size())) : reply(413, kTextType, "too long");
  }, limits);
  // Lies between the two limits, so the same body passes on /big and fails on /other. The last
  // case goes one byte past the larger limit.
  const std::string twice(2 * kBodyBytes, 'x');
  // target, body, answer
  std::tuple<const char*, std::string, std::string> cases[] = {
      {"/big", twice, std::to_string(twice.size())},
      {"/other", twice, "too long"},
      {"/big", std::string(3 * kBodyBytes + 1, 'x'), "too long"},
  };
  for (const auto& [target, body, answer] : cases)
    EXPECT_EQ(testhttp::exchange(s.port, testhttp::request("POST", target, "a", {}, body), 5s).body, answer) << target;
}

TEST(Server, AnswersExpectContinue) {
  Running s(echoBody);
  int fd = testhttp::connectTo(s.port);
  // Only the header is sent. The client holds its two body bytes back until the server says to
  // continue.
  testhttp::sendAll(fd, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  // The connection stays open here, so readAll returns what arrived once its 300ms are over. The
  // exact comparison shows that the final answer was not sent ahead of the body.
  std::string first = testhttp::readAll(fd, 300ms);
  EXPECT_EQ(first, "HTTP/1.1 100 Continue\r\n\r\n");
  testhttp::sendAll(fd, "ok");
  EXPECT_EQ(testhttp::readOne(fd, 2s).body, "got ok");
  close(fd);
}

TEST(Server, MalformedRequestGetsAnAnswer) {
  Running s([](Request&) { return reply(200, kTextType, "fine"); });
  // The Host line has no colon. The handler would answer 200, so a 400 shows that the request did
  // not reach it.
  Response r = testhttp::exchange(s.port, "GET / HTTP/1.1\r\nHost a\r\n\r\n");
  EXPECT_EQ(r.status, 400);
}

TEST(Server, HeaderTimeLimitClosesASilentConnection) {
  Running s([](Request&) { return reply(200, kTextType, "fine"); }, {.header = 150ms});
  int fd = testhttp::connectTo(s.port);
  // The blank line that ends a header is missing, so the server keeps waiting for more until its
  // 150ms limit.
  testhttp::sendAll(fd, "GET / HTTP/1.1\r\n");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(testhttp::readAll(fd, 3s), "");
  // readAll would itself give up after 3s with the same empty result; returning in under 1s shows
  // that the server closed the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  close(fd);
}

TEST(Server, ShutdownClosesIdleAndFinishesRequestsInProgress) {
  // Set by the handler on a server thread. The test waits for it before shutting down, otherwise
  // the request might not have begun and would not count as in progress.
  std::atomic<bool> entered{false};
  Running s([&](Request&) {
    entered = true;
    std::this_thread::sleep_for(300ms);
    return reply(200, kTextType, "finished");
  });
  int idle = testhttp::connectTo(s.port);
  int busy = testhttp::connectTo(s.port);
  testhttp::sendAll(busy, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  while (!entered) std::this_thread::yield();
  auto t0 = std::chrono::steady_clock::now();
  // The handler needs 300ms of the 2s allowed, so shutdown succeeds. The 1s bound below shows that
  // it returns when the work is done instead of waiting out its limit.
  EXPECT_TRUE(s.server->shutdown(2s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  Response r = testhttp::readOne(busy, 1s);
  EXPECT_EQ(r.body, "finished");
  // The request left the connection open for more; the server announces the close because it is
  // shutting down.
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(testhttp::readAll(idle, 1s), "") << "the idle connection was closed";
  EXPECT_LT(testhttp::connectTo(s.port), 0) << "no longer accepting";
  EXPECT_EQ(s.stoppedWith, "") << "a shutdown is not a failure";
  close(idle);
  close(busy);
}

TEST(Server, ShutdownGivesUpAfterItsLimit) {
  // Shared with the connection's thread, which outlives the wait.
  auto stage = std::make_shared<std::atomic<int>>(0);
  // The stage goes from 0 to 1 when the handler starts, and to 2 when the test lets it go. The
  // pointer is captured by value so that the handler holds its own share.
  Running s([stage](Request&) {
    *stage = 1;
    while (*stage != 2) std::this_thread::sleep_for(5ms);
    return reply(200, kTextType, "late");
  });
  int fd = testhttp::connectTo(s.port);
  testhttp::sendAll(fd, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  while (*stage != 1) std::this_thread::yield();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.server->shutdown(200ms));
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that shutdown really waited its 200ms, the upper one that it did not
  // wait for the handler, which is still held at stage 1.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1s);
  *stage = 2;
  close(fd);
}

// Requests built to break the reader; each gets a complete answer and the server goes on.
TEST(Server, HostileRequestsGetAnAnswerAndServingGoesOn) {
  Running s(echoBody);
  // Leaves the header open, without the final blank line, so that each case can add fields of its
  // own.
  const std::string host = "POST / HTTP/1.1\r\nHost: a\r\n";
  std::string manyFields;
  // No field here is long, but 400 of them come to 23,890 bytes: 57 plus the digits of the number
  // for each. This tests the header's total rather than a single field.
  for (int i = 0; i < 400; ++i) manyFields += "X-F" + std::to_string(i) + ": " + std::string(50, 'v') + "\r\n";
  // request, status
  std::pair<std::string, int> cases[] = {
      // One field past the parser's 16-bit sizes, and one just at them.
      {host + "X-Long: " + std::string(70000, 'a') + "\r\n\r\n", 431},
      {host + "X-Long: " + std::string(65534, 'a') + "\r\n\r\n", 431},
      {"GET /" + std::string(70000, 'p') + " HTTP/1.1\r\nHost: a\r\n\r\n", 431},
      {host + manyFields + "\r\n", 431},
      // A trailer too large to keep.
      {host + "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: " + std::string(70000, 't') +
           "\r\n\r\n",
       400},
      {host + "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: small\r\n\r\n", 200},
  };
  for (const auto& [raw, status] : cases) {
    Response r = testhttp::exchange(s.port, raw, 5s);
    EXPECT_EQ(r.status, status) << raw.substr(0, 60);
    // This text is the server's own; echoBody answers either "got ..." or "too long".
    if (status == 431) EXPECT_EQ(r.body, "The header of this request is too large.");
  }
  // Sent to the same server after the whole list, to show that none of the cases stopped it.
  EXPECT_EQ(testhttp::exchange(s.port, testhttp::request("POST", "/", "a", {}, "still")).body,
            "got still");
  EXPECT_EQ(s.stoppedWith, "");
}

TEST(Server, AFailingHandlerCostsOnlyItsConnection) {
  Running s([](Request& req) -> Reply {
    // The exception leaves the handler and is caught by the server, which answers 500, closes this
    // connection and reports the reason through the second callback.
    if (req.target == "/throw") throw std::runtime_error("boom");
    return reply(200, kTextType, "fine");
  });
  Response r = testhttp::exchange(s.port, testhttp::request("GET", "/throw", "a"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Zelk Bot failed on this request. Try it again.");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(testhttp::exchange(s.port, testhttp::request("GET", "/", "a")).body, "fine");
  std::lock_guard lock(s.mu);
  // Comparing the whole vector also shows that the good request reported nothing. The reason ends
  // with the exception's what().
  EXPECT_EQ(s.dropped, std::vector<std::string>{"the handler failed: boom"});
}

// Waits until the server counts what the test set up (the accept runs on another thread).
void settle(Server& server, std::size_t open, std::size_t waiting) {
  // open counts connections, waiting those among them that are idle between requests. An answered
  // connection that is kept gives 1 and 1; one still being written to gives 1 and 0.
  while (server.counts().open != open || server.counts().waiting != waiting)
    std::this_thread::yield();
}

TEST(Server, AtTheCapTheLongestIdleConnectionMakesRoom) {
  Running s([](Request& req) { return reply(200, kTextType, req.target); }, {.connections = 2});
  int first = testhttp::connectTo(s.port);
  testhttp::sendAll(first, "GET /first HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(testhttp::readOne(first, 2s).body, "/first");
  // The first connection must be counted as idle before the second one starts, since the test
  // depends on which of them has been idle longer.
  settle(*s.server, 1, 1);
  int second = testhttp::connectTo(s.port);
  testhttp::sendAll(second, "GET /second HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(testhttp::readOne(second, 2s).body, "/second");
  // Both places are now taken by idle connections. Without this wait the second might still count
  // as busy when the third arrives.
  settle(*s.server, 2, 2);

  EXPECT_EQ(testhttp::exchange(s.port, testhttp::request("GET", "/third", "a")).body, "/third");
  EXPECT_EQ(testhttp::readAll(first, 2s), "") << "the longest idle was closed";
  // The second connection still answers, so room was made by closing just one.
  testhttp::sendAll(second, "GET /again HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(testhttp::readOne(second, 2s).body, "/again");
  close(first);
  close(second);
}

TEST(Server, AtTheCapWithNoneIdleANewConnectionGets503) {
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be copied into the handler, and its wait returns at once for a call made
  // after the release.
  std::shared_future<void> released = release->get_future().share();
  std::atomic<bool> entered{false};
  Running s(
      [&, released](Request&) {
        entered = true;
        released.wait();
        return reply(200, kTextType, "done");
      },
      {.connections = 1});
  int busy = testhttp::connectTo(s.port);
  testhttp::sendAll(busy, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  while (!entered) std::this_thread::yield();

  int refused = testhttp::connectTo(s.port);
  // This client sends no request at all: the 503 answers the connection itself. The single place
  // is held by a busy connection, so there is no idle one to close instead.
  Response r = testhttp::parse(testhttp::readAll(refused, 5s));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Zelk Bot has too many connections open. Try again shortly.");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  // Released only after the refusal has been read, since finishing earlier would free the place
  // and the new connection could be accepted.
  release->set_value();
  EXPECT_EQ(testhttp::readOne(busy, 2s).body, "done");
  close(busy);
  close(refused);
}

TEST(Server, AHalfSentBodyEndsAtTheBodyDeadline) {
  // Carries the result of readBody from the server's thread to the test. A promise takes one
  // value, so the handler must run just once.
  std::promise<bool> read;
  auto seen = read.get_future();
  Running s(
      [&](Request& req) {
        read.set_value(req.readBody(64).has_value());
        return reply(400, kTextType, "late");
      },
      {.body = 100ms});
  int fd = testhttp::connectTo(s.port);
  // Four of the ten declared bytes are sent and the socket stays open, so neither a complete body
  // nor a closed connection can end the read.
  testhttp::sendAll(fd, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nhalf");
  // Without the deadline the handler would wait here for ever.
  EXPECT_FALSE(seen.get());
  close(fd);
}

TEST(Server, AClientThatNeverReadsEndsAtTheWriteDeadline) {
  // 8 << 20 is 8,388,608 bytes, meant to be more than the socket buffers hold, so the write stays
  // unfinished while the client reads nothing.
  const std::string big(8 << 20, 'x');
  Running s([&](Request&) { return replyFixed(200, kTextType, big); }, {.write = 100ms});
  int fd = testhttp::connectTo(s.port);
  testhttp::sendAll(fd, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  // The counts are 0 and 0 before the accept too, so the wait for 0 and 0 below means something
  // only after the connection has been seen open.
  settle(*s.server, 1, 0);
  // The write can't finish into a client that reads nothing; only its deadline ends it.
  settle(*s.server, 0, 0);
  close(fd);
}

// Work that may block runs on pools of its own: a full pool answers at once, orders never wait
// behind reads, and the serving threads stay free.
TEST(Server, BlockingWorkRunsOnBoundedPoolsOfItsOwn) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<int> reading{0};
  // Only the target /bybit/read blocks, until the test releases it; the order and the plain page
  // return at once.
  auto handler = [&, released](Request& req) {
    if (req.target == "/bybit/read") {
      ++reading;
      released.wait();
    }
    return reply(200, kTextType, req.method + " " + req.target);
  };
  Offloading pools;
  pools.lane = [](const Request& req) {
    // rfind with position 0 tests for a prefix. GET / stays on the serving thread, POST
    // /bybit/order goes to the order lane and GET /bybit/read to the read lane.
    if (req.target.rfind("/bybit/", 0) != 0) return Lane::serve;
    return req.method == "POST" ? Lane::order : Lane::read;
  };
  pools.busy = reply(502, kJsonType, R"({"helperError":"unreachable"})");
  // One reader means that a single held read fills the pool.
  pools.readers = 1;
  pools.orders = 1;
  int port = testhttp::freePort();
  PortTry t = tryPort(port);
  ASSERT_TRUE(t.listener);
  // With one serving thread, a read that blocked it would leave the requests below unanswered.
  Server server(std::move(t.listener), handler, {.threads = 1}, pools);
  server.start({});

  int slow = testhttp::connectTo(port);
  testhttp::sendAll(slow, "GET /bybit/read HTTP/1.1\r\nHost: a\r\n\r\n");
  while (reading != 1) std::this_thread::yield();
  // The first read still holds the only reader, so this one gets the busy reply instead of waiting
  // in line.
  Response full = testhttp::exchange(port, testhttp::request("GET", "/bybit/read", "a"));
  EXPECT_EQ(full.status, 502);
  EXPECT_EQ(full.body, R"({"helperError":"unreachable"})");
  EXPECT_EQ(testhttp::exchange(port, testhttp::request("POST", "/bybit/order", "a")).body, "POST /bybit/order");
  EXPECT_EQ(testhttp::exchange(port, testhttp::request("GET", "/", "a")).body, "GET /") << "served meanwhile";
  // Lets the held read finish; its client then gets the handler's real answer, not the busy one.
  release->set_value();
  EXPECT_EQ(testhttp::readOne(slow, 2s).body, "GET /bybit/read");
  close(slow);
}

// An answer worked out elsewhere holds no serving thread: it is sent when ready, the
// connection goes on after it, and a client that leaves meanwhile has the work given up.
TEST(Server, AnAnswerThatComesLaterIsSentWhenReadyOrGivenUpWhenTheClientLeaves) {
  // Guards waiting, which the handler fills on the serving thread while parked() looks at its size
  // from the test.
  std::mutex mu;
  std::vector<std::function<void(Reply)>> waiting;
  std::atomic<int> gaveUp{0};
  auto handler = [&](Request& req) {
    if (req.target != "/later") return reply(200, kTextType, "now");
    Reply r;
    // The server calls this with the function that delivers the answer. What it returns is the
    // server's means of giving the work up, counted here in gaveUp.
    r.later = [&](std::function<void(Reply)> done) {
      std::lock_guard lock(mu);
      waiting.push_back(std::move(done));
      return std::function<void()>([&] { ++gaveUp; });
    };
    return r;
  };
  Running s(handler, {.threads = 1});
  // Waits until n requests in total have been parked, checking up to 5000 times with 1ms between,
  // and returns false after that. The lock is dropped before each sleep so that the handler can
  // add its entry.
  auto parked = [&](std::size_t n) {
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard lock(mu);
        if (waiting.size() == n) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };

  int kept = testhttp::connectTo(s.port);
  testhttp::sendAll(kept, "GET /later HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(parked(1));
  EXPECT_EQ(testhttp::exchange(s.port, testhttp::request("GET", "/x", "a")).body, "now") << "served meanwhile";
  // The answer is delivered from a thread that is not the server's, as work done elsewhere would
  // do it. The join makes sure the call has returned before the test reads.
  std::thread([&] { waiting[0](reply(200, kTextType, "late")); }).join();
  EXPECT_EQ(testhttp::readOne(kept, 2s).body, "late");
  testhttp::sendAll(kept, "GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(testhttp::readOne(kept, 2s).body, "now") << "the connection goes on";
  close(kept);

  int leaving = testhttp::connectTo(s.port);
  testhttp::sendAll(leaving, "GET /later HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(parked(2));
  // The client leaves while its answer is outstanding, so the server has to notice the close
  // without having anything to write.
  close(leaving);
  for (int i = 0; i < 5000 && gaveUp == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(gaveUp.load(), 1);
  // An answer after giving up goes nowhere.
  waiting[1](reply(200, kTextType, "too late"));
  EXPECT_EQ(testhttp::exchange(s.port, testhttp::request("GET", "/x", "a")).body, "now");
  // Entry 0 was answered and entry 1 given up, so a count of 2 would mean that finished work was
  // cancelled as well.
  EXPECT_EQ(gaveUp.load(), 1) << "the finished one was not given up";
}

// The page and icon have their headers made once; the bytes sent are those of any answer.
TEST(Server, EveryWayOfWritingAnAnswerSendsTheSameBytes) {
  // The head made once by Beast (wired), the one written for each answer (plain): the same
  // bytes for every answer, whichever way the connection goes on.
  auto withHeader = [](Reply r, std::string name, std::string value) {
    r.headers.emplace_back(std::move(name), std::move(value));
    return r;
  };
  const std::vector<Reply> answers = {
      replyFixed(200, "text/html; charset=utf-8", "<p>page</p>"),
      reply(404, kTextType, "Not found"),
      reply(502, kJsonType, R"({"helperError":"unreachable"})"),
      reply(299, kJsonType, "{}"),  // a status without a name of its own
      reply(204, kTextType, ""),
      withHeader(reply(405, kTextType, "no"), "Allow", "GET"),
      // Beast trims this value and keeps the last of a repeated header
      withHeader(reply(200, kTextType, "a"), "X-Note", "kept "),
      withHeader(reply(200, kTextType, "b"), "cache-control", "max-age=1"),
  };
  // Selects the answer that the handler gives. The loop below moves it on only between exchanges,
  // when no request is being handled.
  std::size_t which = 0;
  // One head for each answer, kept across the requests so that later ones use what an earlier one
  // made.
  std::vector<std::shared_ptr<WireHead>> heads;
  for (std::size_t i = 0; i < answers.size(); ++i) heads.push_back(std::make_shared<WireHead>());
  Running s([&](Request& req) {
    Reply r = answers[which];
    if (req.target == "/wired") r.wire = heads[which];
    return r;
  });
  // request line and headers after Host
  const std::vector<std::pair<std::string, std::string>> asks = {
      {"HTTP/1.1", ""}, {"HTTP/1.1", "Connection: close\r\n"}, {"HTTP/1.0", ""},
      {"HTTP/1.0", "Connection: keep-alive\r\n"}, {"HTTP/1.1", ""}};
  // The last ask repeats the first, after the same head has served closing and HTTP/1.0
  // connections; a head altered by one of those would show here.
  for (which = 0; which < answers.size(); ++which) {
    for (const auto& [version, extra] : asks) {
      auto ask = [&](std::string_view target) {
        // extra brings its own line end, so the last \r\n forms the blank line that ends the
        // header, whether extra is empty or not.
        return testhttp::exchange(s.port, "GET " + std::string(target) + " " + version + "\r\nHost: a\r\n" + extra + "\r\n").raw;
      };
      std::string expected = ask("/plain");
      // Two failed exchanges would both give an empty string and compare as equal; finding the
      // status in the text rules that out.
      EXPECT_NE(expected.find(std::to_string(answers[which].status)), std::string::npos);
      EXPECT_EQ(ask("/wired"), expected) << answers[which].status << " " << version << " " << extra;
    }
  }
}
