/*
 * Tests the port choice over real loopback sockets, with servers inside the test process playing
 * the other programs. The helpers find free ports and let go of them, after which a fake or
 * choosePort takes them. FakeCopy answers challenges through the real handler, FakeServer sends
 * fixed bytes, and Silent listens without serving. Many tests pass a short probe limit, because a
 * port that stays silent costs the full limit.
 */
#include "ports.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "handler.h"
#include "lease.h"
#include "secrets.h"
#include "server.h"
#include "test/http_client.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kSecret(64, 'a');
// The checking side of the secret: the same value FakeCopy answers with by default, so the two
// match unless a test changes one of them.
const SecretSource kKnown = [] { return std::optional<std::string>(kSecret); };

// A program on a port answering every request with status and body (after delay).
struct FakeServer {
  FakeServer(int port, int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    PortTry t = listenOn(port);
    EXPECT_TRUE(t.listener) << t.error.message();
    // Copies status, body and delay, since the handler runs after the constructor has returned.
    // The sleep is inside the handler, so the connection succeeds at once and only the answer is
    // late.
    server = std::make_unique<Server>(std::move(t.listener), [=](Request&) {
      std::this_thread::sleep_for(delay);
      return reply(status, kTextType, body);
    });
    server->start({});
  }
  ~FakeServer() { server->shutdown(100ms); }
  std::unique_ptr<Server> server;
};

// Satisfies the Awake that newHandler asks for, with no effect on the machine.
struct NoAwake : Awake {
  void hold() override {}
  void release() override {}
  bool isOn() override { return false; }
};

// A copy of this program: the real handler, answering the challenge under secret.
struct FakeCopy {
  FakeCopy(int port, std::string secret = kSecret) {
    PortTry t = listenOn(port);
    EXPECT_TRUE(t.listener) << t.error.message();
    RunAccess run{"t", {}, [secret](std::string_view c) { return identityAnswer(secret, c); }};
    server = std::make_unique<Server>(std::move(t.listener), newHandler(port, awake, bybitNotYet, run));
    server->start({});
  }
  // Stopping the server here gives the port back at the end of the scope;
  // RangeFindsACopyBeyondAFreePort takes the same port again afterwards.
  ~FakeCopy() { server->shutdown(100ms); }
  // Declared before server, so it is destroyed after the server whose handler was built with it.
  NoAwake awake;
  std::unique_ptr<Server> server;
};

// Two neighbouring ports that were free a moment ago.
int freePair() {
  for (int tries = 0; tries < 50; ++tries) {
    int p = testhttp::freePort();
    // The pair needs p + 1 as well, and 65535 is the highest port.
    if (p >= 65535) continue;
    // Both ports are held at the same time to prove the pair is free, and both are released on
    // return. After 50 failed tries the result is 0, which callers check for.
    PortTry a = listenOn(p), b = listenOn(p + 1);
    if (a.listener && b.listener) return p;
  }
  return 0;
}

// n neighbouring ports that were free a moment ago.
int freeRange(int n) {
  for (int tries = 0; tries < 50; ++tries) {
    int p = testhttp::freePort();
    if (p + n > 65535) continue;
    // Keeps the listeners open together until the whole range has been judged; they close at the
    // end of each try.
    std::vector<PortTry> held;
    for (int i = 0; i < n; ++i) held.push_back(listenOn(p + i));
    bool all = true;
    for (auto& h : held) all = all && h.listener;
    if (all) return p;
  }
  return 0;
}

// Accepts connections and never answers.
struct Silent {
  // Nothing ever calls accept, but the system completes connections to a listening socket by
  // itself. A probe therefore connects, sends its request and waits until its limit runs out.
  explicit Silent(int port) : held(listenOn(port)) { EXPECT_TRUE(held.listener); }
  PortTry held;
};

}  // namespace

