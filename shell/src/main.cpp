#include "lib/run.h"
#include "updater/self_check.h"

int main(int argc, char** argv) {
  if (updater::is_self_check_run(argc, argv)) return updater::run_self_check();
  lib::run();
  return 0;
}
