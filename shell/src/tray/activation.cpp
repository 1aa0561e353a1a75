#include "tray/tray.h"

namespace tray {

void activate_existing_instance(host::App& app) {
  app.run_on_main([&app] {
    if (host::Window* pet = app.window("pet")) {
      pet->unminimize();
      pet->show();
    }
    if (host::Window* settings = app.window("settings")) {
      settings->show();
      settings->set_focus();
    }
  });
  app.emit("pet-action", host::Json{{"action", "request_state"}});
}

}  // namespace tray
