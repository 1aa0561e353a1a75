#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kAlgorithmSize = 2;

// Lines without their ends; a "\r" before a "\n" goes with the end.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The Base64 line decoded, when it holds exactly size bytes.
host::Expected<std::string> decode_exact(std::string_view line, std::size_t size, const std::string& what) {
  auto bytes = decode_base64(line);
  if (!bytes) return bytes;
  if (bytes->size() != size) return host::Expected<std::string>::fail(what + "长度不对");
  return bytes;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

bool signature_holds(const std::array<std::uint8_t, 64>& signature, std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

std::string blake2b_512(std::string_view message) {
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
  return hash;
}

}  // namespace

host::Expected<std::string> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return host::Expected<std::string>::fail("无法初始化加密库");
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  const int status = sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                                       text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
  if (status != 0 || end != text.data() + text.size())
    return host::Expected<std::string>::fail("Base64 编码无效");
  bytes.resize(length);
  return host::Expected<std::string>::ok(std::move(bytes));
}

host::Expected<PublicKey> read_public_key(std::string_view file_text) {
  using Result = host::Expected<PublicKey>;
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return Result::fail("公钥文件格式不对");
  auto bytes = decode_exact(lines[1], kAlgorithmSize + 8 + 32, "公钥");
  if (!bytes) return Result::fail("公钥无效：" + bytes.error());
  if (bytes->compare(0, kAlgorithmSize, "Ed") != 0) return Result::fail("公钥的算法不是 Ed25519");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(kAlgorithmSize));
  copy_into(key.key, std::string_view(*bytes).substr(kAlgorithmSize + 8));
  return Result::ok(key);
}

host::Expected<Signature> read_signature(std::string_view file_text) {
  using Result = host::Expected<Signature>;
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return Result::fail("签名文件格式不对");
  auto bytes = decode_exact(lines[1], kAlgorithmSize + 8 + 64, "签名");
  if (!bytes) return Result::fail("签名无效：" + bytes.error());
  auto global = decode_exact(lines[3], 64, "全局签名");
  if (!global) return Result::fail("签名无效：" + global.error());
  Signature signature;
  const std::string algorithm = bytes->substr(0, kAlgorithmSize);
  if (algorithm != "ED" && algorithm != "Ed") return Result::fail("签名的算法无法识别");
  signature.prehashed = algorithm == "ED";
  copy_into(signature.key_id, std::string_view(*bytes).substr(kAlgorithmSize));
  copy_into(signature.signature, std::string_view(*bytes).substr(kAlgorithmSize + 8));
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(signature.global_signature, *global);
  return Result::ok(std::move(signature));
}

host::ErrorText verify(std::string_view message, const PublicKey& key, const Signature& signature) {
  if (sodium_init() < 0) return "无法初始化加密库";
  if (signature.key_id != key.key_id) return "签名所用的密钥与内置公钥不符";
  const std::string hash = signature.prehashed ? blake2b_512(message) : std::string();
  if (!signature_holds(signature.signature, signature.prehashed ? std::string_view(hash) : message, key))
    return "签名校验失败，安装包可能已被篡改";
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!signature_holds(signature.global_signature, signed_comment, key)) return "签名的可信注释校验失败";
  return std::nullopt;
}

}  // namespace updater::minisign
