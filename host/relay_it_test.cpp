// The relay and the lease through the real radazav, with RADAZAV_UPSTREAM pointing at the
// recording fake exchange.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "fake_exchange.h"
#include "test/http_client.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using headers = std::vector<std::pair<std::string, std::string>>;

// One radazav run: its own data folder, and a stand-in browser that reports through a FIFO
// once the server is up and then lives until the run is ended.
class hostRun {
 public:
  explicit hostRun(const std::string& upstream, std::map<std::string, std::string> extra = {}) {
    static std::atomic<int> runs{0};
    // The process id separates test programs running at the same time, and the counter separates
    // runs within one of them.
    dir_ = fs::temp_directory_path() / ("zelk-relay-it-" + std::to_string(getpid()) + "-" + std::to_string(runs++));
    // A folder left by an earlier process with the same id would otherwise bring its old log into
    // this run.
    fs::remove_all(dir_);
    // The path below "pf" follows Edge's usual install layout, and ProgramFiles is pointed at "pf"
    // further down, so the program finds the script instead of a real browser.
    fs::path app = dir_ / "pf" / "Microsoft" / "Edge" / "Application";
    fs::create_directories(app);
    fs::create_directories(dir_ / "appdata");
    fs::path fifo = dir_ / "up";
    mkfifo(fifo.c_str(), 0600);
    {
      // The inner block closes the file before the program starts, since Linux refuses to execute
      // a file that is still open for writing.
      std::ofstream browser(app / "msedge.exe");
      browser << "#!/bin/sh\necho up > '" << fifo.string() << "'\nexec sleep 100000\n";
    }
    fs::permissions(app / "msedge.exe", fs::perms::owner_all);
    port = testhttp::freePort();

    // Starts from the test's own environment. The map holds one value per name, so later
    // assignments replace inherited ones instead of adding duplicates.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::size_t eq = kv.find('=');
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Removed so that settings from the developer's shell can't lead to another browser or change
    // the lease or the target.
    for (const char* name : {"ProgramFiles(x86)", "ProgramW6432", "RADAZAV_AWAKE_LEASE_MS", "RADAZAV_UPSTREAM"})
      env.erase(name);
    env["RADAZAV_PORT"] = std::to_string(port);
    env["LocalAppData"] = (dir_ / "appdata").string();
    env["ProgramFiles"] = (dir_ / "pf").string();
    if (!upstream.empty()) env["RADAZAV_UPSTREAM"] = upstream;
    // Applied last, so a test can override anything set above, including PATH.
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> flat;
    for (auto& [k, v] : env) flat.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers refer into flat, so they are taken only once it is complete; growing it
    // afterwards could move the strings.
    for (auto& s : flat) envp.push_back(s.data());
    envp.push_back(nullptr);

    // Opened before the program starts, and without blocking, because an ordinary open would wait
    // for a writer that does not exist yet. The script's echo then finds a reader waiting.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that ending the run ends the browser stand-in too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {ZELK_RADAZAV, nullptr};
    posix_spawn(&pid_, ZELK_RADAZAV, nullptr, &attr, const_cast<char* const*>(argv), envp.data());
    posix_spawnattr_destroy(&attr);
    pollfd up{reader, POLLIN, 0};
    // Waits up to 10 seconds for the script to write. A timeout returns 0 and leaves ready false,
    // which also covers a program that failed to start.
    ready = poll(&up, 1, 10000) == 1;
    close(reader);
  }

  ~hostRun() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      int status;
      // Collects the killed program, so that no zombie stays behind for the rest of the test run.
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ec);
  }

  std::string log() const { return testhttp::readFile((dir_ / "appdata" / "RadaZav" / "log.txt").string()); }

  testhttp::Response send(std::string_view method, std::string_view target, const std::vector<std::string>& extra = {},
                          std::string_view body = {}, std::chrono::milliseconds limit = 15s) const {
    // The default limit of 15 seconds is longer than the relay's own 10-second wait, so a stalled
    // exchange is seen as its 502 and not as a client timeout.
    return testhttp::exchange(port, testhttp::request(method, target, host(), extra, body), limit);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(port); }

  int port = 0;
  bool ready = false;

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

