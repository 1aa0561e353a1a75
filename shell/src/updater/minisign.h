#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/expected.h"

namespace updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  // "ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the file itself.
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature and trusted comment
};

// The text of a minisign public-key file: a comment line and the key line.
host::Expected<PublicKey> read_public_key(std::string_view file_text);

// The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
host::Expected<Signature> read_signature(std::string_view file_text);

// nullopt when the signature and its trusted comment are the key's, for exactly this message.
host::ErrorText verify(std::string_view message, const PublicKey& key, const Signature& signature);

// Standard Base64 with padding, nothing else allowed.
host::Expected<std::string> decode_base64(std::string_view text);

}  // namespace updater::minisign
