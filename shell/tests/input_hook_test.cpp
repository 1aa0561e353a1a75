#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "input_hook/input_hook.h"
#include "input_hook/tap_callback.h"

namespace {

using namespace std::chrono_literals;
using input_hook::GlobalInputEvent;
using platform::CGEvent;
using platform::CGEventType;

// A tap callback with its channel, a display of 1920 x 1080 points at the origin and a
// second one of 1280 x 1024 to its right, and a clock the test moves.
class TapCallbackTest : public ::testing::Test {
 protected:
  TapCallbackTest()
      : channel_(input_hook::make_channel<GlobalInputEvent>(input_hook::kChannelCapacity)),
        hook_state_(std::make_shared<input_hook::InputHookState>()),
        window_state_(std::make_shared<window_ctl::WindowCtlState>()),
        ctx_(channel_.first, hook_state_, window_state_) {
    proxy_.displays.displays = {{7, {{0, 0}, {1920, 1080}}}, {9, {{1920, 0}, {1280, 1024}}}};
    proxy_.displays.main = 7;
    ctx_.now = [this] { return now_; };
  }

  void feed(CGEventType type, CGEvent event) {
    event.type = type;
    EXPECT_EQ(input_hook::tap_callback(&proxy_, type, &event, &ctx_), &event);
  }
  void key(CGEventType type, int64_t code, platform::CGEventFlags flags = 0, int64_t autorepeat = 0) {
    feed(type, CGEvent{.flags = flags, .autorepeat = autorepeat, .keycode = code});
  }
  void move(double x, double y, int64_t dx = 0, int64_t dy = 0) {
    feed(platform::kCGEventMouseMoved, CGEvent{.location = {x, y}, .delta_x = dx, .delta_y = dy});
  }

  // Every record offered so far, as the JSON text the pages receive.
  std::vector<std::string> sent() {
    std::vector<std::string> texts;
    while (auto event = channel_.second.try_recv()) texts.push_back(input_hook::to_json(*event).dump());
    return texts;
  }

