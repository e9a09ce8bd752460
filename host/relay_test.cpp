/*
 * Checks the relay's screening of orders, its table of readable paths and what it hands to the
 * client that talks to the exchange, with no network in use. Plain functions such as validOrder
 * and the patterns are run over tables of rows. Whole requests are built as an incoming, turned
 * into a RelayRequest by view() and given to placeOrder or passOn, while a fake Upstream records
 * what would have left and returns a prepared result. Two more fakes hold exchanges open, so the
 * tests on limits, cancelling and late results decide themselves when each one ends.
 */
#include "relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Records what would leave for the exchange and answers what the test set.
class recordingUpstream : public Upstream {
 public:
  // Keeps a copy of the request and answers at once, without asking whether the caller has gone.
  // An empty sent afterwards therefore proves that the relay refused before it reached the client.
  OutgoingResult exchange(const OutgoingRequest& request, const std::function<bool()>&) override {
    sent.push_back(request);
    return answer;
  }
  std::vector<OutgoingRequest> sent;
  // Succeeds with status 200 unless a test sets something else, so a 4xx or 502 seen with this
  // default was made by the relay itself.
  OutgoingResult answer{OutgoingError::none, 200, R"({"retCode":0})", ""};
};

// Changes A to Z only and leaves every other byte alone, whatever the locale. That is enough for
// header names, which are ASCII.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An incoming request with headers looked up without regard to case, as the server does.
struct incoming {
  // Both with() and the lookup in view() pass names through lower(). A key put in here directly
  // with a capital in it would never be found.
  std::map<std::string, std::string> headers;  // keys lower case
  std::string query, body, type = "application/json";
  // Makes readBody fail whatever the body's size, as a broken connection would.
  bool unreadable = false;
  // Counts attempts, failed ones included. It is mutable because view() is const and its readBody
  // closure still has to count.
  mutable int bodyReads = 0;

  // Replaces a value set earlier under any casing: with("x-bapi-sign", "") empties the one
  // signedOrder set as X-BAPI-SIGN. It returns this same object, so a call on a temporary has to
  // be copied within the same statement, as the tests do.
  incoming& with(std::string name, std::string value) {
    headers[lower(name)] = std::move(value);
    return *this;
  }
  incoming& without(std::string name) {
    headers.erase(lower(name));
    return *this;
  }
  // The closures hold this pointer and the header views point into the map, so the incoming must
  // outlive the returned request and keep its headers unchanged. A temporary is fine within one
  // call, as in passOn(incoming{}.view(), ...).
  RelayRequest view() const {
    RelayRequest r;
    r.query = query;
    r.header = [this](std::string_view name) -> std::string_view {
      // A missing header and an empty one both come back as an empty view, so the code under test
      // can't tell them apart. The rows "no signature" and "empty signature" expect the same
      // refusal for that reason.
      auto it = headers.find(lower(name));
      return it == headers.end() ? std::string_view{} : std::string_view(it->second);
    };
    r.contentType = type;
    r.readBody = [this](std::size_t limit) -> std::optional<std::string> {
      ++bodyReads;
      // A body of exactly limit bytes is still given; one byte more gives nullopt, the same answer
      // as an unreadable body.
      if (unreadable || body.size() > limit) return std::nullopt;
      return body;
    };
    return r;
  }
};

// Passes each rule of validOrder; most refused bodies below differ from it in one place, so a
// failing row points at one rule. Its values are all JSON strings, which orderWith relies on.
const std::string goodOrder =
    R"({"category":"spot","symbol":"BTCUSDC","side":"Buy","orderType":"Market","qty":"25.5","marketUnit":"quoteCoin","orderLinkId":"zb1a2b3c"})";

// Sets all four signature headers. Their values come back under differently cased names in the
// header list that PassesTheBodyOnUnchanged expects.
incoming signedOrder(std::string body = goodOrder) {
  incoming in;
  // The page sends the names in capitals.
  in.with("X-BAPI-API-KEY", "key123")
      .with("X-BAPI-TIMESTAMP", "1700000000000")
      .with("X-BAPI-RECV-WINDOW", "5000")
      .with("X-BAPI-SIGN", "abcdef0123");
  in.body = std::move(body);
  return in;
}

