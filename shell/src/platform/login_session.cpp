#include "platform/login_session.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace platform {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kUserInterface = "org.freedesktop.login1.User";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// logind answers at once; a logind that hangs is given up on this thread alone.
constexpr int kCallTimeoutMs = 10000;
constexpr const char* kNotFollowed = "; input is read whether the session is locked or not";

struct SessionField {
  const char* name;
  bool SessionView::*member;
};
constexpr SessionField kSessionFields[] = {{"Active", &SessionView::active}, {"LockedHint", &SessionView::locked}};

// On one line: a remote error's text may hold line breaks of its own.
std::string text_of(GError* error) {
  if (!error) return "no answer";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string("no reason given") : text.substr(0, end + 1);
}

// What the thread that follows the session keeps; touched on that thread alone.
class Follower {
 public:
  Follower(SessionGate& gate, GCancellable* cancellable) : gate_(gate), cancellable_(cancellable) {}
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;
  ~Follower() {
    unfollow();
    if (name_watch_) g_bus_unwatch_name(name_watch_);
  }

  // Without a system bus nothing is followed, and nothing said: most machines without one
  // have no lock screen either.
  void start() {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable_, &error);
    if (!address) return;
    // A connection of its own: the shared one ends the process when the bus goes away.
    bus_.reset(g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_, &error));
    if (!bus_) return;
    // Told at once whether logind is there, and whenever it comes or goes, the bus's end too.
    name_watch_ = g_bus_watch_name_on_connection(bus_.get(), kLogind, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                                 on_vanished, this, nullptr);
  }

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* follower = static_cast<Follower*>(self);
    follower->seen_ = true;
    follower->follow();
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* follower = static_cast<Follower*>(self);
    if (!follower->seen_) return;
    follower->seen_ = false;
    follower->give_up(std::string("logind left the system bus") + kNotFollowed);
  }

  static void on_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer self) {
    static_cast<Follower*>(self)->take_change(parameters);
  }

  void follow() {
    std::string problem;
    const std::optional<std::string> path = find_session(problem);
    if (!path) {
      give_up(problem + kNotFollowed);
      return;
    }
    session_ = *path;
    // Before the first read, so that no change after it is missed.
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), kLogind, kPropertiesInterface, "PropertiesChanged",
                                                       session_.c_str(), kSessionInterface, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       on_properties_changed, this, nullptr);
    read_all();
  }

  void read_all() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = call(session_.c_str(), kPropertiesInterface, "GetAll",
                                     g_variant_new("(s)", kSessionInterface), G_VARIANT_TYPE("(a{sv})"), &error);
    if (!reply) {
      give_up("logind has no session object " + session_ + ": " + text_of(error) + kNotFollowed);
      return;
    }
    g_autoptr(GVariant) properties = g_variant_get_child_value(reply, 0);
    SessionView view;
    if (auto problem = take_session_properties(properties, true, view)) {
      give_up(nonsense(*problem));
      return;
    }
    set(view);
  }

  void take_change(GVariant* parameters) {
    if (!followed_) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
      give_up(nonsense(std::string("a change of its properties has the type ") +
                       g_variant_get_type_string(parameters)));
      return;
    }
    g_autoptr(GVariant) changed = g_variant_get_child_value(parameters, 1);
    SessionView view = *followed_;
    if (auto problem = take_session_properties(changed, false, view)) {
      give_up(nonsense(*problem));
      return;
    }
    // A property said changed without its value is read anew.
    g_autofree const gchar** invalidated = nullptr;
    g_variant_get_child(parameters, 2, "^a&s", &invalidated);
    for (const gchar** name = invalidated; name && *name; ++name) {
      for (const auto& field : kSessionFields) {
        if (g_strcmp0(*name, field.name) != 0) continue;
        read_all();
        return;
      }
    }
    set(view);
  }

  std::string nonsense(const std::string& problem) const {
    return "logind answers nonsense for the session " + session_ + ": " + problem + kNotFollowed;
  }

  std::optional<std::string> find_session(std::string& problem) {
    g_autoptr(GError) error = nullptr;
    if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
      auto path = call_for_path(kManagerPath, kManagerInterface, "GetSession", g_variant_new("(s)", id), &error);
      if (!path) problem = std::string("logind knows no session \"") + id + "\" (XDG_SESSION_ID): " + text_of(error);
      return path;
    }
    if (auto path = call_for_path(kManagerPath, kManagerInterface, "GetSessionByPID",
                                  g_variant_new("(u)", static_cast<guint32>(getpid())), &error))
      return path;
    g_clear_error(&error);
    // Started outside any session (by a service manager, say): the user's graphical session.
    auto user = call_for_path(kManagerPath, kManagerInterface, "GetUser",
                              g_variant_new("(u)", static_cast<guint32>(getuid())), &error);
    if (!user) {
      problem = "logind knows neither this process's session nor its user: " + text_of(error);
      return std::nullopt;
    }
    g_autoptr(GVariant) reply = call(user->c_str(), kPropertiesInterface, "Get",
                                     g_variant_new("(ss)", kUserInterface, "Display"), G_VARIANT_TYPE("(v)"), &error);
    g_autoptr(GVariant) display = reply ? g_variant_get_child_value(reply, 0) : nullptr;
    g_autoptr(GVariant) inner = display ? g_variant_get_variant(display) : nullptr;
    if (!inner || !g_variant_is_of_type(inner, G_VARIANT_TYPE("(so)"))) {
      problem = "logind tells no display session of user " + *user + ": " +
                (inner ? std::string("its type is ") + g_variant_get_type_string(inner) : text_of(error));
      return std::nullopt;
    }
    const gchar* path = nullptr;
    g_variant_get(inner, "(&s&o)", nullptr, &path);
    if (g_strcmp0(path, "/") == 0) {
      problem = "this process is in no login session, and its user has no display session";
      return std::nullopt;
    }
    return std::string(path);
  }

  std::optional<std::string> call_for_path(const char* path, const char* interface, const char* method,
                                           GVariant* arguments, GError** error) {
    g_autoptr(GVariant) reply = call(path, interface, method, arguments, G_VARIANT_TYPE("(o)"), error);
    if (!reply) return std::nullopt;
    const gchar* found = nullptr;
    g_variant_get(reply, "(&o)", &found);
    return std::string(found);
  }

  GVariant* call(const char* path, const char* interface, const char* method, GVariant* arguments,
                 const GVariantType* reply_type, GError** error) {
    return g_dbus_connection_call_sync(bus_.get(), kLogind, path, interface, method, arguments, reply_type,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancellable_, error);
  }

  void set(const SessionView& view) {
    followed_ = view;
    gate_.set_reading_allowed(session_allows_reading(followed_));
  }

  void give_up(const std::string& why) {
    if (said_.insert(why).second) std::fprintf(stderr, "zazozuzi: %s\n", why.c_str());
    unfollow();
  }

  void unfollow() {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    subscription_ = 0;
    followed_.reset();
    gate_.set_reading_allowed(true);
  }

  SessionGate& gate_;
  GCancellable* cancellable_;
  util::GObjectPtr<GDBusConnection> bus_;
  guint name_watch_ = 0;
  guint subscription_ = 0;
  bool seen_ = false;
  std::string session_;
  std::optional<SessionView> followed_;
  // Each thing is said once, however often logind comes and goes.
  std::set<std::string> said_;
};

}  // namespace