  std::pair<input_hook::Sender<GlobalInputEvent>, input_hook::Receiver<GlobalInputEvent>> channel_;
  std::shared_ptr<input_hook::InputHookState> hook_state_;
  std::shared_ptr<window_ctl::WindowCtlState> window_state_;
  input_hook::TapCtx ctx_;
  platform::EventTapProxyRec proxy_;
  input_hook::MonotonicTime now_{1h};
};

constexpr platform::CGEventFlags kShift = 0x20000, kOption = 0x80000, kCommand = 0x100000, kCaps = 0x10000;

std::string key_json(const char* kind, const char* code) {
  return std::string(R"({"kind":")") + kind + R"(","code":")" + code + R"("})";
}

TEST_F(TapCallbackTest, KeyTableMapsSeventyEightCodesAndNothingElse) {
  const std::vector<const char*> expected = {
      "KeyA", "KeyS", "KeyD", "KeyF", "KeyH", "KeyG", "KeyZ", "KeyX", "KeyC", "KeyV",
      nullptr, "KeyB", "KeyQ", "KeyW", "KeyE", "KeyR", "KeyY", "KeyT", "Digit1", "Digit2",
      "Digit3", "Digit4", "Digit6", "Digit5", "Equal", "Digit9", "Digit7", "Minus", "Digit8", "Digit0",
      "BracketRight", "KeyO", "KeyU", "BracketLeft", "KeyI", "KeyP", "Enter", "KeyL", "KeyJ", "Quote",
      "KeyK", "Semicolon", "Backslash", "Comma", "Slash", "KeyN", "KeyM", "Period", "Tab", "Space",
      "Backquote", "Backspace", nullptr, "Escape", "MetaRight", "MetaLeft", "ShiftLeft", "CapsLock", "AltLeft",
      "ControlLeft", "ShiftRight", "AltRight", "ControlRight", nullptr, nullptr, "NumpadDecimal", nullptr,
      "NumpadMultiply", nullptr, "NumpadAdd", nullptr, "NumLock", nullptr, nullptr, nullptr, "NumpadDivide",
      "NumpadEnter", nullptr, "NumpadSubtract", nullptr, nullptr, nullptr, "Numpad0", "Numpad1", "Numpad2",
      "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", nullptr, "Numpad8", "Numpad9",
  };
  ASSERT_EQ(expected.size(), 93u);
  int mapped = 0;
  for (size_t code = 0; code < expected.size(); ++code) {
    key(platform::kCGEventKeyDown, static_cast<int64_t>(code));
    const auto texts = sent();
    if (expected[code]) {
      ++mapped;
      EXPECT_EQ(texts, std::vector<std::string>{key_json("key_down", expected[code])}) << "code " << code;
    } else {
      EXPECT_TRUE(texts.empty()) << "code " << code;
    }
  }
  EXPECT_EQ(mapped, 78);
  // Function keys, arrows, Home, forward delete, and codes no key has.
  for (int64_t code : {93, 96, 114, 117, 122, 123, 126, 127, 0xFFFF, -1}) {
    key(platform::kCGEventKeyDown, code);
    key(platform::kCGEventKeyUp, code);
    EXPECT_TRUE(sent().empty()) << "code " << code;
  }
}

TEST_F(TapCallbackTest, PrivacyModeSendsOnlyTheHandSide) {
  hook_state_->privacy_mode = true;
  struct Case {
    CGEventType type;
    int64_t code;
    platform::CGEventFlags flags;
    std::string json;
  };
  const std::vector<Case> cases = {
      {platform::kCGEventKeyDown, 0, 0, R"({"kind":"key_down","side":"R"})"},          // KeyA
      {platform::kCGEventKeyDown, 49, 0, R"({"kind":"key_down","side":"L"})"},         // Space
      {platform::kCGEventKeyUp, 35, 0, R"({"kind":"key_up","side":"L"})"},             // KeyP
      {platform::kCGEventFlagsChanged, 56, 0x20002, R"({"kind":"key_down","side":"R"})"},  // ShiftLeft
      {platform::kCGEventFlagsChanged, 60, 0x20006, R"({"kind":"key_down","side":"L"})"},  // ShiftRight
      {platform::kCGEventFlagsChanged, 57, kCaps, R"({"kind":"key_down","side":"R"})"},    // CapsLock
      {platform::kCGEventKeyDown, 50, 0, R"({"kind":"key_down","side":"R"})"},         // Backquote
      {platform::kCGEventKeyDown, 22, 0, R"({"kind":"key_down","side":"L"})"},         // Digit6
  };
  for (const auto& c : cases) {
    key(c.type, c.code, c.flags);
    EXPECT_EQ(sent(), std::vector<std::string>{c.json}) << "code " << c.code;
  }
}

TEST_F(TapCallbackTest, OptionShiftPTogglesPrivacyWhateverElseIsHeld) {
  struct Case {
    platform::CGEventFlags flags;
    bool privacy;
    std::vector<std::string> json;
  };
  const std::string toggle = R"({"kind":"privacy_toggle"})";
  const std::vector<Case> cases = {
      {kShift | kOption | 0x22, false, {toggle, key_json("key_up", "KeyP")}},
      {kShift | kOption | kCommand | 0x0A, false, {toggle, key_json("key_up", "KeyP")}},
      {kShift | kOption | 0x22, true, {toggle, R"({"kind":"key_up","side":"L"})"}},
      {kShift | 0x02, false, {key_json("key_down", "KeyP"), key_json("key_up", "KeyP")}},
      {kOption | 0x20, false, {key_json("key_down", "KeyP"), key_json("key_up", "KeyP")}},
  };
  for (const auto& c : cases) {
    hook_state_->privacy_mode = c.privacy;
    key(platform::kCGEventKeyDown, 35, c.flags);
    key(platform::kCGEventKeyUp, 35, c.flags);
    EXPECT_EQ(sent(), c.json) << "flags " << c.flags;
  }
}

TEST_F(TapCallbackTest, ModifiersFollowTheirOwnDeviceBitsAndCapsLockItsState) {
  struct Step {
    int64_t code;
    platform::CGEventFlags flags;
    std::string json;
  };
  const std::vector<Step> steps = {
      {56, kShift | 0x02, key_json("key_down", "ShiftLeft")},
      {60, kShift | 0x06, key_json("key_down", "ShiftRight")},  // Right Shift while Left is held
      {56, kShift | 0x04, key_json("key_up", "ShiftLeft")},     // Left released, Right still held
      {60, 0, key_json("key_up", "ShiftRight")},
      {62, 0x40000 | 0x2000, key_json("key_down", "ControlRight")},
      {59, 0x40000 | 0x2001, key_json("key_down", "ControlLeft")},
      {62, 0x40000 | 0x0001, key_json("key_up", "ControlRight")},
      {59, 0, key_json("key_up", "ControlLeft")},
      {61, kOption | 0x40, key_json("key_down", "AltRight")},
      {58, kOption | 0x40, key_json("key_up", "AltLeft")},
      {54, kCommand | 0x10, key_json("key_down", "MetaRight")},
      {55, kCommand | 0x10, key_json("key_up", "MetaLeft")},
      // Without device bits the generic mask decides.
      {55, kCommand, key_json("key_down", "MetaLeft")},
      {57, kCaps, key_json("key_down", "CapsLock")},
      {57, 0, key_json("key_up", "CapsLock")},
  };
  for (const auto& s : steps) {
    key(platform::kCGEventFlagsChanged, s.code, s.flags);
    EXPECT_EQ(sent(), std::vector<std::string>{s.json}) << "code " << s.code << " flags " << s.flags;
  }
  for (int64_t code : {53, 63, 0}) {
    key(platform::kCGEventFlagsChanged, code, kShift);
    EXPECT_TRUE(sent().empty()) << "code " << code;
  }
}

TEST_F(TapCallbackTest, AHeldKeyIsReportedOnceAndItsReleaseOnce) {
  key(platform::kCGEventKeyDown, 2);
  for (int i = 0; i < 3; ++i) key(platform::kCGEventKeyDown, 2, 0, 1);
  key(platform::kCGEventKeyUp, 2, 0, 1);
  EXPECT_EQ(sent(), (std::vector<std::string>{key_json("key_down", "KeyD"), key_json("key_up", "KeyD")}));
}

TEST_F(TapCallbackTest, ButtonsAreExactlyKindAndButton) {
  feed(platform::kCGEventLeftMouseDown, {});
  feed(platform::kCGEventLeftMouseUp, {});
  feed(platform::kCGEventRightMouseDown, {});
  feed(platform::kCGEventRightMouseUp, {});
  feed(platform::kCGEventOtherMouseDown, {});
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"({"kind":"mouse_down","button":"left"})", R"({"kind":"mouse_up","button":"left"})",
                        R"({"kind":"mouse_down","button":"right"})", R"({"kind":"mouse_up","button":"right"})"}));
}

