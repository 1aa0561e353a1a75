#include "lib/run.h"
#include "updater/self_check.h"
#include "util/owner_permissions.h"

int main(int argc, char** argv) {
  util::keep_owner_permissions();
  if (updater::is_self_check_run(argc, argv)) return updater::run_self_check();
  return lib::run();
}