// Builds an order body from the good one with one field's JSON text replaced.
std::string orderWith(const std::string& key, const std::string& json, std::string body = goodOrder) {
  // The key must be present, as nothing here handles a failed find. The old value starts
  // key.size() + 3 characters on, past two quotes and a colon: for qty that is 6. Its end is the
  // first comma or brace after its closing quote, so the old value must be a string, while the new
  // JSON text may be of any kind.
  std::size_t at = body.find("\"" + key + "\":");
  std::size_t start = at + key.size() + 3;
  std::size_t end = body.find_first_of(",}", body.find('"', start + 1));
  return body.substr(0, start) + json + body.substr(end);
}

// Rows come in pairs around a limit where there is one: an orderLinkId of 36 characters passes and
// 37 fails, and a qty with 13 whole digits fails. Side and marketUnit are judged together, so a
// Sell passes only after the inner orderWith has switched the unit to baseCoin. Rows that cut the
// last character drop the closing brace, to add another member or to leave the object open.
TEST(ValidOrder, ScreensTheOrder) {
  struct row {
    std::string body;
    bool passes;
  };
  // body, passes
  const std::vector<row> rows = {
      {goodOrder, true},
      {orderWith("side", R"("Sell")"), false},  // Sell needs baseCoin
      {orderWith("side", R"("Sell")", orderWith("marketUnit", R"("baseCoin")")), true},
      {orderWith("marketUnit", R"("baseCoin")"), false},  // Buy needs quoteCoin
      {orderWith("side", R"("buy")"), false},
      {orderWith("side", R"("Hold")"), false},
      {orderWith("symbol", R"("BTCUSDT")"), false},
      {orderWith("symbol", R"("btcusdc")"), false},
      {orderWith("symbol", R"("BTCUSDC ")"), false},
      {orderWith("symbol", R"("BTCUSDC\n")"), false},
      {orderWith("symbol", R"("USDC")"), false},
      {orderWith("symbol", R"("1INCHUSDC")"), true},
      {orderWith("qty", R"("25.")"), false},
      {orderWith("qty", R"(".5")"), false},
      {orderWith("qty", R"("1e3")"), false},
      {orderWith("qty", R"("-1")"), false},
      {orderWith("qty", R"("1234567890123")"), false},
      {orderWith("qty", R"(25)"), false},
      {orderWith("qty", R"("0")"), true},
      {orderWith("qty", R"("0.000000000001")"), true},
      {orderWith("qty", R"(null)"), false},
      {orderWith("category", R"("linear")"), false},
      {orderWith("category", R"(["spot"])"), false},
      {orderWith("orderType", R"("Limit")"), false},
      {orderWith("orderType", R"(true)"), false},
      {orderWith("orderLinkId", '"' + std::string(36, 'a') + '"'), true},
      {orderWith("orderLinkId", '"' + std::string(37, 'a') + '"'), false},
      {orderWith("orderLinkId", R"("zb-1_x")"), true},
      {orderWith("orderLinkId", R"("zb 1")"), false},
      // Escapes decode before the rules apply, as the exchange will read them.
      {orderWith("symbol", R"("\u0042TCUSDC")"), true},
      {orderWith("symbol", R"("BTC\u00dcSDC")"), false},
      {orderWith("symbol", R"("BTCUSDC\u0000")"), false},
      {goodOrder.substr(0, goodOrder.size() - 1) + R"(,"timeInForce":"GTC"})", false},
      {goodOrder.substr(0, goodOrder.size() - 1) + R"(,"Category":"spot"})", false},
      // A repeated key, whichever value comes last.
      {goodOrder.substr(0, goodOrder.size() - 1) + R"(,"category":"spot"})", false},
      {R"({"category":"linear",)" + goodOrder.substr(1), false},
      {"\r\n\t " + goodOrder + " \n", true},
      {goodOrder + goodOrder, false},
      {goodOrder + "x", false},
      {goodOrder + " {}", false},
      {goodOrder.substr(0, goodOrder.size() - 1), false},
      {"[" + goodOrder + "]", false},
      {"{}", false},
      {"", false},
      {"\xef\xbb\xbf" + goodOrder, false},
      {"{\"category\":\"spot\"", false},
  };
  // The body is printed on failure, since the rows have no names.
  for (const row& r : rows) EXPECT_EQ(validOrder(r.body), r.passes) << r.body;
}

