// Prints the bridge script the host injects into every page, for the checks and benchmarks that
// run it outside the program.
#include <iostream>

#include "host/bridge_script.h"

int main() {
  std::cout << host::bridge_script();
  return 0;
}
