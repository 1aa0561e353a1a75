#pragma once
#include <atomic>

namespace input_hook {

struct InputHookState {
  std::atomic<bool> privacy_mode{false};
};

}  // namespace input_hook
