#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app_config/assets.h"

namespace {

namespace fs = std::filesystem;

struct LookupCase {
  const char* request;
  const char* served;  // table entry expected to answer, nullptr for none
  const char* type;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesTheExpectedEntry) {
  const LookupCase& c = GetParam();
  auto asset = assets::lookup(c.request);
  if (!c.served) {
    EXPECT_FALSE(asset.has_value());
    return;
  }
  ASSERT_TRUE(asset.has_value()) << c.request;
  EXPECT_EQ(asset->path, c.served) << c.request;
  EXPECT_EQ(asset->content_type, c.type) << c.request;
  const auto* entry = assets::find_entry(c.served);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(asset->bytes.size(), entry->raw_size);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AssetLookup,
    ::testing::Values(
        LookupCase{"zazozuzi://localhost/desktop.html", "/desktop.html", "text/html"},
        LookupCase{"zazozuzi://localhost/desktop.html?v=99", "/desktop.html", "text/html"},
        LookupCase{"zazozuzi://localhost/desktop.html#top", "/desktop.html", "text/html"},
        LookupCase{"zazozuzi://localhost/settings", "/settings.html", "text/html"},
        LookupCase{"zazozuzi://localhost/settings/", "/settings.html", "text/html"},
        LookupCase{"/settings.html", "/settings.html", "text/html"},
        LookupCase{"zazozuzi://localhost/%64esktop.html", "/desktop.html", "text/html"},
        LookupCase{"zazozuzi://localhost/vendor/three.min.js", "/vendor/three.min.js", "text/javascript"},
        LookupCase{"zazozuzi://localhost/vendor/three.min.js?v=1#x", "/vendor/three.min.js", "text/javascript"}));

// Requests the table cannot answer fall back to the showcase page when it is embedded.
TEST(AssetLookupFallback, MissingPathsGetTheShowcasePageOrNothing) {
  bool has_index = assets::find_entry("/index.html") != nullptr;
  for (const char* request : {"zazozuzi://localhost/", "zazozuzi://localhost", "/src/nothing-here.js?v=3",
                              "zazozuzi://localhost/%ff%fe.css"}) {
    auto asset = assets::lookup(request);
    if (!has_index) {
      EXPECT_FALSE(asset.has_value()) << request;
      continue;
    }
    ASSERT_TRUE(asset.has_value()) << request;
    EXPECT_EQ(asset->path, "/index.html") << request;
  }
  if (has_index) {
    EXPECT_EQ(assets::lookup("/src/nothing-here.js?v=3")->content_type, "text/javascript");
    EXPECT_EQ(assets::lookup("/nothing.css")->content_type, "text/css");
    EXPECT_EQ(assets::lookup("/")->content_type, "text/html");
  }
}

struct PathCase {
  const char* request;
  const char* normalized;
};

class RequestPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(RequestPath, NormalizesAsTheTableIsSearched) {
  EXPECT_EQ(assets::normalize_request_path(GetParam().request), GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RequestPath,
    ::testing::Values(PathCase{"zazozuzi://localhost/", ""}, PathCase{"zazozuzi://localhost", ""},
                      PathCase{"zazozuzi://localhost/a/b.js?x=1?y#z", "a/b.js"},
                      PathCase{"zazozuzi://localhost/a#b?c", "a"}, PathCase{"/src/app.js/", "src/app.js"},
                      PathCase{"//double", "/double"}, PathCase{"/%E7%A6%BE.html", "\xE7\xA6\xBE.html"},
                      PathCase{"/bad%ffbyte", "bad\xEF\xBF\xBD" "byte"}, PathCase{"/cut%E7%A6", "cut\xEF\xBF\xBD"},
                      PathCase{"/pct%zz", "pct%zz"}, PathCase{"/end%4", "end%4"}));

// Every file under web/ plus the 3D library is in the table, byte for byte.
TEST(AssetTable, HoldsEveryWebFileAndThreeJs) {
  const fs::path web = fs::path(ZAZOZUZI_SOURCE_DIR) / "web";
  std::set<std::string> expected{"/vendor/three.min.js"};
  for (const auto& entry : fs::recursive_directory_iterator(web))
    if (entry.is_regular_file()) expected.insert("/" + fs::relative(entry.path(), web).generic_string());
  std::set<std::string> actual;
  for (std::size_t i = 0; i < assets::kAssetCount; ++i) actual.insert(assets::kAssetTable[i].path);
  EXPECT_EQ(actual, expected);

  for (const auto& path : expected) {
    const auto* entry = assets::find_entry(path);
    ASSERT_NE(entry, nullptr) << path;
    auto bytes = assets::decompress(*entry);
    ASSERT_TRUE(bytes.has_value()) << path;
    if (path == "/vendor/three.min.js") {
      EXPECT_EQ(bytes->size(), 603445u);
      continue;
    }
    std::ifstream in(web / path.substr(1), std::ios::binary);
    std::string disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(*bytes, disk) << path;
    EXPECT_LT(entry->compressed_size, entry->raw_size + 16) << path;
  }
}

TEST(AssetTable, CorruptStreamIsRefused) {
  const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  assets::AssetEntry broken{"/broken", garbage, sizeof garbage, 10};
  EXPECT_FALSE(assets::decompress(broken).has_value());
}

}  // namespace
