// Files written whole, random bytes and the credential store on Windows (DPAPI).
#include <windows.h>
#include <bcrypt.h>
#include <dpapi.h>

#include <fstream>

#include "../secrets.h"
#include "platform.h"

namespace platform {

namespace {

// Writes files through a temporary one that is flushed and then moved over the target, takes locks
// on a file's first byte, and builds the credential store on DPAPI. The store is a credentials
// file whose values pass through two small functions that seal and open them with the credential's
// name. Windows holds the key, so no key file is made here. System failures are turned into an
// error code right after the failing call, before another call can replace it.
std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Goes through UTF-8 because path::string() can throw on a name that the current code page cannot
// express.
std::string nameOf(const fs::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

bool randomBytes(void* out, std::size_t size) {
  // The null algorithm handle is valid only together with this flag. Zero is the success status.
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

Error replaceFile(const fs::path& file, std::string_view data) {
  unsigned char tag[8];
  if (!randomBytes(tag, sizeof tag)) return Error("the system gave no random bytes");
  // A name of its own, so two writers of one file never share a temporary file.
  fs::path temp = file;
  temp += ".new-" + hexText(std::string_view(reinterpret_cast<char*>(tag), sizeof tag));
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error::os("create " + nameOf(temp), lastError());
  bool ok = true;
  while (ok && !data.empty()) {
    DWORD wrote = 0;
    // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 3 GiB takes
    // three turns.
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    ok = WriteFile(h, data.data(), chunk, &wrote, nullptr) != 0;
    data.remove_prefix(wrote);
  }
  ok = ok && FlushFileBuffers(h) != 0;
  std::error_code failed = ok ? std::error_code() : lastError();
  // The handle shares nothing, so the file must be closed before it can be moved or deleted.
  CloseHandle(h);
  // Write-through makes the call wait until the move has reached the disk.
  if (ok && !MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    failed = lastError();
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    return Error::os("write " + nameOf(file), failed);
  }
  return {};
}

std::optional<std::string> readFile(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buf[65536];
  // The last, short read sets the fail bit but still delivers bytes, which gcount catches. For
  // 70000 bytes the first turn takes 65536 and the second 4464; the third gets none and ends the
  // loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    if (out.size() + static_cast<std::size_t>(in.gcount()) > limit) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  // Tells a read error from the ordinary end of the file, which sets other bits.
  if (in.bad()) return std::nullopt;
  return out;
}

std::shared_ptr<void> lockFile(const fs::path& file) {
  // Sharing lets other holders open the file too, so that they wait at the lock instead of failing
  // here.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  OVERLAPPED at{};
  // Waits until the byte is free, as no flag asks for an immediate failure. The byte may lie past
  // the end, so an empty file can be locked.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    CloseHandle(h);
    return nullptr;
  }
  return std::shared_ptr<void>(h, [](void* held) {
    // Unlocking must name the same range as the lock: offset 0, one byte.
    OVERLAPPED from{};
    UnlockFileEx(held, 0, 1, 0, &from);
    CloseHandle(held);
  });
}

namespace {

// DPAPI in the user's scope: only this Windows user on this computer can open the values.
// The name is the extra entropy, so a value moved under another name does not open.
Result<std::string> dpapi(bool sealing, std::string_view name, std::string_view in) {
  // The blobs only borrow the caller's bytes. The casts drop const to fit the structure; the calls
  // do not write to their inputs.
  DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB entropy{static_cast<DWORD>(name.size()), reinterpret_cast<BYTE*>(const_cast<char*>(name.data()))};
  DATA_BLOB output{};
  // With prompts forbidden, a call that would need one fails instead of waiting for a user.
  BOOL ok = sealing ? CryptProtectData(&input, L"Zelk Bot", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
                    : CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!ok) return {{}, Error::os(sealing ? "could not seal a credential" : "a sealed credential does not open", lastError())};
  std::string out(reinterpret_cast<char*>(output.pbData), output.cbData);
  // The system allocated this buffer and the caller must free it. It is wiped first because after
  // opening it holds the plain value.
  SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  return {out, {}};
}

}  // namespace

std::unique_ptr<CredentialStore> openCredentialStore(const fs::path& dir) {
  Sealer s;
  s.seal = [](std::string_view name, std::string_view plain) { return dpapi(true, name, plain); };
  s.open = [](std::string_view name, std::string_view sealed) { return dpapi(false, name, sealed); };
  s.kind = "Windows' data protection (DPAPI)";
  return std::make_unique<FileCredentials>(dir / "credentials", std::move(s));
}

}  // namespace platform