TEST(Ports, ParsePort) {
  // text, port (0 = not a port)
  std::pair<const char*, int> cases[] = {
      {"1", 1},    {"47831", 47831}, {"65535", 65535}, {"+80", 80},   {"080", 80},
      {"0", 0},    {"65536", 0},     {"-1", 0},        {"-0", 0},     {"abc", 0},
      {" 80", 0},  {"80 ", 0},       {"", 0},          {"+", 0},      {"8_0", 0},
      {"0x50", 0}, {"99999999999999999999999", 0},
  };
  // A refusal becomes 0, which cannot be mistaken for a result because valid ports start at 1.
  for (auto [text, port] : cases) EXPECT_EQ(parsePort(text).value_or(0), port) << text;
}

// Bad text ends the choice with an error; the default range passed along is not tried as a
// fallback.
TEST(Ports, FixedPortThatIsNotANumber) {
  for (const char* bad : {"0", "65536", "abc", "1 2"}) {
    PortChoice c = choosePort(std::string(bad), kFirstPort, kLastPort, 0, kKnown);
    EXPECT_FALSE(c.listener);
    EXPECT_FALSE(c.running);
    EXPECT_EQ(c.error.message(), "RADAZAV_PORT \"" + std::string(bad) + "\" is not a port number");
  }
}

TEST(Ports, FixedPortListens) {
  int p = testhttp::freePort();
  PortChoice c = choosePort(std::to_string(p), kFirstPort, kLastPort, 0, kKnown);
  ASSERT_TRUE(c.listener) << c.error.message();
  EXPECT_EQ(c.port, p);
  EXPECT_FALSE(c.running);
}

// The stranger's 404 fails the probe, so the error from listenOn comes through unchanged.
TEST(Ports, FixedPortHeldByAnotherProgramGivesTheListenError) {
  int p = testhttp::freePort();
  FakeServer other(p, 404, "nope");
  PortChoice c = choosePort(std::to_string(p), kFirstPort, kLastPort, 0, kKnown, 200ms);
  EXPECT_FALSE(c.listener);
  EXPECT_FALSE(c.running);
  EXPECT_EQ(c.error.code(), std::errc::address_in_use);
  // Only the start is compared, because the rest is the system's own wording.
  EXPECT_EQ(c.error.message().rfind("listen on 127.0.0.1:" + std::to_string(p) + ": ", 0), 0u)
      << c.error.message();
}

TEST(Ports, FixedPortHeldByACopyIsRunning) {
  int p = testhttp::freePort();
  FakeCopy copy(p);
  PortChoice c = choosePort(std::to_string(p), kFirstPort, kLastPort, 0, kKnown);
  EXPECT_FALSE(c.listener);
  EXPECT_TRUE(c.running);
  EXPECT_EQ(c.port, p);
  // The failed listen behind this result must not show up as an error once a copy has answered.
  EXPECT_FALSE(c.error);
}

TEST(Ports, RangeSkipsAPortHeldByAnotherProgram) {
  int p = freePair();
  ASSERT_NE(p, 0);
  // Status 200 gets this answer as far as the body comparison, where it fails; the next port is
  // then taken.
  FakeServer other(p, 200, "radazav!");
  PortChoice c = choosePort(std::nullopt, p, p + 1, 0, kKnown, 200ms);
  ASSERT_TRUE(c.listener) << c.error.message();
  EXPECT_EQ(c.port, p + 1);
}

// The port p + 1 is free here, and still must not be taken.
TEST(Ports, RangeStopsAtACopy) {
  int p = freePair();
  ASSERT_NE(p, 0);
  FakeCopy copy(p);
  PortChoice c = choosePort(std::nullopt, p, p + 1, 0, kKnown);
  EXPECT_FALSE(c.listener);
  EXPECT_TRUE(c.running);
  EXPECT_EQ(c.port, p);
}

TEST(Ports, RangeAllBusy) {
  int p = freePair();
  ASSERT_NE(p, 0);
  // Neither answer has status 200, so both are dropped before their bodies are compared.
  FakeServer a(p, 404, "radazav"), b(p + 1, 500, "");
  PortChoice c = choosePort(std::nullopt, p, p + 1, 0, kKnown, 200ms);
  EXPECT_FALSE(c.listener);
  EXPECT_FALSE(c.running);
  // The message names the whole range but carries the listen error of p + 1, the last port tried.
  std::string want = "no free port from " + std::to_string(p) + " to " + std::to_string(p + 1) +
                     ": listen on 127.0.0.1:" + std::to_string(p + 1) + ": ";
  EXPECT_EQ(c.error.message().rfind(want, 0), 0u) << c.error.message();
  EXPECT_EQ(c.error.code(), std::errc::address_in_use);
}

