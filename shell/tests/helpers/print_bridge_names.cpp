// Prints the names the native side answers and broadcasts on the page bridge, as JSON, for the
// check against the names the pages use.
#include <iostream>
#include <string>

#include "lib/dispatcher.h"
#include "util/bridge_events.h"

int main() {
  lib::Json commands = lib::Json::array();
  for (const auto& command : lib::command_table()) commands.push_back(command.name);
  lib::Json event_names = lib::Json::array();
  for (std::string_view name : events::kAll) event_names.push_back(std::string(name));
  std::cout << lib::Json{{"commands", commands}, {"events", event_names}}.dump() << '\n';
  return 0;
}
