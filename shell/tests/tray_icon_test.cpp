// The tray icon's variants, the choice between them, and how GTK's icon hosts load and
// recolour them; the GTK parts against a private Xvfb.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tray/icon.h"
#include "tray/panel_tone.h"
#include "tray/panel_watch.h"
#include "gtk_display.h"

namespace {

namespace fs = std::filesystem;
using tray::PanelLook;
using tray::PanelTone;
using tray::Rgb;

Rgb byte_rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

TEST(PanelTone, ContrastRatioFollowsWcag) {
  EXPECT_NEAR(tray::contrast_ratio(byte_rgb(0, 0, 0), byte_rgb(255, 255, 255)), 21.0, 1e-9);
  EXPECT_NEAR(tray::contrast_ratio(byte_rgb(255, 255, 255), byte_rgb(0, 0, 0)), 21.0, 1e-9);
  EXPECT_NEAR(tray::contrast_ratio(byte_rgb(119, 119, 119), byte_rgb(119, 119, 119)), 1.0, 1e-9);
  EXPECT_NEAR(tray::contrast_ratio(byte_rgb(119, 119, 119), byte_rgb(255, 255, 255)), 4.48, 0.01);
}

TEST(PanelTone, EachPanelGetsTheIconThatStandsOutOnIt) {
  struct Case {
    Rgb background;
    PanelTone tone;
  };
  const std::vector<Case> cases = {
      {byte_rgb(255, 255, 255), PanelTone::Light}, {byte_rgb(246, 245, 244), PanelTone::Light},
      {byte_rgb(160, 160, 160), PanelTone::Light}, {byte_rgb(53, 53, 53), PanelTone::Dark},
      {byte_rgb(0, 0, 0), PanelTone::Dark},        {byte_rgb(40, 60, 140), PanelTone::Dark},
  };
  for (const auto& c : cases) {
    const PanelTone tone = tray::tone_for_background(c.background);
    EXPECT_EQ(tone, c.tone) << c.background.r << " " << c.background.g << " " << c.background.b;
    const Rgb icon = tone == PanelTone::Light ? tray::kIconForLightPanel : tray::kIconForDarkPanel;
    EXPECT_GE(tray::contrast_ratio(icon, c.background), 4.5);
  }
  // A theme's icons look like its text: dark text on light panels, light text on dark ones.
  EXPECT_EQ(tray::tone_for_text(byte_rgb(46, 52, 54)), PanelTone::Light);
  EXPECT_EQ(tray::tone_for_text(byte_rgb(238, 238, 236)), PanelTone::Dark);
}

std::optional<PanelLook> xfce_look(const char* text) {
  GVariant* properties = g_variant_ref_sink(g_variant_new_parsed(text));
  auto look = tray::xfce_panel_look(properties);
  g_variant_unref(properties);
  return look;
}

TEST(PanelTone, XfcePanelSettingsDecideForThePanelThatHoldsTheTray) {
  struct Case {
    const char* settings;
    std::optional<PanelLook> look;
  };
  // As org.xfce.Xfconf answers GetAllProperties, array items each in a variant of its own.
  // Dark mode draws the theme's dark variant, text colour and all; a solid colour of the
  // user's keeps the theme's text colour.
  const std::vector<Case> cases = {
      {"{'/panels': <[<1>]>, '/panels/dark-mode': <false>, '/panels/panel-1/plugin-ids': <[<1>]>,"
       " '/plugins/plugin-1': <'systray'>}",
       std::nullopt},
      {"{'/panels': <[<1>]>, '/panels/dark-mode': <true>, '/panels/panel-1/plugin-ids': <[<1>]>,"
       " '/plugins/plugin-1': <'systray'>}",
       PanelLook{PanelTone::Dark, true}},
      {"{'/panels': <[<1>]>, '/panels/dark-mode': <true>, '/panels/panel-1/plugin-ids': <[<1>]>,"
       " '/plugins/plugin-1': <'systray'>, '/panels/panel-1/background-style': <uint32 1>,"
       " '/panels/panel-1/background-rgba': <[<0.96>, <0.96>, <0.95>, <1.0>]>}",
       PanelLook{PanelTone::Light, false}},
      {"{'/panels': <[<1>, <2>]>, '/panels/panel-1/plugin-ids': <[<1>]>, '/plugins/plugin-1': <'clock'>,"
       " '/panels/panel-1/background-style': <uint32 1>, '/panels/panel-1/background-rgba': <[<0.0>, <0.0>, <0.0>, <1.0>]>,"
       " '/panels/panel-2/plugin-ids': <[<2>, <3>]>, '/plugins/plugin-2': <'separator'>,"
       " '/plugins/plugin-3': <'systray'>, '/panels/panel-2/background-style': <uint32 1>,"
       " '/panels/panel-2/background-rgba': <[<1.0>, <1.0>, <1.0>, <1.0>]>}",
       PanelLook{PanelTone::Light, false}},
      {"{'/panels': <[<1>]>, '/panels/panel-1/background-style': <uint32 1>,"
       " '/panels/panel-1/background-rgba': <[<0.0784>, <0.102>, <0.1608>, <1.0>]>}",
       PanelLook{PanelTone::Dark, false}},
      {"{'/panels': <[<1>]>, '/panels/dark-mode': <false>, '/panels/panel-1/background-style': <uint32 0>,"
       " '/panels/panel-1/background-rgba': <[<0.0>, <0.0>, <0.0>, <1.0>]>}",
       std::nullopt},
      {"{'/panels/dark-mode': <true>}", PanelLook{PanelTone::Dark, true}},
      {"{'/panels': <'not a list'>, '/panels/dark-mode': <'yes'>}", std::nullopt},
      {"@a{sv} {}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xfce_look(c.settings), c.look) << c.settings;
  EXPECT_EQ(tray::xfce_panel_look(nullptr), std::nullopt);
}

const std::vector<PanelLook> kAllLooks = {
    {PanelTone::Light, true}, {PanelTone::Dark, true}, {PanelTone::Light, false}, {PanelTone::Dark, false}};

std::string describe(PanelLook look) {
  return std::string(look.tone == PanelTone::Light ? "light" : "dark") + (look.theme_colours ? " themed" : " own colour");
}

TEST(TrayIcon, SymbolicOnlyWherePanelsPaintItInTextMadeForThem) {
  const std::string drawing = tray::tray_icon_svg({PanelTone::Light, true});
  EXPECT_NE(drawing.find("color:#141312"), std::string::npos);
  for (PanelLook look : kAllLooks) {
    const std::string svg = tray::tray_icon_svg(look);
    const std::string colour = look.tone == PanelTone::Light ? "#141312" : "#f2f0eb";
    const std::string other = look.tone == PanelTone::Light ? "#f2f0eb" : "#141312";
    EXPECT_NE(svg.find(colour), std::string::npos) << describe(look);
    EXPECT_EQ(svg.find(other), std::string::npos) << describe(look);
    // Hosts recolour icons by the symbolic name and by the colour scheme's class.
    EXPECT_EQ(svg.find("ColorScheme-Text") != std::string::npos, look.theme_colours) << describe(look);
    EXPECT_EQ(svg.find("currentColor") != std::string::npos, look.theme_colours) << describe(look);
    const std::string name = tray::tray_icon_name(look, 7);
    EXPECT_EQ(name.ends_with("-symbolic"), look.theme_colours) << name;
    EXPECT_NE(name, tray::tray_icon_name(look, 8));
    for (PanelLook another : kAllLooks)
      if (!(another == look)) EXPECT_NE(name, tray::tray_icon_name(another, 7));
  }
  EXPECT_EQ(tray::tray_icon_name({PanelTone::Light, true}, 1), "zazozuzi-tray-1-light-panel-symbolic");
  EXPECT_EQ(tray::tray_icon_name({PanelTone::Dark, false}, 12), "zazozuzi-tray-12-dark-panel");
}

TEST(TrayIcon, AFolderThatCannotBeMadeIsAClearError) {
  const fs::path blocker = fs::temp_directory_path() / ("zz-tray-blocker-" + std::to_string(::getpid()));
  ASSERT_TRUE(g_file_set_contents(blocker.c_str(), "", 0, nullptr));
  auto written = tray::write_tray_icon(blocker / "icons", {PanelTone::Dark, false}, 1);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("cannot create the tray icon folder: ", 0), 0u) << written.error();
  fs::remove(blocker);
}

class GtkDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_x11::gtk_on_own_display());
    settings_ = gtk_settings_get_default();
    g_object_set(settings_, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE, nullptr);
  }
  void TearDown() override {
    if (settings_)
      g_object_set(settings_, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE, nullptr);
  }

  GtkSettings* settings_ = nullptr;
};

