/*
 * Keeps the page's data on this machine and serves it over private routes: a copy of its records
 * in a file, and named secrets in the credential store. privateRoutes returns one handler that
 * picks records or secret by path. A record is checked by validRecord before it is written and
 * again after it is read, so a damaged file is set aside instead of served. The same directory
 * also remembers the last port served on.
 */
#include "records.h"

#include <cstdio>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "ports.h"
#include "secrets.h"

namespace fs = std::filesystem;

namespace {

// Deeper records are not the page's; the limit also keeps the parser's stack small.
constexpr int kDepthLimit = 256;

Reply text(int status, std::string_view body) { return reply(status, kTextType, std::string(body)); }

const std::string_view kNotFound = "Not found";
const std::string_view kNotUnderstood = "Not understood.";
const std::string_view kSentAsJson = "This is sent as JSON.";

}  // namespace

// Accepts a JSON object with a number under "savedAt", and refuses nesting beyond kDepthLimit and
// a key repeated within one object.
bool validRecord(std::string_view body) {
  // The JSON library would skip a byte order mark without complaint, so it is refused here.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return false;
  // The JSON reader stops at a NUL byte; JSON text never holds one.
  if (body.find('\0') != std::string_view::npos) return false;
  // One set of keys for each object still open, innermost last. {"a":{"a":1}} passes because the
  // two keys are in different sets; {"a":1,"a":2} fails, where the parser alone would accept it.
  std::vector<std::set<std::string>> keys;
  bool fine = true;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using E = nlohmann::json::parse_event_t;
    if (depth > kDepthLimit) fine = false;
    // Returning false only drops a value and does not stop the parser, so fine remembers the
    // verdict. Leaving here also keeps later events away from keys.
    if (!fine) return false;
    if (event == E::object_start) keys.emplace_back();
    if (event == E::object_end) keys.pop_back();
    if (event == E::key && !keys.back().insert(value.get<std::string>()).second) fine = false;
    return fine;
  };
  // The final false turns exceptions off: malformed text gives a discarded value, tested below.
  auto doc = nlohmann::json::parse(body.begin(), body.end(), watch, false);
  if (!fine || doc.is_discarded() || !doc.is_object()) return false;
  auto at = doc.find("savedAt");
  return at != doc.end() && at->is_number();
}

// Writes body as given; records calls validRecord first.
Error saveRecord(const fs::path& dir, std::string_view body) {
  return platform::replaceFile(dir / kRecordFile, body);
}

// Reading has a side effect: a file that cannot be read within kRecordLimit or is not valid gets
// renamed, with now supplying the time in its new name. The caller then sees nullopt, just as if
// there were no file.
std::optional<std::string> loadRecord(const fs::path& dir, std::time_t now) {
  fs::path file = dir / kRecordFile;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  auto body = platform::readFile(file, kRecordLimit);
  if (body && validRecord(*body)) return body;
  std::tm tm = platform::localTime(now);
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 are written as 2025 and 01.
  std::snprintf(name, sizeof name, "records-%04d%02d%02d-%02d%02d%02d.json", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  fs::rename(file, dir / name, ec);
  return std::nullopt;
}

// A missing or malformed file gives 0, which portOrder ignores as outside the range.
int readLastPort(const fs::path& dir) {
  auto body = platform::readFile(dir / kLastPortFile, 16);
  if (!body) return 0;
  return parsePort(*body).value_or(0);
}

// Writes digits alone; parsePort would refuse a trailing newline.
void writeLastPort(const fs::path& dir, int port) {
  platform::replaceFile(dir / kLastPortFile, std::to_string(port));
}

namespace {

Reply records(Request& req, const fs::path& dir, const std::function<std::time_t()>& now) {
  if (req.method == "GET") {
    auto body = loadRecord(dir, now());
    // No copy yet is an answer, not a missing route (a browser would report a 404 as an error).
    if (!body) return reply(204, kTextType, "");
    return reply(200, kJsonType, std::move(*body));
  }
  if (req.method != "PUT") return text(405, "This is asked with GET or PUT.");
  if (req.header("Content-Type") != kJsonType) return text(415, kSentAsJson);
  // A request without a body reader counts as an empty body, which validRecord turns into a 400;
  // nullopt from the reader means 413.
  auto body = req.readBody ? req.readBody(kRecordLimit) : std::optional<std::string>("");
  if (!body) return text(413, "This record is larger than Zelk Bot keeps a copy of.");
  if (!validRecord(*body)) return text(400, kNotUnderstood);
  if (Error e = saveRecord(dir, *body))
    return text(500, "Zelk Bot could not write its copy of the records: " + e.message());
  return reply(200, kJsonType, R"({"saved":true})");
}

// Sent for failures of get, put and remove alike; the store's own error is not passed to the page.
const std::string_view kStoreFailed =
    "The protected store did not answer. Try again; if it keeps failing, restart Zelk Bot.";

Reply secret(Request& req, std::string_view name, platform::CredentialStore& store) {
  // Unknown names are refused before the store is touched, whatever the method.
  if (!knownSecretName(name)) return text(404, kNotFound);
  if (req.method == "GET") {
    auto got = store.get(name);
    if (got.error) return text(503, kStoreFailed);
    if (!got.value) return reply(204, kTextType, "");
    return reply(200, "application/octet-stream", std::move(*got.value));
  }
  if (req.method == "PUT") {
    if (req.header("Content-Type") != "application/octet-stream")
      return text(415, "This is sent as application/octet-stream.");
    auto body = req.readBody ? req.readBody(kSecretLimit) : std::optional<std::string>("");
    if (!body) return text(413, "This is longer than any key Zelk Bot keeps.");
    if (store.put(name, *body)) return text(503, kStoreFailed);
    return reply(200, kJsonType, R"({"kept":true})");
  }
  if (req.method == "DELETE") {
    if (store.remove(name)) return text(503, kStoreFailed);
    return reply(200, kJsonType, R"({"removed":true})");
  }
  return text(405, "This is asked with GET, PUT or DELETE.");
}

}  // namespace

// dir and now move into the returned function, but store is held by reference and must outlive it.
std::function<Reply(Request&, std::string_view path)> privateRoutes(
    fs::path dir, platform::CredentialStore& store, std::function<std::time_t()> now) {
  return [dir = std::move(dir), &store, now = std::move(now)](Request& req, std::string_view path) -> Reply {
    if (path == "/__records") return records(req, dir, now);
    constexpr std::string_view prefix = "/__secret/";
    // A path shorter than the prefix simply compares unequal. For "/__secret/x" the 10 characters
    // of the prefix are cut off and the name is "x".
    if (path.substr(0, prefix.size()) == prefix) return secret(req, path.substr(prefix.size()), store);
    return text(404, kNotFound);
  };
}
