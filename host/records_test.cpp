/*
 * Checks the record copy and last port against a real directory, then the private endpoints
 * through a handler called as a plain function. Requests are built in memory by make, usually with
 * the headers from own, and a Host ties one handler to one directory and one in-memory credential
 * store. Endpoint tests read the reply's status and bytes, and look into the store where a reply
 * alone would not prove what was kept. Tests share only constants, since each one that touches the
 * disk starts by making its own directory and ends by removing it.
 */
#include "records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "secrets.h"
#include "test/http_client.h"

namespace fs = std::filesystem;

namespace {

// The process id keeps test runs going on at the same time apart. Clearing first matters because a
// failed ASSERT returns from a test before its own remove_all, so a directory of the same name may
// still hold files.
fs::path freshDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("zelk-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Holding the computer awake plays no part in these tests, but newHandler needs an Awake to be
// built.
struct NoAwake : Awake {
  void hold() override {}
  void release() override {}
  bool isOn() override { return false; }
};

// Keeps credentials in memory, or fails every call.
struct MemoryStore : platform::CredentialStore {
  // std::less<> lets find take a string_view directly; without it each lookup would have to build
  // a std::string first.
  std::map<std::string, std::string, std::less<>> kept;
  // May be switched on after the handler is built, as the handler uses this same store. Calls then
  // fail before touching kept.
  bool broken = false;
  Error put(std::string_view n, std::string_view v) override {
    if (broken) return Error("broken");
    kept[std::string(n)] = v;
    return {};
  }
  // Keeps "nothing stored" (no value, no error) apart from "could not look" (an error). The
  // endpoint depends on that difference: the first is answered 204, the second 503.
  Result<std::optional<std::string>> get(std::string_view n) override {
    if (broken) return {std::nullopt, Error("broken")};
    auto it = kept.find(n);
    if (it == kept.end()) return {std::nullopt, {}};
    return {it->second, {}};
  }
  Error remove(std::string_view n) override {
    if (broken) return Error("broken");
    kept.erase(std::string(n));
    return {};
  }
  std::string kind() const override { return "memory"; }
};

// The port appears here, in kOrigin and in the Host header that make adds. Change all three
// together, or the page's own requests stop matching the served address.
constexpr int kPort = 47835;
const std::string kToken = "feedface";
const std::string kOrigin = "http://127.0.0.1:47835";

// Leaving out the body means an empty one that reads well, while passing nullopt stands for a read
// that failed.
Request make(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers,
             std::optional<std::string> body = std::string()) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers.emplace_back("Host", "127.0.0.1:47835");
  for (auto& h : headers) r.headers.push_back(std::move(h));
  // Follows the contract of a real body reader: a body of exactly the limit is handed over, one
  // byte more gives nullopt. The body is captured by value because the function is called after
  // make has returned.
  r.readBody = [body](std::size_t limit) -> std::optional<std::string> {
    if (!body || body->size() > limit) return std::nullopt;
    return body;
  };
  return r;
}

// The page of this run: its origin and its token.
std::vector<std::pair<std::string, std::string>> own(std::vector<std::pair<std::string, std::string>> more = {}) {
  // The page's headers go in front and the caller's follow, so own({bytes}) yields Origin,
  // Sec-Fetch-Site, X-Zelk-Run, then Content-Type.
  more.insert(more.begin(), {{"Origin", kOrigin}, {"Sec-Fetch-Site", "same-origin"}, {"X-Zelk-Run", kToken}});
  return more;
}

struct Host {
  // The clock is fixed at 365 days after the epoch, so nothing here depends on the real time. The
  // identity key "s" must stay the one IdentityAnswersTheChallenge uses for its expected answer.
  explicit Host(const fs::path& dir)
      : handler(newHandler(kPort, awake, bybitNotYet,
                           RunAccess{kToken, privateRoutes(dir, store, [] { return std::time_t(86400 * 365); }),
                                     [](std::string_view c) { return identityAnswer("s", c); }})) {}
  // Members are initialised in the order they are declared, and the handler is built from awake
  // and store, so both must stay above it. The routes take the store by reference, so a copied
  // Host would still use the first one's store.
  NoAwake awake;
  MemoryStore store;
  Handler handler;
  Reply operator()(Request r) { return handler(r); }
};

const std::string kRecord = R"({"settings":{},"savedAt":1700000000000,"closing":false})";

}  // namespace

