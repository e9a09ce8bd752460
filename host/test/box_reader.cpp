// Tests only, a Windows program: waits for the host's message box, prints its title and text
// as UTF-8 (title, a line with "---", the text), and presses its OK button.
//   box_reader.exe <seconds to wait>
// Exit status 0 once a box was pressed, 1 when none appeared in time.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring textOf(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(h, w.data(), n + 1);
  w.resize(static_cast<std::size_t>(n));
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  // The text's own line ends, unchanged.
  _setmode(_fileno(stdout), _O_BINARY);
  for (int i = 0; i < seconds * 20; ++i) {
    // A message box is a dialog of the system's dialog class with the host's caption; it
    // counts once it is shown, its text filled in.
    HWND box = FindWindowW(L"#32770", L"Zelk Bot");
    // The text of a message box sits in its static control with the id 0xFFFF.
    HWND label = box ? GetDlgItem(box, 0xFFFF) : nullptr;
    if (box && IsWindowVisible(box) && label && GetWindowTextLengthW(label) > 0) {
      std::string title = utf8(textOf(box));
      std::string text = label ? utf8(textOf(label)) : "";
      std::printf("%s\n---\n%s\n", title.c_str(), text.c_str());
      std::fflush(stdout);
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return 0;
    }
    Sleep(50);
  }
  std::printf("no message box\n");
  return 1;
}
