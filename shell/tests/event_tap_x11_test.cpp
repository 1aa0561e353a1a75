// The X11 event tap against a real X server: a private Xvfb per test, input injected
// with XTest on a second connection.
// GoogleTest before Xlib: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helpers/fake_input_devices.h"
#include "input_hook/input_hook.h"
#include "input_hook/tap_callback.h"
#include "platform/event_tap.h"
#include "platform/keycodes.h"
#include "platform/session_gate.h"
#include "platform/x11.h"
#include "xvfb.h"

namespace {

using namespace std::chrono_literals;
using input_hook::GlobalInputEvent;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A tap running on its own thread until the test ends.
class RunningTap {
 public:
  RunningTap(platform::CGEventTapCallBack callback, void* user_info,
             std::shared_ptr<platform::SessionGate> gate = nullptr)
      : tap_(platform::CGEventTapCreate(platform::kCGSessionEventTap, platform::kCGHeadInsertEventTap,
                                        platform::kCGEventTapOptionListenOnly, input_hook::tap_event_mask(),
                                        callback, user_info)) {
    if (!tap_) return;
    if (gate) platform::follow_session_gate(tap_.get(), std::move(gate));
    platform::CGEventTapEnable(tap_.get(), true);
    thread_ = std::thread([tap = tap_.get()] { platform::run_event_tap(tap); });
  }
  ~RunningTap() {
    if (!tap_) return;
    platform::stop_event_tap(tap_.get());
    thread_.join();
  }
  platform::EventTap* get() const { return tap_.get(); }

 private:
  platform::EventTapPtr tap_;
  std::thread thread_;
};

struct Recorded {
  platform::CGEventType type;
  int64_t keycode;
  int64_t autorepeat;
  platform::CGEventFlags flags;
  platform::CGPoint location{};
  int64_t delta_x = 0;
  int64_t delta_y = 0;
};

// Records every event the tap delivers.
struct Recorder {
  std::mutex mutex;
  std::vector<Recorded> events;

  static platform::CGEventRef callback(platform::CGEventTapProxy, platform::CGEventType type,
                                       platform::CGEventRef event, void* self) {
    auto* r = static_cast<Recorder*>(self);
    std::lock_guard lock(r->mutex);
    r->events.push_back(
        {type, event->keycode, event->autorepeat, event->flags, event->location, event->delta_x, event->delta_y});
    return event;
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // The events from index from on, once at least count of them have come.
  std::vector<Recorded> after(size_t from, size_t count) {
    wait_until([&] { return size() >= from + count; });
    std::lock_guard lock(mutex);
    return {events.begin() + static_cast<ptrdiff_t>(std::min(from, events.size())), events.end()};
  }
};

std::vector<platform::CGEventType> types_of(const std::vector<Recorded>& events) {
  std::vector<platform::CGEventType> types;
  for (const auto& e : events) types.push_back(e.type);
  return types;
}

// The hook's own callback, counting the events it was given.
struct CountingHook {
  input_hook::TapCtx* ctx;
  std::atomic<int> calls{0};

  static platform::CGEventRef callback(platform::CGEventTapProxy proxy, platform::CGEventType type,
                                       platform::CGEventRef event, void* self) {
    auto* hook = static_cast<CountingHook*>(self);
    input_hook::tap_callback(proxy, type, event, hook->ctx);
    hook->calls.fetch_add(1);
    return event;
  }
};

// The writing end of a stand-in device, once the tap reads it (nothing after ten seconds).
util::UniqueFd once_read(const fake_input::FakeInputRoot& root, const char* name) {
  util::UniqueFd fd;
  wait_until([&] { return static_cast<bool>(fd = fake_input::open_writer(root.node(name))); });
  return fd;
}

class EventTapX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.answered());
    injector_ = platform::open_display();
    ASSERT_TRUE(injector_);
  }

  void key(unsigned keycode, bool press) { XTestFakeKeyEvent(injector_.get(), keycode, press, 0); }
  void tap_key(unsigned keycode) {
    key(keycode, true);
    key(keycode, false);
  }
  void sync() { XSync(injector_.get(), False); }

  testing_x11::Xvfb xvfb_;
  platform::XDisplayPtr injector_;
};