TEST_F(TapCallbackTest, MovesAreSpacedSixteenMillisecondsWhileTheTrackerFollowsEveryOne) {
  move(100, 200);
  now_ += 10ms;
  move(300, 400);
  now_ += 6ms;  // exactly 16 ms after the first sent move
  move(300, 400, 5, 10);
  now_ += 15ms;
  move(500, 600);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"({"kind":"mouse_move","x":100.0,"y":200.0,"screenW":1920.0,"screenH":1080.0})",
                        R"({"kind":"mouse_move","x":307.0,"y":414.0,"screenW":1920.0,"screenH":1080.0})"}));
}

TEST_F(TapCallbackTest, AClockGoingBackwardsCountsAsNoTimePassed) {
  move(100, 200);
  now_ -= 1s;
  move(110, 200);
  now_ += 1s + 16ms;
  move(120, 200);
  const auto texts = sent();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[1].find(R"("x":120.0)"), std::string::npos);
}

TEST_F(TapCallbackTest, AFrozenLocationMovesTheVirtualPointerByTheDeltas) {
  move(1000.4, 500.4);
  now_ += 16ms;
  move(999.6, 499.6, 3, -2);  // rounds to the same point
  now_ += 16ms;
  move(1000, 500, 0, 0);
  now_ += 16ms;
  move(1000, 500, 1000, -1000);  // clamped to the display
  now_ += 16ms;
  move(1001, 500);  // the real location moved: the pointer snaps back
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"({"kind":"mouse_move","x":1000.0,"y":500.0,"screenW":1920.0,"screenH":1080.0})",
                        R"({"kind":"mouse_move","x":1004.2,"y":497.2,"screenW":1920.0,"screenH":1080.0})",
                        R"({"kind":"mouse_move","x":1920.0,"y":0.0,"screenW":1920.0,"screenH":1080.0})",
                        R"({"kind":"mouse_move","x":1001.0,"y":500.0,"screenW":1920.0,"screenH":1080.0})"}));
}