// The limits show in neighbouring rows. Before USDC a symbol takes 2 to 20 characters, so A1USDC
// matches and AUSDC does not; BTCUSDCUSDC matches with BTCUSDC as its first part. An amount takes
// up to 12 digits on each side of the point. Values ending in a newline must fail, because a match
// has to cover the whole value.
TEST(Patterns, MatchWholeValues) {
  struct row {
    // The patterns share one signature, so a single table can hold rows for all of them.
    bool (*pattern)(std::string_view);
    std::string value;
    bool matches;
  };
  // pattern, value, matches
  const std::vector<row> rows = {
      {symbolPattern, "BTCUSDC", true},
      {symbolPattern, "A1USDC", true},
      {symbolPattern, "AUSDC", false},
      {symbolPattern, std::string(20, 'X') + "USDC", true},
      {symbolPattern, std::string(21, 'X') + "USDC", false},
      {symbolPattern, "BTC-USDC", false},
      {symbolPattern, "BTCUSDCUSDC", true},
      {amountPattern, "1", true},
      {amountPattern, "123456789012.123456789012", true},
      {amountPattern, "123456789012.1234567890123", false},
      {amountPattern, "1.2.3", false},
      {amountPattern, "+1", false},
      {amountPattern, "", false},
      {amountPattern, "1\n", false},
      {linkPattern, "", false},
      {linkPattern, "a", true},
      {linkPattern, "a.b", false},
      {standIn, "http://127.0.0.1:8080", true},
      {standIn, "http://127.0.0.1:1", true},
      {standIn, "http://127.0.0.1:", false},
      {standIn, "http://127.0.0.1:8080/", false},
      {standIn, "http://127.0.0.1:80a", false},
      {standIn, "https://127.0.0.1:8080", false},
      {standIn, "http://localhost:8080", false},
      {standIn, "http://127.0.0.1:8080\n", false},
      {standIn, "http://127.0.0.10:8080", false},
  };
  for (const row& r : rows) EXPECT_EQ(r.pattern(r.value), r.matches) << r.value;
}

