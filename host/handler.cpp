/*
 * Turns a request, held as plain values, into a Reply, with no knowledge of sockets. newHandler
 * returns a closure that checks the Host header first, then the form of the path, then the run
 * token for private paths, and only then picks a route; this order matters because the routes rely
 * on the checks before them. Relay, record and order requests go to the callbacks given to
 * newHandler, while keep-awake requests drive the shared Awake lease. Answers made here come from
 * replyFixed or reply, which differ in whether the body bytes are borrowed or owned. writeHead is
 * the separate step that turns a Reply into header bytes.
 */
#include "handler.h"

#include <boost/beast/http/status.hpp>
#include <nlohmann/json.hpp>

#include "embedded.h"

namespace {

// Folds only ASCII A to Z, so the result does not depend on the locale; bytes above 127 must match
// exactly.
bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The view points into the matching pair of headers and lasts only as long as that string is
// unchanged. An absent header and an empty one both come back as "", so a caller that must tell
// them apart or notice repeats uses headerCount.
std::string_view firstHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                             std::string_view name) {
  for (const auto& [key, value] : headers)
    if (sameLetters(key, name)) return value;
  return {};
}

// Gives -1 for anything but a hex digit. Lower case is accepted here; canonicalPath refuses it
// later, when it compares with its own upper-case spelling.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters a path keeps as they are: the unreserved ones and the sub-delimiters that
// carry no special meaning in a path; everything else is escaped.
bool plainInPath(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    // The slash is plain, so "%2F" decodes to "/" and is written back as "/", which no longer
    // matches what was sent. That is how canonicalPath refuses an encoded slash without a special
    // case.
    case '-': case '_': case '.': case '~': case '$': case '&': case '+': case ',':
    case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

const std::string_view kForbidden = "Forbidden";
const std::string_view kNotFound = "Not found";
const std::string_view kAskedWithPost = "This is asked with POST.";
const std::string_view kAskedWithGet = "This is asked with GET.";
const std::string_view kPassesOn = "This program passes on only reads and one kind of order.";
const std::string_view kSentAsJson = "This is sent as JSON.";
const std::string_view kNotUnderstood = "Not understood.";

// The body limit of a keep-awake request, in bytes.
constexpr std::size_t kAwakeBodyLimit = 64;

// body is kept as a view, so pass only text that lives as long as the program, such as the
// constants above.
Reply text(int status, std::string_view body) { return replyFixed(status, kTextType, body); }

}  // namespace

std::string_view Request::header(std::string_view name) const { return firstHeader(headers, name); }

std::size_t Request::headerCount(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& h : headers)
    if (sameLetters(h.first, name)) ++n;
  return n;
}

std::string_view Reply::header(std::string_view name) const { return firstHeader(headers, name); }

// All headers are checked before the first byte is written. Content-Length and Connection are
// refused because this function writes them itself, and a second copy could contradict the first.
bool writeHead(const Reply& r, bool keepAlive, std::string& out) {
  if (r.status < 100 || r.status > 999) return false;
  for (std::size_t i = 0; i < r.headers.size(); ++i) {
    const auto& [name, value] = r.headers[i];
    if (name.empty() || sameLetters(name, "Content-Length") || sameLetters(name, "Connection")) return false;
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                           value.back() == '\t'))
      return false;
    // A line break in a value would end the header early and let the rest read as another header;
    // a colon or space in a name would move the point where the name ends.
    if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n: ") != std::string::npos)
      return false;
    // Compares with the earlier headers only, which covers each pair once.
    for (std::size_t j = 0; j < i; ++j)
      if (sameLetters(r.headers[j].first, name)) return false;
  }
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(r.status));
  out.assign("HTTP/1.1 ");
  out += std::to_string(r.status);
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : r.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: ";
  // The length is taken from bytes(), which picks the borrowed or the owned body; r.body.size()
  // would give 0 for a fixed answer.
  out += std::to_string(r.bytes().size());
  // The first line break ends the Content-Length line and the last empty line ends the head, so
  // nothing may be added after this.
  out += keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
  return true;
}