// Passes every screening rule. Other tests change one part of it at a time, so a refusal can be
// put down to that part.
const std::string goodOrder =
    R"({"category":"spot","symbol":"BTCUSDC","side":"Buy","orderType":"Market","qty":"25.5","marketUnit":"quoteCoin","orderLinkId":"zb1a2b3c"})";
const std::string notAnOrder = "This is not an order this program passes on.";
const std::string errorBody = R"({"helperError":"unreachable"})";
// Written in capitals on purpose: the relay must find them regardless of case, yet send them on in
// its own spelling.
const std::vector<std::string> signatures = {"X-BAPI-API-KEY: key123", "X-BAPI-TIMESTAMP: 1700000000000",
                                             "X-BAPI-RECV-WINDOW: 5000", "X-BAPI-SIGN: 0a1b2c3d"};

// Takes the first list by value, so the shared constants are never changed.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every reply must carry these headers, whether it comes from the exchange or is a refusal made
// here.
void expectReplyHeaders(const testhttp::Response& r, const std::string& type) {
  EXPECT_EQ(r.header("Content-Type"), type);
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(r.header("Cross-Origin-Resource-Policy"), "same-origin");
  EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
}

class Relay : public ::testing::Test {
 protected:
  testing::fakeExchange fake;
  // Declared after fake because it needs its address. Members are destroyed in reverse, so the
  // program is gone before the exchange it talks to.
  hostRun run{fake.url()};

  void SetUp() override { ASSERT_TRUE(run.ready) << "radazav did not start"; }

  // The headers a browser sends from the program's own page, together with a full signature;
  // without changes they pass every header check on an order.
  std::vector<std::string> fromPage(const std::vector<std::string>& more = {}) {
    return plus(plus({run.origin(), "Sec-Fetch-Site: same-origin", "Content-Type: application/json"}, signatures),
                more);
  }
};

TEST_F(Relay, AReadCarriesTheQueryBytesAndOnlyTheAllowedHeaders) {
  // An unusual status, type and set of headers show which parts of the answer pass through: the
  // status and body do, the rest does not.
  fake.behave({{"mode", "answer"}, {"status", 403}, {"type", "text/html"}, {"body", "{\"retCode\":10010}"},
               {"headers", {{"Set-Cookie", "a=b"}, {"X-Extra", "1"}}}});
  // The lower-case and upper-case escapes, the bare punctuation and the empty parameters would all
  // reveal a query that had been decoded and rebuilt on the way.
  const std::string query = "category=spot&symbol=BTCUSDC&x=%2f%7E~'()*!&&=";
  auto r = run.send("GET", "/bybit/v5/market/tickers?" + query,
                    {"x-bapi-api-key: key123", "X-BAPI-SIGN: 0a1b2c3d", "X-Bapi-Timestamp: ", "Cookie: c=d",
                     run.origin(), "Referer: http://127.0.0.1/", "User-Agent: Mozilla/5.0", "Accept-Encoding: gzip",
                     "X-Forwarded-For: 10.0.0.1"});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "{\"retCode\":10010}");
  expectReplyHeaders(r, "application/json");
  EXPECT_EQ(r.header("Set-Cookie"), "");
  EXPECT_EQ(r.header("X-Extra"), "");

  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v5/market/tickers?" + query);
  // Compares the whole list, so an extra header fails the test as surely as a missing one. The
  // timestamp was sent empty and the receive window not at all, so neither appears.
  EXPECT_EQ(seen[0].headers, (headers{{"Host", "127.0.0.1:" + std::to_string(fake.port())},
                                      {"User-Agent", "RadaZav/1.17.1"},
                                      {"X-Bapi-Api-Key", "key123"},
                                      {"X-Bapi-Sign", "0a1b2c3d"}}));
}

