// Prints the names the native side answers and broadcasts on the page bridge, as JSON, for the
// check against the names the pages use.
#include <iostream>
#include <string>

#include "lib/commands.h"
#include "util/bridge_events.h"

int main() {
  dispatch::Json commands = dispatch::Json::array();
  for (const auto& command : lib::command_table()) commands.push_back(command.name);
  dispatch::Json event_names = dispatch::Json::array();
  for (std::string_view name : events::kAll) event_names.push_back(std::string(name));
  std::cout << dispatch::Json{{"commands", commands}, {"events", event_names}}.dump() << '\n';
  return 0;
}
