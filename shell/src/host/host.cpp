#include "host/host.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "app_config/assets.h"
#include "host/bridge_message.h"
#include "host/bridge_script.h"
#include "host/lost_window_errors.h"
#include "host/process_environment.h"
#include "host/x_display.h"
#include "util/private_file.h"

namespace host {
namespace {

constexpr const char* kHandlerName = "zazozuzi";
// A page's running state is a record of a few hundred bytes; far more is no state of ours.
constexpr std::size_t kMaxKeptPageState = 64 * 1024;
// Long enough for the network process to commit pending local-storage writes.
constexpr auto kStorageFlushTime = std::chrono::milliseconds(600);

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::string home_dir() { return env_or("HOME", g_get_home_dir()); }

std::string data_dir() {
  return env_or("XDG_DATA_HOME", home_dir() + "/.local/share") + "/zazozuzi";
}

std::string cache_dir() { return env_or("XDG_CACHE_HOME", home_dir() + "/.cache") + "/zazozuzi"; }

std::string resolve_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// End-to-end tests drive the pages through a script of their own, named by
// ZAZOZUZI_TEST_SCRIPT and run once the document has been parsed; benchmarks time the pages'
// start through one named by ZAZOZUZI_TEST_EARLY_SCRIPT, run before anything else of the page.
// Without those variables nothing is added.
void add_script_from_env(WebKitUserContentManager* content, const char* variable,
                         WebKitUserScriptInjectionTime when) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return;
  std::ifstream in(path, std::ios::binary);
  std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (source.empty()) return;
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void add_test_scripts(WebKitUserContentManager* content) {
  add_script_from_env(content, "ZAZOZUZI_TEST_EARLY_SCRIPT", WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  add_script_from_env(content, "ZAZOZUZI_TEST_SCRIPT", WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
}

struct MessageHandlerData {
  App* app;
  std::string label;
};

void run_invoke(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
}

gboolean invoke_once(gpointer data) {
  run_invoke(data);
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(features);
}

// A link, a script or a dropped file or address would otherwise take a window away
// from its page and hand whatever it loads the native bridge.
gboolean keep_to_own_pages(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_own_page(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

// --- Reply ---

Reply::Reply(App& app, WebKitScriptMessageReply* reply, JSCContext* js, std::string command)
    : app_(&app),
      reply_(webkit_script_message_reply_ref(reply)),
      js_(JSC_CONTEXT(g_object_ref(js))),
      command_(std::move(command)) {}

Reply::Reply(Reply&& other) noexcept
    : app_(other.app_),
      reply_(std::exchange(other.reply_, nullptr)),
      js_(std::exchange(other.js_, nullptr)),
      command_(std::move(other.command_)) {}

Reply::~Reply() {
  if (reply_) reject("Command " + command_ + " was not answered");
}

void Reply::resolve(Json value) { answer(Json{{"ok", true}, {"value", std::move(value)}}); }

void Reply::reject(std::string error) { answer(Json{{"ok", false}, {"error", std::move(error)}}); }

void Reply::answer(Json envelope) {
  WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
  if (!reply) return;
  // Both references travel to the main thread and are given back there: a reply is
  // often dropped on a worker, and the last reference to a script context must not go there.
  JSCContext* js = std::exchange(js_, nullptr);
  app_->trace(Json{{"type", "answer"}, {"command", command_}, {"envelope", envelope}});
  std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  app_->run_on_main([reply, js, text] {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(js);
    webkit_script_message_reply_unref(reply);
  });
}

// --- App ---

App::App(config::AppConfig config, std::vector<std::string> argv)
    : config_(std::move(config)),
      argv_(std::move(argv)),
      exe_path_(resolve_exe()),
      main_thread_(std::this_thread::get_id()),
      pool_(4),
      trace_path_(env_or("ZAZOZUZI_TRACE_FILE", "")) {
  // Before GTK and WebKit start any thread, and before any web process inherits the environment.
  set_web_process_environment();
  init_gtk_on_x11();
  sway_ = SwayIpc::from_environment();
  if (GdkDisplay* display = gdk_display_get_default(); GDK_IS_X11_DISPLAY(display))
    pass_over_errors_of_lost_windows(display);
  g_set_prgname(config_.package_name.c_str());
  g_set_application_name(config_.product_name.c_str());
  set_default_window_icon(config_.icon_png);

  std::filesystem::create_directories(data_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir().c_str(), "base-cache-directory", cache_dir().c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // A memory cache small enough for our few resources, but there: without one the pet page's
  // preloaded modules would be fetched again when they are imported.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  webkit_web_context_register_uri_scheme(context_, kPageScheme, on_uri_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  auto quit = +[](gpointer self) -> gboolean {
    static_cast<App*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, quit, this);
  g_unix_signal_add(SIGINT, quit, this);
}

App::~App() {
  for (auto& [label, source] : remake_sources_) g_source_remove(source);
  windows_.clear();
  for (auto& [id, tray] : trays_) g_object_unref(tray);
  if (context_) g_object_unref(context_);
}

void App::run() {
  g_idle_add(on_ready_idle, this);
  gtk_main();
  finish(0, false);
  _exit(0);
}

gboolean App::on_ready_idle(gpointer self) {
  static_cast<App*>(self)->on_ready();
  return G_SOURCE_REMOVE;
}

void App::on_ready() {
  create_windows();
  if (!setup_handler_) return;
  if (auto error = setup_handler_(*this)) {
    std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
    std::fflush(stderr);
    _exit(101);
  }
}

WebKitWebView* App::create_view(const std::string& label, WebKitWebView* related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (config_.inject_bridge) {
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  add_test_scripts(content);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect_data(content, "script-message-with-reply-received::zazozuzi", G_CALLBACK(on_script_message),
                        new MessageHandlerData{this, label},
                        [](gpointer data, GClosure*) { delete static_cast<MessageHandlerData*>(data); },
                        GConnectFlags(0));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("ZAZOZUZI_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("ZAZOZUZI_CONSOLE") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The pages' 2D canvases only feed WebGL textures: in plain memory they cost no GL surface of
  // their own (some 40 MiB on software GL) and no read-back when they are uploaded.
  set_feature(settings, "CanvasUsesAcceleratedDrawing", false);

  // A view related to another shares its web process: the hidden settings page costs no process
  // of its own.
  auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", content, "settings", settings, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                      "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(keep_to_own_pages), nullptr);
  return view;
}

void App::create_windows() {
  for (const auto& def : config_.windows) make_window(def);
}

Window& App::make_window(const config::WindowDef& def) {
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view();
  auto window = std::make_unique<Window>(def, create_view(def.label, related));
  window->move_through(sway_.get());
  const std::string uri = std::string(kPageScheme) + "://localhost/" + def.page;
  // A hidden window's page loads when the window is first shown: until then it costs the
  // shared web process neither memory nor main-thread time beside the pet's first frames.
  if (related && !def.visible)
    window->defer_page(uri);
  else
    window->load_page(uri);
  if (def.visible) window->show();
  {
    std::lock_guard lock(xid_mutex_);
    xids_[def.label] = window->xid();
  }
  window->on_destroyed([this, label = def.label] { on_window_destroyed(label); });

  // One made anew goes back to its place in the configuration's order.
  auto rank = [this](const std::string& label) { return config::find_window(config_, label) - config_.windows.data(); };
  auto later = std::find_if(windows_.begin(), windows_.end(),
                            [&](const std::unique_ptr<Window>& w) { return rank(w->label()) > rank(def.label); });
  return **windows_.insert(later, std::move(window));
}

namespace {

struct MakeAnewJob {
  App* app;
  std::string label;
};

}  // namespace

// Its view went with it: the window leaves every list before anything more is sent to it.
void App::on_window_destroyed(const std::string& label) {
  std::erase_if(windows_, [&](const std::unique_ptr<Window>& w) { return w->label() == label; });
  {
    std::lock_guard lock(xid_mutex_);
    xids_[label] = 0;
  }
  const config::WindowDef* def = config::find_window(config_, label);
  if (ending_ || !def) return;
  if (!def->visible) {
    std::fprintf(stderr, "zazozuzi: another program destroyed the %s window; it is made anew when it is next opened\n",
                 label.c_str());
    std::fflush(stderr);
    return;
  }
  if (remake_sources_.contains(label)) return;
  ReloadBackoff& backoff = remake_backoffs_[label];
  const auto delay = backoff.on_process_died(ReloadBackoff::Clock::now());
  std::fprintf(stderr, "zazozuzi: another program destroyed the %s window (%d in a row); making it anew in %.1f s\n",
               label.c_str(), backoff.deaths_in_a_row(), static_cast<double>(delay.count()) / 1000.0);
  std::fflush(stderr);
  remake_sources_[label] =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), on_make_anew,
                         new MakeAnewJob{this, label}, [](gpointer job) { delete static_cast<MakeAnewJob*>(job); });
}

gboolean App::on_make_anew(gpointer job_ptr) {
  auto* job = static_cast<MakeAnewJob*>(job_ptr);
  job->app->remake_sources_.erase(job->label);
  job->app->open_window(job->label);
  return G_SOURCE_REMOVE;
}

Window* App::open_window(const std::string& label) {
  if (Window* existing = window(label)) return existing;
  const config::WindowDef* def = config::find_window(config_, label);
  if (ending_ || !def) return nullptr;
  Window& made = make_window(*def);
  for (auto& prepare : preparers_[label]) prepare(made);
  return &made;
}

void App::prepare_window(const std::string& label, std::function<void(Window&)> prepare) {
  if (Window* existing = window(label)) prepare(*existing);
  preparers_[label].push_back(std::move(prepare));
}

Window* App::window(const std::string& label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> App::windows() {
  std::vector<Window*> all;
  for (auto& w : windows_) all.push_back(w.get());
  return all;
}

void App::add_tray(const std::string& id, GObject* tray) {
  if (GObject* previous = std::exchange(trays_[id], tray)) g_object_unref(previous);
}

GObject* App::tray(const std::string& id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

unsigned long App::window_xid(const std::string& label) const {
  std::lock_guard lock(xid_mutex_);
  auto it = xids_.find(label);
  return it == xids_.end() ? 0 : it->second;
}

bool App::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool App::run_on_main(std::function<void()> work) {
  if (!work) return false;
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, invoke_once, new std::function<void()>(std::move(work)),
                             destroy_work);
  return true;
}

void App::spawn(std::function<void()> task) { pool_.spawn(std::move(task)); }

void App::emit(const std::string& event, const Json& payload) {
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (tracing()) trace(Json{{"type", "broadcast"}, {"event", event}, {"payload", payload}});
  run_on_main([this, event, text] { broadcast_on_main(event, text); });
}

namespace {

std::string delivery_script(const std::string& event, const std::string& payload_json) {
  return "window.__zazozuziDeliver && window.__zazozuziDeliver(" + Json(event).dump() + ", " + payload_json + ");";
}

void evaluate(Window& window, const std::string& script) {
  webkit_web_view_evaluate_javascript(window.view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// Each evaluation runs in a page's main thread: the hidden settings page, which does not listen
// for input, is not woken for every key and mouse move.
void App::broadcast_on_main(const std::string& event, const std::string& payload_json) {
  const std::string script = delivery_script(event, payload_json);
  Json delivered_to = Json::array();
  for (auto& w : windows_) {
    if (!w->listens(event)) {
      w->keep_for_late_page(event, payload_json);
      continue;
    }
    evaluate(*w, script);
    if (tracing()) delivered_to.push_back(w->label());
  }
  if (tracing()) trace(Json{{"type", "delivery"}, {"event", event}, {"windows", std::move(delivered_to)}});
}

// Hands a page loaded late the last broadcast of an event it has just begun to listen for.
void App::hand_over_kept(Window& window, const std::string& event) {
  auto kept = window.take_kept(event);
  if (!kept) return;
  evaluate(window, delivery_script(event, *kept));
  if (tracing()) trace(Json{{"type", "delivery"}, {"event", event}, {"windows", Json::array({window.label()})}, {"kept", true}});
}

void App::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* handler = static_cast<MessageHandlerData*>(data);
  handler->app->handle_message(handler->label, message, reply);
}

void App::handle_message(const std::string& window_label, JSCValue* message, WebKitScriptMessageReply* raw_reply) {
  char* text = jsc_value_to_json(message, 0);
  Expected<BridgeMessage> parsed = parse_bridge_message(text ? text : "null");
  g_free(text);
  if (!parsed) {
    Reply(*this, raw_reply, jsc_value_get_context(message), "bridge").reject(parsed.error());
    return;
  }
  BridgeMessage posted = *parsed;
  const std::string& kind = posted.kind;
  if (Window* from = window(window_label)) from->page_spoke();

  if (kind == "invoke") {
    Invocation call;
    call.command = std::move(posted.command);
    call.args = std::move(posted.args);
    call.window_label = window_label;
    trace(Json{{"type", "call"}, {"window", window_label}, {"command", call.command}, {"args", call.args}});
    Reply reply(*this, raw_reply, jsc_value_get_context(message), call.command);
    if (invoke_handler_)
      invoke_handler_(*this, std::move(call), std::move(reply));
    else
      reply.reject("Command " + call.command + " not found");
    return;
  }
  Reply reply(*this, raw_reply, jsc_value_get_context(message), kind);
  if (kind == "emit") {
    emit(posted.event, posted.payload);
    reply.resolve(nullptr);
  } else if (kind == "listen" || kind == "unlisten") {
    Window* w = window(window_label);
    if (!w) {
      reply.reject("window not found");
      return;
    }
    if (kind == "listen") {
      w->listen(posted.event);
      hand_over_kept(*w, posted.event);
    } else {
      w->unlisten(posted.event);
    }
    reply.resolve(nullptr);
  } else if (kind == "keepPageState") {
    keep_page_state(window_label, posted.payload, std::move(reply));
  } else if (kind == "startDragging") {
    Window* w = window(window_label);
    ErrorText status = w ? w->start_dragging() : ErrorText("window not found");
    if (status)
      reply.reject(*status);
    else
      reply.resolve(nullptr);
  } else {
    reply.reject("unknown bridge message");
  }
}

void App::keep_page_state(const std::string& window_label, const Json& state, Reply reply) {
  Window* w = window(window_label);
  if (!w) {
    reply.reject("window not found");
    return;
  }
  std::string text = state.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kMaxKeptPageState) {
    reply.reject("page state larger than " + std::to_string(kMaxKeptPageState) + " bytes");
    return;
  }
  w->keep_page_state(std::move(text));
  trace(Json{{"type", "kept"}, {"window", window_label}, {"state", state}});
  reply.resolve(nullptr);
}

void App::on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  auto asset = assets::lookup(webkit_uri_scheme_request_get_uri(request));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(asset->bytes.size());
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void App::exit(int code) {
  if (!on_main_thread()) {
    run_on_main([this, code] { finish(code, false); });
    return;
  }
  finish(code, false);
}

void App::restart(std::function<void()> if_exec_fails) {
  if (!on_main_thread()) {
    run_on_main([this, if_exec_fails = std::move(if_exec_fails)]() mutable { restart(std::move(if_exec_fails)); });
    return;
  }
  if (ending_) return;
  if_exec_fails_ = std::move(if_exec_fails);
  finish(0, true);
}

void App::exec_program() {
  if (exe_path_.empty()) return;
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  execve(exe_path_.c_str(), args.data(), user_environment().get());
}

void App::finish(int code, bool restart) {
  if (ending_.exchange(true)) return;
  // Closing the views makes the web processes hand their storage to the network
  // process, which commits it shortly after; give it that time before leaving.
  for (auto& w : windows_) w->hide();
  windows_.clear();
  auto deadline = std::chrono::steady_clock::now() + kStorageFlushTime;
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10'000);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  if (restart) {
    exec_program();
    if (if_exec_fails_) {
      if_exec_fails_();
      exec_program();
    }
    // Ending quietly with status 0 would look like a clean quit.
    std::fprintf(stderr, "cannot restart %s: %s\n", exe_path_.c_str(), std::strerror(errno));
    _exit(1);
  }
  _exit(code);
}

void App::trace(const Json& record) {
  if (trace_path_.empty()) return;
  // Wall-clock milliseconds, so tests can compare with their own Date.now().
  auto now = std::chrono::system_clock::now().time_since_epoch();
  Json stamped = record;
  stamped["at"] = std::chrono::duration<double, std::milli>(now).count();
  const std::string line = stamped.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
  std::lock_guard lock(trace_mutex_);
  // The trace holds every key typed: it is the user's alone.
  if (!trace_fd_ && !trace_refused_) {
    util::PrivateFile file = util::open_private_append(trace_path_);
    trace_fd_ = std::move(file.fd);
    trace_refused_ = !trace_fd_;
    if (trace_refused_) std::fprintf(stderr, "zazozuzi: no trace is written to %s: %s\n", trace_path_.c_str(), file.error.c_str());
  }
  for (size_t at = 0; trace_fd_ && at < line.size();) {
    const ssize_t written = ::write(trace_fd_.get(), line.data() + at, line.size() - at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    at += static_cast<size_t>(written);
  }
}

}  // namespace host