TEST_F(Relay, EveryReadPathGoesThroughAndNothingElseDoes) {
  // method, target, status (0: the exchange's)
  struct row {
    std::string method, target;
    int status;
  };
  const std::vector<row> rows = {
      {"GET", "/bybit/v5/market/instruments-info?category=spot", 0},
      {"GET", "/bybit/v5/market/kline?category=spot&symbol=BTCUSDC&interval=1&limit=200", 0},
      {"GET", "/bybit/v5/user/query-api", 0},
      {"GET", "/bybit/v5/account/wallet-balance?accountType=UNIFIED", 0},
      {"GET", "/bybit/v5/account/fee-rate?category=spot&symbol=BTCUSDC", 0},
      {"GET", "/bybit/v5/execution/list?category=spot&limit=100&orderLinkId=zb1", 0},
      {"GET", "/bybit/v5/order/realtime?category=spot&orderLinkId=zb1", 0},
      {"GET", "/bybit/v5/order/create", 404},
      {"GET", "/bybit/v5/asset/withdraw/query-record", 404},
      {"GET", "/bybit/v5/market/tickers/", 404},
      {"GET", "/bybit/v5/market/%74ickers", 404},
      {"GET", "/bybit", 404},
      {"GET", "/bybit/", 404},
      {"POST", "/bybit/v5/market/tickers", 405},
      {"HEAD", "/bybit/v5/market/tickers", 405},
  };
  // Counts the requests that should have reached the exchange. Comparing it after each read
  // catches both a lost request and one sent twice.
  std::size_t passed = 0;
  for (const row& r : rows) {
    auto a = run.send(r.method, r.target);
    if (r.status == 0) {
      EXPECT_EQ(a.status, 200) << r.target;
      ++passed;
      auto seen = fake.requests();
      ASSERT_EQ(seen.size(), passed) << r.target;
      // Drops the 6 characters of "/bybit"; the rest, query included, must arrive unchanged.
      EXPECT_EQ(seen.back().target, r.target.substr(6)) << r.target;
    } else {
      EXPECT_EQ(a.status, r.status) << r.method << " " << r.target;
      // A reply to HEAD has no body, so only its status can be compared.
      if (r.method != "HEAD")
        EXPECT_EQ(a.body, r.status == 404 ? "Not found" : "This program passes on only reads and one kind of order.");
    }
  }
  // Catches a refused request that was passed on anyway after the last accepted read.
  EXPECT_EQ(fake.requests().size(), passed);
}

TEST_F(Relay, AnOrderIsPassedOnByteForByte) {
  fake.behave({{"mode", "answer"}, {"body", R"({"retCode":0,"result":{"orderId":"1"}})"}});
  // Spacing the exchange reads the same way; a query, which an order never carries on.
  std::string body = "{ \"category\" : \"spot\",\n\t\"symbol\":\"\\u0042TCUSDC\",\"side\":\"Sell\","
                     "\"orderType\":\"Market\",\"qty\":\"0.000000000001\",\"marketUnit\":\"baseCoin\","
                     "\"orderLinkId\":\"zb-1_a\"}\r\n";
  auto r = run.send("POST", "/bybit/v5/order/create?x=1", fromPage({"Cookie: a=b"}), body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"retCode":0,"result":{"orderId":"1"}})");
  expectReplyHeaders(r, "application/json");

  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v5/order/create");
  // The escape must still be an escape here, which shows that the decoded form was used for
  // judging only.
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].headers, (headers{{"Host", "127.0.0.1:" + std::to_string(fake.port())},
                                      {"Content-Type", "application/json"},
                                      {"User-Agent", "RadaZav/1.17.1"},
                                      {"X-Bapi-Api-Key", "key123"},
                                      {"X-Bapi-Timestamp", "1700000000000"},
                                      {"X-Bapi-Recv-Window", "5000"},
                                      {"X-Bapi-Sign", "0a1b2c3d"},
                                      {"Content-Length", std::to_string(body.size())}}));
}