// Anything but a bare loopback address with a port falls back to the real exchange instead of
// failing. A path, a query or a leading space is enough to have the value ignored.
TEST(UpstreamURL, AcceptsOnlyALoopbackStandIn) {
  EXPECT_EQ(upstreamURL("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  for (std::string_view ignored :
       {"", "http://127.0.0.1:8080/", "https://127.0.0.1:8080", "http://example.com:8080",
        "https://api.bybit.eu", "http://127.0.0.1:8080?x", " http://127.0.0.1:8080"})
    EXPECT_EQ(upstreamURL(ignored), "https://api.bybit.eu") << ignored;
}

// The first loop takes its paths from the relay's own table, so a path added there is covered
// without a change here. The second holds near misses: a trailing slash, another case, a query
// left on. The order path is refused as well, since an order goes through placeOrder.
TEST(RelayedRead, MatchesTheEightPathsExactly) {
  for (std::string_view path : allowed) EXPECT_TRUE(isRelayedRead(path)) << path;
  for (std::string_view path :
       {"/v5/market/tickers/", "/v5/market/ticker", "/v5/order/create", "/v5/asset/withdraw/query-record",
        "", "/", "/V5/market/tickers", "/v5/market/tickers?category=spot", "v5/market/tickers"})
    EXPECT_FALSE(isRelayedRead(path)) << path;
}

// Requests with several faults at once show which check comes first. The unsigned text/plain order
// gets 403 from a foreign page and 415 from its own; the order of checks is page, type, signature,
// then body.
TEST(PlaceOrder, RefusesInTheOrderOfItsChecks) {
  struct row {
    std::string what;
    incoming in;
    bool ownPage;
    int status;
    std::string text;
  };
  incoming badType = signedOrder();
  badType.type = "application/json; charset=utf-8";
  incoming unsignedBadType = signedOrder().without("X-Bapi-Sign");
  unsignedBadType.type = "text/plain";
  incoming emptySign = signedOrder().with("x-bapi-sign", "");
  incoming unsignedBadBody = signedOrder("nonsense").without("X-Bapi-Timestamp");
  // Comes to orderBodyLimit + 1 bytes. It is padded with spaces, which validOrder accepts after an
  // order, so only the size can be the reason for the refusal.
  incoming tooLong = signedOrder(goodOrder + std::string(orderBodyLimit - goodOrder.size() + 1, ' '));
  incoming unreadable = signedOrder();
  unreadable.unreadable = true;
  const std::string notAnOrder = "This is not an order this program passes on.";
  // what, request, from own page, status, text
  const std::vector<row> rows = {
      {"foreign and unsigned", unsignedBadType, false, 403, "Forbidden"},
      {"wrong type before unsigned", unsignedBadType, true, 415, "An order is sent as JSON."},
      {"type with a charset", badType, true, 415, "An order is sent as JSON."},
      {"no signature", signedOrder().without("X-Bapi-Sign"), true, 400, "An order must be signed."},
      {"empty signature", emptySign, true, 400, "An order must be signed."},
      {"unsigned before the body", unsignedBadBody, true, 400, "An order must be signed."},
      {"one byte over the limit", tooLong, true, 400, notAnOrder},
      {"unreadable body", unreadable, true, 400, notAnOrder},
      {"screened out", signedOrder(orderWith("symbol", R"("BTCUSDT")")), true, 400, notAnOrder},
  };
  for (const row& r : rows) {
    auto client = std::make_shared<recordingUpstream>();
    // A new client for each row, so that a request sent by one row can't be blamed on another.
    Relay relay("http://127.0.0.1:9", client);
    RelayAnswer a = relay.placeOrder(r.in.view(), r.ownPage);
    EXPECT_EQ(a.status, r.status) << r.what;
    EXPECT_EQ(a.body, r.text) << r.what;
    EXPECT_EQ(a.type, "text/plain; charset=utf-8") << r.what;
    EXPECT_TRUE(client->sent.empty()) << r.what;
    // The body is read only once the request is known to be a signed JSON order.
    EXPECT_EQ(r.in.bodyReads, r.text == notAnOrder ? 1 : 0) << r.what;
  }
}

TEST(PlaceOrder, PassesTheBodyOnUnchanged) {
  auto client = std::make_shared<recordingUpstream>();
  client->answer = {OutgoingError::none, 200, R"({"retCode":0,"result":{"orderId":"1"}})", ""};
  Relay relay("http://127.0.0.1:9", client);
  // Padding up to the limit exactly still passes.
  std::string body = " " + goodOrder + std::string(orderBodyLimit - goodOrder.size() - 2, ' ') + "\n";
  // One space, the order, limit - order - 2 spaces and one newline add up to the limit. The test
  // stops here if that sum is off, because the rest would then prove nothing about the limit.
  ASSERT_EQ(body.size(), orderBodyLimit);
  // Cookie, Origin and the query below are there to be left behind: the expected URL ends at
  // /v5/order/create, and the header list has neither name.
  incoming in = signedOrder(body).with("Cookie", "a=b").with("Origin", "http://127.0.0.1:47831");
  in.query = "x=1";
  RelayAnswer a = relay.placeOrder(in.view(), true);

  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.type, "application/json");
  EXPECT_EQ(a.body, client->answer.body);
  ASSERT_EQ(client->sent.size(), 1u);
  const OutgoingRequest& out = client->sent[0];
  EXPECT_EQ(out.method, "POST");
  EXPECT_EQ(out.url, "http://127.0.0.1:9/v5/order/create");
  // Compared with the padding included. The body must leave byte for byte, as parsing and writing
  // it again would change the bytes the page signed.
  EXPECT_EQ(out.body, body);
  using headers = std::vector<std::pair<std::string, std::string>>;
  // Vectors compare in order and in length, so this also fails on an extra header or a changed
  // order.
  EXPECT_EQ(out.headers, (headers{{"Content-Type", "application/json"},
                                  {"User-Agent", "RadaZav/1.17.1"},
                                  {"X-Bapi-Api-Key", "key123"},
                                  {"X-Bapi-Timestamp", "1700000000000"},
                                  {"X-Bapi-Recv-Window", "5000"},
                                  {"X-Bapi-Sign", "abcdef0123"}}));
}

