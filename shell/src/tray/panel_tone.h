#pragma once
#include <glib.h>

#include <optional>

namespace tray {

// Whether the panel that shows the tray icon is light or dark.
enum class PanelTone { Light, Dark };

// How the panel that shows the tray icon is drawn.
struct PanelLook {
  PanelTone tone = PanelTone::Light;
  // Whether the panel draws in its theme's colours, its text colour made for its background.
  // A panel given a colour of its own keeps the theme's text colour, which may vanish on it.
  bool theme_colours = true;

  bool operator==(const PanelLook&) const = default;
};

// An sRGB colour, each channel 0 to 1.
struct Rgb {
  double r = 0, g = 0, b = 0;
};

// The silhouette's colour on light panels (the logo's own near-black) and on dark ones.
inline constexpr Rgb kIconForLightPanel{20 / 255.0, 19 / 255.0, 18 / 255.0};
inline constexpr Rgb kIconForDarkPanel{242 / 255.0, 240 / 255.0, 235 / 255.0};

// The WCAG contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast_ratio(Rgb a, Rgb b);

// The tone of a panel with this background: the one whose icon stands out more on it.
PanelTone tone_for_background(Rgb background);
// The tone of a theme whose text has this colour: a panel's icons look like its text, so
// the icon nearer to that colour.
PanelTone tone_for_text(Rgb text);

// What the Xfce panel's settings say of the panel that shows the tray: `properties` is the
// channel "xfce4-panel" as org.xfce.Xfconf's GetAllProperties answers it (a{sv}). A solid
// background colour decides; else the panels' dark mode, which draws the theme's dark
// variant; nullopt when the panel simply follows the GTK theme.
std::optional<PanelLook> xfce_panel_look(GVariant* properties);

}  // namespace tray