TEST_F(TapCallbackTest, PositionsAreRelativeToTheDisplayUnderThePointer) {
  struct Case {
    double x, y;
    std::string json;
  };
  const std::vector<Case> cases = {
      {1919.6, 1079.5, R"({"kind":"mouse_move","x":1920.0,"y":1080.0,"screenW":1920.0,"screenH":1080.0})"},
      {2000, 100, R"({"kind":"mouse_move","x":80.0,"y":100.0,"screenW":1280.0,"screenH":1024.0})"},
      // Outside every display: the main display, clamped.
      {2000, 1500, R"({"kind":"mouse_move","x":1920.0,"y":1080.0,"screenW":1920.0,"screenH":1080.0})"},
      {-50, -7, R"({"kind":"mouse_move","x":0.0,"y":0.0,"screenW":1920.0,"screenH":1080.0})"},
  };
  for (const auto& c : cases) {
    now_ += 16ms;
    move(c.x, c.y);
    EXPECT_EQ(sent(), std::vector<std::string>{c.json}) << c.x << "," << c.y;
  }
}

TEST_F(TapCallbackTest, WindowRelativePositionOnlyOnceTheGeometryIsKnown) {
  move(500, 300);
  window_state_->geom.set(window_ctl::PetWindowGeom{.x = 1480, .y = 730, .width = 420, .height = 330});
  now_ += 16ms;
  move(1500.25, 800);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"({"kind":"mouse_move","x":500.0,"y":300.0,"screenW":1920.0,"screenH":1080.0})",
                        R"({"kind":"mouse_move","x":1500.0,"y":800.0,"relX":20.0,"relY":70.0,)"
                        R"("screenW":1920.0,"screenH":1080.0})"}));
}

TEST_F(TapCallbackTest, AnUnusableGeometryLockLeavesTheRelativePositionOut) {
  window_state_->geom.set(window_ctl::PetWindowGeom{.x = 10, .y = 10});
  EXPECT_THROW(window_state_->geom.with([](auto&) -> int { throw std::runtime_error("writer failed"); }),
               std::runtime_error);
  move(40, 50);
  EXPECT_EQ(sent(), std::vector<std::string>{
                        R"({"kind":"mouse_move","x":40.0,"y":50.0,"screenW":1920.0,"screenH":1080.0})"});
}

TEST_F(TapCallbackTest, AnUnusableTrackerStopsMouseMovesButNotKeys) {
  EXPECT_THROW(ctx_.tracker.with([](auto&) -> int { throw std::runtime_error("failed"); }), std::runtime_error);
  move(40, 50);
  key(platform::kCGEventKeyDown, 0);
  EXPECT_EQ(sent(), std::vector<std::string>{key_json("key_down", "KeyA")});
}

TEST_F(TapCallbackTest, PrivacyModeAppliesFromTheNextKeyEvent) {
  key(platform::kCGEventKeyDown, 0);
  hook_state_->privacy_mode = true;
  key(platform::kCGEventKeyUp, 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{key_json("key_down", "KeyA"), R"({"kind":"key_up","side":"R"})"}));
}

TEST_F(TapCallbackTest, AFullChannelDropsTheNewestEvents) {
  for (int i = 0; i < 300; ++i) key(i % 2 ? platform::kCGEventKeyUp : platform::kCGEventKeyDown, 0);
  const auto texts = sent();
  ASSERT_EQ(texts.size(), 256u);
  EXPECT_EQ(texts.front(), key_json("key_down", "KeyA"));
  EXPECT_EQ(texts.back(), key_json("key_up", "KeyA"));
  key(platform::kCGEventKeyDown, 1);
  EXPECT_EQ(sent(), std::vector<std::string>{key_json("key_down", "KeyS")});
}