Reply replyFixed(int status, std::string_view contentType, std::string_view body) {
  Reply r;
  r.status = status;
  r.headers = {
      {"Content-Type", std::string(contentType)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Referrer-Policy", "no-referrer"},
  };
  // Only the view is stored. The bytes must outlive every copy of the reply.
  r.fixedBody = body;
  r.fixed = true;
  return r;
}

Reply reply(int status, std::string_view contentType, std::string body) {
  Reply r = replyFixed(status, contentType, {});
  // bytes() looks at this flag: left true, it would return the empty fixedBody and the answer
  // would lose its text.
  r.fixed = false;
  r.body = std::move(body);
  return r;
}

Reply bybitNotYet(Request&, std::string_view) { return text(404, kNotFound); }

bool hostAllowed(std::string_view host, std::string_view port) {
  for (std::string_view name : {std::string_view("127.0.0.1:"), std::string_view("localhost:")})
    if (host.size() == name.size() + port.size() && host.substr(0, name.size()) == name &&
        host.substr(name.size()) == port)
      return true;
  return false;
}

// Each of the two headers is judged only when it has a value. Origin must equal one of the two
// local addresses in full, so a trailing slash or the text "null" is refused.
bool fromOwnPage(const Request& req, std::string_view port) {
  std::string_view origin = req.header("Origin");
  if (!origin.empty()) {
    std::string a = "http://127.0.0.1:" + std::string(port);
    std::string b = "http://localhost:" + std::string(port);
    if (origin != a && origin != b) return false;
  }
  std::string_view site = req.header("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin") return false;
  return true;
}

// Decodes the path, encodes the result again and demands the same text. "/a%20b" gives "/a b" and
// encodes back to itself, so it passes; "/%69con.png" gives "/icon.png", which encodes without the
// escape, so it is refused. Each accepted path thus has one spelling, and the routes can compare
// plain strings.
std::optional<std::string> canonicalPath(std::string_view raw) {
  if (raw.empty() || raw[0] != '/') return std::nullopt;
  std::string decoded;
  decoded.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      decoded += raw[i];
      continue;
    }
    // Both digits must lie inside raw: in "/%4" the sign is at 1 and 1 + 2 reaches the size 3, so
    // the path is refused before reading past the end.
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = hexValue(raw[i + 1]), lo = hexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  static const char hex[] = "0123456789ABCDEF";
  std::string canonical;
  canonical.reserve(raw.size());
  for (char ch : decoded) {
    // Made unsigned first, since a negative char would give a wrong index into hex for bytes above
    // 127.
    auto c = static_cast<unsigned char>(ch);
    if (plainInPath(c)) {
      canonical += ch;
    } else {
      canonical += '%';
      canonical += hex[c >> 4];
      canonical += hex[c & 15];
    }
  }
  if (canonical != raw) return std::nullopt;
  return decoded;
}

std::optional<bool> parseAwake(std::string_view body) {
  // The JSON reader would skip a byte-order mark; a strict reader refuses it.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // The JSON reader stops at a NUL byte and would ignore what follows it; JSON text never holds one.
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  // The reader keeps one value of a repeated key; a strict reader refuses the repetition.
  int keys = 0;
  // Depth 1 means the keys of the outermost object. For {"on":true,"on":false} the finished
  // document has size 1 but keys is 2, which is how the repetition shows.
  auto countKeys = [&keys](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1) ++keys;
    return true;
  };
  // The last argument turns exceptions off; broken text comes back as a discarded value, tested
  // next.
  auto doc = nlohmann::json::parse(body.begin(), body.end(), countKeys, false);
  if (doc.is_discarded() || !doc.is_object() || doc.size() != 1 || keys != 1) return std::nullopt;
  auto on = doc.find("on");
  if (on == doc.end() || !on->is_boolean()) return std::nullopt;
  return on->get<bool>();
}

// The checks run from cheap to costly, and the lease is touched only after all have passed.
Reply keepAwake(Request& req, Awake& lease, std::string_view port) {
  if (!fromOwnPage(req, port)) return text(403, kForbidden);
  if (req.header("Content-Type") != kJsonType) return text(415, kSentAsJson);
  // Without a reader the body counts as empty, which parseAwake refuses, so the answer is 400.
  auto body = req.readBody ? req.readBody(kAwakeBodyLimit) : std::optional<std::string>("");
  if (!body) return text(400, kNotUnderstood);
  auto on = parseAwake(*body);
  if (!on) return text(400, kNotUnderstood);
  if (*on)
    lease.hold();
  else
    lease.release();
  // Reports what the lease says after the call, not what was asked, so a hold that did not take
  // effect shows as false.
  return replyFixed(200, kJsonType,
                    lease.isOn() ? std::string_view(R"({"supported":true,"awake":true})")
                                 : std::string_view(R"({"supported":true,"awake":false})"));
}

