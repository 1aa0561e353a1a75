// The login item as the program writes it, from wherever this file is copied to.
//   login_item_probe               switches the login item on through the autostart module,
//                                  as the tray does, and prints one JSON line: the status
//                                  before and the answer of the switch ({"error": text} on
//                                  failure)
//   login_item_probe --autostart   what the login item starts: appends its own file and
//                                  arguments as one JSON line to $ZAZOZUZI_PROBE_RECORD
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app_config/config.h"
#include "autostart/autostart.h"

namespace {

using Json = nlohmann::ordered_json;

int record_start(int argc, char** argv) {
  const char* record = std::getenv("ZAZOZUZI_PROBE_RECORD");
  if (!record) return 2;
  Json line{{"exe", std::filesystem::read_symlink("/proc/self/exe").string()}, {"argv", Json::array()}};
  for (int i = 0; i < argc; ++i) line["argv"].push_back(argv[i]);
  std::ofstream(record, std::ios::app) << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--autostart") return record_start(argc, argv);
  const auto context = autostart::current_context(config::build_app_config());
  Json out{{"before", autostart::to_json(autostart::get_status(context))}};
  auto status = autostart::set_enabled(true, context);
  out["switch"] = status ? autostart::to_json(*status) : Json{{"error", status.error()}};
  std::puts(out.dump().c_str());
  return 0;
}
