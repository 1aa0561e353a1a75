#include "tray/tray.h"

namespace tray {

void activate_existing_instance(host::App& app) {
  app.run_on_main([&app] {
    if (host::Window* pet = app.open_window("pet")) {
      pet->unminimize();
      pet->show();
    }
    show_settings_window(app);
  });
}

}  // namespace tray
