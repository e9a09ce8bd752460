/*
 * Checks the journal alone, behind the relay and behind its HTTP route, against real files in a
 * temporary folder made for the running test. Restarts are played by opening a second Journal on
 * the same file, and disk failures by putting a folder where a file has to go. The relay tests use
 * an upstream that stores requests instead of sending them, so whether an order left can be read
 * from its list.
 */
#include "journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "relay.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The name joins the process id and the running test's name, so tests run side by side don't share
// a folder. It needs a current test, so it can be made only inside a test body.
struct tempFolder {
  fs::path dir;
  tempFolder() {
    dir = fs::temp_directory_path() / ("zelk-journal-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a killed run with the same process id may have left, since old entries would be
    // read back by the Journal.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~tempFolder() { fs::remove_all(dir); }
};

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The number shows up in both the link id and the time, so entries can be told apart: entry(2,
// "Sell") is zb2, 0.000416 coins, at 1700000000002.
JournalEntry entry(int n, std::string side = "Buy") {
  return {"zb" + std::to_string(n), "BTCUSDC", side, side == "Buy" ? "24.97" : "0.000416", 1700000000000 + n};
}

// Answers each request with a 200 and a fixed success body without touching the network. An empty
// `sent` therefore proves that the relay stopped the order itself.
class recordingUpstream : public Upstream {
 public:
  OutgoingResult exchange(const OutgoingRequest& request, const std::function<bool()>&) override {
    sent.push_back(request);
    return {OutgoingError::none, 200, R"({"retCode":0,"result":{"orderId":"1"}})", ""};
  }
  std::vector<OutgoingRequest> sent;
};

const std::string order =
    R"({"category":"spot","symbol":"BTCUSDC","side":"Buy","orderType":"Market","qty":"25.5","marketUnit":"quoteCoin","orderLinkId":"zb1a2b3c"})";

RelayRequest signedRequest(const std::string& body) {
  RelayRequest r;
  // The views returned point at string literals, which live for the whole program, so they stay
  // valid after the lambda returns. A header not named here comes back empty.
  r.header = [](std::string_view name) -> std::string_view {
    if (name == "X-Bapi-Api-Key") return "KEY0SECRETLOOKING";
    if (name == "X-Bapi-Timestamp") return "1700000000000";
    if (name == "X-Bapi-Recv-Window") return "5000";
    if (name == "X-Bapi-Sign") return "f00dfeedsignature";
    return {};
  };
  r.contentType = "application/json";
  // The body is captured by copy: callers pass temporaries, which are gone by the time the relay
  // reads it.
  r.readBody = [body](std::size_t) { return std::optional<std::string>(body); };
  return r;
}

TEST(Journal, KeepsWhatWasRecordedAcrossStartsOwnerOnly) {
  tempFolder t;
  fs::path file = t.dir / journalFileName;
  {
    Journal j(file);
    ASSERT_TRUE(j.record(entry(1)));
    ASSERT_TRUE(j.record(entry(2, "Sell")));
  }
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask strips the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Journal again(file);
  // The keys come out in alphabetical order, "at" first, because nlohmann::json keeps objects in a
  // sorted map; the order in which toJson lists them doesn't matter.
  EXPECT_EQ(again.json(),
            R"({"entries":[{"at":1700000000001,"orderLinkId":"zb1","qty":"24.97","side":"Buy","symbol":"BTCUSDC"},)"
            R"({"at":1700000000002,"orderLinkId":"zb2","qty":"0.000416","side":"Sell","symbol":"BTCUSDC"}]})");
}

TEST(Journal, KeepsTheNewestThousandInTheFileToo) {
  tempFolder t;
  fs::path file = t.dir / journalFileName;
  Journal j(file);
  // The first 1000 calls append. The last three each rewrite the file without its oldest entry, so
  // zb1 to zb3 go and zb4 becomes the front.
  for (int n = 1; n <= 1003; ++n) ASSERT_TRUE(j.record(entry(n)));
  auto kept = j.entries();
  ASSERT_EQ(kept.size(), 1000u);
  EXPECT_EQ(kept.front().orderLinkId, "zb4");
  EXPECT_EQ(kept.back().orderLinkId, "zb1003");
  Journal again(file);
  EXPECT_EQ(again.json(), j.json());
  std::string text = readAll(file);
  // Counted in the file itself, since a Journal trims an overlong file while loading and would
  // hide one that was never cut.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
  EXPECT_FALSE(fs::exists(fs::path(file) += ".new"));
}

TEST(Journal, LeavesOutDamagedLines) {
  tempFolder t;
  fs::path file = t.dir / journalFileName;
  {
    std::ofstream out(file, std::ios::binary);
    // The three middle lines fail at different steps of readLine: a quantity with an exponent is
    // refused by the amount pattern, the next lacks "at", and the last isn't whole JSON. The good
    // line after them shows that reading goes on.
    out << journalLine(entry(1)) << "\n"
        << R"({"orderLinkId":"zb2","symbol":"BTCUSDC","side":"Buy","qty":"1e3","at":1})" << "\n"
        << R"({"orderLinkId":"zb3","symbol":"BTCUSDC","side":"Buy","qty":"25"})" << "\n"
        << "{\"orderLinkId\":\"zb4\",\"sym" << "\n"  // cut off by a crash mid-write
        << journalLine(entry(5)) << "\n";
  }
  Journal j(file);
  auto kept = j.entries();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].orderLinkId, "zb1");
  EXPECT_EQ(kept[1].orderLinkId, "zb5");
}

TEST(Journal, AnOrderIsRecordedBeforeItLeavesWithoutItsKeyOrSignature) {
  tempFolder t;
  fs::path file = t.dir / journalFileName;
  auto journal = std::make_shared<Journal>(file);
  auto upstream = std::make_shared<recordingUpstream>();
  Relay relay("http://127.0.0.1:9", upstream, journal);
  RelayAnswer a = relay.placeOrder(signedRequest(order), true);
  EXPECT_EQ(a.status, 200);
  ASSERT_EQ(upstream->sent.size(), 1u);
  auto kept = journal->entries();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].orderLinkId, "zb1a2b3c");
  EXPECT_EQ(kept[0].symbol, "BTCUSDC");
  EXPECT_EQ(kept[0].side, "Buy");
  EXPECT_EQ(kept[0].qty, "25.5");
  std::string text = readAll(file);
  // "X-Bapi" is searched for as well, so that a header name written without its value would also
  // be caught.
  for (const char* secret : {"KEY0SECRETLOOKING", "f00dfeedsignature", "X-Bapi"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  // A refused order never reaches the journal.
  relay.placeOrder(signedRequest(R"({"category":"spot"})"), true);
  EXPECT_EQ(journal->entries().size(), 1u);
}

TEST(Journal, AnOrderThatCantBeRecordedDoesNotLeave) {
  tempFolder t;
  // A folder where the file should be: nothing can be appended to it.
  fs::path file = t.dir / journalFileName;
  // The Journal still constructs on this folder and starts empty; the failure shows up at the
  // first record.
  fs::create_directories(file);
  auto upstream = std::make_shared<recordingUpstream>();
  // Declared before the relay, so it outlives the journal whose log callback holds a reference to
  // it.
  std::vector<std::string> logged;
  Relay relay("http://127.0.0.1:9", upstream,
              std::make_shared<Journal>(file, [&](const std::string& line) { logged.push_back(line); }));
  RelayAnswer a = relay.placeOrder(signedRequest(order), true);
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, relayErrorBody);
  EXPECT_TRUE(upstream->sent.empty());

  // One line naming the order by its link id and the file, and nothing else of the order.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "order zb1a2b3c was not sent: the order journal " + file.string() +
                           " could not be written; check that the data folder has room and can be written to");
  for (const char* kept : {"KEY0SECRETLOOKING", "f00dfeedsignature", "25.5", "Buy", "BTCUSDC"})
    EXPECT_EQ(logged[0].find(kept), std::string::npos) << kept;
}

