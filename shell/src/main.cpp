#include "lib/run.h"

int main() {
  lib::run();
  return 0;
}
