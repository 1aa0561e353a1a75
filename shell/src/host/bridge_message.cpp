#include "host/bridge_message.h"

#include <glib.h>

#include <optional>

namespace host {
namespace {

std::string text_field(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The UTF-16 code unit of the escape \uXXXX at json[at], if there is one.
std::optional<unsigned> escaped_unit(std::string_view json, std::size_t at) {
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = g_ascii_xdigit_value(json[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string nesting_refusal() {
  return "bridge message nested deeper than " + std::to_string(kMaxNesting) + " levels";
}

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

Expected<BridgeMessage> parse_bridge_message(std::string_view json_text) {
  // The message record itself is one level around its argument or payload.
  if (nests_deeper_than(json_text, kMaxNesting + 1)) return Expected<BridgeMessage>::fail(nesting_refusal());
  return Expected<BridgeMessage>::ok(read_bridge_message(Json::parse(well_formed_json(json_text), nullptr, false)));
}

std::string well_formed_json(std::string_view json) {
  // 0xFF is never part of UTF-8: an unpaired surrogate becomes that byte, and the
  // program's one repair rule for text, g_utf8_make_valid, turns it into U+FFFD.
  std::string marked;
  marked.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      marked += json[i++];
      continue;
    }
    const auto unit = escaped_unit(json, i);
    if (!unit) {
      marked.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    const auto next = escaped_unit(json, i + 6);
    if (is_high_surrogate(*unit) && next && is_low_surrogate(*next)) {
      marked.append(json.substr(i, 12));
      i += 12;
    } else if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      marked += '\xFF';
      i += 6;
    } else {
      marked.append(json.substr(i, 6));
      i += 6;
    }
  }
  gchar* valid = g_utf8_make_valid(marked.data(), static_cast<gssize>(marked.size()));
  std::string repaired(valid);
  g_free(valid);
  return repaired;
}

bool nests_deeper_than(std::string_view json, int levels) {
  int depth = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_text) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > levels) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

bool is_own_page(std::string_view uri) {
  const std::string prefix = std::string(kPageScheme) + "://";
  return uri.starts_with(prefix);
}

}  // namespace host