TEST(Journal, AFullJournalThatCantBeWrittenAgainSaysSo) {
  tempFolder t;
  fs::path file = t.dir / journalFileName;
  std::vector<std::string> logged;
  // With room for two entries, the first two records append and the third has to take the
  // rewriting path, which is the one made to fail here.
  Journal j(file, [&](const std::string& line) { logged.push_back(line); }, 2);
  ASSERT_TRUE(j.record(entry(1)));
  ASSERT_TRUE(j.record(entry(2)));
  // Rewriting goes through a file beside it; a folder in its place stops that.
  fs::create_directories(fs::path(file) += ".new");
  EXPECT_FALSE(j.record(entry(3)));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("order zb3 was not sent: ", 0), 0u) << logged[0];
  // The refused entry is not in memory either, and zb2 is still the newest, so a failed record
  // leaves the list as it was.
  EXPECT_EQ(j.entries().back().orderLinkId, "zb2");
}

TEST(Journal, TheRouteAnswersOnlyThePageItself) {
  tempFolder t;
  auto journal = std::make_shared<Journal>(t.dir / journalFileName);
  ASSERT_TRUE(journal->record(entry(7)));
  OrdersRoute route = journalRoute(47831, journal);
  // headers of the request, status
  struct row {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The first row has no Origin because browsers leave it out of a same-origin GET. The last
  // differs from the page's origin by its port alone, which already makes it another origin.
  for (const row& r : std::vector<row>{
           {{{"Sec-Fetch-Site", "same-origin"}}, 200},
           {{{"Origin", "http://127.0.0.1:47831"}, {"Sec-Fetch-Site", "same-origin"}}, 200},
           {{{"Origin", "https://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
           {{{"Sec-Fetch-Site", "cross-site"}}, 403},
           {{{"Origin", "http://127.0.0.1:47832"}}, 403},
       }) {
    Request req;
    req.method = "GET";
    req.target = "/__orders";
    req.headers = r.headers;
    Reply answer = route(req);
    EXPECT_EQ(answer.status, r.status);
    if (r.status == 200) {
      EXPECT_EQ(answer.header("Content-Type"), "application/json");
      EXPECT_EQ(answer.body, journal->json());
    }
  }
}

TEST(Journal, TheHandlerRoutesOnlyAGetOfItsPathThere) {
  tempFolder t;
  auto journal = std::make_shared<Journal>(t.dir / journalFileName);
  FlagAwake lease;
  RunAccess run;
  run.token = "feedface";
  Handler h = newHandler(47831, lease, bybitNotYet, run, journalRoute(47831, journal));
  // method, target, Host, run token ("" sends none), status
  struct row {
    const char* method;
    const char* target;
    const char* host;
    const char* token;
    int status;
  };
  // Each row after the first changes one thing in the request that succeeds: the method, the token
  // (missing, then wrong), the host or the path. A changed status therefore points at one check.
  for (const row& r : {row{"GET", "/__orders", "127.0.0.1:47831", "feedface", 200},
                       row{"POST", "/__orders", "127.0.0.1:47831", "feedface", 405},
                       row{"GET", "/__orders", "127.0.0.1:47831", "", 403},
                       row{"GET", "/__orders", "127.0.0.1:47831", "deadbeef", 403},
                       row{"GET", "/__orders", "evil.example:47831", "feedface", 403},
                       row{"GET", "/__orders/", "127.0.0.1:47831", "feedface", 404}}) {
    Request req;
    req.method = r.method;
    req.target = r.target;
    req.headers = {{"Host", r.host}, {"Sec-Fetch-Site", "same-origin"}};
    // An empty token leaves the header out altogether, which is a different case from sending it
    // with a wrong value.
    if (*r.token) req.headers.push_back({std::string(kRunTokenHeader), r.token});
    EXPECT_EQ(h(req).status, r.status) << r.method << " " << r.target << " " << r.host << " " << r.token;
  }
  // The same valid request gets a 404 from a handler built without the journal route, so the path
  // exists only when a route is passed in.
  FlagAwake other;
  Request req;
  req.method = "GET";
  req.target = "/__orders";
  req.headers = {{"Host", "127.0.0.1:47831"}, {"Sec-Fetch-Site", "same-origin"}, {std::string(kRunTokenHeader), "feedface"}};
  EXPECT_EQ(newHandler(47831, other, bybitNotYet, run)(req).status, 404);
}

}  // namespace
}  // namespace zelk