TEST_F(EventTapX11, KeysInjectedByKeycodeArriveAsMacKeyCodesOfAUsKeyboard) {
  Recorder recorder;
  RunningTap tap(&Recorder::callback, &recorder);
  ASSERT_TRUE(tap.get());

  struct Case {
    unsigned x_keycode;
    platform::CGEventType down_type;
    int64_t mac_code;
  };
  constexpr auto kDown = platform::kCGEventKeyDown;
  constexpr auto kFlags = platform::kCGEventFlagsChanged;
  const std::vector<Case> cases = {
      {38, kDown, 0},    {39, kDown, 1},    {24, kDown, 12},   {52, kDown, 6},    {10, kDown, 18},  {19, kDown, 29},
      {20, kDown, 27},   {21, kDown, 24},   {34, kDown, 33},   {35, kDown, 30},   {47, kDown, 41},  {48, kDown, 39},
      {49, kDown, 50},   {51, kDown, 42},   {59, kDown, 43},   {60, kDown, 47},   {61, kDown, 44},  {65, kDown, 49},
      {36, kDown, 36},   {9, kDown, 53},    {23, kDown, 48},   {22, kDown, 51},   {90, kDown, 82},  {87, kDown, 83},
      {79, kDown, 89},   {81, kDown, 92},   {104, kDown, 76},  {82, kDown, 78},   {86, kDown, 69},  {63, kDown, 67},
      {106, kDown, 75},  {91, kDown, 65},   {77, kDown, 71},   {111, kDown, 126}, {67, kDown, 122}, {50, kFlags, 56},
      {62, kFlags, 60},  {37, kFlags, 59},  {105, kFlags, 62}, {64, kFlags, 58},  {108, kFlags, 61},
      {133, kFlags, 55}, {134, kFlags, 54},
  };
  for (const auto& c : cases) tap_key(c.x_keycode);
  sync();
  ASSERT_TRUE(wait_until([&] { return recorder.size() >= 2 * cases.size(); }));

  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.events.size(), 2 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& down = recorder.events[2 * i];
    const auto& up = recorder.events[2 * i + 1];
    EXPECT_EQ(down.type, cases[i].down_type) << "X key " << cases[i].x_keycode;
    EXPECT_EQ(down.keycode, cases[i].mac_code) << "X key " << cases[i].x_keycode;
    EXPECT_EQ(up.type, cases[i].down_type == kDown ? platform::kCGEventKeyUp : kFlags);
    EXPECT_EQ(up.keycode, cases[i].mac_code);
    EXPECT_EQ(up.flags, 0u);
  }
}

TEST_F(EventTapX11, HeldKeysRepeatAndCapsLockReportsItsLockOncePerChange) {
  Recorder recorder;
  RunningTap tap(&Recorder::callback, &recorder);
  ASSERT_TRUE(tap.get());

  key(50, true);  // Left Shift held
  key(38, true);
  key(38, true);  // a second press of a held key
  key(38, false);
  key(50, false);
  tap_key(66);  // Caps Lock on
  tap_key(38);
  tap_key(66);  // Caps Lock off
  sync();
  ASSERT_TRUE(wait_until([&] { return recorder.size() >= 9; }));
  std::this_thread::sleep_for(50ms);

  std::lock_guard lock(recorder.mutex);
  const std::vector<Recorded> expected = {
      {platform::kCGEventFlagsChanged, 56, 0, 0x20002}, {platform::kCGEventKeyDown, 0, 0, 0x20002},
      {platform::kCGEventKeyDown, 0, 1, 0x20002},       {platform::kCGEventKeyUp, 0, 0, 0x20002},
      {platform::kCGEventFlagsChanged, 56, 0, 0},       {platform::kCGEventFlagsChanged, 57, 0, 0x10000},
      {platform::kCGEventKeyDown, 0, 0, 0x10000},       {platform::kCGEventKeyUp, 0, 0, 0x10000},
      {platform::kCGEventFlagsChanged, 57, 0, 0},
  };
  ASSERT_EQ(recorder.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(recorder.events[i].type, expected[i].type) << i;
    EXPECT_EQ(recorder.events[i].keycode, expected[i].keycode) << i;
    EXPECT_EQ(recorder.events[i].autorepeat, expected[i].autorepeat) << i;
    EXPECT_EQ(recorder.events[i].flags, expected[i].flags) << i;
  }
}

