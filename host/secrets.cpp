/*
 * Makes and checks the secret of a run, derives from it the answers and tokens that prove
 * knowledge of it, and keeps sealed credentials in one JSON file. SHA-256 and HMAC are written out
 * here, and identityAnswer and runToken are HMACs of different messages under the same secret.
 * FileCredentials reads the whole file on each call, changes one entry and replaces the file, all
 * under one lock. Values pass through the Sealer and are then stored as hex. The random bytes and
 * the file access come from the platform layer.
 */
#include "secrets.h"

#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

namespace {

// One constant for each of the 64 rounds in compress; both values and order are part of the hash.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31, since 0 would shift by the full 32 bits, which is undefined. The
// callers use 2 to 25.
std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one 64-byte block into h in place, so blocks must be given in message order, starting from
// the initial values sha256 sets.
void compress(std::uint32_t h[8], const std::uint8_t block[64]) {
  std::uint32_t w[64];
  // Bytes are read with the highest first, whatever the machine's own order. The casts come before
  // the shifts, so a byte of 0x80 or more never lands in the sign bit of an int.
  for (int i = 0; i < 16; ++i)
    w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
           std::uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
  // Each further word comes from four earlier ones: w[16] from w[0], w[1], w[9] and w[14]. The
  // sums are meant to wrap at 32 bits.
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // Shifts from the last variable to the first, so each is read before it is overwritten; e
    // needs the old d, and a is set last.
    k = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

// Takes only the lower-case digits hexText writes. An odd length or any other character gives
// nullopt, while an empty text gives an empty string.
std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

constexpr std::size_t kRunSecretBytes = 32;
// Largest credentials file read back: a few sealed short values.
constexpr std::size_t kCredentialsFileLimit = 1 << 20;

// Credentials files of one process are changed one request at a time.
std::mutex credentialsLock;

}  // namespace

Digest sha256(std::string_view data) {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::size_t i = 0;
  for (; i + 64 <= data.size(); i += 64) compress(h, reinterpret_cast<const std::uint8_t*>(data.data() + i));
  // The zeros already here are the padding between the 0x80 mark and the length. Two blocks are
  // enough, as rest is at most 63.
  std::uint8_t tail[128] = {};
  std::size_t rest = data.size() - i;
  std::memcpy(tail, data.data() + i, rest);
  tail[rest] = 0x80;
  // The mark and the 8-byte length need 9 bytes: a rest of 55 makes 64 and fits one block, a rest
  // of 56 makes 65 and takes two.
  std::size_t blocks = rest + 9 > 64 ? 2 : 1;
  std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // Writes the length in bits at the very end of the last block, lowest byte last.
  for (int b = 0; b < 8; ++b) tail[blocks * 64 - 1 - b] = static_cast<std::uint8_t>(bits >> (8 * b));
  for (std::size_t b = 0; b < blocks; ++b) compress(h, tail + 64 * b);
  Digest out;
  for (int j = 0; j < 8; ++j)
    for (int b = 0; b < 4; ++b) out[4 * j + b] = static_cast<std::uint8_t>(h[j] >> (24 - 8 * b));
  return out;
}

Digest hmacSha256(std::string_view key, std::string_view data) {
  std::string k(key);
  // A key longer than a block is replaced by its 32-byte hash; a key of exactly 64 bytes is used
  // as it is. The resize below fills up with zeros.
  if (k.size() > 64) {
    Digest d = sha256(k);
    k.assign(d.begin(), d.end());
  }
  k.resize(64, '\0');
  std::string inner(64, '\0'), outer(64, '\0');
  for (int i = 0; i < 64; ++i) {
    inner[i] = static_cast<char>(k[i] ^ 0x36);
    outer[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  Digest in = sha256(inner.append(data));
  return sha256(outer.append(in.begin(), in.end()));
}

std::string hexText(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned on purpose: a negative char would give a negative index into digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string hexText(const Digest& d) {
  return hexText(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

Result<std::string> makeRunSecret(const std::filesystem::path& dataDir) {
  std::string bytes(kRunSecretBytes, '\0');
  if (!platform::randomBytes(bytes.data(), bytes.size()))
    return {{}, Error("the system gave no random bytes for the run secret")};
  std::string secret = hexText(bytes);
  // Kept in memory even when the file can't be written: this run still serves its own window.
  return {secret, platform::replaceFile(dataDir / kRunSecretFile, secret)};
}

// Returns the 64 hex characters as they stand, since that text, not the bytes behind it, is the
// key for the HMACs. fromHex only checks it.
std::optional<std::string> readRunSecret(const std::filesystem::path& dataDir) {
  auto text = platform::readFile(dataDir / kRunSecretFile, kRunSecretBytes * 2);
  if (!text || text->size() != kRunSecretBytes * 2 || !fromHex(*text)) return std::nullopt;
  return text;
}

// The "probe " in front keeps these messages apart from runToken's "page", so no challenge can
// draw out the page token.
std::string identityAnswer(std::string_view secret, std::string_view challenge) {
  return "radazav " + hexText(hmacSha256(secret, "probe " + std::string(challenge)));
}

std::string runToken(std::string_view secret) { return hexText(hmacSha256(secret, "page")); }

bool knownSecretName(std::string_view name) {
  return name == "radazav.telegram" || name == "radazav.jupiter";
}

FileCredentials::FileCredentials(std::filesystem::path file, Sealer sealer)
    : file_(std::move(file)), sealer_(std::move(sealer)) {}

namespace {

// The file's entries: name → the sealed value in hex. A missing file is an empty store; a file
// that does not parse is an error, so a put never overwrites credentials it could not read.
Result<nlohmann::json> readEntries(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {nlohmann::json::object(), {}};
  auto text = platform::readFile(file, kCredentialsFileLimit);
  if (!text) return {{}, Error("could not read the credentials file")};
  // The false turns exceptions off: bad JSON comes back as a discarded value. Valid JSON that is
  // no object, such as [], counts as damaged too.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {{}, Error("the credentials file is damaged")};
  return {doc, {}};
}

}  // namespace

Error FileCredentials::put(std::string_view name, std::string_view value) {
  // Held from the read to the replacement; otherwise two puts at once could start from the same
  // entries, and the later write would drop the other's.
  std::lock_guard<std::mutex> hold(credentialsLock);
  auto entries = readEntries(file_);
  if (entries.error) return entries.error;
  auto sealed = sealer_.seal(name, value);
  if (sealed.error) return sealed.error;
  // Hex keeps the JSON plain ASCII. Sealed bytes need not be valid UTF-8, and dump() throws on
  // text that is not.
  entries.value[std::string(name)] = hexText(sealed.value);
  return platform::replaceFile(file_, entries.value.dump());
}

// No value and no error means the name is not stored; no value with an error means that something
// is there but can't be read or opened.
Result<std::optional<std::string>> FileCredentials::get(std::string_view name) {
  std::lock_guard<std::mutex> hold(credentialsLock);
  auto entries = readEntries(file_);
  if (entries.error) return {std::nullopt, entries.error};
  auto it = entries.value.find(std::string(name));
  if (it == entries.value.end()) return {std::nullopt, {}};
  if (!it->is_string()) return {std::nullopt, Error("the credentials file is damaged")};
  auto sealed = fromHex(it->get<std::string>());
  if (!sealed) return {std::nullopt, Error("the credentials file is damaged")};
  auto plain = sealer_.open(name, *sealed);
  if (plain.error) return {std::nullopt, plain.error};
  return {std::move(plain.value), {}};
}

Error FileCredentials::remove(std::string_view name) {
  std::lock_guard<std::mutex> hold(credentialsLock);
  auto entries = readEntries(file_);
  if (entries.error) return entries.error;
  // Removing an absent name succeeds and leaves the file untouched.
  if (entries.value.erase(std::string(name)) == 0) return {};
  return platform::replaceFile(file_, entries.value.dump());
}
