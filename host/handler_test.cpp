/*
 * Calls the handler from newHandler with requests built in memory and checks the status, body and
 * headers of the answers, so no network is needed. make builds those requests, including ones with
 * no Host header or a body that cannot be read, and CountingAwake records which lease calls got
 * through. Most tests are tables whose rows each go through the same few checks. The last two call
 * canonicalPath and parseAwake directly. The page test also needs the build to define PAGE_HTML
 * and ICON_PNG as paths of the source files.
 */
#include "handler.h"

#include <gtest/gtest.h>

#include "embedded.h"
#include "test/http_client.h"

namespace {

// Counts what the handler asked of the lease.
struct CountingAwake : Awake {
  // The counters are kept apart from on, so a test can reset the state between rows without losing
  // count of the calls.
  int holds = 0, releases = 0;
  bool on = false;
  void hold() override { ++holds, on = true; }
  void release() override { ++releases, on = false; }
  bool isOn() override { return on; }
};

// kHost repeats this number as text; change both together, or every request made with the default
// host gets 403.
constexpr int kPort = 47835;
const std::string kHost = "127.0.0.1:47835";

Request make(std::string method, std::string target, std::string host = kHost,
             std::vector<std::pair<std::string, std::string>> headers = {},
             std::optional<std::string> body = std::string()) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  // An empty host leaves the header out altogether, which is how a row tests a request without
  // Host.
  if (!host.empty()) r.headers.emplace_back("Host", host);
  for (auto& h : headers) r.headers.push_back(std::move(h));
  // Keeps the contract of Request::readBody: nullopt for a body over the limit as well as for a
  // failed read, which a missing body stands for. The body is captured by copy, so the request may
  // outlive the arguments.
  r.readBody = [body](std::size_t limit) -> std::optional<std::string> {
    if (!body || body->size() > limit) return std::nullopt;
    return body;
  };
  return r;
}

// Spelled out again because the handler's own constant is local to handler.cpp; a change of
// wording there must be repeated here.
const char* kPassesOn = "This program passes on only reads and one kind of order.";

}  // namespace

// The handler gets no relay, run access or orders route, so the rows show the default answers: 404
// under "/bybit/" and the bare "radazav" for the probe.
TEST(Handler, RoutingTable) {
  CountingAwake lease;
  Handler h = newHandler(kPort, lease);
  // Some rows fix the order of the checks. "/%zz" with a foreign host must give 403 and not 404,
  // because Host is judged before the path. "/%69con.png" and "/%7e" are 404 because they escape
  // characters that need no escape, and "*" because it does not start with a slash.
  struct Case {
    const char* method;
    const char* target;
    std::string host;
    int status;
    const char* body;  // nullptr: the embedded page or icon, checked below
  } cases[] = {
      {"GET", "/__radazav", kHost, 200, "radazav"},
      {"GET", "/__radazav", "localhost:47835", 200, "radazav"},
      {"GET", "/__radazav", "127.0.0.1", 403, "Forbidden"},
      {"GET", "/__radazav", "LOCALHOST:47835", 403, "Forbidden"},
      {"GET", "/__radazav", "127.0.0.1:47836", 403, "Forbidden"},
      {"GET", "/__radazav", "127.0.0.1:047835", 403, "Forbidden"},
      {"GET", "/__radazav", "", 403, "Forbidden"},
      {"GET", "/%zz", "evil.example:47835", 403, "Forbidden"},
      {"GET", "/index.html", kHost, 404, "Not found"},
      {"GET", "/%69con.png", kHost, 404, "Not found"},
      {"GET", "/a%2Fb", kHost, 404, "Not found"},
      {"GET", "/%7e", kHost, 404, "Not found"},
      {"GET", "/%", kHost, 404, "Not found"},
      {"GET", "*", kHost, 404, "Not found"},
      {"HEAD", "/", kHost, 405, kPassesOn},
      {"get", "/", kHost, 405, kPassesOn},
      {"POST", "/", kHost, 405, kPassesOn},
      {"PUT", "/__radazav", kHost, 405, kPassesOn},
      {"GET", "/__awake", kHost, 405, "This is asked with POST."},
      {"DELETE", "/__awake", kHost, 405, "This is asked with POST."},
      {"GET", "/bybit/v5/order/create", kHost, 404, "Not found"},
      {"GET", "/bybit", kHost, 404, "Not found"},
      {"GET", "/bybit/", kHost, 404, "Not found"},
      {"GET", "/bybit/v5/market/tickers/", kHost, 404, "Not found"},
      {"GET", "/bybit/v5/market/tickers?category=spot", kHost, 404, "Not found"},
      {"POST", "/bybit/v5/order/create", kHost, 404, "Not found"},
      {"POST", "/bybit/v5/market/tickers", kHost, 405, kPassesOn},
  };
  for (const auto& c : cases) {
    // The handler takes a non-const reference, so the request needs a name of its own.
    Request req = make(c.method, c.target, c.host);
    Reply r = h(req);
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " Host " + c.host);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.bytes(), c.body);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  }
  // The table includes "/__awake" with GET and DELETE; neither may reach the lease.
  EXPECT_EQ(lease.holds + lease.releases, 0);
}