TEST_F(Relay, OrderRefusalsComeInTheOrderOfTheChecks) {
  // Matches the start of the line with case, so the prefix must be spelled as fromPage writes it;
  // another spelling would remove nothing.
  auto without = [&](const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& h : fromPage())
      if (h.rfind(prefix, 0) != 0) out.push_back(h);
    return out;
  };
  // The new line goes to the end of the list, which does not matter to the checks, as they look
  // headers up by name.
  auto replacing = [&](const std::string& prefix, const std::string& line) {
    auto out = without(prefix);
    out.push_back(line);
    return out;
  };
  // Padded with spaces to 2049 bytes, one over the limit. Trailing spaces are allowed after the
  // object, so only the length can be what refuses it.
  std::string longBody = goodOrder + std::string(2049 - goodOrder.size(), ' ');
  struct row {
    std::string what;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string text;
  };
  // what, headers, body, status, text
  const std::vector<row> rows = {
      {"another port's page", replacing("Origin:", "Origin: http://127.0.0.1:1"), goodOrder, 403, "Forbidden"},
      {"a trailing slash on the origin", replacing("Origin:", run.origin() + "/"), goodOrder, 403, "Forbidden"},
      {"cross-site", replacing("Sec-Fetch-Site:", "Sec-Fetch-Site: cross-site"), goodOrder, 403, "Forbidden"},
      {"same-site", replacing("Sec-Fetch-Site:", "Sec-Fetch-Site: same-site"), goodOrder, 403, "Forbidden"},
      {"foreign and badly typed", plus(replacing("Origin:", "Origin: http://evil.example"), {"Content-Type: text/plain"}),
       "x", 403, "Forbidden"},
      {"a charset", replacing("Content-Type:", "Content-Type: application/json; charset=utf-8"), goodOrder, 415,
       "An order is sent as JSON."},
      {"no type", without("Content-Type:"), goodOrder, 415, "An order is sent as JSON."},
      {"no signature", without("X-BAPI-SIGN:"), goodOrder, 400, "An order must be signed."},
      {"an empty key", replacing("X-BAPI-API-KEY:", "X-BAPI-API-KEY: "), goodOrder, 400, "An order must be signed."},
      {"unsigned and too long", without("X-BAPI-TIMESTAMP:"), longBody, 400, "An order must be signed."},
      {"2049 bytes", fromPage(), longBody, 400, notAnOrder},
      {"not an order", fromPage(), "{}", 400, notAnOrder},
  };
  // Several rows break two rules at once, and the answer shows which check came first: a foreign
  // page with a wrong type gets 403, and an unsigned order that is too long is told about the
  // signature.
  for (const row& r : rows) {
    auto a = run.send("POST", "/bybit/v5/order/create", r.headers, r.body);
    EXPECT_EQ(a.status, r.status) << r.what;
    EXPECT_EQ(a.body, r.text) << r.what;
    expectReplyHeaders(a, "text/plain; charset=utf-8");
  }
  // None of the refusals may have caused any traffic to the exchange.
  EXPECT_TRUE(fake.requests().empty());
  // A program on this computer that is not a browser sends neither header.
  auto direct = run.send("POST", "/bybit/v5/order/create", plus({"Content-Type: application/json"}, signatures), goodOrder);
  EXPECT_EQ(direct.status, 200);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(Relay, TheScreeningDecidesWhatReachesTheExchange) {
  // Replaces one field's value with raw JSON text, so a test can also put in something that is not
  // a string.
  auto with = [](const std::string& key, const std::string& json) {
    std::string body = goodOrder;
    // Skips the key, its two quotes and the colon: for "qty" that is 3 + 3 = 6 characters, landing
    // on the value's opening quote.
    std::size_t start = body.find("\"" + key + "\":") + key.size() + 3;
    // Finds the value's closing quote first and only then the comma or brace after it, so that
    // neither is picked up from inside the value.
    std::size_t end = body.find_first_of(",}", body.find('"', start + 1));
    return body.substr(0, start) + json + body.substr(end);
  };
  // Changes the side but leaves the unit as quoteCoin, a pair that validOrder refuses although
  // each value is allowed by itself.
  std::string sell = with("side", R"("Sell")");
  struct row {
    std::string body;
    bool passes;
  };
  // body, passes
  const std::vector<row> rows = {
      {goodOrder, true},
      {with("symbol", R"("BTCUSDT")"), false},
      {with("symbol", R"("btcusdc")"), false},
      {with("symbol", R"("BTCUSDC ")"), false},
      {with("qty", R"("25.")"), false},
      {with("qty", R"(".5")"), false},
      {with("qty", R"("1e3")"), false},
      {with("qty", R"("-1")"), false},
      {with("qty", R"("1234567890123")"), false},
      {with("qty", "25"), false},
      {with("qty", R"("0")"), true},
      {with("qty", R"("0.000000000001")"), true},
      {sell, false},  // Sell with quoteCoin
      {with("side", R"("buy")"), false},
      {goodOrder.substr(0, goodOrder.size() - 1) + R"(,"timeInForce":"GTC"})", false},
      {with("orderLinkId", '"' + std::string(37, 'z') + '"'), false},
      {goodOrder + goodOrder, false},
  };
  // Grows only on rows that pass, so a refused order that slipped through would upset the count at
  // the next accepted row or at the end.
  std::size_t reached = 0;
  for (const row& r : rows) {
    auto a = run.send("POST", "/bybit/v5/order/create", fromPage(), r.body);
    if (r.passes) {
      EXPECT_EQ(a.status, 200) << r.body;
      ++reached;
      ASSERT_EQ(fake.requests().size(), reached);
      // Besides arriving, the order must arrive exactly as it was sent.
      EXPECT_EQ(fake.requests().back().body, r.body);
    } else {
      EXPECT_EQ(a.status, 400) << r.body;
      EXPECT_EQ(a.body, notAnOrder) << r.body;
    }
  }
  EXPECT_EQ(fake.requests().size(), reached);
}