TEST(Ports, IdentityProbe) {
  int p = testhttp::freePort();
  EXPECT_FALSE(isRadaZav(p, kKnown, 200ms)) << "nothing listens";
  // A stranger answering whatever it likes is never taken for a copy.
  // status, body, answer delay
  struct Case {
    int status;
    const char* body;
    std::chrono::milliseconds delay;
  } strangers[] = {
      {200, "radazav", 0ms}, {200, "radazav!", 0ms}, {404, "radazav", 0ms},
      {200, "", 0ms},        {200, "radazav", 500ms},
  };
  for (const auto& c : strangers) {
    int port = testhttp::freePort();
    FakeServer s(port, c.status, c.body, c.delay);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(isRadaZav(port, kKnown, 200ms)) << c.status << " " << c.body;
    // The bound lies between the 200 ms limit and the slowest stranger's 500 ms, so passing shows
    // that the probe gave up instead of waiting for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 450ms) << "the limit covers the exchange";
  }
  int port = testhttp::freePort();
  FakeCopy copy(port);
  // The same running copy is asked three times from here on; only the secret it is checked against
  // changes.
  EXPECT_TRUE(isRadaZav(port, kKnown, 500ms));
  // A copy of another run, or no run secret to check against: not this run's copy.
  EXPECT_FALSE(isRadaZav(port, [] { return std::optional<std::string>(std::string(64, 'b')); }, 500ms));
  EXPECT_FALSE(isRadaZav(port, [] { return std::optional<std::string>(); }, 500ms));
}

TEST(Ports, PortOrderTriesTheLastPortFirst) {
  EXPECT_EQ(portOrder(10, 13, 12), (std::vector<int>{12, 10, 11, 13}));
  // 0 is what readLastPort gives when no port is stored. Like 99 it lies outside the range, so the
  // plain order remains.
  EXPECT_EQ(portOrder(10, 13, 0), (std::vector<int>{10, 11, 12, 13}));
  EXPECT_EQ(portOrder(10, 13, 99), (std::vector<int>{10, 11, 12, 13}));
}

// The whole range is probed before any port is taken: a copy on the second port wins over a
// free first port, and the last port served on is taken first.
TEST(Ports, RangeFindsACopyBeyondAFreePort) {
  int p = freePair();
  ASSERT_NE(p, 0);
  {
    // The inner scope ends the copy, which frees p + 1 for the second half of the test.
    FakeCopy copy(p + 1);
    PortChoice c = choosePort(std::nullopt, p, p + 1, 0, kKnown, 500ms);
    EXPECT_FALSE(c.listener);
    EXPECT_TRUE(c.running);
    EXPECT_EQ(c.port, p + 1);
  }
  // Both ports are free now, so getting p + 1 can only come from its being preferred.
  PortChoice c = choosePort(std::nullopt, p, p + 1, p + 1, kKnown, 200ms);
  ASSERT_TRUE(c.listener) << c.error.message();
  EXPECT_EQ(c.port, p + 1);
}

