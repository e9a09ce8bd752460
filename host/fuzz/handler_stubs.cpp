// The fuzzers link the handler without the embedded page and icon.
#include "embedded.h"

std::string_view appPage() { return "page"; }
std::string_view appIcon() { return "icon"; }
