#include "updater/manifest.h"

#include <nlohmann/json.hpp>

namespace updater {
namespace {

using Json = nlohmann::json;
using Result = host::Expected<Manifest>;

// The text under key; nothing when it is missing or null; an error text when it is not a text.
host::Expected<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  using Field = host::Expected<std::optional<std::string>>;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Field::ok(std::nullopt);
  if (!it->is_string()) return Field::fail(std::string("更新清单的 ") + key + " 不是文本");
  return Field::ok(it->get<std::string>());
}

host::Expected<std::string> required_text(const Json& object, const std::string& where, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return host::Expected<std::string>::fail("更新清单缺少 " + where + key);
  return host::Expected<std::string>::ok(it->get<std::string>());
}

}  // namespace

Result parse_manifest(std::string_view text) {
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Result::fail("更新清单不是有效的 JSON 对象");
  Manifest manifest;

  auto version_text = required_text(json, "", "version");
  if (!version_text) return Result::fail(version_text.error());
  auto version = parse_version(*version_text);
  if (!version) return Result::fail("更新清单的版本号无法识别：" + *version_text);
  manifest.version = *version;

  auto notes = optional_text(json, "notes");
  if (!notes) return Result::fail(notes.error());
  manifest.notes = *notes;

  auto date_text = optional_text(json, "pub_date");
  if (!date_text) return Result::fail(date_text.error());
  if (*date_text) {
    manifest.pub_date = parse_release_date(**date_text);
    if (!manifest.pub_date) return Result::fail("更新清单的发布时间无法识别：" + **date_text);
  }

  const auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) return Result::fail("更新清单缺少 platforms");
  const auto entry = platforms->find(kPlatformKey);
  if (entry == platforms->end() || !entry->is_object())
    return Result::fail(std::string("更新清单里没有 ") + kPlatformKey + " 的安装包");
  const std::string where = std::string("platforms.") + kPlatformKey + ".";
  auto url = required_text(*entry, where, "url");
  if (!url) return Result::fail(url.error());
  auto signature = required_text(*entry, where, "signature");
  if (!signature) return Result::fail(signature.error());
  manifest.url = *url;
  manifest.signature = *signature;
  return Result::ok(std::move(manifest));
}

}  // namespace updater
