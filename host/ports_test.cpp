/*
 * Checks port parsing, port choice and the identity probe against real loopback sockets.
 * FakeServer plays whatever program already holds a port, and its status, body and delay decide
 * whether the probe takes it for a copy. The choice tests occupy one or two ports that way and
 * then look at which of listener, running and error comes back. Ports are picked at run time, so
 * the tests rely on nobody else taking them in between.
 */
#include "ports.h"

#include <gtest/gtest.h>

#include <thread>

#include "handler.h"
#include "server.h"
#include "test/http_client.h"

using namespace std::chrono_literals;

namespace {

// A program on a port answering every request with status and body (after delay).
struct FakeServer {
  FakeServer(int port, int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    PortTry t = tryPort(port);
    EXPECT_TRUE(t.listener) << t.error.message();
    // The handler captures by value, since it keeps running after the constructor's parameters are
    // gone.
    server = std::make_unique<Server>(std::move(t.listener), [=](Request&) {
      std::this_thread::sleep_for(delay);
      return reply(status, kTextType, body);
    });
    server->start({});
  }
  ~FakeServer() { server->shutdown(100ms); }
  std::unique_ptr<Server> server;
};

// Two neighbouring ports that were free a moment ago.
int freePair() {
  for (int tries = 0; tries < 50; ++tries) {
    int p = testhttp::freePort();
    // The neighbour p + 1 must be a valid port as well.
    if (p >= 65535) continue;
    // Both listeners are held at once to prove the pair is free together, then closed at the end
    // of the round so the test can take the ports itself.
    PortTry a = tryPort(p, 50ms), b = tryPort(p + 1, 50ms);
    if (a.listener && b.listener) return p;
  }
  return 0;
}

}  // namespace

TEST(Ports, ParsePort) {
  // text, port (0 = not a port)
  std::pair<const char*, int> cases[] = {
      {"1", 1},    {"47831", 47831}, {"65535", 65535}, {"+80", 80},   {"080", 80},
      {"0", 0},    {"65536", 0},     {"-1", 0},        {"-0", 0},     {"abc", 0},
      {" 80", 0},  {"80 ", 0},       {"", 0},          {"+", 0},      {"8_0", 0},
      {"0x50", 0}, {"99999999999999999999999", 0},
  };
  // Zero can stand for nullopt in the table because parsePort never returns it as a port.
  for (auto [text, port] : cases) EXPECT_EQ(parsePort(text).value_or(0), port) << text;
}

TEST(Ports, FixedPortThatIsNotANumber) {
  for (const char* bad : {"0", "65536", "abc", "1 2"}) {
    PortChoice c = choosePort(std::string(bad), kFirstPort, kLastPort);
    EXPECT_FALSE(c.listener);
    EXPECT_FALSE(c.running);
    EXPECT_EQ(c.error.message(), "RADAZAV_PORT \"" + std::string(bad) + "\" is not a port number");
  }
}

TEST(Ports, FixedPortListens) {
  int p = testhttp::freePort();
  PortChoice c = choosePort(std::to_string(p), kFirstPort, kLastPort);
  ASSERT_TRUE(c.listener) << c.error.message();
  EXPECT_EQ(c.port, p);
  EXPECT_FALSE(c.running);
}

TEST(Ports, FixedPortHeldByAnotherProgramGivesTheListenError) {
  int p = testhttp::freePort();
  FakeServer other(p, 404, "nope");
  PortChoice c = choosePort(std::to_string(p), kFirstPort, kLastPort, 200ms);
  EXPECT_FALSE(c.listener);
  EXPECT_FALSE(c.running);
  EXPECT_EQ(c.error.code(), std::errc::address_in_use);
  // Searching backwards from position 0 tests for a prefix. The rest of the message is the
  // system's own wording, which varies.
  EXPECT_EQ(c.error.message().rfind("listen on 127.0.0.1:" + std::to_string(p) + ": ", 0), 0u)
      << c.error.message();
}

TEST(Ports, FixedPortHeldByACopyIsRunning) {
  int p = testhttp::freePort();
  FakeServer copy(p, 200, "radazav");
  PortChoice c = choosePort(std::to_string(p), kFirstPort, kLastPort);
  EXPECT_FALSE(c.listener);
  EXPECT_TRUE(c.running);
  EXPECT_EQ(c.port, p);
  EXPECT_FALSE(c.error);
}

TEST(Ports, RangeSkipsAPortHeldByAnotherProgram) {
  int p = freePair();
  ASSERT_NE(p, 0);
  // The body is 8 bytes, within the probe's 16-byte limit, so it is the exact comparison that
  // rejects it and not the limit.
  FakeServer other(p, 200, "radazav!");
  PortChoice c = choosePort(std::nullopt, p, p + 1);
  ASSERT_TRUE(c.listener) << c.error.message();
  EXPECT_EQ(c.port, p + 1);
}

TEST(Ports, RangeStopsAtACopy) {
  int p = freePair();
  ASSERT_NE(p, 0);
  FakeServer copy(p, 200, "radazav");
  PortChoice c = choosePort(std::nullopt, p, p + 1);
  EXPECT_FALSE(c.listener);
  EXPECT_TRUE(c.running);
  EXPECT_EQ(c.port, p);
}

TEST(Ports, RangeAllBusy) {
  int p = freePair();
  ASSERT_NE(p, 0);
  // The first has the right body with the wrong status, so neither port counts as a copy and the
  // whole range is used up.
  FakeServer a(p, 404, "radazav"), b(p + 1, 500, "");
  PortChoice c = choosePort(std::nullopt, p, p + 1, 200ms);
  EXPECT_FALSE(c.listener);
  EXPECT_FALSE(c.running);
  // The message names p + 1 because choosePort keeps only the last failure.
  std::string want = "no free port from " + std::to_string(p) + " to " + std::to_string(p + 1) +
                     ": listen on 127.0.0.1:" + std::to_string(p + 1) + ": ";
  EXPECT_EQ(c.error.message().rfind(want, 0), 0u) << c.error.message();
  // The error code must survive being wrapped in the range message.
  EXPECT_EQ(c.error.code(), std::errc::address_in_use);
}

TEST(Ports, IdentityProbe) {
  int p = testhttp::freePort();
  EXPECT_FALSE(isRadaZav(p, 200ms)) << "nothing listens";
  // status, body, answer delay, is a copy
  struct Case {
    int status;
    const char* body;
    std::chrono::milliseconds delay;
    bool copy;
  } cases[] = {
      {200, "radazav", 0ms, true},   {200, "radazav!", 0ms, false},
      {404, "radazav", 0ms, false},  {200, "Radazav", 0ms, false},
      {200, "", 0ms, false},         {200, "radazav", 500ms, false},
  };
  for (const auto& c : cases) {
    int port = testhttp::freePort();
    FakeServer s(port, c.status, c.body, c.delay);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(isRadaZav(port, 200ms), c.copy) << c.status << " " << c.body;
    // The slow case answers after 500 ms, so finishing under 450 ms shows that the probe gave up
    // at its own 200 ms limit instead of waiting for the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 450ms) << "the limit covers the exchange";
  }
}

TEST(Ports, AppAddress) { EXPECT_EQ(appAddress(47831), "http://127.0.0.1:47831/"); }
