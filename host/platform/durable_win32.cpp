#include "durable.h"

#include <windows.h>

namespace platform {

namespace {

bool writeSynced(const std::filesystem::path& file, std::string_view data, DWORD access, DWORD disposition) {
  // The data folder lies under the user's own LocalAppData, which only that user can open.
  HANDLE h = CreateFileW(file.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = data.size() <= MAXDWORD &&
            WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
            written == data.size() && FlushFileBuffers(h);
  ok = CloseHandle(h) && ok;
  return ok;
}

}  // namespace

bool appendDurably(const std::filesystem::path& file, std::string_view data) {
  // With only FILE_APPEND_DATA every write goes to the end of the file.
  return writeSynced(file, data, FILE_APPEND_DATA, OPEN_ALWAYS);
}

bool replaceDurably(const std::filesystem::path& file, std::string_view data) {
  std::filesystem::path next = file;
  next += L".new";
  if (!writeSynced(next, data, GENERIC_WRITE, CREATE_ALWAYS)) {
    DeleteFileW(next.c_str());
    return false;
  }
  if (!MoveFileExW(next.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(next.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