// Duplicate keys count per object: "b" twice inside "a" is refused, while "a" and "c" may each
// hold their own "b". The 300 nested arrays are well-formed JSON, so that case shows that depth is
// bounded too.
TEST(Records, ValidRecord) {
  // text, taken
  std::pair<std::string, bool> cases[] = {
      {kRecord, true},
      {kRecord + "\n", true},
      {R"({"savedAt":1})", true},
      {R"({})", false},
      {R"({"savedAt":"1"})", false},
      {R"([{"savedAt":1}])", false},
      {R"({"savedAt":1}{"savedAt":2})", false},
      {R"({"savedAt":1,"savedAt":2})", false},
      {R"({"savedAt":1,"a":{"b":1,"b":2}})", false},
      {R"({"savedAt":1,"a":{"b":1},"c":{"b":2}})", true},
      {"\xEF\xBB\xBF" R"({"savedAt":1})", false},
      {std::string(R"({"savedAt":1,"a":")") + '\0' + "\"}", false},
      {R"({"savedAt":1,"a":)" + std::string(300, '[') + std::string(300, ']') + "}", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(validRecord(text), ok) << text.substr(0, 60);
}

TEST(Records, CopyIsKeptWholeAndABadOneSetAside) {
  fs::path dir = freshDir("records");
  EXPECT_FALSE(loadRecord(dir, 0));
  // An Error tests true when something failed, so ASSERT_FALSE here means the save worked.
  ASSERT_FALSE(saveRecord(dir, kRecord));
  struct stat st{};
  stat((dir / kRecordFile).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(loadRecord(dir, 0).value_or(""), kRecord);

  { std::ofstream(dir / kRecordFile) << R"({"savedAt":1,"liveAcc)"; }
  // The expected name is built through platform::localTime as well, because the name carries local
  // time and a fixed string would only match in one time zone.
  std::time_t at = 1700000000;
  EXPECT_FALSE(loadRecord(dir, at));
  EXPECT_FALSE(fs::exists(dir / kRecordFile));
  std::tm tm = platform::localTime(at);
  char name[64];
  std::strftime(name, sizeof name, "records-%Y%m%d-%H%M%S.json", &tm);
  EXPECT_EQ(testhttp::readFile((dir / name).string()), R"({"savedAt":1,"liveAcc)") << "kept aside as it was";
  fs::remove_all(dir);
}

// A host killed at any moment of a save leaves one whole record: the old or the new.
TEST(Records, KillAtAnyMomentOfASaveLeavesAWholeRecord) {
  fs::path dir = freshDir("records-kill");
  std::string a = R"({"savedAt":1,"pad":")" + std::string(1 << 20, 'a') + "\"}";
  // The two records differ in savedAt, letter and length (1 MiB of padding against 512 KiB), so a
  // cut or mixed file can equal neither.
  std::string b = R"({"savedAt":2,"pad":")" + std::string(1 << 19, 'b') + "\"}";
  // Round 0 may kill the child before its first save has finished, so a whole record has to be
  // there already.
  ASSERT_FALSE(saveRecord(dir, a));
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    // The child never leaves its loop, so it can't run on into the rest of the test; only the
    // signal ends it.
    if (child == 0) {
      close(ready[0]);
      // Tell the parent after `round` saves, then keep saving until killed.
      for (int n = 0;; ++n) {
        if (n == round) (void)!write(ready[1], "x", 1);
        // Starts with b and alternates, so successive saves replace the file with different
        // content.
        saveRecord(dir, n % 2 ? a : b);
      }
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 and fail
    // the assertion instead of blocking for ever.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // Each round stops the writer at another point of its loop.
    for (int spin = 0; spin < round * 20000; ++spin) asm volatile("");
    // SIGKILL can't be caught, so the child gets no chance to finish or tidy up a save.
    kill(child, SIGKILL);
    // Also makes sure the writer is gone before the file is read; until then it could still be
    // replacing it.
    waitpid(child, nullptr, 0);
    auto kept = loadRecord(dir, 0);
    ASSERT_TRUE(kept) << "round " << round;
    EXPECT_TRUE(*kept == a || *kept == b) << "round " << round;
  }
  fs::remove_all(dir);
}

TEST(Records, LastPort) {
  fs::path dir = freshDir("lastport");
  EXPECT_EQ(readLastPort(dir), 0);
  writeLastPort(dir, 47833);
  EXPECT_EQ(readLastPort(dir), 47833);
  { std::ofstream(dir / kLastPortFile) << "47833x"; }
  // A number with anything after it counts as no port at all, not as 47833.
  EXPECT_EQ(readLastPort(dir), 0);
  fs::remove_all(dir);
}

// Only the page of this run reaches the record and the credentials.
TEST(PrivateEndpoints, RunTokenOriginAndSite) {
  fs::path dir = freshDir("private");
  Host host(dir);
  using H = std::vector<std::pair<std::string, std::string>>;
  // headers, status
  std::pair<H, int> cases[] = {
      {own(), 204},
      {{{"X-Zelk-Run", kToken}}, 204},  // a program sending neither Origin nor Sec-Fetch-Site, with the token
      {{}, 403},                        // the same without the token
      {{{"Origin", kOrigin}, {"Sec-Fetch-Site", "same-origin"}}, 403},
      {{{"Origin", kOrigin}, {"X-Zelk-Run", "feedfacf"}}, 403},
      {{{"Origin", kOrigin}, {"X-Zelk-Run", kToken + "0"}}, 403},
      {{{"Origin", kOrigin}, {"X-Zelk-Run", kToken}, {"X-Zelk-Run", kToken}}, 403},
      {{{"Origin", "http://127.0.0.1:47836"}, {"X-Zelk-Run", kToken}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}, {"X-Zelk-Run", kToken}}, 403},
  };
  for (const auto& target : {"/__records", "/__secret/radazav.telegram"})
    for (const auto& [headers, status] : cases) {
      // Nothing is kept in either place, so 204 means the request got past the screening. The
      // wrong tokens are one of equal length with another last character and one that merely
      // begins with the right token.
      Reply r = host(make("GET", target, headers));
      EXPECT_EQ(r.status, status) << target << " " << headers.size();
      if (status == 403) EXPECT_EQ(r.bytes(), "Forbidden");
    }
  // Without a run token nobody passes.
  NoAwake awake;
  Handler bare = newHandler(kPort, awake);
  // The token header is sent empty on purpose: a handler that compared it with an unset token
  // would find them equal and let it in.
  Request r = make("GET", "/__records", {{"X-Zelk-Run", ""}});
  EXPECT_EQ(bare(r).status, 403);
  fs::remove_all(dir);
}

