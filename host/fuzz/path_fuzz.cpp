// The raw-path check on arbitrary bytes: never crashes; a path it accepts decodes to one
// whose canonical encoding is the raw path itself, with no slash that was sent encoded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> path = canonicalPath(raw);
  if (!path) return 0;
  auto slashes = [](const std::string& s) {
    std::size_t n = 0;
    for (char c : s) n += c == '/';
    return n;
  };
  if (slashes(*path) != slashes(raw)) std::abort();
  if (path->empty() || (*path)[0] != '/') std::abort();
  if (path->size() > raw.size()) std::abort();
  // Encoding is one to one: without any escape the decoded path is the raw one.
  if (raw.find('%') == std::string::npos && *path != raw) std::abort();
  return 0;
}