TEST(PassOn, ReadsCarryTheQueryAndOnlyTheSignatureHeadersGiven) {
  recordingUpstream client;
  client.answer = {OutgoingError::none, 403, "<html>forbidden</html>", ""};
  incoming in;
  // The empty signature and Accept-Encoding must both be missing from what is sent; of these three
  // headers only the key goes out.
  in.with("x-bapi-api-key", "k").with("X-Bapi-Sign", "").with("Accept-Encoding", "gzip");
  in.query = "category=spot&symbol=BTCUSDC&x=%2F";
  RelayAnswer a = passOn(in.view(), client, "http://127.0.0.1:9", "/v5/market/tickers", nullptr);

  // An answer from the exchange keeps its status and body even when it is a refusal. The type is
  // application/json all the same, here over a piece of HTML.
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.type, "application/json");
  EXPECT_EQ(a.body, "<html>forbidden</html>");
  ASSERT_EQ(client.sent.size(), 1u);
  EXPECT_EQ(client.sent[0].method, "GET");
  // The query is joined on as it came: %2F stays escaped, and the parameters keep their order.
  EXPECT_EQ(client.sent[0].url, "http://127.0.0.1:9/v5/market/tickers?category=spot&symbol=BTCUSDC&x=%2F");
  EXPECT_EQ(client.sent[0].body, "");
  using headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(client.sent[0].headers, (headers{{"User-Agent", "RadaZav/1.17.1"}, {"X-Bapi-Api-Key", "k"}}));
}

TEST(PassOn, AnswersUnreachableWhenTheExchangeCannotBeHad) {
  const std::string errorBody = R"({"helperError":"unreachable"})";
  // Guards the expected text itself against a stray space: two names of 13 characters with their
  // quotes, a colon and two braces make 29.
  ASSERT_EQ(errorBody.size(), 29u);
  for (OutgoingError e : {OutgoingError::badAddress, OutgoingError::unreachable, OutgoingError::timeout,
                          OutgoingError::redirect, OutgoingError::readFailed, OutgoingError::cancelled}) {
    recordingUpstream client;
    // Status 0 and the text "failed" must not reach the page; each kind of error gives the same
    // 502 and body.
    client.answer = {e, 0, "", "failed"};
    RelayAnswer a = passOn(incoming{}.view(), client, "http://127.0.0.1:9", "/v5/market/kline", nullptr);
    EXPECT_EQ(a.status, 502);
    EXPECT_EQ(a.type, "application/json");
    EXPECT_EQ(a.body, errorBody);
  }
}

// Covers a fragment sign, a space, control characters and bytes above 127 in the query, and line
// breaks or a NUL in a header. The NUL row gives its length, 3, because a plain literal would end
// at the NUL and test only "s".
TEST(PassOn, RefusesToSendWhatCouldNotGoOutExactly) {
  struct row {
    std::string query, sign;
  };
  // query, signature value
  const std::vector<row> rows = {
      {"a=1#frag", "s"}, {"a=1 b", "s"}, {"a=\x01", "s"}, {"a=1", "s\r\nX-Evil: 1"}, {"a=1", std::string("s\0t", 3)},
      // WinHTTP would send these as escaped UTF-8, not as they came.
      {"x=caf\xC3\xA9", "s"}, {"x=\x80\xFF", "s"},
  };
  for (const row& r : rows) {
    recordingUpstream client;
    incoming in;
    in.with("X-Bapi-Sign", r.sign);
    in.query = r.query;
    RelayAnswer a = passOn(in.view(), client, "http://127.0.0.1:9", "/v5/market/kline", nullptr);
    // The client would have answered 200, so a 502 can only come from the relay's own refusal.
    EXPECT_EQ(a.status, 502) << r.query;
    EXPECT_TRUE(client.sent.empty()) << r.query;
  }
}

// Holds every started exchange until the test finishes it.
class heldUpstream : public Upstream {
 public:
  // cancel() only makes a note and never calls done, so a test can still deliver a result after
  // cancelling.
  struct held : PendingExchange {
    OutgoingRequest request;
    ExchangeDone done;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
  };
  // A read that took the blocking way would end as unreachable and leave started empty, which the
  // counts below would show.
  OutgoingResult exchange(const OutgoingRequest&, const std::function<bool()>&) override {
    return {OutgoingError::unreachable, 0, {}, "not used"};
  }
  // The test and the caller share each exchange, so the test can still finish one that the relay
  // has let go.
  std::shared_ptr<PendingExchange> start(OutgoingRequest request, ExchangeDone done) override {
    auto h = std::make_shared<held>();
    h->request = std::move(request);
    h->done = std::move(done);
    started.push_back(h);
    return h;
  }
  std::vector<std::shared_ptr<held>> started;
};

