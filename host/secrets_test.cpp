/*
 * Checks the hashes against OpenSSL and published answers, and the run secret and the credential
 * stores against real files in a folder of their own. openCredentialStore picks its store by
 * DBUS_SESSION_BUS_ADDRESS, so the tests unset that variable to get the sealed file and set it to
 * reach the Secret Service. Some tests then write over the files behind the store's back to see
 * what it refuses. The Secret Service test runs only where ZELK_KEYRING is set.
 */
#include "secrets.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "test/http_client.h"

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes running side by side apart. Leftovers under the
// same name are cleared first, so each test starts from an empty folder.
fs::path freshDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("zelk-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Keeps only the permission bits. A missing file leaves the zeroed st and gives 0, which fails a
// comparison with 0600.
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Includes NUL and bytes that are not valid UTF-8, which would expose a store that cuts at NUL or
// puts raw values into its JSON.
std::string everyByte() {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  return all;
}

}  // namespace

TEST(Secrets, Sha256MatchesOpenSslAtEveryPaddingLength) {
  EXPECT_EQ(hexText(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string data;
  // Lengths 0 to 199 pass each point where the padding changes: 55 to 56 bytes, where a second
  // block is needed, 63 to 64, and the same again one block later.
  for (int n = 0; n < 200; ++n) {
    unsigned char want[32];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), want);
    EXPECT_EQ(hexText(sha256(data)), hexText(std::string_view(reinterpret_cast<char*>(want), 32))) << n;
    data += static_cast<char>(n * 7 + 1);
  }
}

