#include "host/bridge_message.h"

namespace host {
namespace {

std::string text_field(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

BridgeMessage read_bridge_message(const Json& record) {
  BridgeMessage message;
  if (!record.is_object()) return message;
  message.kind = text_field(record, "kind");
  message.command = text_field(record, "cmd");
  message.event = text_field(record, "event");
  if (auto it = record.find("args"); it != record.end()) message.args = *it;
  if (auto it = record.find("payload"); it != record.end()) message.payload = *it;
  return message;
}

bool is_own_page(std::string_view uri) {
  const std::string prefix = std::string(kPageScheme) + "://";
  return uri.starts_with(prefix);
}

}  // namespace host
