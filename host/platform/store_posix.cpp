// Files written whole, random bytes and the credential store on Linux and other POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <libsecret/secret.h>
#include <openssl/evp.h>

#include "../secrets.h"
#include "platform.h"

namespace platform {

namespace {

// Writes a file by filling a new one beside it and renaming that over the target, and builds the
// credential store out of the same pieces. Opening the store probes the desktop's Secret Service
// once: if it answers, values go there, with the sealed file behind it as the older source;
// otherwise the sealed file alone is used. Sealing fetches the key from its own file, or makes one
// with random bytes and a whole-file write, then runs AES-256-GCM with the credential's name bound
// in. Failures come back as values: an Error, an empty optional or a null pointer.
std::error_code lastError() { return {errno, std::generic_category()}; }

// One write may take only part of the data, so the view shrinks by what was taken until it is
// empty. A signal before any byte was written is retried. On false, errno still holds the reason
// for the caller.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// getrandom may return fewer bytes than asked, so the pointer and the count move on together. On
// false the buffer may be partly filled and must not be used.
bool randomBytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Readers see the old content or the new, never a mixture: the temporary file is filled and synced
// first, and the rename then swaps the name in one step. It lies in the target's own folder
// because a rename cannot cross file systems.
Error replaceFile(const fs::path& file, std::string_view data) {
  unsigned char tag[8];
  if (!randomBytes(tag, sizeof tag)) return Error("the system gave no random bytes");
  // A name of its own, so two writers of one file never share a temporary file.
  fs::path temp = file;
  temp += ".new-" + hexText(std::string_view(reinterpret_cast<char*>(tag), sizeof tag));
  // O_EXCL refuses a name that already exists. The 0600 mode goes with the file through the
  // rename, so the target ends up readable by its owner only, whatever its mode was before.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error::os("create " + temp.string(), lastError());
  bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  // Taken before close, which may overwrite errno.
  std::error_code failed = ok ? std::error_code() : lastError();
  ::close(fd);
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    failed = lastError();
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return Error::os("write " + file.string(), failed);
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here is not reported, since the new content already stands under its name.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// A file of exactly limit bytes is returned and one byte more gives nullopt, the same answer as a
// file that cannot be opened or read. An empty file gives an empty string.
std::optional<std::string> readFile(const fs::path& file, std::size_t limit) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || out.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      if (n < 0 || n > 0) return std::nullopt;
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Waits until the lock is free. Each call opens the file anew and flock belongs to that opening,
// so two calls in one process exclude each other too. The lock lasts until the last copy of the
// returned pointer goes; null means it was not obtained.
std::shared_ptr<void> lockFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  int r;
  do r = ::flock(fd, LOCK_EX);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<void>(new int(fd), [](void* p) {
    int* held = static_cast<int*>(p);
    ::close(*held);
    delete held;
  });
}

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIvBytes = 12;
constexpr std::size_t kTagBytes = 16;

// AES-256-GCM under a key kept in its own 0600 file, made on first use. The name is the
// additional data.
Result<std::string> gcm(bool sealing, const std::string& key, std::string_view name, std::string_view in) {
  // The sealed form is IV, ciphertext, tag, so 12 + 16 = 28 bytes is the least there can be, for
  // an empty value. A 20-byte value seals to 48 bytes; opening takes 12 off the front and 16 off
  // the end and is left with 20.
  if (!sealing && in.size() < kIvBytes + kTagBytes) return {{}, Error("a sealed credential is damaged")};
  std::string iv(kIvBytes, '\0');
  if (sealing) {
    // A new IV for each sealing: GCM loses its protection when one key meets the same IV twice.
    if (!randomBytes(iv.data(), iv.size())) return {{}, Error("the system gave no random bytes")};
  } else {
    iv.assign(in.substr(0, kIvBytes));
    in.remove_prefix(kIvBytes);
  }
  std::string_view body = sealing ? in : in.substr(0, in.size() - kTagBytes);
  std::string tag = sealing ? std::string(kTagBytes, '\0') : std::string(in.substr(in.size() - kTagBytes));
  std::string out(body.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  int len = 0, total = 0;
  bool ok = ctx && (sealing ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, v)
                            : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, v)) == 1;
  auto update = [&](unsigned char* o, const std::string_view data) {
    auto* d = reinterpret_cast<const unsigned char*>(data.data());
    return (sealing ? EVP_EncryptUpdate(ctx, o, &len, d, static_cast<int>(data.size()))
                    : EVP_DecryptUpdate(ctx, o, &len, d, static_cast<int>(data.size()))) == 1;
  };
  // With no output buffer the call only authenticates the name. It must come before the body, and
  // the same name must be given again to open the value.
  ok = ok && update(nullptr, name);
  ok = ok && update(reinterpret_cast<unsigned char*>(out.data()), body);
  // Each update overwrites len, the one for the name included, so the body's count is read right
  // after the body.
  total = len;
  if (ok && !sealing)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1;
  // When opening, this is where the tag is checked, so it has to be set beforehand. Until this
  // succeeds the decrypted bytes are unproven, and a failure returns none of them.
  ok = ok && (sealing ? EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len)
                      : EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len)) == 1;
  total += len;
  if (ok && sealing) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {{}, Error(sealing ? "could not seal a credential" : "a sealed credential does not open")};
  out.resize(static_cast<std::size_t>(total));
  return {sealing ? iv + out + tag : out, {}};
}

