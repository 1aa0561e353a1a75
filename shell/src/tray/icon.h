#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "host/expected.h"
#include "tray/panel_tone.h"

namespace tray {

// The tray icon's SVG, built into the program from shell/icons/tray-icon-symbolic.svg: the
// logo's silhouette drawn in kIconForLightPanel, as a symbolic icon.
extern const unsigned char kTrayIconSvg[];
extern const std::size_t kTrayIconSvg_size;

// The icon for a panel of this tone. Both are symbolic, so hosts that recolour symbolic
// icons paint either in their own text colour; the others show it as drawn.
std::string tray_icon_name(PanelTone tone);
std::string tray_icon_svg(PanelTone tone);

// Writes both icons into an icon theme folder under `folder`; the folder to give the
// indicator as its icon theme path, or the error.
host::Expected<std::string> write_icon_theme(const std::filesystem::path& folder);

}  // namespace tray