TEST_F(Relay, AnUnusableExchangeAnswers502WithTheErrorBody) {
  // Covers redirects with and without a given location, a dropped connection and an unreadable
  // answer. The page sees the same 502 for each.
  const std::vector<nlohmann::json> behaviours = {
      {{"mode", "redirect"}, {"status", 302}},
      {{"mode", "redirect"}, {"status", 308}, {"location", "/v5/market/tickers"}},
      {{"mode", "hangup"}},
      {{"mode", "garbage"}},
  };
  for (const auto& how : behaviours) {
    fake.behave(how);
    auto r = run.send("GET", "/bybit/v5/market/tickers?category=spot");
    EXPECT_EQ(r.status, 502) << how.dump();
    EXPECT_EQ(r.body, errorBody) << how.dump();
    expectReplyHeaders(r, "application/json");
  }
  // No redirect was followed.
  for (const auto& seen : fake.requests()) EXPECT_EQ(seen.target, "/v5/market/tickers?category=spot");

  // An order whose answer never comes went out once, on a connection of its own.
  for (const char* mode : {"redirect", "hangup", "garbage"}) {
    fake.reset();
    fake.behave({{"mode", mode}});
    // Two failing reads go first, so the order is sent by a client that has already had trouble
    // with this exchange.
    for (int i = 0; i < 2; ++i) run.send("GET", "/bybit/v5/market/tickers?category=spot");
    auto order = run.send("POST", "/bybit/v5/order/create", fromPage(), goodOrder);
    EXPECT_EQ(order.status, 502) << mode;
    EXPECT_EQ(order.body, errorBody) << mode;
    std::size_t orders = 0;
    // The comparison adds 1 for each POST. A result of 2 would mean the order was sent again after
    // its answer was lost, which could trade twice.
    for (const auto& seen : fake.requests()) orders += seen.method == "POST";
    EXPECT_EQ(orders, 1u) << mode;
  }
}

