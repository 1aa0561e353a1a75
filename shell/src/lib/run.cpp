#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "host/host.h"
#include "host/x_display.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "single_instance/single_instance.h"
#include "util/process_args.h"

namespace lib {
namespace {

constexpr std::size_t kBuilderStack = 8 * 1024 * 1024;

struct BuilderJob {
  std::optional<config::AppConfig> config;
};

void* build_config_thread(void* job_ptr) {
  // Linux thread names are limited to 15 bytes: "app-context-builder" is cut there.
  pthread_setname_np(pthread_self(), "app-context-bui");
  auto* job = static_cast<BuilderJob*>(job_ptr);
  try {
    job->config = config::build_app_config();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while creating the built-in configuration: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

config::AppConfig build_config_on_builder_thread() {
  BuilderJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kBuilderStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(*job.config);
}

std::unique_ptr<host::App> build_host(config::AppConfig config) {
  try {
    return std::make_unique<host::App>(std::move(config), util::process_arguments());
  } catch (const host::NoXDisplay& e) {
    std::fprintf(stderr, "zazozuzi: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while building the application `ZoroDodo`: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace

int run() {
  const bool elevated = single_instance::has_relaunch_elevated_arg();
  single_instance::Acquired acquired = single_instance::acquire_default(elevated);
  if (!acquired.guard) return acquired.woke_instance ? 0 : 1;

  dispatch::SharedStates states;
  states.window_ctl = std::make_shared<window_ctl::WindowCtlState>();
  states.input_hook = std::make_shared<input_hook::InputHookState>();
  states.updater = std::make_shared<updater::UpdaterState>();

  // run never returns from here on, so the table and the states outlive every call.
  const dispatch::CommandTable commands = command_table();
  host::InvokeHandler dispatcher = [&commands, &states](host::App& a, host::Invocation call, host::Reply reply) {
    dispatch::dispatch(commands, a, states, std::move(call), std::move(reply));
  };
  auto held_guard = std::make_shared<single_instance::UnixGuard>(std::move(*acquired.guard));
  host::SetupHandler setup_step = [&states, held_guard](host::App& a) {
    return setup(a, states, std::move(*held_guard));
  };

  std::unique_ptr<host::App> app = build_host(build_config_on_builder_thread());
  app->set_invoke_handler(std::move(dispatcher));
  app->set_setup_handler(std::move(setup_step));
  app->run();
}

}  // namespace lib