bool session_allows_reading(const std::optional<SessionView>& followed) {
  return !followed || (followed->active && !followed->locked);
}

std::optional<std::string> take_session_properties(GVariant* properties, bool all, SessionView& view) {
  if (!properties || !g_variant_is_of_type(properties, G_VARIANT_TYPE_VARDICT))
    return std::string("its properties are of the type ") +
           (properties ? g_variant_get_type_string(properties) : "nothing") + ", not a{sv}";
  SessionView next = view;
  for (const auto& field : kSessionFields) {
    g_autoptr(GVariant) value = g_variant_lookup_value(properties, field.name, nullptr);
    if (!value) {
      if (all) return std::string(field.name) + " is missing";
      continue;
    }
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      return std::string(field.name) + " is of the type " + g_variant_get_type_string(value) + ", not b";
    next.*field.member = g_variant_get_boolean(value);
  }
  view = next;
  return std::nullopt;
}

LoginSessionWatch::LoginSessionWatch(std::shared_ptr<SessionGate> gate)
    : gate_(std::move(gate)), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
  thread_ = std::thread([this] { run(); });
}

LoginSessionWatch::~LoginSessionWatch() {
  stopping_.store(true);
  g_cancellable_cancel(cancellable_.get());
  g_main_context_wakeup(context_.get());
  thread_.join();
}

void LoginSessionWatch::run() {
  pthread_setname_np(pthread_self(), "login-session");
  g_main_context_push_thread_default(context_.get());
  {
    Follower follower(*gate_, cancellable_.get());
    follower.start();
    while (!stopping_.load()) g_main_context_iteration(context_.get(), TRUE);
  }
  // What the bus had queued for this context is let go here, not on another thread later.
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context_.get());
}

}  // namespace platform