TEST_F(EventTapX11, ALayoutChangedWhileTheTapRunsGivesTheSameCodes) {
  auto [sender, receiver] = input_hook::make_channel<GlobalInputEvent>(input_hook::kChannelCapacity);
  input_hook::TapCtx ctx(sender, std::make_shared<input_hook::InputHookState>(),
                         std::make_shared<window_ctl::WindowCtlState>());
  CountingHook hook{&ctx};
  RunningTap tap(&CountingHook::callback, &hook);
  ASSERT_TRUE(tap.get());
  const std::string command = "setxkbmap -display " + xvfb_.display() + " fr 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  // On a French keyboard these keys print a, q, z, w and ; but sit where Q, A, W, Z and M are.
  for (unsigned keycode : {24, 38, 25, 52, 47}) {
    key(keycode, true);
    sync();
  }
  ASSERT_TRUE(wait_until([&] { return hook.calls >= 5; }));
  std::vector<std::string> codes;
  while (auto event = receiver.try_recv()) codes.push_back(event->code.value_or("?"));
  EXPECT_EQ(codes, (std::vector<std::string>{"KeyQ", "KeyA", "KeyW", "KeyZ", "Semicolon"}));
}

TEST_F(EventTapX11, RelativeMotionMovesTheVirtualPointerWhileAnotherClientHoldsThePointer) {
  // Another client confines the pointer to one pixel at (200, 150), as a game does.
  platform::XDisplayPtr game = platform::open_display();
  ASSERT_TRUE(game);
  Window root = DefaultRootWindow(game.get());
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  Window cage = XCreateWindow(game.get(), root, 200, 150, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                              CWOverrideRedirect, &attrs);
  XMapWindow(game.get(), cage);
  XSync(game.get(), False);
  ASSERT_TRUE(wait_until([&] {
    return XGrabPointer(game.get(), cage, False, 0, GrabModeAsync, GrabModeAsync, cage, 0, CurrentTime) ==
           GrabSuccess;
  }));
  XSync(game.get(), False);

  auto [sender, receiver] = input_hook::make_channel<GlobalInputEvent>(input_hook::kChannelCapacity);
  input_hook::TapCtx ctx(sender, std::make_shared<input_hook::InputHookState>(),
                         std::make_shared<window_ctl::WindowCtlState>());
  input_hook::MonotonicTime now{};
  ctx.now = [&now] { return now += 20ms; };
  CountingHook hook{&ctx};
  RunningTap tap(&CountingHook::callback, &hook);
  ASSERT_TRUE(tap.get());

  for (int i = 0; i < 4; ++i) {
    XTestFakeRelativeMotionEvent(injector_.get(), 10, -5, 0);
    sync();
  }
  ASSERT_TRUE(wait_until([&] { return hook.calls >= 4; }));

  std::vector<std::pair<double, double>> points;
  while (auto event = receiver.try_recv()) points.emplace_back(*event->x, *event->y);
  EXPECT_EQ(points, (std::vector<std::pair<double, double>>{{200, 150}, {214, 143}, {228, 136}, {242, 129}}));

  Window r = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(injector_.get(), DefaultRootWindow(injector_.get()), &r, &child, &x, &y, &wx, &wy, &mask);
  EXPECT_EQ(std::pair(x, y), std::pair(200, 150));
}

