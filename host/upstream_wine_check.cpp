// Tests only: the WinHTTP client, for running under wine.
//   upstream_check.exe <url> <GET|POST> <limit ms> [body bytes]
// prints "error=<n> status=<n> size=<n> head=<first bytes>" for one exchange;
//   upstream_check.exe <url> abandon <count>
// gives up on count reads at once and prints "threads left=<n>", the threads beyond those
// before the first read once the workers have had a moment to end.
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "upstream.h"

namespace {

int threadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int n = 0;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string method = argv[2];
  if (method == "abandon") {
    auto client = zelk::newUpstream({std::chrono::milliseconds(10000), 4 * 1024 * 1024});
    int before = threadCount();
    int count = std::atoi(argv[3]);
    zelk::OutgoingRequest request{"GET", argv[1], {{"User-Agent", "RadaZav/1.17.1"}}, ""};
    for (int i = 0; i < count; ++i) {
      // The page is gone as soon as the client looks.
      auto r = client->exchange(request, [] { return true; });
      if (r.error != zelk::OutgoingError::cancelled) std::printf("not cancelled: %d\n", static_cast<int>(r.error));
    }
    int left = threadCount() - before;
    for (int i = 0; i < 100 && left > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = threadCount() - before;
    }
    std::printf("threads left=%d\n", left);
    std::fflush(stdout);
    std::_Exit(0);
  }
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
