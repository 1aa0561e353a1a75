#include <gtest/gtest.h>

#include "host/bridge_message.h"

namespace {

using host::Json;

struct MessageCase {
  const char* posted;  // the page's message as JSON text
  const char* kind;
  const char* command;
  const char* args;
  const char* event;
  const char* payload;
};

class BridgeMessageRead : public ::testing::TestWithParam<MessageCase> {};

TEST_P(BridgeMessageRead, ReadsWhatThePagePostedAndNeverThrows) {
  const MessageCase& c = GetParam();
  host::BridgeMessage message;
  ASSERT_NO_THROW(message = host::read_bridge_message(Json::parse(c.posted, nullptr, false))) << c.posted;
  EXPECT_EQ(message.kind, c.kind) << c.posted;
  EXPECT_EQ(message.command, c.command) << c.posted;
  EXPECT_EQ(message.args, Json::parse(c.args)) << c.posted;
  EXPECT_EQ(message.event, c.event) << c.posted;
  EXPECT_EQ(message.payload, Json::parse(c.payload)) << c.posted;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, BridgeMessageRead,
    ::testing::Values(
        MessageCase{R"({"kind":"invoke","cmd":"set_pet_scale","args":{"scale":1.25}})", "invoke", "set_pet_scale",
                    R"({"scale":1.25})", "", "null"},
        MessageCase{R"({"kind":"invoke","cmd":"end_pet_drag"})", "invoke", "end_pet_drag", "{}", "", "null"},
        MessageCase{R"({"kind":"emit","event":"apply-config","payload":{"skin":"moss_mochi"}})", "emit", "", "{}",
                    "apply-config", R"({"skin":"moss_mochi"})"},
        MessageCase{R"({"kind":"emit","event":"pet-action"})", "emit", "", "{}", "pet-action", "null"},
        // Whatever a script posts straight to the handler must not bring the process down.
        MessageCase{R"({"kind":"invoke","cmd":7,"args":{}})", "invoke", "", "{}", "", "null"},
        MessageCase{R"({"kind":"emit","event":["x"],"payload":1})", "emit", "", "{}", "", "1"},
        MessageCase{R"({"kind":{"nested":true}})", "", "", "{}", "", "null"},
        MessageCase{R"(["invoke","open_external_url"])", "", "", "{}", "", "null"},
        MessageCase{"not json", "", "", "{}", "", "null"},
        MessageCase{"null", "", "", "{}", "", "null"}));

struct PageCase {
  const char* uri;
  bool own;
};

class OwnPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(OwnPage, OnlyTheEmbeddedPagesAreShown) {
  EXPECT_EQ(host::is_own_page(GetParam().uri), GetParam().own) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(Addresses, OwnPage,
                         ::testing::Values(PageCase{"zazozuzi://localhost/desktop.html", true},
                                           PageCase{"zazozuzi://localhost/settings.html?v=3#top", true},
                                           PageCase{"https://example.com/", false},
                                           PageCase{"http://127.0.0.1:8080/zazozuzi://", false},
                                           PageCase{"file:///home/user/picture.png", false},
                                           PageCase{"data:text/html,<p>hi</p>", false},
                                           PageCase{"about:blank", false}, PageCase{"zazozuzi:desktop.html", false},
                                           PageCase{"", false}));

}  // namespace

namespace {

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(BridgeMessageParse, AnArgumentNestedDeeperThanTheLimitIsRefusedWithTheSameTextAsThePage) {
  auto message = [](const std::string& args) { return R"({"kind":"invoke","cmd":"c","args":)" + args + "}"; };
  auto deepest = host::parse_bridge_message(message(nested_arrays(host::kMaxNesting)));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(deepest->command, "c");

  for (int levels : {host::kMaxNesting + 1, 30000}) {
    auto refused = host::parse_bridge_message(message(nested_arrays(levels)));
    ASSERT_FALSE(refused) << levels;
    EXPECT_EQ(refused.error(), "bridge message nested deeper than 256 levels");
  }
  // Brackets inside texts are not nesting.
  const std::string brackets = "\"" + std::string(400, '[') + "\\\"" + std::string(400, '{') + "\"";
  auto text = host::parse_bridge_message(message(R"({"t":)" + brackets + "}"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->args["t"].get<std::string>().size(), 801u);
}

struct SurrogateCase {
  const char* json;      // a JSON text as the page's script engine writes it
  const char* expected;  // the text it carries, in UTF-8
};

class WellFormedJson : public ::testing::TestWithParam<SurrogateCase> {};

TEST_P(WellFormedJson, LoneSurrogatesBecomeTheReplacementCharacter) {
  const SurrogateCase& c = GetParam();
  const Json parsed = Json::parse(host::well_formed_json(c.json), nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << c.json;
  EXPECT_EQ(parsed.get<std::string>(), c.expected) << c.json;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WellFormedJson,
    ::testing::Values(SurrogateCase{R"("a\ud800b")", "a\uFFFDb"}, SurrogateCase{R"("\uDC00")", "\uFFFD"},
                      SurrogateCase{R"("\ud83d\ude00")", "\U0001F600"},
                      SurrogateCase{R"("\udbff\udbff\udfff")", "\uFFFD\U0010FFFF"},
                      SurrogateCase{R"("\ude00\ud83d")", "\uFFFD\uFFFD"}, SurrogateCase{R"("end\ud800")", "end\uFFFD"},
                      // An escaped backslash before "ud800" is no escape of a surrogate.
                      SurrogateCase{R"("\\ud800")", "\\ud800"}, SurrogateCase{R"("\u00e9\n\"")", "\u00e9\n\""},
                      // Bytes that are no UTF-8 at all take the same repair.
                      SurrogateCase{"\"x\xFFy\"", "x\uFFFDy"}));

TEST(BridgeMessageParse, ALoneSurrogateInAKeyOrAValueLosesNothingElseOfTheMessage) {
  auto message = host::parse_bridge_message(
      R"({"kind":"emit","event":"apply-config","payload":{"skin":"moss_mochi","n\udc00":"a\ud800"}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, "emit");
  EXPECT_EQ(message->payload, Json::parse(R"({"skin":"moss_mochi","n\ufffd":"a\ufffd"})"));
}

}  // namespace