TEST_F(EventTapX11, AStalledEmitterKeepsTheFirst256EventsAndDropsTheRest) {
  auto [sender, receiver] = input_hook::make_channel<GlobalInputEvent>(input_hook::kChannelCapacity);
  auto ctx = std::make_unique<input_hook::TapCtx>(sender, std::make_shared<input_hook::InputHookState>(),
                                                  std::make_shared<window_ctl::WindowCtlState>());
  CountingHook hook{ctx.get()};
  {
    RunningTap tap(&CountingHook::callback, &hook);
    ASSERT_TRUE(tap.get());
    const unsigned keys[] = {38, 39, 40};  // A, S, D in turn: 150 taps, 300 events
    for (int i = 0; i < 150; ++i) tap_key(keys[i % 3]);
    sync();
    ASSERT_TRUE(wait_until([&] { return hook.calls >= 300; }));
  }
  ctx.reset();
  { [[maybe_unused]] auto gone = std::move(sender); }

  std::vector<std::string> broadcast;
  input_hook::run_emitter(std::move(receiver),
                          [&](const dispatch::Json& payload) { broadcast.push_back(payload.dump()); });
  ASSERT_EQ(broadcast.size(), 256u);
  const char* names[] = {"KeyA", "KeyS", "KeyD"};
  for (size_t i = 0; i < broadcast.size(); ++i) {
    const std::string expected = std::string(R"({"kind":")") + (i % 2 ? "key_up" : "key_down") +
                                 R"(","code":")" + names[(i / 2) % 3] + R"("})";
    ASSERT_EQ(broadcast[i], expected) << i;
  }
}

TEST_F(EventTapX11, ADisabledTapDeliversNothingUntilTheCallbackSwitchesItBackOn) {
  Recorder recorder;
  RunningTap tap(&Recorder::callback, &recorder);
  ASSERT_TRUE(tap.get());
  platform::CGEventTapEnable(tap.get(), false);
  tap_key(38);
  sync();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.size(), 0u);

  auto [sender, receiver] = input_hook::make_channel<GlobalInputEvent>(4);
  input_hook::TapCtx ctx(sender, std::make_shared<input_hook::InputHookState>(),
                         std::make_shared<window_ctl::WindowCtlState>());
  ctx.tap = tap.get();
  input_hook::tap_callback(nullptr, platform::kCGEventTapDisabledByTimeout, nullptr, &ctx);
  EXPECT_TRUE(platform::CGEventTapIsEnabled(tap.get()));
  EXPECT_FALSE(receiver.try_recv());
  tap_key(38);
  sync();
  EXPECT_TRUE(wait_until([&] { return recorder.size() == 2; }));
}

// Records every event the tap delivers, holding up the tap thread in its first callback until
// let go: events made meanwhile wait unread, as on a busy machine.
struct HeldRecorder : Recorder {
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool held = false;
  bool let_go = false;

  static platform::CGEventRef callback(platform::CGEventTapProxy proxy, platform::CGEventType type,
                                       platform::CGEventRef event, void* self) {
    auto* r = static_cast<HeldRecorder*>(self);
    {
      std::unique_lock lock(r->gate_mutex);
      r->held = true;
      r->gate.notify_all();
      r->gate.wait(lock, [r] { return r->let_go; });
    }
    return Recorder::callback(proxy, type, event, self);
  }
  void wait_held() {
    std::unique_lock lock(gate_mutex);
    gate.wait(lock, [this] { return held; });
  }
  void release() {
    std::lock_guard lock(gate_mutex);
    let_go = true;
    gate.notify_all();
  }
};