TEST(Secrets, HmacSha256KnownAnswers) {
  // key, data, expected (RFC 4231 cases 1, 2 and 6: a key longer than one block)
  struct Case {
    std::string key, data, hex;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  // The 131-byte key takes the path that hashes the key first; the two short ones are only filled
  // up with zeros.
  for (const auto& c : cases) EXPECT_EQ(hexText(hmacSha256(c.key, c.data)), c.hex) << c.data;
}

TEST(Secrets, RunSecretIsNewEachRunAndOwnerOnly) {
  fs::path dir = freshDir("runsecret");
  EXPECT_FALSE(readRunSecret(dir)) << "no copy has run";
  auto a = makeRunSecret(dir);
  ASSERT_FALSE(a.error) << a.error.message();
  EXPECT_EQ(readRunSecret(dir).value_or(""), a.value);
  EXPECT_EQ(modeOf(dir / kRunSecretFile), 0600u);
  auto b = makeRunSecret(dir);
  EXPECT_NE(a.value, b.value);
  EXPECT_NE(runToken(a.value), runToken(b.value));
  EXPECT_NE(identityAnswer(a.value, "00"), identityAnswer(a.value, "01")) << "bound to the challenge";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next read. Five characters are not the 64 a secret has.
  std::ofstream(dir / kRunSecretFile) << "short";
  EXPECT_FALSE(readRunSecret(dir)) << "a damaged secret is no secret";
  fs::remove_all(dir);
}

// The store every Linux desktop without a Secret Service uses (DBUS_SESSION_BUS_ADDRESS unset).
TEST(Secrets, FileStoreKeepsAnyBytesSealedAndOwnerOnly) {
  fs::path dir = freshDir("credfile");
  // Copied before unsetenv, as the pointer from getenv need not stay valid after it.
  std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto store = platform::openCredentialStore(dir);
  // Can be put back at once, because the choice of store was made when it was opened.
  if (!bus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  EXPECT_EQ(store->kind(), "a sealed file (key in a file beside it)");

  // The readable start gives the search in the file below something to find if the value were kept
  // unsealed.
  const std::string value = "plain-token-" + everyByte();
  auto none = store->get("radazav.telegram");
  EXPECT_FALSE(none.error);
  EXPECT_FALSE(none.value);
  // An Error counts as true when something failed, so a false here means the put worked.
  ASSERT_FALSE(store->put("radazav.telegram", value));
  ASSERT_FALSE(store->put("radazav.jupiter", "j"));
  EXPECT_EQ(store->get("radazav.telegram").value.value_or(""), value);
  EXPECT_EQ(modeOf(dir / "credentials"), 0600u);
  EXPECT_EQ(modeOf(dir / "credentials.key"), 0600u);
  EXPECT_EQ(testhttp::readFile((dir / "credentials").string()).find("plain-token"), std::string::npos);

  ASSERT_FALSE(store->remove("radazav.telegram"));
  EXPECT_FALSE(store->get("radazav.telegram").value);
  EXPECT_EQ(store->get("radazav.jupiter").value.value_or(""), "j") << "the other name stays";
  EXPECT_FALSE(store->remove("radazav.telegram")) << "removing what is gone is fine";
  fs::remove_all(dir);
}

TEST(Secrets, FileStoreRefusesWhatItCannotOpen) {
  fs::path dir = freshDir("credbad");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto store = platform::openCredentialStore(dir);
  ASSERT_FALSE(store->put("radazav.telegram", "t"));
  // A sealed value moved under another name does not open.
  std::string text = testhttp::readFile((dir / "credentials").string());
  std::string moved = text;
  // 16 is the length of "radazav.telegram". Only the name changes; the sealed hex under it stays
  // the same, so the refusal must come from the name bound into the seal.
  moved.replace(moved.find("radazav.telegram"), 16, "radazav.jupiter");
  { std::ofstream(dir / "credentials") << moved; }
  auto got = store->get("radazav.jupiter");
  EXPECT_TRUE(got.error);
  EXPECT_FALSE(got.value);
  // A damaged file is never replaced by a put, which would drop what it holds.
  { std::ofstream(dir / "credentials") << "{damaged"; }
  // put has to read the old entries before it adds one, and it stops when that fails.
  EXPECT_TRUE(store->put("radazav.jupiter", "j"));
  EXPECT_EQ(testhttp::readFile((dir / "credentials").string()), "{damaged");
  // Another key file: nothing opens, nothing is lost.
  { std::ofstream(dir / "credentials") << text; }
  { std::ofstream(dir / "credentials.key") << std::string(32, 'k'); }
  // An error and not an empty result, since the entry is there but sealed under the former key.
  // The store was opened before the key file changed, so the new key must be noticed on a store
  // already open.
  EXPECT_TRUE(store->get("radazav.telegram").error);
  fs::remove_all(dir);
}

// Run by CTest inside a private D-Bus session with an unlocked gnome-keyring (ZELK_KEYRING=1).
TEST(SecretService, KeepsAnyBytesAndTakesOverTheFile) {
  if (!std::getenv("ZELK_KEYRING")) GTEST_SKIP() << "runs in the keyring session of secret_service_test";
  fs::path dir = freshDir("keyring");
  std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // With the bus address unset this goes to the sealed file, which plays the part of an earlier
  // run.
  ASSERT_FALSE(platform::openCredentialStore(dir)->put("radazav.jupiter", "from the file"));
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

  auto store = platform::openCredentialStore(dir);
  ASSERT_EQ(store->kind(), "the desktop's Secret Service");
  const std::string value = everyByte();
  ASSERT_FALSE(store->put("radazav.telegram", value));
  EXPECT_EQ(store->get("radazav.telegram").value.value_or(""), value);
  // A value an earlier run kept in the file moves into the service and leaves the file.
  EXPECT_EQ(store->get("radazav.jupiter").value.value_or(""), "from the file");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // A store opened without the bus sees only the file, so this shows that the value has left it.
  EXPECT_FALSE(platform::openCredentialStore(dir)->get("radazav.jupiter").value);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  EXPECT_EQ(store->get("radazav.jupiter").value.value_or(""), "from the file");

  // The keyring is not part of the test folder, so both entries are removed by hand; remove_all
  // would leave them there for the next run.
  ASSERT_FALSE(store->remove("radazav.telegram"));
  ASSERT_FALSE(store->remove("radazav.jupiter"));
  EXPECT_FALSE(store->get("radazav.telegram").value);
  EXPECT_FALSE(store->get("radazav.jupiter").value);
  fs::remove_all(dir);
}