// Starts over a range of ten: what is already there, and what the start gets.
TEST(Ports, StartsOverTheRange) {
  int r = freeRange(10);
  ASSERT_NE(r, 0);
  enum Kind { none, copy, stranger, silent };
  // what holds each port (by offset), the last port served on (offset, -1 none),
  // then: a copy found (offset) or a port taken (offset), -1 for the no-free-port error
  struct Case {
    std::map<int, Kind> held;
    int last;
    bool running;
    int at;
  } cases[] = {
      {{{0, copy}}, -1, true, 0},
      {{{1, copy}}, -1, true, 1},
      {{{9, copy}}, -1, true, 9},
      {{{0, stranger}, {9, copy}}, 3, true, 9},
      {{{0, stranger}}, -1, false, 1},
      {{{0, silent}}, -1, false, 1},
      {{}, 4, false, 4},
      {{{4, stranger}}, 4, false, 0},
      {{{0, stranger}, {1, silent}, {2, stranger}, {3, stranger}, {4, stranger},
        {5, stranger}, {6, stranger}, {7, stranger}, {8, stranger}, {9, stranger}}, -1, false, -1},
  };
  int n = 0;
  // In the fourth case the preferred offset 3 is free, yet the copy at offset 9 wins because the
  // range is probed first. In the eighth, a stranger holds the preferred offset 4 and the choice
  // falls back to offset 0.
  for (const auto& c : cases) {
    ++n;
    // Local to each pass, so the ports are released before the next case uses the same range.
    std::vector<std::unique_ptr<FakeCopy>> copies;
    std::vector<std::unique_ptr<FakeServer>> strangers;
    std::vector<std::unique_ptr<Silent>> silents;
    for (auto [offset, kind] : c.held) {
      if (kind == copy) copies.push_back(std::make_unique<FakeCopy>(r + offset));
      if (kind == stranger) strangers.push_back(std::make_unique<FakeServer>(r + offset, 200, "radazav"));
      if (kind == silent) silents.push_back(std::make_unique<Silent>(r + offset));
    }
    // A last port of -1 becomes 0, outside the range and so without preference; 4 becomes r + 4.
    PortChoice got = choosePort(std::nullopt, r, r + 9, c.last < 0 ? 0 : r + c.last, kKnown, 300ms);
    if (c.at < 0) {
      EXPECT_TRUE(got.error) << "case " << n;
      EXPECT_EQ(got.error.message().rfind("no free port from " + std::to_string(r), 0), 0u) << got.error.message();
      continue;
    }
    EXPECT_FALSE(got.error) << "case " << n << ": " << got.error.message();
    EXPECT_EQ(got.running, c.running) << "case " << n;
    EXPECT_EQ(bool(got.listener), !c.running) << "case " << n;
    EXPECT_EQ(got.port, r + c.at) << "case " << n;
  }
}

// Two starts at the same moment, each choosing under the start lock and serving before it lets
// go: one serves, the other finds it.
TEST(Ports, TwoStartsAtOnceEndWithOneServing) {
  int r = freeRange(3);
  ASSERT_NE(r, 0);
  // The process id keeps test runs going on at the same time from sharing one lock file.
  auto lockPath = fs::temp_directory_path() / ("zelk-start-lock-" + std::to_string(getpid()));
  // Declared before servers, so it outlives the handlers built with it.
  NoAwake awake;
  std::mutex m;
  std::vector<PortChoice> results;
  std::vector<std::unique_ptr<Server>> servers;
  auto start = [&] {
    // Held until the lambda returns, by which time the winner has started its server. The second
    // start therefore probes a port that already answers.
    auto lock = platform::lockFile(lockPath);
    // A failure here leaves only the lambda, not the test; the check of results.size() then
    // notices the missing result.
    ASSERT_TRUE(lock);
    PortChoice c = choosePort(std::nullopt, r, r + 2, 0, kKnown, 1000ms);
    std::lock_guard<std::mutex> hold(m);
    if (c.listener) {
      RunAccess run{"t", {}, [](std::string_view ch) { return identityAnswer(kSecret, ch); }};
      servers.push_back(std::make_unique<Server>(std::move(c.listener), newHandler(c.port, awake, bybitNotYet, run)));
      servers.back()->start({});
    }
    results.push_back(std::move(c));
  };
  std::thread a(start), b(start);
  a.join();
  b.join();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(servers.size(), 1u) << "exactly one serves";
  EXPECT_NE(results[0].running, results[1].running);
  // The start that lost reports the port of the one that serves.
  EXPECT_EQ(results[0].port, results[1].port);
  for (auto& s : servers) s->shutdown(100ms);
  fs::remove(lockPath);
}

TEST(Ports, AppAddress) { EXPECT_EQ(appAddress(47831), "http://127.0.0.1:47831/"); }