TEST(TapCallback, WithoutUserDataReturnsTheEventUntouched) {
  CGEvent event{.type = platform::kCGEventKeyDown, .keycode = 0};
  EXPECT_EQ(input_hook::tap_callback(nullptr, platform::kCGEventKeyDown, &event, nullptr), &event);
}

TEST(RoundToPixel, HalvesAwayFromZeroSaturatedNaNZero) {
  struct Case {
    double in;
    int32_t out;
  };
  for (const auto& c : std::vector<Case>{{2.5, 3},
                                         {-2.5, -3},
                                         {2.4999, 2},
                                         {-0.4, 0},
                                         {1e12, INT32_MAX},
                                         {-1e12, INT32_MIN},
                                         {std::numeric_limits<double>::quiet_NaN(), 0},
                                         {std::numeric_limits<double>::infinity(), INT32_MAX}})
    EXPECT_EQ(input_hook::round_to_pixel(c.in), c.out) << c.in;
}

TEST(GlobalInputEventJson, KeysInOrderAndAbsentOnesLeftOut) {
  GlobalInputEvent event;
  event.kind = "mouse_move";
  event.screen_h = 2;
  event.rel_y = -1.5;
  event.x = 3;
  EXPECT_EQ(input_hook::to_json(event).dump(), R"({"kind":"mouse_move","x":3.0,"relY":-1.5,"screenH":2.0})");
}

TEST(InputPrivilegeStatus, ConstantRecordInKeyOrder) {
  EXPECT_EQ(input_hook::to_json(input_hook::InputPrivilegeStatus{}).dump(),
            R"({"platform":"linux","isElevated":false,"detectedElevatedWindow":false,"canRelaunchAsAdmin":false})");
  EXPECT_EQ(input_hook::relaunch_as_admin(), "当前系统无需管理员重启");
}

TEST(TapEventMask, ListensToButtonsMovesDragsKeysAndFlags) { EXPECT_EQ(input_hook::tap_event_mask(), 0x8001CFEu); }

TEST(Channel, KeepsOrderAndEndsWhenEverySenderIsGone) {
  auto [sender, receiver] = input_hook::make_channel<int>(3);
  {
    auto copy = sender;
    EXPECT_TRUE(copy.try_send(1));
  }
  EXPECT_TRUE(sender.try_send(2));
  EXPECT_TRUE(sender.try_send(3));
  EXPECT_FALSE(sender.try_send(4));
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_TRUE(sender.try_send(5));
  { [[maybe_unused]] auto gone = std::move(sender); }
  EXPECT_EQ(receiver.recv(), 2);
  EXPECT_EQ(receiver.recv(), 3);
  EXPECT_EQ(receiver.recv(), 5);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Emitter, BroadcastsInOrderIgnoresFailuresAndEndsWithTheSenders) {
  auto [sender, receiver] = input_hook::make_channel<GlobalInputEvent>(8);
  for (const char* code : {"KeyA", "KeyB", "KeyC"}) sender.try_send(GlobalInputEvent::key("key_down", code, false));
  { [[maybe_unused]] auto gone = std::move(sender); }
  std::vector<std::string> seen;
  input_hook::run_emitter(std::move(receiver), [&](const dispatch::Json& payload) {
    seen.push_back(payload["code"]);
    if (seen.size() == 2) throw std::runtime_error("page gone");
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"KeyA", "KeyB", "KeyC"}));
}

// A system whose answers the test scripts, recording what the tap loop asked for.
class ScriptedSystem {
 public:
  std::vector<bool> trusted, listen_access, tap_created;
  bool wayland = false;
  std::vector<std::string> log;

  std::vector<std::string> run_loop() {
    auto [sender, receiver] = input_hook::make_channel<GlobalInputEvent>(4);
    input_hook::run_tap_loop(sender, std::make_shared<input_hook::InputHookState>(),
                             std::make_shared<window_ctl::WindowCtlState>(), system());
    return log;
  }

