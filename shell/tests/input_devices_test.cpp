// The reader of the kernel's input devices, on a stand-in device folder: FIFOs as devices,
// a sysfs tree of capability masks, records written as the kernel sends them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers/cg_event_names.h"
#include "helpers/fake_input_devices.h"
#include "input_hook/input_hook.h"
#include "platform/input_devices.h"

namespace {

using namespace std::chrono_literals;
using namespace fake_input;
using platform::CGEvent;

using Events = std::vector<std::string>;

std::string frame(std::initializer_list<std::array<int, 3>> list) {
  std::string bytes = records(list);
  return bytes + records({{EV_SYN, SYN_REPORT, 0}});
}
std::string key(int code, int value) { return frame({{EV_KEY, code, value}}); }

class InputDeviceReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { old_sigpipe_ = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { ::signal(SIGPIPE, old_sigpipe_); }

  void start() { reader_.emplace(root_.path()); }

  // One wait for input, and what it gave.
  void pump(std::chrono::milliseconds wait = 10ms) {
    std::vector<pollfd> fds;
    reader_->add_descriptors(fds);
    if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) > 0) reader_->read_ready(fds, events_);
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump();
    }
    return true;
  }
  Events take() {
    Events seen;
    for (const CGEvent& e : events_) seen.push_back(cg_event_names::describe(e));
    events_.clear();
    return seen;
  }
  // The events once at least count have come, and whatever follows at once.
  Events take(size_t count) {
    pump_until([&] { return events_.size() >= count; });
    pump(20ms);
    return take();
  }
  util::UniqueFd writer(const std::string& name) {
    util::UniqueFd fd;
    pump_until([&] { return static_cast<bool>(fd = open_writer(root_.node(name))); });
    return fd;
  }

  FakeInputRoot root_;
  std::optional<platform::InputDeviceReader> reader_;
  std::vector<CGEvent> events_;
  sighandler_t old_sigpipe_ = SIG_DFL;
};

