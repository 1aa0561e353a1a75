// What the program learns of the user's session: its kind from the environment, whether it may
// be read from what logind says of it, and the trace file that holds the keys typed in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helpers/scoped_env.h"
#include "helpers/temp_folder.h"
#include "host/x_display.h"
#include "platform/login_session.h"
#include "platform/session.h"
#include "util/private_file.h"

namespace {

TEST(SessionKind, XdgSessionTypeDecidesWhenItNamesADisplayServerElseWaylandDisplayDoes) {
  struct Case {
    const char* session_type;  // null: unset
    const char* wayland_display;
    const char* display;
    bool wayland;
    const char* reason_without_x;  // what a user without an X display is told
  };
  const char* const kInstallXwayland = "this Wayland session offers no X display";
  const char* const kNoDisplay = "no X display: DISPLAY is not set";
  const char* const kCannotOpen = "cannot open the X display \":7\"";
  const std::vector<Case> cases = {
      {"x11", nullptr, ":7", false, kCannotOpen},
      {"x11", "wayland-0", ":7", false, kCannotOpen},  // a stray WAYLAND_DISPLAY imported into an X session
      {"x11", "wayland-0", nullptr, false, kNoDisplay},
      {"wayland", nullptr, ":7", true, kCannotOpen},
      {"wayland", "wayland-0", nullptr, true, kInstallXwayland},
      {"wayland", nullptr, nullptr, true, kInstallXwayland},
      {nullptr, "wayland-0", ":7", true, kCannotOpen},
      {nullptr, "wayland-0", nullptr, true, kInstallXwayland},
      {nullptr, nullptr, ":7", false, kCannotOpen},
      {nullptr, nullptr, nullptr, false, kNoDisplay},
      {"", "wayland-0", nullptr, true, kInstallXwayland},
      {"", "", ":7", false, kCannotOpen},
      // A compositor started from a console login runs in logind's "tty" session.
      {"tty", "wayland-1", ":7", true, kCannotOpen},
      {"tty", nullptr, nullptr, false, kNoDisplay},
      {"mir", "", ":7", false, kCannotOpen},
  };
  for (const auto& c : cases) {
    ScopedEnv type("XDG_SESSION_TYPE", c.session_type);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland_display);
    ScopedEnv display("DISPLAY", c.display);
    const std::string what = std::string(c.session_type ? c.session_type : "(unset)") + " / " +
                             (c.wayland_display ? c.wayland_display : "(unset)") + " / " +
                             (c.display ? c.display : "(unset)");
    EXPECT_EQ(platform::is_wayland_session(), c.wayland) << what;
    const std::string reason = host::no_x_display_reason(std::getenv("DISPLAY"), platform::is_wayland_session());
    EXPECT_EQ(reason.rfind(c.reason_without_x, 0), 0u) << what << ": " << reason;
  }
}

// A GVariant a{sv} from its text form.
GVariant* properties(const char* text) { return g_variant_ref_sink(g_variant_new_parsed(text)); }

TEST(SessionGateState, ReadingIsAllowedOnlyWhileAFollowedSessionIsActiveAndUnlocked) {
  struct Case {
    std::optional<platform::SessionView> followed;  // none: no logind, or gone, or nonsense
    bool allowed;
  };
  const std::vector<Case> cases = {
      {platform::SessionView{true, false}, true},
      {platform::SessionView{true, true}, false},
      {platform::SessionView{false, false}, false},
      {platform::SessionView{false, true}, false},
      {std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::session_allows_reading(c.followed), c.allowed)
        << (c.followed ? (c.followed->active ? "active" : "inactive") : "not followed") << " "
        << (c.followed && c.followed->locked ? "locked" : "");
  }
}

