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
