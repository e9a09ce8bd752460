// The keep-awake body reader on arbitrary bytes: never crashes, answers only for an object
// holding "on", and trailing white space never changes the answer while anything else
// after the object refuses it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  std::optional<bool> on = parseAwake(body);
  if (on && body.find("\"on\"") == std::string::npos && body.find("\\u") == std::string::npos) std::abort();
  if (parseAwake(body + " \r\n\t") != on) std::abort();
  if (on && (parseAwake(body + "x") || parseAwake(body + "{}") || parseAwake(body + body))) std::abort();
  return 0;
}