TEST(PrivateEndpoints, RecordCopy) {
  fs::path dir = freshDir("private-records");
  Host host(dir);
  const std::pair<std::string, std::string> json{"Content-Type", "application/json"};
  EXPECT_EQ(host(make("GET", "/__records", own())).status, 204);
  // method, content type, body, status, answer
  struct Case {
    const char* method;
    std::string type;
    std::optional<std::string> body;
    int status;
    std::string answer;
  } cases[] = {
      {"PUT", "text/plain", kRecord, 415, "This is sent as JSON."},
      {"PUT", "application/json", std::string("{\"savedAt\":1,"), 400, "Not understood."},
      {"PUT", "application/json", std::string(kRecordLimit + 1, ' '), 413,
       "This record is larger than Zelk Bot keeps a copy of."},
      {"PUT", "application/json", std::nullopt, 413, "This record is larger than Zelk Bot keeps a copy of."},
      {"POST", "application/json", kRecord, 405, "This is asked with GET or PUT."},
      {"PUT", "application/json", kRecord, 200, R"({"saved":true})"},
  };
  // The refused requests come first and the good PUT last, so the GET after the loop reads what
  // that PUT stored.
  for (const auto& c : cases) {
    Reply r = host(make(c.method, "/__records", own({{"Content-Type", c.type}}), c.body));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.type;
    EXPECT_EQ(r.bytes(), c.answer);
  }
  Reply got = host(make("GET", "/__records", own()));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.bytes(), kRecord);
  fs::remove_all(dir);
}