TEST_F(GtkDesktop, TheThemeToneFollowsTheThemeAndItsDarkPreference) {
  EXPECT_EQ(tray::gtk_theme_tone(), PanelTone::Light);
  g_object_set(settings_, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_EQ(tray::gtk_theme_tone(), PanelTone::Dark);
  g_object_set(settings_, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name", "HighContrastInverse",
               nullptr);
  EXPECT_EQ(tray::gtk_theme_tone(), PanelTone::Dark);
  g_object_set(settings_, "gtk-theme-name", "HighContrast", nullptr);
  EXPECT_EQ(tray::gtk_theme_tone(), PanelTone::Light);
}

TEST_F(GtkDesktop, TheWatchReportsEachThemeChangeWhileRunning) {
  tray::PanelLookWatch watch;
  std::vector<PanelLook> heard;
  watch.on_change([&heard](PanelLook look) { heard.push_back(look); });
  EXPECT_EQ(watch.look(), (PanelLook{PanelTone::Light, true}));

  auto settle = [] {
    for (int i = 0; i < 200 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  };
  g_object_set(settings_, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  settle();
  EXPECT_EQ(watch.look(), (PanelLook{PanelTone::Dark, true}));
  g_object_set(settings_, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  settle();
  g_object_set(settings_, "gtk-theme-name", "HighContrast", nullptr);
  settle();
  EXPECT_EQ(heard, (std::vector<PanelLook>{{PanelTone::Dark, true}, {PanelTone::Light, true}}));
}

// What an icon host does with the theme folder: find the icon by the name the indicator
// gives, under the path it gives; draw it as written, or recolour it to its own text
// colour when it is symbolic. Each icon written replaces the one before.
TEST_F(GtkDesktop, IconHostsFindEachIconAndRecolourOnlyTheSymbolicOnes) {
  const fs::path folder = fs::temp_directory_path() / ("zz-tray-icons-" + std::to_string(::getpid()));
  fs::remove_all(folder);

  struct Drawn {
    int opaque = 0;
    guchar r = 0, g = 0, b = 0;
  };
  auto survey = [](GdkPixbuf* pixbuf) {
    Drawn drawn;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
      for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
        const guchar* p = pixels + y * stride + x * 4;
        if (p[3] < 255) continue;
        ++drawn.opaque;
        drawn.r = p[0], drawn.g = p[1], drawn.b = p[2];
      }
    return drawn;
  };
  unsigned generation = 0;
  for (PanelLook look : kAllLooks) {
    auto written = tray::write_tray_icon(folder, look, ++generation);
    ASSERT_TRUE(written) << written.error();
    const std::string name = *written;
    tray::remove_tray_icons_but(folder, name);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder / "hicolor" / "scalable" / "status"))
      files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{name + ".svg"});

    // A theme of its own for each icon, as a host that has not seen the name yet.
    GtkIconTheme* theme = gtk_icon_theme_new();
    gtk_icon_theme_prepend_search_path(theme, folder.c_str());
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 44, GTK_ICON_LOOKUP_FORCE_SIZE);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_EQ(gtk_icon_info_is_symbolic(info), look.theme_colours) << name;

    GdkPixbuf* as_written = gtk_icon_info_load_icon(info, nullptr);
    const GdkRGBA red{1, 0, 0, 1};
    GdkPixbuf* recoloured = gtk_icon_info_load_symbolic(info, &red, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(as_written && recoloured) << name;
    const Drawn plain = survey(as_written), host_drawn = survey(recoloured);
    const Rgb want = look.tone == PanelTone::Light ? tray::kIconForLightPanel : tray::kIconForDarkPanel;
    EXPECT_NEAR(plain.r, want.r * 255, 1) << name;
    EXPECT_NEAR(plain.g, want.g * 255, 1) << name;
    EXPECT_NEAR(plain.b, want.b * 255, 1) << name;
    // The 44-pixel silhouette fills about 780 pixels with its eyes and dot cut out.
    EXPECT_GT(plain.opaque, 700) << name;
    EXPECT_LT(plain.opaque, 860) << name;
    EXPECT_EQ(host_drawn.opaque, plain.opaque) << name;
    if (look.theme_colours) {
      EXPECT_EQ(host_drawn.r, 255) << name;
      EXPECT_EQ(host_drawn.g, 0) << name;
    } else {
      EXPECT_EQ(host_drawn.r, plain.r) << name;
      EXPECT_EQ(host_drawn.g, plain.g) << name;
    }
    g_object_unref(as_written);
    g_object_unref(recoloured);
    g_object_unref(info);
    g_object_unref(theme);
  }
  fs::remove_all(folder);
}

}  // namespace
