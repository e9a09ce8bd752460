// Tests only: one exchange through the WinHTTP client, for running under wine.
//   upstream_check.exe <url> <GET|POST> <limit ms> [body bytes]
// prints "error=<n> status=<n> size=<n> head=<first bytes>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "upstream.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string method = argv[2];
  auto client = zelk::newUpstream({std::chrono::milliseconds(std::atoi(argv[3])), 4 * 1024 * 1024});
  zelk::OutgoingRequest request{method, argv[1], {{"User-Agent", "RadaZav/1.17.1"}, {"X-Bapi-Sign", "s1"}}, ""};
  if (method == "POST") {
    request.headers.insert(request.headers.begin(), {"Content-Type", "application/json"});
    request.body = std::string(argc > 4 ? std::atoi(argv[4]) : 0, 'x');
  }
  auto r = client->exchange(request, [] { return false; });
  std::printf("error=%d status=%d size=%zu head=%.8s\n", static_cast<int>(r.error), r.status, r.body.size(),
              r.body.c_str());
  std::fflush(stdout);
  // Late exchange threads must not hold the process.
  std::_Exit(0);
}
