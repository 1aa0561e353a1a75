#pragma once
#include <memory>

#include "input_hook/state.h"
#include "single_instance/single_instance.h"
#include "updater/state.h"
#include "window_ctl/state.h"

namespace dispatch {

// The three shared native states, created once by run and shared by reference
// with the commands and the threads that need them.
struct SharedStates {
  std::shared_ptr<window_ctl::WindowCtlState> window_ctl;
  std::shared_ptr<input_hook::InputHookState> input_hook;
  std::shared_ptr<updater::UpdaterState> updater;
  // Registered by the setup step; holds the single-instance guard until an update's restart.
  std::shared_ptr<single_instance::SingleInstanceState> single_instance;
};

}  // namespace dispatch
