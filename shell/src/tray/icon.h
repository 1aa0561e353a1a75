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

// The icon for a panel of this look, drawn in the colour for the panel's tone.
//
// On a panel in its theme's colours the icon is symbolic: hosts that recolour symbolic icons
// paint it in their own text colour, which the theme made for that panel and which follows
// high-contrast themes too; the others show it as drawn. A panel of the user's own colour
// keeps the theme's text colour, made for another background: there the icon is a plain one,
// without the colour scheme and the "-symbolic" name by which hosts recolour icons.
//
// Hosts cache icons by name and load one anew only under a new name: `generation`, a number
// the caller raises with each change of look, goes into the name.
std::string tray_icon_name(PanelLook look, unsigned generation);
std::string tray_icon_svg(PanelLook look);

// The folder under `theme` (a folder given to the indicator as its icon theme path) where
// hosts look for the tray icon.
std::filesystem::path tray_icon_folder(const std::filesystem::path& theme);

// Writes the icon for this look into the icon theme `theme`, creating the folders it lacks;
// the icon's name, or the error.
host::Expected<std::string> write_tray_icon(const std::filesystem::path& theme, PanelLook look, unsigned generation);

// Removes every icon of the theme but the one of this name: those of earlier looks and
// earlier runs.
void remove_tray_icons_but(const std::filesystem::path& theme, const std::string& name);

}  // namespace tray
