#pragma once
// The run secret that tells this run's copy and windows apart from any other program, and the
// page's credentials kept through the platform's protected store.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "platform/platform.h"

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::string_view data);
Digest hmacSha256(std::string_view key, std::string_view data);
std::string hexText(std::string_view bytes);
std::string hexText(const Digest& d);

/// The run secret's file in the data folder; only the serving copy writes it.
inline constexpr std::string_view kRunSecretFile = "run-secret";

/// A new random run secret, written (0600) where a second copy's probe can read it; the value
/// stays (with the error) when the file could not be written, and is empty only without randomness.
Result<std::string> makeRunSecret(const std::filesystem::path& dataDir);
std::optional<std::string> readRunSecret(const std::filesystem::path& dataDir);

/// What a copy answers the identity probe's challenge with: "radazav " and a keyed hash.
std::string identityAnswer(std::string_view secret, std::string_view challenge);
/// The token the windows of this run carry to the private endpoints.
std::string runToken(std::string_view secret);

/// The names the page may keep a credential under; any other is refused.
bool knownSecretName(std::string_view name);

/// Seals and opens one value for this user; the name is bound in, so a sealed value moved
/// under another name does not open.
struct Sealer {
  std::function<Result<std::string>(std::string_view name, std::string_view plain)> seal;
  std::function<Result<std::string>(std::string_view name, std::string_view sealed)> open;
  std::string kind;
};

/// Credentials sealed one by one and kept together in one 0600 file (replaced whole on every
/// change).
class FileCredentials : public platform::CredentialStore {
 public:
  FileCredentials(std::filesystem::path file, Sealer sealer);
  Error put(std::string_view name, std::string_view value) override;
  Result<std::optional<std::string>> get(std::string_view name) override;
  Error remove(std::string_view name) override;
  std::string kind() const override { return sealer_.kind; }

 private:
  std::filesystem::path file_;
  Sealer sealer_;
};
