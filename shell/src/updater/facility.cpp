#include "updater/facility.h"

#include "updater/manifest.h"
#include "updater/package.h"
#include "updater/program_file.h"
#include "updater/self_check.h"

namespace updater {
namespace {

http::FetchOptions fetch_options(const UpdaterSettings& s, std::uint64_t max_bytes) {
  http::FetchOptions options;
  options.allow_loopback_http = s.allow_loopback_http;
  options.connect_timeout_seconds = s.connect_timeout_seconds;
  options.stall_bytes_per_second = s.stall_bytes_per_second;
  options.stall_seconds = s.stall_seconds;
  options.max_bytes = max_bytes;
  options.user_agent = s.package_name + "/" + s.current_version;
  return options;
}

host::Expected<minisign::Signature> signature_of(const Update& update) {
  auto text = minisign::decode_base64(update.signature);
  if (!text) return host::Expected<minisign::Signature>::fail("签名无效：" + text.error());
  return minisign::read_signature(*text);
}

// The update a manifest offers, or nothing when it is no newer than the running version.
host::Expected<std::optional<Update>> offer_from(const Manifest& manifest, const Updater& updater) {
  using Result = host::Expected<std::optional<Update>>;
  const auto running = parse_version(updater.settings.current_version);
  if (!running) return Result::fail("当前版本号无法识别：" + updater.settings.current_version);
  if (compare_versions(manifest.version, *running) <= 0) return Result::ok(std::nullopt);
  if (auto refused = http::refusal(manifest.url, updater.settings.allow_loopback_http))
    return Result::fail("安装包地址不可用：" + *refused);
  Update update;
  update.version = manifest.version.text;
  update.current_version = updater.settings.current_version;
  update.notes = manifest.notes;
  if (manifest.pub_date) update.pub_date = format_release_date(*manifest.pub_date);
  update.url = manifest.url;
  update.signature = manifest.signature;
  return Result::ok(std::move(update));
}

host::Expected<std::optional<Update>> check_endpoint(const Updater& updater, const std::string& endpoint) {
  using Result = host::Expected<std::optional<Update>>;
  auto body = http::fetch(endpoint, fetch_options(updater.settings, updater.settings.max_manifest_bytes));
  if (!body) return Result::fail(body.error());
  auto manifest = parse_manifest(*body);
  if (!manifest) return Result::fail(manifest.error());
  return offer_from(*manifest, updater);
}

}  // namespace

host::Expected<Updater> make_updater(const UpdaterSettings& settings) {
  using Result = host::Expected<Updater>;
  if (settings.endpoints.empty()) return Result::fail("没有配置更新地址");
  for (const auto& endpoint : settings.endpoints)
    if (auto refused = http::refusal(endpoint, settings.allow_loopback_http)) return Result::fail(*refused);
  auto key_file = minisign::decode_base64(settings.pubkey);
  if (!key_file) return Result::fail("内置公钥无效：" + key_file.error());
  auto key = minisign::read_public_key(*key_file);
  if (!key) return Result::fail(key.error());
  return Result::ok(Updater{settings, *key});
}

host::Expected<std::optional<Update>> check(const Updater& updater) {
  std::string failures;
  for (const auto& endpoint : updater.settings.endpoints) {
    auto result = check_endpoint(updater, endpoint);
    if (result) return result;
    failures += (failures.empty() ? "" : "；") + endpoint + "：" + result.error();
  }
  return host::Expected<std::optional<Update>>::fail(failures);
}

host::ErrorText download_and_install(const Updater& updater, const Update& update, const std::string& program,
                                     const InstallCallbacks& callbacks) {
  const UpdaterSettings& s = updater.settings;
  auto signature = signature_of(update);
  if (!signature) return signature.error();
  auto package = http::fetch(update.url, fetch_options(s, s.max_package_bytes), callbacks.on_piece);
  if (!package) return "下载安装包失败：" + package.error();
  if (callbacks.on_downloaded) callbacks.on_downloaded();
  if (auto bad = minisign::verify(*package, updater.key, *signature)) return bad;
  auto program_bytes = extract_single_program(*package, s.max_program_bytes);
  if (!program_bytes) return program_bytes.error();
  return replace_program(program, *program_bytes, [&](const std::string& candidate) {
    return check_candidate(candidate, s.package_name, update.version, updater.self_check_limit);
  });
}

}  // namespace updater