TEST_F(Relay, ALongBodyIsCutAt4MiB) {
  const std::size_t limit = 4 * 1024 * 1024;
  // The answer is 4096 bytes longer than the 4194304 the relay keeps, so the cut falls inside the
  // body.
  fake.behave({{"mode", "big"}, {"bytes", limit + 4096}});
  auto r = run.send("GET", "/bybit/v5/market/kline?category=spot&symbol=BTCUSDC&interval=1&limit=720");
  // Reaching the limit is not treated as a failure: the status stays 200 and the page gets the
  // first part.
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(r.body.size(), limit);
  EXPECT_EQ(r.body.substr(0, 26), "abcdefghijklmnopqrstuvwxyz");
  // The length must describe the shortened body, or the page would wait for bytes that never come.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(limit));
}

TEST_F(Relay, AStallingExchangeIsGivenUpAfter10Seconds) {
  // Both stalls share the same wait: one before the answer, one in the middle of its body.
  testing::fakeExchange midBody;
  midBody.behave({{"mode", "stall"}, {"after", 1000}});
  // A second program is needed because each run has a single upstream. It is declared after
  // midBody and so ends before it.
  hostRun second(midBody.url());
  ASSERT_TRUE(second.ready);
  fake.behave({{"mode", "stall"}});
  auto started = std::chrono::steady_clock::now();
  testhttp::Response a, b;
  // Runs beside the other request, so the test takes one 10-second wait and not two. The client's
  // 20 seconds leave room for the relay to give up first.
  std::thread other([&] { b = second.send("GET", "/bybit/v5/market/tickers", {}, {}, 20s); });
  a = run.send("GET", "/bybit/v5/market/tickers", {}, {}, 20s);
  // The thread writes b, so it must finish before b is read.
  other.join();
  auto took = std::chrono::steady_clock::now() - started;
  for (const auto* r : {&a, &b}) {
    EXPECT_EQ(r->status, 502);
    EXPECT_EQ(r->body, errorBody);
  }
  // The lower bound shows that the relay really waited, and the upper one that both stalls ended
  // after a single wait.
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 13s);
}

TEST_F(Relay, APageThatGivesUpEndsTheExchange) {
  fake.behave({{"mode", "stall"}});
  // Uses a bare socket because the helper client waits for the answer, while this test has to hang
  // up in the middle.
  int fd = testhttp::connectTo(run.port);
  ASSERT_GE(fd, 0);
  testhttp::sendAll(fd, testhttp::request("GET", "/bybit/v5/order/realtime?category=spot&orderLinkId=zb1", run.host()));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (fake.requests().empty() && std::chrono::steady_clock::now() < deadline) {
  }
  // Confirms that the request is already with the exchange; closing earlier would not test an
  // exchange in progress.
  ASSERT_EQ(fake.requests().size(), 1u);
  auto gaveUp = std::chrono::steady_clock::now();
  close(fd);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < gaveUp + 8s) ended = fake.requests().at(0).closedEarly;
  EXPECT_TRUE(ended);
  // Well before the 10-second limit would have ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - gaveUp, 4s);
}

