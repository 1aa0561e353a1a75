#include <gtest/gtest.h>

#include "app_config/config.h"

namespace {

TEST(BuiltInConfig, Identity) {
  auto c = config::build_app_config();
  EXPECT_EQ(c.product_name, "ZazoZuzi");
  EXPECT_EQ(c.version, "0.4.0");
  EXPECT_EQ(c.identifier, "com.zazozuzi.desktop");
  EXPECT_EQ(c.package_name, "kovi-desk");
  EXPECT_EQ(c.description, "禾伙 ZazoZuzi · 极简 3D 桌面陪伴宠物");
  EXPECT_TRUE(c.inject_bridge);
  EXPECT_FALSE(c.content_security_policy.has_value());
}

TEST(BuiltInConfig, WindowsInCreationOrder) {
  auto c = config::build_app_config();
  ASSERT_EQ(c.windows.size(), 2u);
  const auto& pet = c.windows[0];
  EXPECT_EQ(pet.label, "pet");
  EXPECT_EQ(pet.page, "desktop.html");
  EXPECT_EQ(pet.title, "禾伙");
  EXPECT_EQ(pet.inner_size.width, 420);
  EXPECT_EQ(pet.inner_size.height, 330);
  EXPECT_TRUE(pet.visible);
  EXPECT_FALSE(pet.focus_at_start);
  EXPECT_TRUE(pet.transparent);
  EXPECT_FALSE(pet.decorations);
  EXPECT_FALSE(pet.shadow);
  EXPECT_TRUE(pet.always_on_top);
  EXPECT_TRUE(pet.all_workspaces);
  EXPECT_TRUE(pet.skip_taskbar);
  EXPECT_FALSE(pet.resizable);
  EXPECT_FALSE(pet.centered);

  const auto& settings = c.windows[1];
  EXPECT_EQ(settings.label, "settings");
  EXPECT_EQ(settings.page, "settings.html");
  EXPECT_EQ(settings.title, "禾伙 · 桌面控制台");
  EXPECT_EQ(settings.inner_size.width, 368);
  EXPECT_EQ(settings.inner_size.height, 540);
  EXPECT_TRUE(settings.centered);
  EXPECT_FALSE(settings.visible);
  EXPECT_TRUE(settings.focus_at_start);
  EXPECT_FALSE(settings.transparent);
  EXPECT_TRUE(settings.decorations);
  EXPECT_TRUE(settings.always_on_top);
  EXPECT_FALSE(settings.all_workspaces);
  EXPECT_FALSE(settings.skip_taskbar);
  EXPECT_FALSE(settings.resizable);
}

TEST(BuiltInConfig, UpdaterSettings) {
  auto c = config::build_app_config();
  ASSERT_EQ(c.updater.endpoints.size(), 2u);
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_TRUE(c.updater.endpoints[1].ends_with("/kovi-desk/releases/latest/download/latest.json"));
  for (const auto& e : c.updater.endpoints) {
    EXPECT_TRUE(e.starts_with("https://"));
    EXPECT_EQ(e.find('{'), std::string::npos) << "no template variables";
  }
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
}

}  // namespace
