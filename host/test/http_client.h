#pragma once
// A small raw HTTP/1.1 client for tests: it sends exactly the bytes given and hands back
// exactly the bytes received, so answers can be checked byte for byte.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testhttp {

struct Response {
  int status = 0;  // 0 when nothing complete arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;  // the whole answer as received
  std::string header(std::string_view name) const;
};

/// A connected loopback socket (-1 on failure).
int connectTo(int port);
void sendAll(int fd, std::string_view bytes);
/// Reads until the peer closes or the time is up.
std::string readAll(int fd, std::chrono::milliseconds limit);
/// Reads one complete answer (by Content-Length) or until close or the time is up.
Response readOne(int fd, std::chrono::milliseconds limit);
/// Parses the first answer in raw.
Response parse(const std::string& raw);

/// Sends raw on a new connection and reads one answer.
Response exchange(int port, std::string_view raw,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

/// A request with the given method, target and Host, extra header lines ("Name: value"),
/// and body (with its Content-Length when not empty).
std::string request(std::string_view method, std::string_view target, std::string_view host,
                    const std::vector<std::string>& extra = {}, std::string_view body = {});

/// A port on 127.0.0.1 that was free a moment ago.
int freePort();

std::string readFile(const std::string& path);

}  // namespace testhttp