// The last argument, 2, bounds the reads in flight. Everything runs on the test's own thread: an
// exchange ends only when the test calls its done, so no waiting is needed.
TEST(Relay, ReadsInFlightAreBoundedAndOneMoreIsAnsweredAtOnce) {
  auto client = std::make_shared<heldUpstream>();
  Relay relay("http://127.0.0.1:9", client, nullptr, 2);
  std::vector<RelayAnswer> answers(4);
  // Returns the function that gives the read up. The callback writes to the slot of its own
  // number, so an untouched slot means the read was never answered.
  auto read = [&](int i) {
    OutgoingRequest out{"GET", "http://127.0.0.1:9/v5/market/tickers?n=" + std::to_string(i), {}, ""};
    return relay.startRead(out, [&answers, i](RelayAnswer a) { answers[i] = std::move(a); });
  };
  auto first = read(0);
  // The returned function is dropped here, and that does not give the read up: read 1 is still
  // answered below.
  read(1);
  read(2);
  ASSERT_EQ(client->started.size(), 2u) << "the third never left";
  // Already answered when read(2) returns, with the same 502 as a failed exchange.
  EXPECT_EQ(answers[2].status, 502);
  EXPECT_EQ(answers[2].body, R"({"helperError":"unreachable"})");

  // Giving one up makes room and abandons its exchange.
  first();
  EXPECT_TRUE(client->started[0]->cancelled);
  read(3);
  ASSERT_EQ(client->started.size(), 3u);
  // Index 2 belongs to read 3, because read 2 was turned away and never entered started.
  EXPECT_EQ(client->started[2]->request.url, "http://127.0.0.1:9/v5/market/tickers?n=3");

  client->started[1]->done({OutgoingError::none, 403, "<html>no</html>", ""});
  EXPECT_EQ(answers[1].status, 403);
  EXPECT_EQ(answers[1].type, "application/json");
  EXPECT_EQ(answers[1].body, "<html>no</html>");
  client->started[2]->done({OutgoingError::timeout, 0, "", "slow"});
  EXPECT_EQ(answers[3].status, 502);
  EXPECT_EQ(answers[3].body, R"({"helperError":"unreachable"})");
  // A late result of the one given up is dropped.
  client->started[0]->done({OutgoingError::none, 200, "late", ""});
  // Still the status the slot began with, so the callback of the read given up never ran.
  EXPECT_EQ(answers[0].status, 0);
}

// A client with only the blocking exchange still starts exchanges: a few at once on
// threads of their own, and one more fails at once rather than wait.
TEST(Upstream, TheBlockingFallbackRunsAFewAtOnceAndFailsOneMoreAtOnce) {
  // Overrides only exchange(), so start() is the base class's own. Each call stays inside until
  // the test opens the gate or its caller is gone.
  class gatedUpstream : public Upstream {
   public:
    OutgoingResult exchange(const OutgoingRequest& request, const std::function<bool()>& gone) override {
      // Counted before the wait, so inside tells the test how many exchanges are running at this
      // moment.
      ++inside;
      while (!open && !gone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      OutgoingResult r{gone() ? OutgoingError::cancelled : OutgoingError::none, 200, request.url, ""};
      ++out;  // the last touch of this object
      return r;
    }
    std::atomic<int> inside{0}, out{0};
    std::atomic<bool> open{false};
  };
  auto client = std::make_shared<gatedUpstream>();
  std::atomic<int> good{0}, failed{0};
  std::vector<std::shared_ptr<PendingExchange>> pending;
  for (std::size_t i = 0; i < kBlockingExchanges; ++i)
    pending.push_back(client->start({"GET", "u" + std::to_string(i), {}, ""}, [&](OutgoingResult r) {
      if (r.error == OutgoingError::none) ++good;
    }));
  // Waits about five seconds at the least before giving up, so a fallback that starts too few
  // threads fails the check below instead of hanging.
  for (int i = 0; i < 5000 && client->inside != static_cast<int>(kBlockingExchanges); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(client->inside.load(), static_cast<int>(kBlockingExchanges));
  // Has to come while the gate is shut and the places are all taken. The failure is delivered
  // inside start() itself, which is why failed is checked without a wait.
  client->start({"GET", "one more", {}, ""}, [&](OutgoingResult r) {
    if (r.error == OutgoingError::unreachable) ++failed;
  });
  EXPECT_EQ(failed.load(), 1);
  // A cancelled one ends its exchange and is not answered.
  pending[0]->cancel();
  client->open = true;
  // The fallback's threads must be out of the client before it goes.
  for (int i = 0; i < 5000 && (client->out != client->inside || good != static_cast<int>(kBlockingExchanges) - 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(good.load(), static_cast<int>(kBlockingExchanges) - 1);
}

}  // namespace
}  // namespace zelk