TEST_F(EventTapX11, KeysMadeWhileTheTapWasOffStayUndeliveredWhenReadAfterItIsOnAgain) {
  HeldRecorder recorder;
  RunningTap tap(&HeldRecorder::callback, &recorder);
  ASSERT_TRUE(tap.get());
  tap_key(38);
  sync();
  recorder.wait_held();

  // The tap thread is still busy with the first key when the tap goes off, S is typed, and the
  // tap comes on again; it reads S only afterwards.
  platform::CGEventTapEnable(tap.get(), false);
  tap_key(39);
  sync();
  platform::CGEventTapEnable(tap.get(), true);
  tap_key(40);
  sync();
  recorder.release();

  ASSERT_TRUE(wait_until([&] { return recorder.size() >= 4; }));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(recorder.mutex);
  std::vector<int64_t> codes;
  for (const auto& event : recorder.events) codes.push_back(event.keycode);
  EXPECT_EQ(codes, (std::vector<int64_t>{0, 0, 2, 2})) << "A and D, not S";
}

TEST_F(EventTapX11, TheKernelKeyCodesAreNamedAsTheXServerNamesItsKeys) {
  XkbDescPtr desc = XkbGetMap(injector_.get(), 0, XkbUseCoreKbd);
  ASSERT_TRUE(desc);
  ASSERT_EQ(XkbGetNames(injector_.get(), XkbKeyNamesMask, desc), Success);
  int named = 0;
  for (int x = std::max<int>(desc->min_key_code, platform::kEvdevToXKeycode); x <= desc->max_key_code; ++x) {
    const char* raw = desc->names->keys[x].name;
    const std::string x_name(raw, strnlen(raw, XkbKeyNameLength));
    const auto code = static_cast<uint16_t>(x - platform::kEvdevToXKeycode);
    const std::string_view ours = platform::xkb_name_of_evdev_code(code);
    // Every key the X path gives a macOS code, the device reader gives the same.
    if (platform::mac_key_code_for_xkb_name(x_name) != platform::kUnknownMacKeyCode) {
      EXPECT_EQ(ours, x_name) << "kernel code " << code;
      ++named;
    } else {
      EXPECT_EQ(ours, "") << "kernel code " << code << ", X names it " << x_name;
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  EXPECT_GT(named, 100);
}

TEST_F(EventTapX11, InAWaylandSessionTheDevicesGiveTheInputAndXsOwnIsLeftOutWhileTheyDo) {
  fake_input::FakeInputRoot root;
  fake_input::ScopedEnv session("XDG_SESSION_TYPE", "wayland");
  fake_input::ScopedEnv input_root("ZAZOZUZI_TEST_INPUT_ROOT", root.path().string());
  Recorder recorder;
  RunningTap tap(&Recorder::callback, &recorder);
  ASSERT_TRUE(tap.get());
  const auto device_writer = [&](const char* name) { return once_read(root, name); };

  // Before any device can be read, X's own input is mirrored.
  tap_key(38);
  XTestFakeRelativeMotionEvent(injector_.get(), 10, -5, 0);
  XTestFakeButtonEvent(injector_.get(), 1, True, 0);
  XTestFakeButtonEvent(injector_.get(), 1, False, 0);
  sync();
  EXPECT_EQ(types_of(recorder.after(0, 5)),
            (std::vector<platform::CGEventType>{platform::kCGEventKeyDown, platform::kCGEventKeyUp,
                                                platform::kCGEventMouseMoved, platform::kCGEventLeftMouseDown,
                                                platform::kCGEventLeftMouseUp}));

  // A keyboard to read: X's keys are left out, its pointer still counts.
  root.add_fifo("event4", fake_input::kKeyboard);
  util::UniqueFd keyboard = device_writer("event4");
  size_t from = recorder.size();
  tap_key(39);
  XTestFakeRelativeMotionEvent(injector_.get(), 1, 1, 0);
  sync();
  EXPECT_EQ(types_of(recorder.after(from, 1)), std::vector<platform::CGEventType>{platform::kCGEventMouseMoved});
  from = recorder.size();
  ASSERT_TRUE(fake_input::write_all(keyboard.get(), fake_input::records({{EV_KEY, KEY_D, 1}, {EV_SYN, SYN_REPORT, 0},
                                                                         {EV_KEY, KEY_D, 0}, {EV_SYN, SYN_REPORT, 0}})));
  auto typed = recorder.after(from, 2);
  ASSERT_EQ(typed.size(), 2u);
  EXPECT_EQ(std::pair(typed[0].type, typed[0].keycode), std::pair(platform::kCGEventKeyDown, int64_t{2}));
  EXPECT_EQ(std::pair(typed[1].type, typed[1].keycode), std::pair(platform::kCGEventKeyUp, int64_t{2}));

  // A mouse to read: its moves are where X has the pointer, with its own deltas.
  root.add_fifo("event5", fake_input::kMouse);
  util::UniqueFd mouse = device_writer("event5");
  from = recorder.size();
  XWarpPointer(injector_.get(), 0, DefaultRootWindow(injector_.get()), 0, 0, 0, 0, 300, 200);
  XTestFakeButtonEvent(injector_.get(), 1, True, 0);
  XTestFakeButtonEvent(injector_.get(), 1, False, 0);
  sync();
  ASSERT_TRUE(fake_input::write_all(mouse.get(), fake_input::records({{EV_REL, REL_X, 5}, {EV_REL, REL_Y, -3},
                                                                      {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_RIGHT, 1},
                                                                      {EV_SYN, SYN_REPORT, 0}})));
  recorder.after(from, 2);
  std::this_thread::sleep_for(200ms);
  const auto moved = recorder.after(from, 2);
  ASSERT_EQ(types_of(moved), (std::vector<platform::CGEventType>{platform::kCGEventMouseMoved,
                                                                  platform::kCGEventRightMouseDown}));
  EXPECT_EQ(std::pair(moved[0].location.x, moved[0].location.y), std::pair(300.0, 200.0));
  EXPECT_EQ(std::pair(moved[0].delta_x, moved[0].delta_y), std::pair(int64_t{5}, int64_t{-3}));
}

TEST_F(EventTapX11, InAnX11SessionTheDevicesAreNotRead) {
  fake_input::FakeInputRoot root;
  root.add_fifo("event0", fake_input::kKeyboard);
  fake_input::ScopedEnv session("XDG_SESSION_TYPE", "x11");
  fake_input::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  fake_input::ScopedEnv input_root("ZAZOZUZI_TEST_INPUT_ROOT", root.path().string());
  Recorder recorder;
  RunningTap tap(&Recorder::callback, &recorder);
  ASSERT_TRUE(tap.get());
  tap_key(38);
  sync();
  EXPECT_EQ(types_of(recorder.after(0, 2)),
            (std::vector<platform::CGEventType>{platform::kCGEventKeyDown, platform::kCGEventKeyUp}));
  EXPECT_FALSE(fake_input::open_writer(root.node("event0"))) << "nobody reads the keyboard";
}

// What the recorder holds from index from on, as lines, once it has stayed the same a moment.
std::vector<std::string> lines_after(Recorder& recorder, size_t from) {
  size_t seen = 0;
  do {
    seen = recorder.size();
    std::this_thread::sleep_for(100ms);
  } while (recorder.size() != seen);
  std::vector<std::string> lines;
  for (const auto& e : recorder.after(from, 0)) {
    const char* kind = e.type == platform::kCGEventKeyDown          ? "key_down"
                       : e.type == platform::kCGEventKeyUp          ? "key_up"
                       : e.type == platform::kCGEventFlagsChanged   ? "flags"
                       : e.type == platform::kCGEventLeftMouseDown  ? "left_down"
                       : e.type == platform::kCGEventLeftMouseUp    ? "left_up"
                       : e.type == platform::kCGEventRightMouseDown ? "right_down"
                       : e.type == platform::kCGEventRightMouseUp   ? "right_up"
                                                                    : "move";
    const bool key = e.type == platform::kCGEventKeyDown || e.type == platform::kCGEventKeyUp ||
                     e.type == platform::kCGEventFlagsChanged;
    char flags[32];
    std::snprintf(flags, sizeof flags, " 0x%llx", static_cast<unsigned long long>(e.flags));
    lines.push_back(key ? std::string(kind) + " " + std::to_string(e.keycode) + flags : kind);
  }
  return lines;
}

std::string device_key(int code, int value) {
  return fake_input::records({{EV_KEY, code, value}, {EV_SYN, SYN_REPORT, 0}});
}

TEST_F(EventTapX11, KeysAndButtonsHeldWhenReadingSwitchesPathsAreReleasedAndStayReleased) {
  fake_input::FakeInputRoot root;
  fake_input::ScopedEnv session("XDG_SESSION_TYPE", "wayland");
  fake_input::ScopedEnv input_root("ZAZOZUZI_TEST_INPUT_ROOT", root.path().string());
  Recorder recorder;
  RunningTap tap(&Recorder::callback, &recorder);
  ASSERT_TRUE(tap.get());

  // From X to the devices: Left Shift and the left button held through X.
  key(50, true);
  XTestFakeButtonEvent(injector_.get(), 1, True, 0);
  sync();
  recorder.after(0, 2);
  size_t from = recorder.size();
  root.add_fifo("event4", fake_input::kKeyboard);
  root.add_fifo("event5", fake_input::kMouse);
  util::UniqueFd keyboard = once_read(root, "event4");
  util::UniqueFd mouse = once_read(root, "event5");
  ASSERT_TRUE(keyboard && mouse);
  EXPECT_EQ(lines_after(recorder, from), (std::vector<std::string>{"flags 56 0x0", "left_up"}));
  // X's own releases come later, and are left out; the devices' keys carry no Shift.
  from = recorder.size();
  key(50, false);
  XTestFakeButtonEvent(injector_.get(), 1, False, 0);
  sync();
  ASSERT_TRUE(fake_input::write_all(keyboard.get(), device_key(KEY_D, 1) + device_key(KEY_RIGHTSHIFT, 1)));
  ASSERT_TRUE(fake_input::write_all(mouse.get(), device_key(BTN_RIGHT, 1)));
  EXPECT_EQ(lines_after(recorder, from),
            (std::vector<std::string>{"key_down 2 0x0", "flags 60 0x20004", "right_down"}));

  // From the devices back to X: the devices are unplugged holding D, Right Shift and the right button.
  from = recorder.size();
  keyboard.reset();
  mouse.reset();
  root.remove("event4");
  root.remove("event5");
  ASSERT_TRUE(wait_until([&] { return recorder.size() >= from + 3; }));
  EXPECT_EQ(lines_after(recorder, from), (std::vector<std::string>{"key_up 2 0x20004", "flags 60 0x0", "right_up"}));
  from = recorder.size();
  tap_key(38);
  sync();
  recorder.after(from, 2);
  EXPECT_EQ(lines_after(recorder, from), (std::vector<std::string>{"key_down 0 0x0", "key_up 0 0x0"}));
}

TEST_F(EventTapX11, WhileTheSessionGateIsShutNeitherPathGivesAnythingAndTheDevicesStayClosed) {
  struct Case {
    const char* what;
    bool keyboard_device;  // else the keys come from X
  };
  const std::vector<Case> cases = {{"keys from X, the pointer from a mouse", false},
                                   {"keys from a keyboard, the pointer from a mouse", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_input::FakeInputRoot root;
    root.add_fifo("event1", fake_input::kMouse);
    if (c.keyboard_device) root.add_fifo("event2", fake_input::kKeyboard);
    fake_input::ScopedEnv session("XDG_SESSION_TYPE", "wayland");
    fake_input::ScopedEnv input_root("ZAZOZUZI_TEST_INPUT_ROOT", root.path().string());
    auto gate = std::make_shared<platform::SessionGate>();
    Recorder recorder;
    RunningTap tap(&Recorder::callback, &recorder, gate);
    ASSERT_TRUE(tap.get());
    util::UniqueFd mouse, keyboard;
    const auto open_devices = [&] {
      EXPECT_TRUE(mouse = once_read(root, "event1"));
      if (c.keyboard_device) EXPECT_TRUE(keyboard = once_read(root, "event2"));
    };
    // Left Shift and the left button held as the gate shuts.
    const auto hold = [&] {
      if (c.keyboard_device)
        fake_input::write_all(keyboard.get(), device_key(KEY_LEFTSHIFT, 1));
      else
        key(50, true);
      sync();
      fake_input::write_all(mouse.get(), device_key(BTN_LEFT, 1));
    };
    const auto type_and_click = [&] {
      tap_key(38);
      sync();
      if (c.keyboard_device) fake_input::write_all(keyboard.get(), device_key(KEY_S, 1) + device_key(KEY_S, 0));
      fake_input::write_all(mouse.get(), device_key(BTN_RIGHT, 1) + device_key(BTN_RIGHT, 0));
    };

    open_devices();
    hold();
    recorder.after(0, 2);
    size_t from = recorder.size();
    gate->set_reading_allowed(false);
    EXPECT_TRUE(wait_until([&] { return !fake_input::open_writer(root.node("event1")); })) << "the mouse closed";
    if (c.keyboard_device)
      EXPECT_TRUE(wait_until([&] { return !fake_input::open_writer(root.node("event2")); })) << "the keyboard closed";
    // Released at once, whichever path held them.
    std::vector<std::string> released = lines_after(recorder, from);
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<std::string>{"flags 56 0x0", "left_up"}));

    // Nothing comes while it is shut: not X's keys, clicks or motion, and no device is there to write to.
    from = recorder.size();
    mouse.reset();
    keyboard.reset();
    tap_key(39);
    XTestFakeRelativeMotionEvent(injector_.get(), 5, 5, 0);
    XTestFakeButtonEvent(injector_.get(), 3, True, 0);
    XTestFakeButtonEvent(injector_.get(), 3, False, 0);
    if (!c.keyboard_device) key(50, false);
    sync();
    root.add_fifo("event3", fake_input::kMouse);
    EXPECT_FALSE(fake_input::open_writer(root.node("event3"))) << "a mouse plugged in meanwhile is not opened";

    gate->set_reading_allowed(true);
    open_devices();
    // Held open: a stand-in whose writer goes ends.
    util::UniqueFd plugged_meanwhile = once_read(root, "event3");
    EXPECT_TRUE(plugged_meanwhile);
    EXPECT_EQ(lines_after(recorder, from), std::vector<std::string>{}) << "while shut";
    type_and_click();
    const std::vector<std::string> keys =
        c.keyboard_device ? std::vector<std::string>{"key_down 1 0x0", "key_up 1 0x0"}
                          : std::vector<std::string>{"key_down 0 0x0", "key_up 0 0x0"};
    recorder.after(from, 4);
    // The two paths' events in the order each path gave them.
    std::vector<std::string> seen = lines_after(recorder, from), clicks;
    std::erase_if(seen, [&](const std::string& line) {
      return line.rfind("right", 0) == 0 && (clicks.push_back(line), true);
    });
    EXPECT_EQ(seen, keys) << "after it opens again, with nothing held";
    EXPECT_EQ(clicks, (std::vector<std::string>{"right_down", "right_up"}));
  }
}

}  // namespace