// The path is captured by copy, and both functions carry their own copy of the lambda, so the
// Sealer does not depend on the argument's lifetime. The key is read from disk again for each
// call, not kept in memory between them.
Sealer fileSealer(const fs::path& keyFile) {
  auto key = [keyFile]() -> Result<std::string> {
    // The limit is one byte over the key size so that a 33-byte file is still read and then
    // rejected as damaged instead of passing for a key.
    if (auto kept = readFile(keyFile, kKeyBytes + 1)) {
      if (kept->size() != kKeyBytes) return {{}, Error("the credentials key file is damaged")};
      return {*kept, {}};
    }
    std::error_code ec;
    // A key file that exists but cannot be read must not be replaced: a new key would leave the
    // values sealed under the old one impossible to open.
    if (fs::exists(keyFile, ec)) return {{}, Error("could not read the credentials key file")};
    std::string made(kKeyBytes, '\0');
    if (!randomBytes(made.data(), made.size())) return {{}, Error("the system gave no random bytes")};
    if (Error e = replaceFile(keyFile, made)) return {{}, e};
    return {made, {}};
  };
  Sealer s;
  s.seal = [key](std::string_view name, std::string_view plain) -> Result<std::string> {
    auto k = key();
    if (k.error) return k;
    return gcm(true, k.value, name, plain);
  };
  s.open = [key](std::string_view name, std::string_view sealed) -> Result<std::string> {
    auto k = key();
    if (k.error) return k;
    return gcm(false, k.value, name, sealed);
  };
  s.kind = "a sealed file (key in a file beside it)";
  return s;
}

// Static because libsecret is handed a pointer to it. The entry with a null name ends the
// attribute list. Stored items are found by this schema name and the "name" attribute, so changing
// either loses sight of them.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.zelkbot.Credential", SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of err and frees it, after its message has been copied. A null err reads as
// "failed".
Error fromGError(const char* what, GError* err) {
  Error e(std::string(what) + ": " + (err && err->message ? err->message : "failed"));
  if (err) g_error_free(err);
  return e;
}

// The desktop's Secret Service; values an earlier run had to keep in the file move over on
// first read.
class SecretService : public CredentialStore {
 public:
  explicit SecretService(std::unique_ptr<CredentialStore> earlier) : earlier_(std::move(earlier)) {}

  Error put(std::string_view name, std::string_view value) override {
    std::string n(name);
    SecretValue* v = secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
    GError* err = nullptr;
    std::string label = "Zelk Bot " + n;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v,
                                                    nullptr, &err, "name", n.c_str(), nullptr);
    secret_value_unref(v);
    if (!ok) return fromGError("the Secret Service did not keep the credential", err);
    // Only after the service has accepted the value; a failed store returns above and leaves the
    // file's copy in place.
    earlier_->remove(name);
    return {};
  }

  Result<std::optional<std::string>> get(std::string_view name) override {
    std::string n(name);
    GError* err = nullptr;
    SecretValue* v = secret_password_lookup_binary_sync(schema(), nullptr, &err, "name", n.c_str(), nullptr);
    // A null value without an error means that nothing is stored under the name, so the error is
    // tested first.
    if (err) return {std::nullopt, fromGError("the Secret Service did not answer", err)};
    if (v) {
      gsize size = 0;
      const gchar* bytes = secret_value_get(v, &size);
      // The bytes belong to v and are copied before it is released. The size is passed on because
      // a value may contain zero bytes.
      std::string out(bytes, size);
      secret_value_unref(v);
      return {std::move(out), {}};
    }
    auto old = earlier_->get(name);
    if (old.error || !old.value) return {std::nullopt, {}};
    // Moving it over removes the file's copy once the service holds it.
    put(name, *old.value);
    return old;
  }

  // Both places are cleared, since a copy left in the file would come back at the next get.
  // Finding nothing in the service is no error, so the file is still cleared then; if the service
  // fails, the file is not touched.
  Error remove(std::string_view name) override {
    std::string n(name);
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "name", n.c_str(), nullptr);
    if (err) return fromGError("the Secret Service did not remove the credential", err);
    return earlier_->remove(name);
  }

  std::string kind() const override { return "the desktop's Secret Service"; }

 private:
  // Used without a null check, so the constructor needs a real store.
  std::unique_ptr<CredentialStore> earlier_;
};

// A lookup that answers without an error: the service runs and its default collection opens.
bool serviceAnswers() {
  // Without a session bus libsecret would try to start one of its own.
  if (!env("DBUS_SESSION_BUS_ADDRESS")) return false;
  GError* err = nullptr;
  // Only the error matters: the name need not exist, and a value found under it is released
  // unread.
  SecretValue* v = secret_password_lookup_binary_sync(schema(), nullptr, &err, "name", "radazav.probe", nullptr);
  if (v) secret_value_unref(v);
  if (err) {
    g_error_free(err);
    return false;
  }
  return true;
}

}  // namespace

// The choice holds for the life of the returned store; a service that starts later is not noticed
// until the store is opened again.
std::unique_ptr<CredentialStore> openCredentialStore(const fs::path& dir) {
  auto file = std::make_unique<FileCredentials>(dir / "credentials", fileSealer(dir / "credentials.key"));
  if (serviceAnswers()) return std::make_unique<SecretService>(std::move(file));
  return file;
}

}  // namespace platform