TEST(RelayTarget, OnlyAPlainLoopbackAddressIsAcceptedAsTheStandIn) {
  testing::fakeExchange fake;
  std::string port = std::to_string(fake.port());
  std::vector<std::unique_ptr<hostRun>> runs;
  for (const std::string& ignored : {"http://127.0.0.1:" + port + "/", "https://127.0.0.1:" + port,
                                     "http://localhost:" + port, "http://127.0.0.1:" + port + "/v5"})
    runs.push_back(std::make_unique<hostRun>(ignored));
  std::vector<std::thread> asks;
  for (auto& r : runs) {
    ASSERT_TRUE(r->ready);
    // The thread keeps a reference to the vector's element, so runs must not change until all
    // threads have been joined.
    asks.emplace_back([&r] { r->send("GET", "/bybit/v5/market/tickers?category=spot", {}, {}, 20s); });
  }
  for (auto& t : asks) t.join();
  EXPECT_TRUE(fake.requests().empty());

  hostRun accepted("http://127.0.0.1:" + port);
  ASSERT_TRUE(accepted.ready);
  EXPECT_EQ(accepted.send("GET", "/bybit/v5/market/tickers?category=spot").status, 200);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(RelayTarget, ADeadStandInAnswers502) {
  int freed;
  {
    testing::fakeExchange gone;
    freed = gone.port();
  }
  // The second address has only digits after the colon and so passes the pattern, but 99999 is not
  // a real port. It must end in a 502 and not in a fall back to the built-in target.
  for (const std::string& upstream : {"http://127.0.0.1:" + std::to_string(freed), std::string("http://127.0.0.1:99999")}) {
    hostRun run(upstream);
    ASSERT_TRUE(run.ready);
    auto r = run.send("GET", "/bybit/v5/market/tickers?category=spot");
    EXPECT_EQ(r.status, 502) << upstream;
    EXPECT_EQ(r.body, errorBody) << upstream;
  }
}

TEST(KeepAwake, TheLeaseReachesThePowerWorkerAndLapsesByItself) {
  // A systemd-inhibit stand-in that grants the inhibitor.
  fs::path bin = fs::temp_directory_path() / ("zelk-it-bin-" + std::to_string(getpid()));
  fs::create_directories(bin);
  {
    // Drops the first four arguments, taken to be the inhibitor's own options, and becomes the
    // command that follows them, so the lock appears granted for as long as that command runs.
    std::ofstream(bin / "systemd-inhibit") << "#!/bin/sh\nshift 4\nexec \"$@\"\n";
  }
  fs::permissions(bin / "systemd-inhibit", fs::perms::owner_all);
  hostRun run("", {{"RADAZAV_AWAKE_LEASE_MS", "300"}, {"PATH", bin.string() + ":" + std::getenv("PATH")}});
  ASSERT_TRUE(run.ready);
  auto ask = [&](const char* body) {
    return run.send("POST", "/__awake", {run.origin(), "Content-Type: application/json"}, body).body;
  };
  EXPECT_EQ(ask(R"({"on":false})"), R"({"supported":true,"awake":false})");
  EXPECT_EQ(ask(R"({"on":true})"), R"({"supported":true,"awake":true})");
  // Asking again while the lease is held renews it and must not report a new change, which the
  // counts at the end confirm.
  EXPECT_EQ(ask(R"({"on":true})"), R"({"supported":true,"awake":true})");
  // Nothing renews it now; the lease ends by itself.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string log;
  // The log is read again on each pass, inside the condition, so the text kept afterwards is the
  // one that held the line or the last one before the deadline.
  while (std::chrono::steady_clock::now() < deadline &&
         (log = run.log()).find("computer kept awake: false") == std::string::npos) {
    std::this_thread::sleep_for(50ms);
  }
  // Turning it off after the lease has lapsed changes nothing and still gets a normal answer.
  EXPECT_EQ(ask(R"({"on":false})"), R"({"supported":true,"awake":false})");
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    // Continues one character past each match until nothing more is found.
    for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  // One line for two requests to stay awake shows that only changes are logged, not each renewal.
  EXPECT_EQ(count("  computer kept awake: true\n"), 1u) << log;
  EXPECT_EQ(count("  computer kept awake: false\n"), 1u) << log;
  fs::remove_all(bin);
}

}  // namespace
}  // namespace zelk
