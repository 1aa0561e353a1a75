// The tray icon's two variants, the choice between them, and how GTK's icon hosts load
// and recolour them; the GTK parts against a private Xvfb.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tray/icon.h"
#include "tray/panel_tone.h"
#include "tray/panel_watch.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;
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

std::optional<PanelTone> xfce_tone(const char* text) {
  GVariant* properties = g_variant_ref_sink(g_variant_new_parsed(text));
  auto tone = tray::xfce_panel_tone(properties);
  g_variant_unref(properties);
  return tone;
}

TEST(PanelTone, XfcePanelSettingsDecideForThePanelThatHoldsTheTray) {
  struct Case {
    const char* settings;
    std::optional<PanelTone> tone;
  };
  // As org.xfce.Xfconf answers GetAllProperties, array items each in a variant of its own.
  const std::vector<Case> cases = {
      {"{'/panels': <[<1>]>, '/panels/dark-mode': <false>, '/panels/panel-1/plugin-ids': <[<1>]>,"
       " '/plugins/plugin-1': <'systray'>}",
       std::nullopt},
      {"{'/panels': <[<1>]>, '/panels/dark-mode': <true>, '/panels/panel-1/plugin-ids': <[<1>]>,"
       " '/plugins/plugin-1': <'systray'>}",
       PanelTone::Dark},
      {"{'/panels': <[<1>]>, '/panels/dark-mode': <true>, '/panels/panel-1/plugin-ids': <[<1>]>,"
       " '/plugins/plugin-1': <'systray'>, '/panels/panel-1/background-style': <uint32 1>,"
       " '/panels/panel-1/background-rgba': <[<0.96>, <0.96>, <0.95>, <1.0>]>}",
       PanelTone::Light},
      {"{'/panels': <[<1>, <2>]>, '/panels/panel-1/plugin-ids': <[<1>]>, '/plugins/plugin-1': <'clock'>,"
       " '/panels/panel-1/background-style': <uint32 1>, '/panels/panel-1/background-rgba': <[<0.0>, <0.0>, <0.0>, <1.0>]>,"
       " '/panels/panel-2/plugin-ids': <[<2>, <3>]>, '/plugins/plugin-2': <'separator'>,"
       " '/plugins/plugin-3': <'systray'>, '/panels/panel-2/background-style': <uint32 1>,"
       " '/panels/panel-2/background-rgba': <[<1.0>, <1.0>, <1.0>, <1.0>]>}",
       PanelTone::Light},
      {"{'/panels': <[<1>]>, '/panels/panel-1/background-style': <uint32 1>,"
       " '/panels/panel-1/background-rgba': <[<0.1>, <0.1>, <0.2>, <1.0>]>}",
       PanelTone::Dark},
      {"{'/panels': <[<1>]>, '/panels/dark-mode': <false>, '/panels/panel-1/background-style': <uint32 0>,"
       " '/panels/panel-1/background-rgba': <[<0.0>, <0.0>, <0.0>, <1.0>]>}",
       std::nullopt},
      {"{'/panels/dark-mode': <true>}", PanelTone::Dark},
      {"{'/panels': <'not a list'>, '/panels/dark-mode': <'yes'>}", std::nullopt},
      {"@a{sv} {}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xfce_tone(c.settings), c.tone) << c.settings;
  EXPECT_EQ(tray::xfce_panel_tone(nullptr), std::nullopt);
}

TEST(TrayIcon, TwoSymbolicVariantsOfOneDrawing) {
  const std::string light = tray::tray_icon_svg(PanelTone::Light);
  const std::string dark = tray::tray_icon_svg(PanelTone::Dark);
  EXPECT_NE(light.find("color:#141312"), std::string::npos);
  EXPECT_EQ(dark.find("#141312"), std::string::npos);
  std::string recoloured = dark;
  recoloured.replace(recoloured.find("#f2f0eb"), 7, "#141312");
  EXPECT_EQ(recoloured, light);
  EXPECT_EQ(tray::tray_icon_name(PanelTone::Light), "zazozuzi-tray-light-panel-symbolic");
  EXPECT_EQ(tray::tray_icon_name(PanelTone::Dark), "zazozuzi-tray-dark-panel-symbolic");
}

// GTK on a display of its own for the whole test process: GTK cannot be set up twice.
class GtkDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static testing_x11::Xvfb xvfb;
    // No session bus: nothing may start one for the display.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zazozuzi-test-bus", 1);
    running_ = xvfb.running() && gtk_init_check(nullptr, nullptr);
  }
  void SetUp() override {
    if (!running_) GTEST_SKIP() << "no X display for GTK";
    settings_ = gtk_settings_get_default();
    g_object_set(settings_, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE, nullptr);
  }
  void TearDown() override {
    if (settings_)
      g_object_set(settings_, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE, nullptr);
  }

  static bool running_;
  GtkSettings* settings_ = nullptr;
};
bool GtkDesktop::running_ = false;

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
  tray::PanelToneWatch watch;
  std::vector<PanelTone> heard;
  watch.on_change([&heard](PanelTone tone) { heard.push_back(tone); });
  EXPECT_EQ(watch.tone(), PanelTone::Light);

  auto settle = [] {
    for (int i = 0; i < 200 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  };
  g_object_set(settings_, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  settle();
  EXPECT_EQ(watch.tone(), PanelTone::Dark);
  g_object_set(settings_, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  settle();
  g_object_set(settings_, "gtk-theme-name", "HighContrast", nullptr);
  settle();
  EXPECT_EQ(heard, (std::vector<PanelTone>{PanelTone::Dark, PanelTone::Light}));
}

// What an icon host does with the theme folder: find each icon by name under the path the
// indicator gives, as a symbolic icon; draw it as written, or recolour it to its own text.
TEST_F(GtkDesktop, IconHostsFindBothIconsAndCanRecolourThem) {
  const fs::path folder = fs::temp_directory_path() / ("zz-tray-icons-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  auto written = tray::write_icon_theme(folder);
  ASSERT_TRUE(written) << written.error();
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_prepend_search_path(theme, written->c_str());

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
  for (PanelTone tone : {PanelTone::Light, PanelTone::Dark}) {
    const std::string name = tray::tray_icon_name(tone);
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 44, GTK_ICON_LOOKUP_FORCE_SIZE);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_TRUE(gtk_icon_info_is_symbolic(info)) << name;

    GdkPixbuf* as_written = gtk_icon_info_load_icon(info, nullptr);
    const GdkRGBA red{1, 0, 0, 1};
    GdkPixbuf* recoloured = gtk_icon_info_load_symbolic(info, &red, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(as_written && recoloured) << name;
    const Drawn plain = survey(as_written), red_drawn = survey(recoloured);
    const Rgb want = tone == PanelTone::Light ? tray::kIconForLightPanel : tray::kIconForDarkPanel;
    EXPECT_NEAR(plain.r, want.r * 255, 1) << name;
    EXPECT_NEAR(plain.g, want.g * 255, 1) << name;
    EXPECT_NEAR(plain.b, want.b * 255, 1) << name;
    // The 44-pixel silhouette fills about 780 pixels with its eyes and dot cut out.
    EXPECT_GT(plain.opaque, 700) << name;
    EXPECT_LT(plain.opaque, 860) << name;
    EXPECT_EQ(red_drawn.opaque, plain.opaque) << name;
    EXPECT_EQ(red_drawn.r, 255);
    EXPECT_EQ(red_drawn.g, 0);
    g_object_unref(as_written);
    g_object_unref(recoloured);
    g_object_unref(info);
  }
  g_object_unref(theme);
  fs::remove_all(folder);
}

}  // namespace
