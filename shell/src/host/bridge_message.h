#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/expected.h"

namespace host {

using Json = nlohmann::ordered_json;

// The scheme the embedded pages are served under.
inline constexpr const char* kPageScheme = "zazozuzi";

// How deeply the arrays and objects of a command's argument or an event's payload may
// nest. The pages' deepest records nest a few levels; a value thousands of levels deep
// overflows the stack of whichever process copies it first.
inline constexpr int kMaxNesting = 256;

// Both sides of the bridge refuse a deeper value with this text.
std::string nesting_refusal();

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

// Reads a posted message from its JSON text. A message whose argument or payload nests
// deeper than kMaxNesting is refused with nesting_refusal(); a lone UTF-16 surrogate in
// any text of it is read as U+FFFD.
Expected<BridgeMessage> parse_bridge_message(std::string_view json_text);

// JSON text with every escape of an unpaired UTF-16 surrogate (\ud800 alone) read as U+FFFD.
std::string well_formed_json(std::string_view json_text);

// Whether the arrays and objects of JSON text nest more than levels deep.
bool nests_deeper_than(std::string_view json_text, int levels);

// Whether a view may show this address: only the application's own pages, which are
// also the only pages the native bridge is meant for.
bool is_own_page(std::string_view uri);

}  // namespace host
