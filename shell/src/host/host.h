#pragma once
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_config/config.h"
#include "host/reload_backoff.h"
#include "host/window.h"
#include "host/worker_pool.h"
#include "util/unique_fd.h"

namespace host {

using Json = nlohmann::ordered_json;

class App;

// Answers one page call exactly once; usable from any thread. A reply that is
// dropped unanswered rejects, so the page's promise always settles.
class Reply {
 public:
  Reply(App& app, WebKitScriptMessageReply* reply, JSCContext* js, std::string command);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  ~Reply();

  void resolve(Json value);
  void reject(std::string error);

 private:
  void answer(Json envelope);
  App* app_;
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::string command_;
};

// One call of a native command from a page.
struct Invocation {
  std::string command;
  Json args;  // an object; {} when the page gave none
  std::string window_label;
};

using InvokeHandler = std::function<void(App&, Invocation, Reply)>;
// Called once when the loop is ready, after the configured windows exist.
using SetupHandler = std::function<std::optional<std::string>(App&)>;

// The desktop web-view host: windows with web views, the page bridge, the event
// bus, the worker pool and the process's exit and restart.
class App {
 public:
  App(config::AppConfig config, std::vector<std::string> argv);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
  void set_setup_handler(SetupHandler handler) { setup_handler_ = std::move(handler); }

  // Runs the GTK main loop; never returns (the process ends through exit or restart).
  [[noreturn]] void run();

  const config::AppConfig& config() const { return config_; }

  // --- any thread ---
  // Broadcasts an event to every page that listens for it, in order, the sender's included.
  void emit(const std::string& event, const Json& payload);
  // Queues work onto the main loop; false when it could not be queued.
  bool run_on_main(std::function<void()> work);
  void spawn(std::function<void()> task);
  bool on_main_thread() const;
  // The X window id of a window, 0 while it does not exist.
  unsigned long window_xid(const std::string& label) const;
  // Ends the process once the web views have written their storage.
  void exit(int code);
  // Starts the program file again with the same arguments. When that fails,
  // if_exec_fails runs and the start is tried once more; then the process ends with
  // status 1.
  void restart(std::function<void()> if_exec_fails = {});
  // The program file as resolved at start-up, the one a restart starts.
  const std::string& program_path() const { return exe_path_; }

  // --- main thread ---
  // The window of that label; null while it does not exist.
  Window* window(const std::string& label);
  std::vector<Window*> windows();
  // The window of that label, made anew from the configuration when another program had
  // destroyed it; null when the configuration has no such window.
  Window* open_window(const std::string& label);
  // Runs prepare on the window of that label now, when it exists, and on every window made
  // anew in its place later.
  void prepare_window(const std::string& label, std::function<void(Window&)> prepare);
  // Tray icons live as long as the host, which takes the reference; later lookups go by id.
  void add_tray(const std::string& id, GObject* tray);
  GObject* tray(const std::string& id);

 private:
  friend class Reply;
  void create_windows();
  Window& make_window(const config::WindowDef& def);
  void on_window_destroyed(const std::string& label);
  static gboolean on_make_anew(gpointer job);
  WebKitWebView* create_view(const std::string& label, WebKitWebView* related);
  void on_ready();
  void handle_message(const std::string& window_label, JSCValue* message, WebKitScriptMessageReply* reply);
  void broadcast_on_main(const std::string& event, const std::string& payload_json);
  void hand_over_kept(Window& window, const std::string& event);
  void keep_page_state(const std::string& window_label, const Json& state, Reply reply);
  void finish(int code, bool restart);
  void exec_program();
  void trace(const Json& record);
  bool tracing() const { return !trace_path_.empty(); }
  static gboolean on_ready_idle(gpointer self);
  static void on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  static void on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  config::AppConfig config_;
  std::vector<std::string> argv_;
  std::string exe_path_;
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  // In the configuration's order, which is the order broadcasts reach them in.
  // Declared before the windows, which use it while they go.
  std::unique_ptr<SwayIpc> sway_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::map<std::string, std::vector<std::function<void(Window&)>>> preparers_;
  // A window shown from the start is made anew after it is destroyed; one destroyed again
  // and again waits longer and longer, as a page whose process keeps dying does.
  std::map<std::string, ReloadBackoff> remake_backoffs_;
  std::map<std::string, guint> remake_sources_;
  std::map<std::string, GObject*> trays_;
  mutable std::mutex xid_mutex_;
  std::map<std::string, unsigned long> xids_;
  InvokeHandler invoke_handler_;
  SetupHandler setup_handler_;
  WorkerPool pool_;
  std::atomic<bool> ending_{false};
  std::function<void()> if_exec_fails_;
  std::mutex trace_mutex_;
  std::string trace_path_;
  // Opened at the first record; closed for good when the file cannot be had.
  util::UniqueFd trace_fd_;
  bool trace_refused_ = false;
};

}  // namespace host