TEST(SessionGateState, LogindsAnswersAreTakenOnlyWhenTheyMakeSense) {
  struct Case {
    const char* what;
    const char* properties;
    bool all;
    std::optional<std::string> problem;
    bool active, locked;  // the view after, from active and unlocked
  };
  const std::vector<Case> cases = {
      {"a full read", "{'Active': <true>, 'LockedHint': <true>, 'Name': <'ada'>}", true, std::nullopt, true, true},
      {"locked", "{'LockedHint': <true>}", false, std::nullopt, true, true},
      {"another session in front", "{'Active': <false>, 'IdleHint': <true>}", false, std::nullopt, false, false},
      {"a change of something else", "{'IdleHint': <true>}", false, std::nullopt, true, false},
      {"a full read without LockedHint", "{'Active': <true>}", true, "LockedHint is missing", true, false},
      {"a full read without Active", "{'LockedHint': <false>}", true, "Active is missing", true, false},
      {"a word for a boolean", "{'LockedHint': <'yes'>}", false, "LockedHint is of the type s, not b", true, false},
      {"a number for a boolean", "{'Active': <uint32 0>, 'LockedHint': <true>}", false,
       "Active is of the type u, not b", true, false},
      {"not a dictionary", "('Active', <false>)", false, "its properties are of the type (sv), not a{sv}", true,
       false},
  };
  for (const auto& c : cases) {
    GVariant* given = properties(c.properties);
    platform::SessionView view;
    EXPECT_EQ(platform::take_session_properties(given, c.all, view), c.problem) << c.what;
    EXPECT_EQ(view.active, c.active) << c.what;
    EXPECT_EQ(view.locked, c.locked) << c.what;
    g_variant_unref(given);
  }
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

mode_t mode_of_new_folder() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0777 & ~mask;
}

TEST(TraceFile, IsTheUsersAloneAndNeverWidenedNorReachedThroughALink) {
  TempFolder folder;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;  // what is there before
    std::optional<std::string> refused;
    mode_t mode_after;
  };
  const auto file = [](mode_t mode, uid_t owner = ::geteuid()) {
    return [mode, owner](const std::filesystem::path& path) {
      write_file(path, "earlier\n");
      ::chmod(path.c_str(), mode);
      if (owner != ::geteuid()) EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    };
  };
  const std::vector<Case> cases = {
      {"nothing there", [](const auto&) {}, std::nullopt, 0600},
      {"the user's, readable by all", file(0644), std::nullopt, 0600},
      {"the user's, open to all", file(0777), std::nullopt, 0700},
      {"the user's, for writing alone", file(0200), std::nullopt, 0200},
      {"another user's, readable by all", file(0646, 65534), "another user owns it and others may read it", 0646},
      {"a link to the user's file",
       [&](const std::filesystem::path& path) {
         write_file(folder / "elsewhere", "");
         std::filesystem::create_symlink(folder / "elsewhere", path);
       },
       "it is a symbolic link", 0777},
      {"a FIFO nobody reads", [](const std::filesystem::path& path) { ::mkfifo(path.c_str(), 0600); },
       "No such device or address", 0600},
      {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
       "Is a directory", mode_of_new_folder()},
  };
  if (!root) ADD_FAILURE() << "another user's file can be made only as root; that case is not tried";
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    if (!root && c.refused && c.refused->rfind("another user", 0) == 0) continue;
    const std::filesystem::path path = folder / ("trace-" + std::to_string(i));
    c.make(path);
    util::PrivateFile opened = util::open_private_append(path);
    EXPECT_EQ(opened.fd ? std::nullopt : std::optional(opened.error), c.refused) << c.what;
    EXPECT_EQ(mode_of(path), c.mode_after) << c.what;
    if (!opened.fd) continue;
    const std::string before = read_file(path);
    ASSERT_EQ(::write(opened.fd.get(), "key\n", 4), 4) << c.what;
    opened.fd.reset();
    EXPECT_EQ(read_file(path), before + "key\n") << c.what << ": appended to what was there";
  }
  EXPECT_EQ(read_file(folder / "elsewhere"), "") << "nothing written through the link";
}

}  // namespace