TEST(Handler, ServesThePageAndIconWithTheSixHeaders) {
  FlagAwake lease;
  Handler h = newHandler(kPort, lease);
  std::string page = testhttp::readFile(PAGE_HTML);
  std::string icon = testhttp::readFile(ICON_PNG);
  // An empty page file would equal an empty embedded page, so the comparison below would prove
  // nothing; the test stops here instead.
  ASSERT_FALSE(page.empty());
  // Compared whole, without printing megabytes on a mismatch.
  EXPECT_TRUE(appPage() == page) << appPage().size() << " bytes embedded, " << page.size() << " in the file";
  EXPECT_TRUE(appIcon() == icon) << appIcon().size() << " bytes embedded, " << icon.size() << " in the file";
  // target, content type, body
  for (auto [target, type, body] :
       {std::tuple{"/", "text/html; charset=utf-8", &page},
        std::tuple{"/?x=1", "text/html; charset=utf-8", &page},
        std::tuple{"/zelk-bot.html", "text/html; charset=utf-8", &page},
        std::tuple{"/icon.png", "image/png", &icon},
        std::tuple{"/favicon.ico", "image/png", &icon}}) {
    Request req = make("GET", target, "localhost:47835");
    Reply r = h(req);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_TRUE(r.bytes() == *body) << target;
    // Vectors compare by order and length too, so an added, missing or moved header fails the
    // test.
    std::vector<std::pair<std::string, std::string>> want = {
        {"Content-Type", type},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Referrer-Policy", "no-referrer"},
    };
    EXPECT_EQ(r.headers, want) << target;
  }
}

TEST(Handler, BybitRequestsGoToTheRelaySeam) {
  FlagAwake lease;
  std::vector<std::string> seen;
  Handler h = newHandler(kPort, lease, [&](Request& req, std::string_view path) {
    seen.push_back(req.method + " " + std::string(path));
    return reply(299, kJsonType, "{}");
  });
  // Four requests go in but three are expected in seen: the POST to "/v5/market/tickers" is
  // answered 405 by the handler and must not reach the relay.
  for (auto [method, target] : {std::pair{"GET", "/bybit/v5/market/tickers?category=spot"},
                                std::pair{"POST", "/bybit/v5/order/create"},
                                std::pair{"GET", "/bybit/v5/asset/withdraw/query-record"},
                                std::pair{"POST", "/bybit/v5/market/tickers"}}) {
    Request req = make(method, target);
    h(req);
  }
  // The paths have lost "/bybit" and the query; a relay that needs the query has to read it from
  // req.target.
  std::vector<std::string> want = {"GET /v5/market/tickers", "POST /v5/order/create",
                                   "GET /v5/asset/withdraw/query-record"};
  EXPECT_EQ(seen, want);
}

TEST(Handler, KeepAwake) {
  CountingAwake lease;
  Handler h = newHandler(kPort, lease);
  const std::pair<std::string, std::string> json{"Content-Type", "application/json"};
  const std::string on = R"({"supported":true,"awake":true})";
  const std::string off = R"({"supported":true,"awake":false})";
  // The rows cover the checks in turn: where the request comes from (403), its exact content type
  // (415), then the body (400). A row that fails one check is valid for those before it, so its
  // status tells which check refused it.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;  // nullopt: the read fails
    int status;
    std::string answer;
  } cases[] = {
      {{json}, R"({"on":true})", 200, on},
      {{json}, "{\"on\":true}\r\n", 200, on},
      {{json, {"Origin", "http://127.0.0.1:47835"}, {"Sec-Fetch-Site", "same-origin"}},
       R"({"on":false})", 200, off},
      {{json, {"Origin", "http://localhost:47835"}}, R"({"on":false})", 200, off},
      {{json, {"Origin", "http://127.0.0.1:47836"}}, R"({"on":true})", 403, "Forbidden"},
      {{json, {"Origin", "http://127.0.0.1:47835/"}}, R"({"on":true})", 403, "Forbidden"},
      {{json, {"Origin", "null"}}, R"({"on":true})", 403, "Forbidden"},
      {{json, {"Sec-Fetch-Site", "cross-site"}}, R"({"on":true})", 403, "Forbidden"},
      {{json, {"Sec-Fetch-Site", "same-site"}}, R"({"on":true})", 403, "Forbidden"},
      {{{"Content-Type", "application/json; charset=utf-8"}}, R"({"on":true})", 415,
       "This is sent as JSON."},
      {{{"Content-Type", "Application/JSON"}}, R"({"on":true})", 415, "This is sent as JSON."},
      {{}, R"({"on":true})", 415, "This is sent as JSON."},
      {{json}, R"({"on":true,"x":1})", 400, "Not understood."},
      {{json}, R"({"on":null})", 400, "Not understood."},
      {{json}, R"({"on":true,"on":false})", 400, "Not understood."},
      {{json}, R"({"on":false,"on":true})", 400, "Not understood."},
      {{json}, R"({"on":"true"})", 400, "Not understood."},
      {{json}, R"({"on":1})", 400, "Not understood."},
      {{json}, R"({})", 400, "Not understood."},
      {{json}, R"({"on":true}{"on":true})", 400, "Not understood."},
      {{json}, R"({"on":true} x)", 400, "Not understood."},
      {{json}, R"([{"on":true}])", 400, "Not understood."},
      {{json}, "", 400, "Not understood."},
      {{json}, std::string(R"({"on":true})") + std::string(60, ' '), 400, "Not understood."},
      {{json}, std::nullopt, 400, "Not understood."},
  };
  // The row padded with 60 spaces holds valid JSON, but 11 + 60 = 71 bytes exceed the limit of 64,
  // so the read itself fails. The row with two objects has only 22 bytes and is refused by the
  // parser.
  for (const auto& c : cases) {
    // Starts each row asleep, so an answer of "awake":true has to come from that row's own
    // request.
    lease.on = false;
    Request req = make("POST", "/__awake", kHost, c.headers, c.body);
    Reply r = h(req);
    SCOPED_TRACE(c.body.value_or("<read fails>"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.bytes(), c.answer);
    // Refusals are plain text and only a success is JSON.
    EXPECT_EQ(r.header("Content-Type"), c.status == 200 ? "application/json" : "text/plain; charset=utf-8");
  }
}

