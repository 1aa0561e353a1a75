#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace host {

using Json = nlohmann::ordered_json;

// The scheme the embedded pages are served under.
inline constexpr const char* kPageScheme = "zazozuzi";

// One message a page posted to the bridge's handler. Fields the message lacks, or holds
// with the wrong type, read as empty: a malformed message is answered, never fatal.
struct BridgeMessage {
  std::string kind;
  std::string command;
  Json args = Json::object();  // {} when the page gave none
  std::string event;
  Json payload;
};

BridgeMessage read_bridge_message(const Json& record);

// Whether a view may show this address: only the application's own pages, which are
// also the only pages the native bridge is meant for.
bool is_own_page(std::string_view uri);

}  // namespace host