bool isPrivatePath(std::string_view path) {
  // One list: every endpoint that holds the owner's data or secrets joins it here.
  static constexpr std::string_view exact[] = {"/__records", "/__orders"};
  // Matched as a prefix, slash included: "/__secret/a" is private, while "/__secret" alone is not
  // and matches no route.
  static constexpr std::string_view under[] = {"/__secret/"};
  for (auto p : exact)
    if (path == p) return true;
  for (auto p : under)
    if (path.substr(0, p.size()) == p) return true;
  return false;
}

bool fromThisRun(const Request& req, std::string_view port, std::string_view token) {
  // An empty token is refused first, since an empty header would otherwise equal it. The count
  // must be 1 because header() shows only the first of repeated headers.
  if (token.empty() || !fromOwnPage(req, port) || req.headerCount(kRunTokenHeader) != 1) return false;
  std::string_view given = req.header(kRunTokenHeader);
  if (given.size() != token.size()) return false;
  // Compared in time that does not depend on where the texts differ.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// The whole query must be the challenge: a further "&x=1" brings in characters outside the hex
// digits and gives "". The result is a view into query.
std::string_view probeChallenge(std::string_view query) {
  if (query.substr(0, 2) != "c=") return {};
  std::string_view c = query.substr(2);
  if (c.size() < 16 || c.size() > 64) return {};
  for (char ch : c)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return {};
  return c;
}

Handler newHandler(int port, Awake& lease, BybitRoute bybit, RunAccess run, OrdersRoute orders) {
  std::string portText = std::to_string(port);
  // Made once: the server keeps their headers ready to send.
  Reply page = replyFixed(200, "text/html; charset=utf-8", appPage());
  Reply icon = replyFixed(200, "image/png", appIcon());
  // Copies of a Reply share this pointer, so a head filled in for one answer serves the later ones
  // as well.
  page.wire = std::make_shared<WireHead>();
  icon.wire = std::make_shared<WireHead>();
  return [portText, &lease, bybit = std::move(bybit), run = std::move(run), orders = std::move(orders),
          page = std::move(page), icon = std::move(icon)](Request& req) -> Reply {
    if (req.headerCount("Host") != 1 || !hostAllowed(req.header("Host"), portText))
      return text(403, kForbidden);

    std::string_view target = req.target;
    // Without a "?" find gives npos and substr takes the whole target. The query is neither
    // decoded nor checked here.
    auto path = canonicalPath(target.substr(0, target.find('?')));
    if (!path) return text(404, kNotFound);

    // Every private path answers only the page of this run, whatever route serves it below.
    if (isPrivatePath(*path) && !fromThisRun(req, portText, run.token)) return text(403, kForbidden);
    // Reached only with a matching run token, because isPrivatePath covers both of these forms.
    if (*path == "/__records" || path->rfind("/__secret/", 0) == 0)
      return run.route ? run.route(req, *path) : text(404, kNotFound);

    if (*path == "/__awake") {
      if (req.method == "POST") return keepAwake(req, lease, portText);
      return text(405, kAskedWithPost);
    }
    // With no orders route the request falls through: a GET ends at 404 and other methods at 405.
    if (*path == "/__orders" && orders) {
      if (req.method == "GET") return orders(req);
      return text(405, kAskedWithGet);
    }
    // substr(6) drops "/bybit" and leaves "/v5/order/create". The view points into the local path,
    // so a route that finishes its work later must copy it.
    if (req.method == "POST" && *path == "/bybit/v5/order/create")
      return bybit(req, std::string_view(*path).substr(6));
    if (req.method == "GET") {
      if (*path == "/" || *path == "/zelk-bot.html") return page;
      if (*path == "/icon.png" || *path == "/favicon.ico") return icon;
      if (*path == "/__radazav") {
        std::size_t q = target.find('?');
        std::string_view challenge = q == std::string_view::npos ? std::string_view() : probeChallenge(target.substr(q + 1));
        if (challenge.empty() || !run.identity) return text(200, "radazav");
        // The identity text is made for this request, so it needs reply, which owns its body;
        // replyFixed would keep a view of a string that is gone.
        return reply(200, kTextType, run.identity(challenge));
      }
      if (path->rfind("/bybit/", 0) == 0) return bybit(req, std::string_view(*path).substr(6));
      return text(404, kNotFound);
    }
    // HEAD and lower-case "get" end here too, since methods are compared exactly as sent.
    return text(405, kPassesOn);
  };
}