TEST(Handler, KeepAwakeDrivesTheLease) {
  CountingAwake lease;
  Handler h = newHandler(kPort, lease);
  // Returns a copy as a string, because bytes() is a view and the Reply it came from is gone when
  // the lambda returns.
  auto ask = [&](const char* body) {
    Request req = make("POST", "/__awake", kHost, {{"Content-Type", "application/json"}}, body);
    return std::string(h(req).bytes());
  };
  // Letting go when nothing is held is still passed on and answered as a success.
  EXPECT_EQ(ask(R"({"on":false})"), R"({"supported":true,"awake":false})");
  EXPECT_EQ(ask(R"({"on":false})"), R"({"supported":true,"awake":false})");
  EXPECT_EQ(ask(R"({"on":true})"), R"({"supported":true,"awake":true})");
  EXPECT_EQ(ask(R"({"on":true})"), R"({"supported":true,"awake":true})");
  // Asking twice must call hold twice. A repeated request renews the lease, so the handler may not
  // skip it because the lease is already on.
  EXPECT_EQ(lease.holds, 2);
  EXPECT_EQ(lease.releases, 2);
}

// "/%C3%A9" passes because each byte of the letter is escaped in upper case, while "/%c3%a9" names
// the same bytes and is refused. "/%2e%2e/x" is refused because dots stay plain, so its canonical
// form would be "/../x".
TEST(Handler, CanonicalPath) {
  // raw path, decoded path ("" = refused)
  std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"/icon.png", "/icon.png"},
      {"/a%20b", "/a b"},
      {"/a:b@c;d=e&f+g,h$", "/a:b@c;d=e&f+g,h$"},
      {"/%C3%A9", "/\xC3\xA9"},
      {"/%c3%a9", ""},
      {"/%69con.png", ""},
      {"/a%2Fb", ""},
      {"/a%2fb", ""},
      {"/%2e%2e/x", ""},
      {"/a b", ""},
      {"/a!b", ""},
      {"/%G0", ""},
      {"/%4", ""},
      {"x", ""},
      {"", ""},
  };
  for (auto [raw, decoded] : cases) {
    auto got = canonicalPath(raw);
    // An empty expected text can safely mean refusal, since an accepted path has at least its
    // leading slash.
    if (*decoded)
      EXPECT_EQ(got.value_or("<refused>"), decoded) << raw;
    else
      EXPECT_FALSE(got) << raw;
  }
}

TEST(Handler, ParseAwakeIsStrict) {
  EXPECT_EQ(parseAwake(R"({"on":true})"), true);
  // White space around and after the object is allowed. The comparison also tells false from a
  // refusal, as an empty optional does not equal false.
  EXPECT_EQ(parseAwake(" {\"on\" : false}\n\t "), false);
  // Each text is one step away from a valid body: a key in other letters, extra keys, no object at
  // all, a stray brace, a cut-off word, a byte-order mark, a comment, or a value that is not a
  // plain boolean.
  for (const char* bad : {R"({"On":true})", R"({"on":true,"on":false,"x":0})", R"("on")", "true",
                          R"({"on":true}})", R"({"on":tru})", "\xEF\xBB\xBF{\"on\":true}",
                          R"({"on":true} /* */)", R"({"on":[true]})"})
    EXPECT_FALSE(parseAwake(bad)) << bad;
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length. Passed as a plain C string, the text would end at the
  // first NUL, leaving a valid body that parseAwake accepts.
  EXPECT_FALSE(parseAwake("{\"on\":true}\0{\"on\":true}\0"sv)) << "bytes after a NUL";
}