 private:
  static bool next(std::vector<bool>& answers) {
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }

  input_hook::TapLoopSystem system() {
    return {
        .is_process_trusted = [this] { return ask("trusted?", trusted); },
        .preflight_listen_event_access = [this] { return ask("listen?", listen_access); },
        .create_tap =
            [this](input_hook::TapCtx& ctx) -> std::shared_ptr<platform::EventTap> {
              log.push_back("create");
              if (!next(tap_created)) return nullptr;
              ctx_ = &ctx;
              // A stand-in handle that is only stored and handed on, never used as a tap.
              return {reinterpret_cast<platform::EventTap*>(&handle_), [](platform::EventTap*) {}};
            },
        .run_tap =
            [this](platform::EventTap* tap) {
              EXPECT_EQ(ctx_->tap, tap);
              log.push_back("run");
            },
        .sleep = [this](std::chrono::milliseconds ms) { log.push_back("sleep " + std::to_string(ms.count())); },
        .announce_permission = [this] { log.push_back("announce"); },
        .run_tap_while_waiting = wayland,
        .run_tap_for =
            [this](platform::EventTap* tap, std::chrono::milliseconds ms) {
              EXPECT_EQ(ctx_->tap, tap);
              log.push_back("run " + std::to_string(ms.count()));
            },
    };
  }

  bool ask(const char* what, std::vector<bool>& answers) {
    log.push_back(what);
    return next(answers);
  }

  int handle_ = 0;
  input_hook::TapCtx* ctx_ = nullptr;
};

TEST(TapLoop, WaitsForPermissionTestingEveryOneAndAHalfSeconds) {
  ScriptedSystem s;
  s.trusted = {false, false};
  s.listen_access = {false, false};
  EXPECT_EQ(s.run_loop(), (std::vector<std::string>{"trusted?", "listen?", "sleep 1500", "trusted?", "listen?",
                                                    "sleep 1500", "trusted?", "create", "announce", "run"}));
}

TEST(TapLoop, EitherPermissionAloneIsEnoughAndTheSecondIsNotAskedForNeedlessly) {
  ScriptedSystem listen_only;
  listen_only.trusted = {false};
  EXPECT_EQ(listen_only.run_loop(), (std::vector<std::string>{"trusted?", "listen?", "create", "announce", "run"}));
  ScriptedSystem trusted_only;
  trusted_only.listen_access = {false};
  EXPECT_EQ(trusted_only.run_loop(), (std::vector<std::string>{"trusted?", "create", "announce", "run"}));
}

TEST(TapLoop, AFailedTapIsRetriedAfterANewPermissionTestAndAnnouncedOnce) {
  ScriptedSystem s;
  s.tap_created = {false, false};
  EXPECT_EQ(s.run_loop(), (std::vector<std::string>{"trusted?", "create", "sleep 1500", "trusted?", "create",
                                                    "sleep 1500", "trusted?", "create", "announce", "run"}));
}

TEST(TapLoop, InAWaylandSessionTheTapRunsWhileThePermissionIsAwaitedAndItIsAnnouncedOnce) {
  struct Case {
    std::vector<bool> trusted, listen_access, tap_created;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {{false, false, true},
       {false, false},
       {},
       {"trusted?", "listen?", "create", "run 1500", "trusted?", "listen?", "run 1500", "trusted?", "announce",
        "run"}},
      // A tap that cannot be made yet is tried again after a sleep, its permission test first.
      {{false, false, false, true},
       {false, false, false},
       {false, true},
       {"trusted?", "listen?", "create", "sleep 1500", "trusted?", "listen?", "create", "run 1500", "trusted?",
        "listen?", "run 1500", "trusted?", "announce", "run"}},
      // Given from the start, as in an X11 session.
      {{true}, {}, {}, {"trusted?", "create", "announce", "run"}},
  };
  for (const auto& c : cases) {
    ScriptedSystem s;
    s.wayland = true;
    s.trusted = c.trusted;
    s.listen_access = c.listen_access;
    s.tap_created = c.tap_created;
    EXPECT_EQ(s.run_loop(), c.log);
  }
}

}  // namespace
