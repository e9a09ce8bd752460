// Tests only: the Windows credential store (DPAPI) and whole-file writes, for running under wine.
//   secrets_check.exe <folder>
// prints "ok", or the first check that failed and exits 1.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/platform.h"
#include "secrets.h"

namespace fs = std::filesystem;

// The host's error texts come from its platform layer, which this small check leaves out.
std::string platform::errorText(const std::error_code& code) { return code.message(); }

namespace {

int failed(const char* what) {
  std::printf("failed: %s\n", what);
  return 1;
}

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  fs::path dir = argv[1];
  fs::create_directories(dir);
  std::string every = "plain-value-";
  for (int i = 0; i < 256; ++i) every += static_cast<char>(i);

  auto store = platform::openCredentialStore(dir);
  if (store->get("radazav.telegram").value) return failed("an empty store holds a value");
  if (store->put("radazav.telegram", every)) return failed("put");
  if (store->put("radazav.jupiter", "j")) return failed("second put");
  if (platform::openCredentialStore(dir)->get("radazav.telegram").value.value_or("") != every)
    return failed("a value with every byte comes back");
  if (fileText(dir / "credentials").find("plain-value") != std::string::npos) return failed("sealed at rest");

  // Sealed under one name, moved to another: it does not open.
  std::string text = fileText(dir / "credentials");
  std::string moved = text;
  moved.replace(moved.find("radazav.jupiter"), 15, "radazav.unused!");
  moved.replace(moved.find("radazav.telegram"), 16, "radazav.jupiter");
  if (platform::replaceFile(dir / "credentials", moved)) return failed("replace");
  if (!store->get("radazav.jupiter").error) return failed("a value moved under another name opens");
  if (platform::replaceFile(dir / "credentials", text)) return failed("replace back");

  if (store->remove("radazav.telegram")) return failed("remove");
  if (store->get("radazav.telegram").value) return failed("removed, yet kept");
  if (store->get("radazav.jupiter").value.value_or("") != "j") return failed("the other name stays");

  auto lock = platform::lockFile(dir / "start.lock");
  if (!lock) return failed("start lock");
  std::printf("ok\n");
  return 0;
}