TEST(InputDeviceKinds, KeyboardsAndPointersAreToldApartAsUdevTellsThem) {
  FakeInputRoot root;
  struct Case {
    const char* what;
    Capabilities capabilities;
    bool keyboard;
    platform::Pointing pointing;
    bool caps_lock_led;
  };
  using platform::Pointing;
  const std::vector<Case> cases = {
      {"keyboard", kKeyboard, true, Pointing::Absent, true},
      {"keyboard without lights", kKeyboardWithoutLights, true, Pointing::Absent, false},
      {"mouse", kMouse, false, Pointing::Relative, false},
      {"pointing stick", {"7", "70000 0 0 0 0", "3", "", "", "21"}, false, Pointing::Relative, false},
      {"touchpad", kTouchpad, false, Pointing::Touchpad, false},
      {"keyboard and mouse in one", kKeyboardAndMouse, true, Pointing::Relative, true},
      {"virtual machine's tablet", kVmTablet, false, Pointing::Absolute, false},
      {"power button", kPowerButton, false, Pointing::Absent, false},
      {"lid switch", kLidSwitch, false, Pointing::Absent, false},
      {"touchscreen", kTouchscreen, false, Pointing::Absent, false},
      {"pen tablet", {"1b", "1c03 0 0 0 0 0", "", "3000003", "", "1"}, false, Pointing::Absent, false},
      {"gamepad", {"1b", "7fdb000000000000 0 0 0 0", "", "3003f", "", "0"}, false, Pointing::Absent, false},
      {"media keys", {"13", "3800000000 e000000000000 0", "", "", "", "0"}, false, Pointing::Absent, false},
      {"wheel without pointer", {"7", "", "940", "", "", "0"}, false, Pointing::Absent, false},
      {"keyboard missing S", {"3", "7ffffffe", "", "", "", "0"}, false, Pointing::Absent, false},
      {"unreadable masks", {"12 zz", "fffffffffffffffe", "", "", "", "0"}, false, Pointing::Absent, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "event" + std::to_string(i);
    root.describe(name, cases[i].capabilities);
    const platform::DeviceKind kind = platform::read_input_device_kind(root.path(), name);
    EXPECT_EQ(kind.keyboard, cases[i].keyboard) << cases[i].what;
    EXPECT_EQ(kind.pointing, cases[i].pointing) << cases[i].what;
    EXPECT_EQ(kind.caps_lock_led, cases[i].caps_lock_led) << cases[i].what;
  }
  EXPECT_FALSE(platform::read_input_device_kind(root.path(), "event99").wanted()) << "no sysfs entry";
}

TEST_F(InputDeviceReaderTest, OnlyKeyboardsAndPointersAreOpenedAndTheyAreFollowedInAndOut) {
  root_.add_fifo("event0", kPowerButton);
  root_.add_fifo("event1", kLidSwitch);
  // The old mouse interface, described as its device is: not an event node.
  root_.add_fifo("mouse0", kMouse);
  start();
  pump(50ms);
  EXPECT_FALSE(reader_->reads_keyboard());
  EXPECT_FALSE(reader_->reads_pointer());
  for (const char* name : {"event0", "event1", "mouse0"})
    EXPECT_FALSE(open_writer(root_.node(name))) << name << " was opened";

  root_.add_fifo("event7", kKeyboard);
  ASSERT_TRUE(pump_until([&] { return reader_->reads_keyboard(); })) << "a keyboard plugged in";
  EXPECT_FALSE(reader_->reads_pointer());
  util::UniqueFd keyboard = writer("event7");
  ASSERT_TRUE(write_all(keyboard.get(), key(KEY_A, 1) + key(KEY_A, 0) + key(KEY_S, 1)));
  EXPECT_EQ(take(3), (Events{"key_down 0 0x0", "key_up 0 0x0", "key_down 1 0x0"}));

  root_.add_fifo("event8", kMouse);
  ASSERT_TRUE(pump_until([&] { return reader_->reads_pointer(); })) << "a mouse plugged in";

  // Unplugged while S is held: S is released.
  root_.remove("event7");
  ASSERT_TRUE(pump_until([&] { return !reader_->reads_keyboard(); }));
  EXPECT_EQ(take(), (Events{"key_up 1 0x0"}));
  EXPECT_TRUE(reader_->reads_pointer());
  root_.remove("event8");
  ASSERT_TRUE(pump_until([&] { return !reader_->reads_pointer(); }));
}

TEST_F(InputDeviceReaderTest, ADeviceThatEndsMidRecordReleasesWhatItHeldAndIsNotOpenedAgainUntilItsNodeChanges) {
  root_.add_fifo("event3", kKeyboardAndMouse);
  start();
  StderrCapture stderr_lines;
  {
    util::UniqueFd device = writer("event3");
    ASSERT_TRUE(write_all(device.get(), key(KEY_LEFTSHIFT, 1) + key(KEY_A, 1) + key(BTN_LEFT, 1)));
    EXPECT_EQ(take(3), (Events{"flags 56 0x20002", "key_down 0 0x20002", "left_down"}));
    ASSERT_TRUE(write_all(device.get(), records({{EV_KEY, KEY_B, 1}}).substr(0, 10)));
  }
  ASSERT_TRUE(pump_until([&] { return !reader_->reads_keyboard(); }));
  EXPECT_EQ(take(), (Events{"key_up 0 0x20002", "flags 56 0x0", "left_up"}));
  EXPECT_EQ(stderr_lines.text(),
            "zazozuzi: the input device " + root_.node("event3").string() +
                " ended in the middle of an event record; that record is lost\n");

  pump(50ms);
  EXPECT_FALSE(open_writer(root_.node("event3"))) << "opened again though nothing changed";
  root_.remove("event3");
  root_.add_fifo("event3", kKeyboardAndMouse);
  ASSERT_TRUE(pump_until([&] { return reader_->reads_keyboard() && reader_->reads_pointer(); }));
}

TEST_F(InputDeviceReaderTest, ARecordHandedOverInPiecesArrivesWhole) {
  root_.add_fifo("event2", kKeyboard);
  start();
  util::UniqueFd device = writer("event2");
  const std::string bytes = key(KEY_D, 1);
  for (auto [from, to] : {std::pair{0, 1}, {1, 6}, {6, 23}}) {
    ASSERT_TRUE(write_all(device.get(), bytes.substr(from, to - from)));
    pump(20ms);
    EXPECT_EQ(take(), Events{}) << "after byte " << to;
  }
  ASSERT_TRUE(write_all(device.get(), bytes.substr(23)));
  EXPECT_EQ(take(1), Events{"key_down 2 0x0"});
}

TEST_F(InputDeviceReaderTest, UnknownTypesAndCodesPassQuietly) {
  root_.add_fifo("event1", kKeyboardAndMouse);
  start();
  StderrCapture stderr_lines;
  util::UniqueFd device = writer("event1");
  ASSERT_TRUE(write_all(device.get(), frame({{EV_MSC, MSC_SCAN, 0x7001e},
                                             {0x10, 3, 1},                // a type no kernel defines yet
                                             {EV_SW, SW_LID, 1},          // not a keyboard's
                                             {EV_REL, REL_DIAL, 4},       // not a pointer's motion
                                             {EV_REL, REL_WHEEL, -1},     // wheels are not motion
                                             {EV_KEY, 250, 1},            // no X key has this code
                                             {EV_KEY, BTN_TRIGGER, 1},    // a joystick's button
                                             {EV_ABS, ABS_X, 300},        // not a touchpad's
                                             {EV_KEY, KEY_PROG1, 1},      // a key the hook has no name for
                                             {EV_KEY, KEY_Q, 1}})));
  EXPECT_EQ(take(2), (Events{"key_down 65535 0x0", "key_down 12 0x0"}));
  EXPECT_EQ(stderr_lines.text(), "");
}

TEST_F(InputDeviceReaderTest, AKeyboardRefusedAsItAppearsIsReadOnceItsAccessChangesAndNothingIsSaid) {
  WithoutAccessOverride as_a_user;
  StderrCapture stderr_lines;
  // As udev leaves a new node: root's alone, until its rules have given the user access.
  root_.add_fifo("event2", kKeyboard, 0000);
  start();
  pump(50ms);
  EXPECT_FALSE(reader_->reads_keyboard());
  EXPECT_FALSE(platform::any_keyboard_readable(root_.path()));

  root_.chmod("event2", 0644);
  ASSERT_TRUE(pump_until([&] { return reader_->reads_keyboard(); }));
  util::UniqueFd device = writer("event2");
  ASSERT_TRUE(write_all(device.get(), key(KEY_W, 1)));
  EXPECT_EQ(take(1), Events{"key_down 13 0x0"});
  reader_->check_settled(std::chrono::steady_clock::now() + platform::InputDeviceReader::kSettleTime * 2);
  EXPECT_EQ(stderr_lines.text(), "");
}

TEST_F(InputDeviceReaderTest, ThatNoKeyboardCanBeReadIsSaidOnceTheDevicesHaveSettledAndAgainAfterOneWasRead) {
  WithoutAccessOverride as_a_user;
  StderrCapture stderr_lines;
  const auto notice = [&](const char* name) {
    return "zazozuzi: cannot open the input device " + root_.node(name).string() +
           ": Permission denied (members of the group input may read it: `sudo usermod -aG input $USER`, then log "
           "in again)\n";
  };
  root_.add_fifo("event2", kKeyboard, 0000);
  root_.add_fifo("event5", kKeyboard, 0000);
  start();
  pump(50ms);
  const auto first_check = reader_->next_check();
  ASSERT_TRUE(first_check);
  reader_->check_settled(*first_check - 1ms);
  EXPECT_EQ(stderr_lines.text(), "") << "said before the devices settled";

  // A device that comes meanwhile: the devices have not settled yet.
  root_.add_fifo("event7", kMouse);
  ASSERT_TRUE(pump_until([&] { return reader_->reads_pointer(); }));
  ASSERT_TRUE(reader_->next_check());
  EXPECT_GT(*reader_->next_check(), *first_check);
  reader_->check_settled(*first_check);
  EXPECT_EQ(stderr_lines.text(), "");
  reader_->check_settled(*reader_->next_check());
  EXPECT_EQ(stderr_lines.text(), notice("event2"));
  EXPECT_FALSE(reader_->next_check());

  // Access given while the reader runs, as logind or setfacl would give it.
  root_.chmod("event5", 0640);
  ASSERT_TRUE(pump_until([&] { return reader_->reads_keyboard(); }));
  util::UniqueFd device = writer("event5");
  ASSERT_TRUE(write_all(device.get(), key(KEY_W, 1)));
  EXPECT_EQ(take(1), Events{"key_down 13 0x0"});
  device.reset();

  // The keyboard read is unplugged and another comes that may not be read: said again.
  root_.remove("event5");
  ASSERT_TRUE(pump_until([&] { return !reader_->reads_keyboard(); }));
  root_.add_fifo("event9", kKeyboard, 0000);
  ASSERT_TRUE(pump_until([&] { return static_cast<bool>(reader_->next_check()); }));
  reader_->check_settled(*reader_->next_check());
  EXPECT_EQ(stderr_lines.text(), notice("event2") + notice("event2")) << "the first refused keyboard is named";
}

struct Step {
  std::string bytes;
  Events expected;
};

struct TranslationCase {
  const char* what;
  Capabilities capabilities;
  std::vector<Step> steps;
};

TEST_F(InputDeviceReaderTest, RecordsBecomeTheEventsOfTheXPath) {
  const std::vector<TranslationCase> cases = {
      {"keys, repeats and modifiers with their sides",
       kKeyboard,
       {
           {key(KEY_A, 1) + key(KEY_A, 2) + key(KEY_A, 2) + key(KEY_A, 0),
            {"key_down 0 0x0", "key_down 0 repeat 0x0", "key_down 0 repeat 0x0", "key_up 0 0x0"}},
           {key(KEY_LEFTSHIFT, 1) + key(KEY_LEFTSHIFT, 2) + key(KEY_RIGHTSHIFT, 1) + key(KEY_LEFTSHIFT, 0) +
                key(KEY_RIGHTSHIFT, 0),
            {"flags 56 0x20002", "flags 60 0x20006", "flags 56 0x20004", "flags 60 0x0"}},
           {key(KEY_RIGHTALT, 1) + key(KEY_LEFTMETA, 1) + key(KEY_RIGHTCTRL, 1) + key(KEY_P, 1),
            {"flags 61 0x80040", "flags 55 0x180048", "flags 62 0x1c2048", "key_down 35 0x1c2048"}},
           {key(KEY_P, 0) + key(KEY_RIGHTCTRL, 0) + key(KEY_LEFTMETA, 0) + key(KEY_RIGHTALT, 0),
            {"key_up 35 0x1c2048", "flags 62 0x180048", "flags 55 0x80040", "flags 61 0x0"}},
           {key(KEY_KP0, 1) + key(KEY_102ND, 1) + key(KEY_F5, 1) + key(KEY_UP, 1),
            {"key_down 82 0x0", "key_down 10 0x0", "key_down 96 0x0", "key_down 126 0x0"}},
       }},
      {"Caps Lock from the keyboard's light",
       kKeyboard,
       {
           // The key alone changes nothing: the compositor lights the light, and the light says.
           {key(KEY_CAPSLOCK, 1) + key(KEY_CAPSLOCK, 0), {}},
           {frame({{EV_LED, LED_CAPSL, 1}}) + key(KEY_A, 1), {"flags 57 0x10000", "key_down 0 0x10000"}},
           {frame({{EV_LED, LED_NUML, 1}, {EV_LED, LED_CAPSL, 1}}), {}},
           {frame({{EV_LED, LED_CAPSL, 0}}), {"flags 57 0x0"}},
       }},
      {"Caps Lock of a keyboard without lights",
       kKeyboardWithoutLights,
       {
           {key(KEY_CAPSLOCK, 1) + key(KEY_CAPSLOCK, 2) + key(KEY_CAPSLOCK, 0), {"flags 57 0x10000"}},
           {key(KEY_CAPSLOCK, 1) + key(KEY_CAPSLOCK, 0), {"flags 57 0x0"}},
       }},
      {"buttons, drags and motion",
       kMouse,
       {
           // The motion of one read is one move.
           {frame({{EV_REL, REL_X, 3}, {EV_REL, REL_Y, -2}}) + frame({{EV_REL, REL_X, 4}}), {"moved 7,-2"}},
           {key(BTN_LEFT, 1), {"left_down"}},
           {frame({{EV_REL, REL_X, 5}}), {"left_dragged 5,0"}},
           // Motion before a button in the same frame comes first.
           {frame({{EV_REL, REL_X, 1}, {EV_KEY, BTN_LEFT, 0}, {EV_REL, REL_Y, 2}}),
            {"left_dragged 1,0", "left_up", "moved 0,2"}},
           {key(BTN_RIGHT, 1) + frame({{EV_REL, REL_Y, 2}}) + key(BTN_RIGHT, 0),
            {"right_down", "right_dragged 0,2", "right_up"}},
           {key(BTN_MIDDLE, 1) + frame({{EV_REL, REL_X, -1}}) + key(BTN_SIDE, 1) + key(BTN_SIDE, 0) +
                key(BTN_MIDDLE, 0),
            {"other_down", "other_dragged -1,0", "other_down", "other_up", "other_up"}},
           {frame({{EV_REL, REL_WHEEL, 1}, {EV_REL, REL_WHEEL_HI_RES, 120}}), {}},
       }},
      {"a touchpad moves by one finger's travel",
       kTouchpad,
       {
           {frame({{EV_KEY, BTN_TOOL_FINGER, 1}, {EV_KEY, BTN_TOUCH, 1}, {EV_ABS, ABS_X, 100}, {EV_ABS, ABS_Y, 200}}),
            {}},
           {frame({{EV_ABS, ABS_X, 110}, {EV_ABS, ABS_Y, 195}}), {"moved 10,-5"}},
           {frame({{EV_ABS, ABS_Y, 190}}) + key(BTN_LEFT, 1) + frame({{EV_ABS, ABS_X, 113}}),
            {"moved 0,-5", "left_down", "left_dragged 3,0"}},
           // Two fingers scroll or click; the pointer stays.
           {frame({{EV_KEY, BTN_TOOL_FINGER, 0}, {EV_KEY, BTN_TOOL_DOUBLETAP, 1}, {EV_ABS, ABS_X, 400}}) +
                key(BTN_LEFT, 0),
            {"left_up"}},
           // Back to one finger somewhere else: no jump.
           {frame({{EV_KEY, BTN_TOOL_DOUBLETAP, 0}, {EV_KEY, BTN_TOOL_FINGER, 1}, {EV_ABS, ABS_X, 600}}), {}},
           {frame({{EV_ABS, ABS_X, 598}}), {"moved -2,0"}},
           {frame({{EV_KEY, BTN_TOUCH, 0}, {EV_KEY, BTN_TOOL_FINGER, 0}}) +
                frame({{EV_KEY, BTN_TOOL_FINGER, 1}, {EV_KEY, BTN_TOUCH, 1}, {EV_ABS, ABS_X, 50}}) +
                frame({{EV_ABS, ABS_Y, 194}}),
            {"moved 0,4"}},
       }},
      {"a touchpad's taps and presses, as the desktop makes them",
       kTouchpad,
       {
           {frame({{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, 7}, {EV_ABS, ABS_MT_POSITION_X, 300},
                   {EV_ABS, ABS_MT_POSITION_Y, 200}, {EV_KEY, BTN_TOUCH, 1}, {EV_KEY, BTN_TOOL_FINGER, 1},
                   {EV_ABS, ABS_X, 300}, {EV_ABS, ABS_Y, 200}}) +
                frame({{EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_KEY, BTN_TOUCH, 0}, {EV_KEY, BTN_TOOL_FINGER, 0}}),
            {"left_down", "left_up"}},
           {frame({{EV_ABS, ABS_MT_TRACKING_ID, 8}, {EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, 9},
                   {EV_ABS, ABS_MT_POSITION_X, 340}, {EV_KEY, BTN_TOUCH, 1}, {EV_KEY, BTN_TOOL_DOUBLETAP, 1}}) +
                frame({{EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1},
                       {EV_KEY, BTN_TOUCH, 0}, {EV_KEY, BTN_TOOL_DOUBLETAP, 0}}),
            {"right_down", "right_up"}},
           // Its extent unknown (a stand-in answers no ioctl), a press counts the fingers.
           {frame({{EV_ABS, ABS_MT_TRACKING_ID, 10}, {EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, 11},
                   {EV_KEY, BTN_TOUCH, 1}, {EV_KEY, BTN_TOOL_DOUBLETAP, 1}}) +
                key(BTN_LEFT, 1) + key(BTN_LEFT, 0),
            {"right_down", "right_up"}},
       }},
      {"an absolute pointer moves where X says",
       kVmTablet,
       {
           {frame({{EV_ABS, ABS_X, 16000}, {EV_ABS, ABS_Y, 9000}}), {"moved 0,0"}},
           {key(BTN_LEFT, 1) + key(BTN_LEFT, 0), {"left_down", "left_up"}},
       }},
      {"a frame that lost records releases what the device held",
       kKeyboardAndMouse,
       {
           {key(KEY_A, 1) + key(BTN_LEFT, 1), {"key_down 0 0x0", "left_down"}},
           {records({{EV_SYN, SYN_DROPPED, 0}, {EV_KEY, KEY_B, 1}, {EV_REL, REL_X, 50}}) +
                frame({{EV_KEY, KEY_C, 1}}) + frame({{EV_REL, REL_X, 2}}) + key(KEY_D, 1),
            {"key_up 0 0x0", "left_up", "moved 2,0", "key_down 2 0x0"}},
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "event" + std::to_string(i);
    root_.add_fifo(name, cases[i].capabilities);
  }
  start();
  for (size_t i = 0; i < cases.size(); ++i) {
    util::UniqueFd device = writer("event" + std::to_string(i));
    for (size_t s = 0; s < cases[i].steps.size(); ++s) {
      const Step& step = cases[i].steps[s];
      ASSERT_TRUE(write_all(device.get(), step.bytes));
      EXPECT_EQ(take(step.expected.size()), step.expected) << cases[i].what << ", step " << s;
    }
    // What a device still held when it ends is released.
    device.reset();
    pump_until([&] { return !events_.empty(); }, 200ms);
    take();
  }
}

TEST_F(InputDeviceReaderTest, RecordsThatAreNotInputEventsAreSkippedAndSaidOnce) {
  root_.add_fifo("event4", kKeyboard);
  start();
  StderrCapture stderr_lines;
  util::UniqueFd device = writer("event4");
  const std::string bad = records({{0x40, 1, 1},             // no such type
                                   {EV_KEY, KEY_E, 7},       // no such key state
                                   {EV_REL, 0x20, 1},        // past the last axis
                                   {EV_LED, LED_CAPSL, 3},   // a light is on or off
                                   {EV_KEY, 0x300, 1}});     // past the last key
  ASSERT_TRUE(write_all(device.get(), bad + key(KEY_E, 1) + bad + key(KEY_E, 0)));
  EXPECT_EQ(take(2), (Events{"key_down 14 0x0", "key_up 14 0x0"}));
  EXPECT_EQ(stderr_lines.text(),
            "zazozuzi: an input device sent a record that is not an input event; such records are skipped\n");
}

TEST_F(InputDeviceReaderTest, AFloodingDeviceIsReadInTurnsWhileTheOthersAreServed) {
  root_.add_fifo("event1", kMouse);
  root_.add_fifo("event2", kKeyboard);
  start();
  StderrCapture stderr_lines;
  util::UniqueFd mouse = writer("event1");
  util::UniqueFd keyboard = writer("event2");
  // A large pipe stays full while the flooding thread waits for a core.
  ::fcntl(mouse.get(), F_SETPIPE_SZ, 1 << 20);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::string burst;
    for (int i = 0; i < 2000; ++i) burst += frame({{EV_REL, REL_X, 1}});
    while (!stop) {
      if (::write(mouse.get(), burst.data(), burst.size()) < 0) {
        pollfd room{mouse.get(), POLLOUT, 0};
        ::poll(&room, 1, 10);
      }
    }
  });
  const std::string flooding = "zazozuzi: the input device " + root_.node("event1").string() +
                               " sends events faster than they can be read; it is read in turns with the others\n";
  bool typed = false, keyed = false;
  const bool done = pump_until(
      [&] {
        // A reader slower than the flood, as a busy tap thread is.
        std::this_thread::sleep_for(1ms);
        for (const CGEvent& e : events_) keyed = keyed || e.type == platform::kCGEventKeyDown;
        events_.clear();
        if (!typed && stderr_lines.text() == flooding) typed = write_all(keyboard.get(), key(KEY_K, 1));
        return keyed;
      },
      30s);
  stop = true;
  flood.join();
  EXPECT_TRUE(done) << "the keyboard's key while the mouse floods";
  EXPECT_EQ(stderr_lines.text(), flooding);
}

TEST_F(InputDeviceReaderTest, AnUnreadableDeviceFolderIsSaidOnceAndReadOnceItCanBe) {
  fs::remove(root_.folder());
  write_file(root_.folder(), "not a folder");
  StderrCapture stderr_lines;
  start();
  pump(50ms);
  EXPECT_EQ(stderr_lines.text(), "zazozuzi: cannot read the input device folder " + root_.folder().string() +
                                     ": Not a directory; keys and clicks are read from X alone until it can be read\n");
  EXPECT_FALSE(platform::any_keyboard_readable(root_.path()));

  fs::remove(root_.folder());
  fs::create_directory(root_.folder());
  root_.add_fifo("event0", kKeyboard);
  ASSERT_TRUE(pump_until([&] { return reader_->reads_keyboard(); }));
  util::UniqueFd device = writer("event0");
  ASSERT_TRUE(write_all(device.get(), key(KEY_Z, 1)));
  EXPECT_EQ(take(1), Events{"key_down 6 0x0"});

  // Gone again, and back. (A node held open keeps its folder from going.)
  device.reset();
  fs::remove_all(root_.folder());
  ASSERT_TRUE(pump_until([&] { return !reader_->reads_keyboard(); }));
  EXPECT_EQ(take(), Events{"key_up 6 0x0"});
  fs::create_directory(root_.folder());
  root_.add_fifo("event0", kKeyboard);
  ASSERT_TRUE(pump_until([&] { return reader_->reads_keyboard(); }));
  EXPECT_EQ(stderr_lines.text().find('\n') + 1, stderr_lines.text().size()) << stderr_lines.text();
}

TEST(InputPermission, InAWaylandSessionAKeyboardMustBeReadable) {
  FakeInputRoot root;
  root.add_fifo("event0", kMouse);
  root.add_fifo("event1", kKeyboard, 0000);
  ScopedEnv input_root("ZAZOZUZI_TEST_INPUT_ROOT", root.path().string());
  ScopedEnv no_display("DISPLAY", std::nullopt);
  WithoutAccessOverride as_a_user;
  struct Case {
    std::optional<std::string> session_type, wayland_display;
    mode_t keyboard_mode;
    bool granted;
  };
  const std::vector<Case> cases = {
      {"wayland", std::nullopt, 0000, false},
      {"wayland", std::nullopt, 0600, true},
      {std::nullopt, "wayland-0", 0600, true},
      {"x11", "", 0600, false},  // an X11 session without an X display
      {std::nullopt, std::nullopt, 0600, false},
  };
  for (const auto& c : cases) {
    ScopedEnv type("XDG_SESSION_TYPE", c.session_type);
    ScopedEnv display("WAYLAND_DISPLAY", c.wayland_display);
    root.chmod("event1", c.keyboard_mode);
    EXPECT_EQ(input_hook::check_input_permission(), c.granted)
        << c.session_type.value_or("-") << " " << c.wayland_display.value_or("-") << " " << c.keyboard_mode;
  }
}

}  // namespace