TEST(PrivateEndpoints, Secrets) {
  fs::path dir = freshDir("private-secrets");
  Host host(dir);
  const std::pair<std::string, std::string> bytes{"Content-Type", "application/octet-stream"};
  // Holds every byte value, including NUL and bytes that are not valid UTF-8, so a credential
  // handled as text anywhere on the way would come back changed.
  std::string every;
  for (int i = 0; i < 256; ++i) every += static_cast<char>(i);

  EXPECT_EQ(host(make("GET", "/__secret/radazav.telegram", own())).status, 204);
  EXPECT_EQ(host(make("PUT", "/__secret/radazav.telegram", own({bytes}), every)).status, 200);
  Reply got = host(make("GET", "/__secret/radazav.telegram", own()));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.bytes(), every);
  EXPECT_EQ(host(make("DELETE", "/__secret/radazav.telegram", own())).status, 200);
  EXPECT_FALSE(host.store.kept.count("radazav.telegram"));

  // Only the known names, only bytes, only short values.
  for (const char* name : {"/__secret/radazav.v1", "/__secret/", "/__secret/radazav.telegram/x", "/__secret/RADAZAV.TELEGRAM"})
    EXPECT_EQ(host(make("PUT", name, own({bytes}), std::string("x"))).status, 404) << name;
  // A 404 alone would not show that nothing was written, so the store itself is checked.
  EXPECT_TRUE(host.store.kept.empty());
  EXPECT_EQ(host(make("PUT", "/__secret/radazav.jupiter", own({{"Content-Type", "text/plain"}}), std::string("x"))).status, 415);
  EXPECT_EQ(host(make("PUT", "/__secret/radazav.jupiter", own({bytes}), std::string(kSecretLimit + 1, 'x'))).status, 413);
  EXPECT_EQ(host(make("POST", "/__secret/radazav.jupiter", own({bytes}), std::string("x"))).status, 405);

  // A store that fails says so, and what to do.
  host.store.broken = true;
  Reply failed = host(make("PUT", "/__secret/radazav.jupiter", own({bytes}), std::string("x")));
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.bytes(), "The protected store did not answer. Try again; if it keeps failing, restart Zelk Bot.");
  // A failing store must not look like an empty one, which would be answered 204.
  EXPECT_EQ(host(make("GET", "/__secret/radazav.jupiter", own())).status, 503);
  fs::remove_all(dir);
}

TEST(PrivateEndpoints, IdentityAnswersTheChallenge) {
  fs::path dir = freshDir("identity");
  Host host(dir);
  const std::string c = "0123456789abcdef0123456789abcdef";
  // target, body
  std::pair<std::string, std::string> cases[] = {
      {"/__radazav", "radazav"},
      {"/__radazav?c=" + c, identityAnswer("s", c)},
      {"/__radazav?c=0123", "radazav"},
      {"/__radazav?c=" + std::string(16, 'G'), "radazav"},
      {"/__radazav?x=" + c, "radazav"},
  };
  for (const auto& [target, body] : cases) {
    // Sent with no token and no Origin: this endpoint answers without them. A challenge that is
    // too short, not lower-case hex or under another parameter name still gets 200, with the plain
    // body.
    Reply r = host(make("GET", target, {}));
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.bytes(), body) << target;
  }
  fs::remove_all(dir);
}
