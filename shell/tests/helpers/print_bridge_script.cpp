// Prints the bridge script the host injects into every page, for the checks and benchmarks that
// run it outside the program; with "--kept" and JSON text, the script that hands a page that text
// as the state its window kept for it.
#include <iostream>
#include <string_view>

#include "host/bridge_script.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--kept") {
    std::cout << host::kept_state_script(argv[2]);
    return 0;
  }
  std::cout << host::bridge_script();
  return 0;
}
