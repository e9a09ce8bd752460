#include "error.h"

#include "platform/platform.h"

Error Error::os(const std::string& context, std::error_code code) {
  std::string text = platform::errorText(code);
  // Windows' messages end in ".\r\n"; a log line must stay one line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  return Error(context + ": " + text, code);
}
