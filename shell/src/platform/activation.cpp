#include "platform/activation.h"

namespace platform {

void set_activation_policy_accessory(host::App& app) {
  if (host::Window* pet = app.window("pet")) gtk_window_set_skip_taskbar_hint(pet->gtk_window(), TRUE);
}

}  // namespace platform
