// The till's window: GTK 3 + WebKitGTK 4.1. Pages come from the embedded assets over the
// till:// scheme, commands arrive through a script-message handler with reply, and events go
// back with evaluate_javascript. Everything that touches GTK runs on the thread that called
// run_window; other threads hand work over through the default main context.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/dispatcher.hpp"
#include "shell/log.hpp"
#include "window.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that would break the headers above.
#include <gdk/gdkx.h>

namespace shell {

namespace window {

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (g_ascii_tolower(s[i]) != g_ascii_tolower(prefix[i])) return false;
  return true;
}

std::mutex g_opener_mutex;
ExternalOpener g_opener;

}  // namespace

std::string start_url(std::string_view configured) {
  while (!configured.empty() && configured.front() == '/') configured.remove_prefix(1);
  if (configured.empty()) configured = "index.html";
  return std::string(kOrigin) + "/" + std::string(configured);
}

bool is_app_origin(std::string_view uri) {
  if (!starts_with_nocase(uri, kOrigin)) return false;
  if (uri.size() == kOrigin.size()) return true;
  const char next = uri[kOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool is_inline_document(std::string_view uri) {
  for (std::string_view exact : {"about:blank", "about:srcdoc"}) {
    if (starts_with_nocase(uri, exact) &&
        (uri.size() == exact.size() || uri[exact.size()] == '?' || uri[exact.size()] == '#'))
      return true;
  }
  return starts_with_nocase(uri, "data:") || starts_with_nocase(uri, "blob:");
}

bool is_external_link(std::string_view uri) {
  return starts_with_nocase(uri, "https://") || starts_with_nocase(uri, "http://") ||
         starts_with_nocase(uri, "mailto:") || starts_with_nocase(uri, "tel:");
}

void set_external_opener(ExternalOpener opener) {
  std::lock_guard lock(g_opener_mutex);
  g_opener = std::move(opener);
}

std::filesystem::path download_dir() {
  if (const char* set = std::getenv("TILL_DOWNLOAD_DIR"); set && *set) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(set, ec);
    return ec ? std::filesystem::path(set) : abs;
  }
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg && *xdg) return xdg;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

namespace {

constexpr std::size_t kMaxNameBytes = 200;  // leaves room for " (999)" under the usual 255
constexpr std::size_t kMaxExtensionBytes = 16;
constexpr int kMaxNumbered = 999;

// Where the extension starts (its dot), or npos; a dot at the front is no extension.
std::size_t extension_at(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return std::string_view::npos;
  return dot;
}

// Cuts at most `bytes` off the front of valid UTF-8 without splitting a character.
std::string utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  gchar* valid = g_utf8_make_valid(suggested.data(), static_cast<gssize>(suggested.size()));
  std::string name;
  for (const char* p = valid; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    name.push_back(c < 0x20 || c == 0x7F || c == '/' || c == '\\' ? '_' : static_cast<char>(c));
  }
  g_free(valid);
  const auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) return "download";
  name.erase(0, first);
  name.erase(name.find_last_not_of(' ') + 1);
  if (name.size() > kMaxNameBytes) {
    const auto dot = extension_at(name);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    name = utf8_prefix(std::string_view(name).substr(0, dot), kMaxNameBytes - ext.size()) + ext;
  }
  return name;
}

std::string numbered_download_name(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  const auto dot = extension_at(name);
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
}

shell::Result<std::filesystem::path> reserve_download(const std::filesystem::path& dir, std::string_view suggested) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    return err("the download folder " + dir.string() + " cannot be used: " +
               (ec ? ec.message() : std::string("it is not a folder")));
  const std::string name = safe_download_name(suggested);
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const auto path = dir / numbered_download_name(name, n);
    // O_EXCL: the name is ours alone once this succeeds, whoever else writes into the folder.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return err("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  return err("the download folder " + dir.string() + " holds " + std::to_string(kMaxNumbered) + " files named " + name +
             " already");
}

}  // namespace window

namespace {

using Task = std::function<void()>;

std::shared_ptr<spdlog::logger> logger() {
  static auto l = log::get("shell::window");
  return l;
}

// The thread that runs GTK; set by run_window.
std::atomic<std::thread::id> g_gtk_thread{};

bool on_gtk_thread() { return std::this_thread::get_id() == g_gtk_thread.load(); }

gboolean run_task(gpointer data) {
  try {
    (*static_cast<Task*>(data))();
  } catch (const std::exception& e) {
    logger()->error("main-thread task failed: {}", e.what());
  } catch (...) {
    logger()->error("main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

// Queues the task on the main loop; safe from any thread.
void post_to_gtk(Task task) { g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), free_task); }

// Runs the task now when already on the GTK thread, else queues it.
void on_gtk(Task task) {
  if (on_gtk_thread()) {
    Task t = std::move(task);
    run_task(&t);
  } else {
    post_to_gtk(std::move(task));
  }
}

// Logs only where a link points, never its path or query (they may carry tokens).
std::string origin_for_log(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return "(unparsable link)";
  std::string out = g_uri_get_scheme(parsed);
  if (const char* host = g_uri_get_host(parsed)) out += std::string("://") + host;
  g_uri_unref(parsed);
  return out;
}

void open_externally(const std::string& uri) {
  if (!window::is_external_link(uri)) {
    logger()->warn("refused to open a link of scheme {}", origin_for_log(uri));
    return;
  }
  window::ExternalOpener opener;
  {
    std::lock_guard lock(window::g_opener_mutex);
    opener = window::g_opener;
  }
  logger()->info("opening {} in the system browser", origin_for_log(uri));
  if (opener) {
    opener(uri);
    return;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    logger()->warn("the system browser did not open {}: {}", origin_for_log(uri), error ? error->message : "?");
    g_clear_error(&error);
  }
}

struct WindowState;

// The window's page for events. post() is callable from any thread; once the window is closed
// or its document replaced, it answers false.
class WindowPage : public Page {
 public:
  explicit WindowPage(std::weak_ptr<WindowState> state);
  bool post(const std::string& message_json) override;
  std::string window_label() const override { return label_; }
  void close() { open_.store(false); }
  bool is_open() const { return open_.load(); }

 private:
  std::atomic<bool> open_{true};
  std::weak_ptr<WindowState> state_;
  std::string label_;  // fixed for the page's life, read from any thread
};

struct LoopState {
  GMainLoop* loop = nullptr;  // GTK thread only
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};
};

struct Transport;

// One native window. GTK pointers are used on the GTK thread only.
struct WindowState {
  WindowConfig config;
  std::string start;
  Transport* transport = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::shared_ptr<WindowPage> page;
  std::atomic<bool> alive{true};
  bool local = false;         // the committed document is on till://app
  std::string committed_uri;  // the last committed till://app address, for reloads
  int commits = 0;
  int crash_streak = 0;
  gint64 last_crash_us = 0;
  guint reload_source = 0;
};

struct Transport {
  App& app;
  Dispatcher& dispatcher;
  std::shared_ptr<LoopState> loop;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  std::vector<std::shared_ptr<WindowState>> windows;
};

WindowPage::WindowPage(std::weak_ptr<WindowState> state) : state_(std::move(state)) {
  if (auto s = state_.lock()) label_ = s->config.label;
}

bool WindowPage::post(const std::string& message_json) {
  if (!open_.load()) return false;
  // Only well-formed JSON goes into the script, so a message can never become code.
  if (!Json::accept(message_json)) {
    logger()->warn("dropped an event message that is not JSON");
    return false;
  }
  std::string script = "window.__TILL_EVENT__ && window.__TILL_EVENT__(" + message_json + ")";
  auto self = std::static_pointer_cast<WindowPage>(shared_from_this());
  on_gtk([self, script = std::move(script)] {
    if (!self->is_open()) return;
    auto state = self->state_.lock();
    if (!state || !state->alive.load() || !state->view) return;
    webkit_web_view_evaluate_javascript(state->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
  return true;
}

// A page's pending call: the reply object stays referenced until the answer is sent.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js, std::weak_ptr<WindowState> state)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))), state_(std::move(state)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!reply_) return;
    // Never answered (the call was dropped): WebKit answers undefined once the last reference goes.
    auto* reply = reply_;
    auto* js = js_;
    auto release = [reply, js] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (on_gtk_thread())
      release();
    else
      post_to_gtk(release);
  }

  // GTK thread.
  void answer(const std::string& text) {
    if (!reply_) return;
    auto state = state_.lock();
    if (state && state->alive.load()) {
      JSCValue* value = jsc_value_new_string(js_, text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    }
    webkit_script_message_reply_unref(reply_);
    g_object_unref(js_);
    reply_ = nullptr;
    js_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::weak_ptr<WindowState> state_;
};

std::string encode_reply(const Result<Json>& r) {
  Json out = r.ok() ? Json{{"ok", true}, {"value", r.value()}} : Json{{"ok", false}, {"error", r.error()}};
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

constexpr const char* kMalformed = "malformed command message";

// The page posts {"cmd": text, "args": object} as a JSON string. A refusal's text, when it is more
// than malformed.
Result<std::pair<std::string, Json>> read_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) return err(kMalformed);
  char* raw = jsc_value_to_string(value);
  if (!raw) return err(kMalformed);
  auto parsed = parse_json(raw);
  g_free(raw);
  if (is_too_deep(parsed)) return std::move(parsed).take_error();
  if (!parsed || !parsed->is_object()) return err(kMalformed);
  Json& msg = *parsed;
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) return err(kMalformed);
  Json args = Json::object();
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    if (!a->is_object()) return err(kMalformed);
    args = std::move(*a);
  }
  return std::make_pair(cmd->get<std::string>(), std::move(args));
}

std::shared_ptr<WindowState> find_state(Transport* t, WindowState* raw) {
  for (auto& w : t->windows)
    if (w.get() == raw) return w;
  return nullptr;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  auto self = find_state(state->transport, state);
  if (!self) return FALSE;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), self);
  auto message = read_message(value);
  if (!message) {
    if (message.error() != kMalformed)
      logger()->warn("a command from {} was refused: {}", state->config.label, message.error());
    pending->answer(encode_reply(err(message.error())));
    return TRUE;
  }
  logger()->debug("invoke {} from {}", message->first, state->config.label);
  Invoke call;
  call.cmd = std::move(message->first);
  call.args = std::move(message->second);
  call.caller.window = state->config.label;
  call.caller.local = state->local;
  call.caller.page = state->page;
  call.reply = [pending](Result<Json> r) {
    // Serialised on the answering thread; only the hand-over runs on the main loop.
    on_gtk([pending, text = encode_reply(r)] { pending->answer(text); });
  };
  try {
    state->transport->dispatcher.dispatch(std::move(call));
  } catch (const std::exception& e) {
    logger()->error("command dispatch failed: {}", e.what());
    pending->answer(encode_reply(err(std::string("command failed: ") + e.what())));  // no-op if answered
  }
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail = [request](const std::string& text) {
    GError* error = g_error_new_literal(g_quark_from_static_string("till-assets"), 404, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!uri || !window::is_app_origin(uri)) return fail(std::string("asset not found: ") + (uri ? uri : ""));
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets->serve(path ? path : "/");
  if (!served) {
    logger()->error("{}", served.error());
    return fail(served.error());
  }
  auto* body = new std::string(std::move(served->body));
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (window::is_app_origin(uri) || window::is_inline_document(uri)))
    return FALSE;
  // Other origins never load inside the till, and the till opens no second window of its own.
  if (!window::is_app_origin(uri) && !window::is_inline_document(uri)) open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (!window::is_app_origin(uri) && !window::is_inline_document(uri)) open_externally(uri);
  return nullptr;
}

// ---- a page's downloads -----------------------------------------------------------------------
// A download (an <a download> of a Blob, say) is saved in the download folder under a name no file
// there has yet, and the page that started it hears where it went, or why it did not:
// a "till:download" DOM event with {ok: true, path} or {ok: false, error}.

struct DownloadJob {
  Transport* transport = nullptr;
  std::weak_ptr<LoopState> loop;  // gone, or its loop cleared, once the window transport ended
  std::filesystem::path path;  // the file reserved for it; empty until one is
  std::string error;           // the first failure
};

void tell_page(Transport* t, WebKitWebView* view, const Json& detail) {
  for (auto& w : t->windows) {
    if (!w->alive.load() || w->view != view) continue;
    // Only our own documents hear where files went.
    if (!w->local) return;
    const std::string script = "window.dispatchEvent(new CustomEvent('till:download', { detail: " +
                               detail.dump(-1, ' ', false, Json::error_handler_t::replace) + " }))";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  logger()->warn("a download ended for no open window of ours");
}

gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  auto reserved = window::reserve_download(window::download_dir(), suggested ? suggested : "");
  if (!reserved) {
    job->error = reserved.error();
    webkit_download_cancel(download);
    return TRUE;
  }
  job->path = *reserved;
  gchar* uri = g_filename_to_uri(job->path.c_str(), nullptr, nullptr);
  if (!uri) {
    job->error = "cannot name " + job->path.string() + " as a file address";
    webkit_download_cancel(download);
    return TRUE;
  }
  // The empty file is our reservation of the name; the download replaces it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  if (job->error.empty()) job->error = error && error->message ? error->message : "the download failed";
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  auto loop = job->loop.lock();
  if (!loop || !loop->loop) return;
  Json detail;
  if (job->error.empty() && !job->path.empty()) {
    logger()->info("download saved to {}", job->path.string());
    detail = Json{{"ok", true}, {"path", job->path.string()}};
  } else {
    if (job->error.empty()) job->error = "the download ended without a file";
    logger()->warn("a download was not saved: {}", job->error);
    if (!job->path.empty()) {
      std::error_code ec;
      std::filesystem::remove(job->path, ec);  // our reservation, never someone else's file
    }
    detail = Json{{"ok", false}, {"error", job->error}};
  }
  tell_page(job->transport, webkit_download_get_web_view(download), detail);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* t = static_cast<Transport*>(data);
  auto* job = new DownloadJob{t, t->loop, {}, {}};
  g_object_set_data_full(G_OBJECT(download), "till-download", job, [](gpointer p) { delete static_cast<DownloadJob*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), job);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), job);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), job);
}

// ---- test setting: print() into a PDF file ----------------------------------------------------
// TILL_PRINT_TO_PDF=/path/out.pdf sends every print() of the page to that file instead of a
// person at GTK's print dialog. The dialog still runs (it alone prints the frame that asked, not
// the whole page); it is answered as soon as it has picked the file printer set here.

constexpr const char* kPdfPrinter = "Print to File";
constexpr int kDialogPolls = 600;  // 100 ms apart

gboolean accept_pdf_print_dialog(gpointer data) {
  auto* polls = static_cast<int*>(data);
  bool answered = false;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !answered; l = l->next) {
    if (!GTK_IS_PRINT_UNIX_DIALOG(l->data)) continue;
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(l->data));
    if (!printer || std::strcmp(gtk_printer_get_name(printer), kPdfPrinter) != 0) continue;
    gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
    answered = true;
  }
  g_list_free(tops);
  if (answered || ++*polls >= kDialogPolls) {
    if (!answered) logger()->warn("print to PDF: the print dialog never offered \"{}\"", kPdfPrinter);
    delete polls;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_pdf_print_finished(WebKitPrintOperation*, gpointer data) {
  logger()->info("print to PDF finished: {}", static_cast<const char*>(data));
}

void on_pdf_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  logger()->error("print to PDF failed: {}", error && error->message ? error->message : "unknown error");
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* op, gpointer) {
  const char* path = std::getenv("TILL_PRINT_TO_PDF");
  if (!path || !*path) return FALSE;
  gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
  if (!uri) {
    logger()->error("print to PDF: {} is not an absolute file name", path);
    return TRUE;
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, kPdfPrinter);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  webkit_print_operation_set_print_settings(op, settings);
  g_object_unref(settings);
  g_free(uri);
  g_signal_connect_data(op, "finished", G_CALLBACK(on_pdf_print_finished), g_strdup(path),
                        [](gpointer d, GClosure*) { g_free(d); }, GConnectFlags(0));
  g_signal_connect(op, "failed", G_CALLBACK(on_pdf_print_failed), nullptr);
  logger()->info("print to PDF: {}", path);
  g_timeout_add(100, accept_pdf_print_dialog, new int(0));
  return FALSE;  // WebKit runs the dialog for the frame that asked
}

void replace_page(WindowState* state) {
  auto& events = state->transport->app.events();
  if (state->page) {
    state->page->close();
    events.detach(state->page.get());
  }
  state->page = std::make_shared<WindowPage>(find_state(state->transport, state));
  events.attach(state->page);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* raw = webkit_web_view_get_uri(view);
    const std::string uri = raw ? raw : "";
    state->local = window::is_app_origin(uri);
    if (state->local) state->committed_uri = uri;
    // A new document starts with no listeners; the old one's ids must not receive its events.
    if (++state->commits > 1) replace_page(state);
    logger()->debug("window {} committed a {} document", state->config.label, state->local ? "local" : "foreign");
  } else if (event == WEBKIT_LOAD_FINISHED) {
    logger()->debug("window {} finished loading", state->config.label);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  // A navigation we refused in decide-policy ends here too; that is expected, not a fault.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  logger()->error("loading {} failed: {}", origin_for_log(uri ? uri : ""), error ? error->message : "?");
  return FALSE;
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated";
  }
  return "ended";
}

void reload(WindowState* state) {
  if (!state->alive.load() || !state->view) return;
  const std::string& target = state->committed_uri.empty() ? state->start : state->committed_uri;
  webkit_web_view_load_uri(state->view, target.c_str());
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  logger()->error("the web process of window {} {}; reloading the page", state->config.label,
                  termination_reason(reason));
  // Crashing again soon after a reload waits longer each time, so a page that always crashes
  // does not spin the machine.
  const gint64 now = g_get_monotonic_time();
  state->crash_streak = (state->last_crash_us && now - state->last_crash_us < 10 * G_USEC_PER_SEC)
                            ? std::min(state->crash_streak + 1, 6)
                            : 0;
  state->last_crash_us = now;
  if (state->reload_source) g_source_remove(state->reload_source);
  state->reload_source = 0;
  if (state->crash_streak == 0) return reload(state);
  const guint delay_ms = 500u << state->crash_streak;
  state->reload_source = g_timeout_add(
      delay_ms,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<WindowState*>(p);
        s->reload_source = 0;
        reload(s);
        return G_SOURCE_REMOVE;
      },
      state);
}

void quit_if_all_closed(Transport* t) {
  for (auto& w : t->windows)
    if (w->alive.load()) return;
  if (t->loop->loop) g_main_loop_quit(t->loop->loop);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (!state->alive.exchange(false)) return;
  if (state->reload_source) g_source_remove(state->reload_source);
  state->reload_source = 0;
  if (state->view) g_signal_handlers_disconnect_by_data(state->view, state);
  if (state->content) g_signal_handlers_disconnect_by_data(state->content, state);
  if (state->page) {
    state->page->close();
    state->transport->app.events().detach(state->page.get());
  }
  state->window = nullptr;
  state->view = nullptr;
  logger()->debug("window {} closed", state->config.label);
  quit_if_all_closed(state->transport);
}

class GtkWindowHandle : public WindowHandle {
 public:
  explicit GtkWindowHandle(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}
  std::string label() const override { return state_->config.label; }
  Result<void> unminimize() override {
    return act([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  Result<void> show() override {
    return act([](GtkWindow* w) {
      gtk_widget_show_all(GTK_WIDGET(w));
      gtk_window_present(w);
    });
  }
  Result<void> set_focus() override {
    return act([](GtkWindow* w) {
      // A real server time: window managers refuse focus requests stamped "now" (0).
      guint32 stamp = GDK_CURRENT_TIME;
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
#ifdef GDK_WINDOWING_X11
      if (gdk && GDK_IS_X11_WINDOW(gdk)) stamp = gdk_x11_get_server_time(gdk);
#endif
      gtk_window_present_with_time(w, stamp);
    });
  }

 private:
  template <class F>
  Result<void> act(F fn) {
    if (!state_->alive.load()) return err("window " + state_->config.label + " is closed");
    if (on_gtk_thread()) {
      if (!state_->window) return err("window " + state_->config.label + " is closed");
      fn(GTK_WINDOW(state_->window));
      return {};
    }
    // From another thread the request is queued; it runs unless the window closes first.
    post_to_gtk([state = state_, fn] {
      if (state->alive.load() && state->window) fn(GTK_WINDOW(state->window));
    });
    return {};
  }
  std::shared_ptr<WindowState> state_;
};

void set_icon(GtkWindow* window, const Icon& icon) {
  if (!icon.rgba || icon.width <= 0 || icon.height <= 0) return;
  GdkPixbuf* view = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                             icon.width * 4, nullptr, nullptr);
  if (!view) return;
  GdkPixbuf* copy = gdk_pixbuf_copy(view);  // the pixbuf must not point into the caller's pixels
  g_object_unref(view);
  if (!copy) return;
  gtk_window_set_icon(window, copy);
  g_object_unref(copy);
}

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

Result<std::filesystem::path> webview_data_dir(App& app) {
  auto config = app.data_dir();
  if (!config) return std::move(config).take_error();
  const std::filesystem::path dir = *config / "webview";
  std::error_code ec;
  if (config->has_parent_path()) std::filesystem::create_directories(config->parent_path(), ec);
  for (const auto& d : {*config, dir}) {
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST)
      return err("cannot create " + d.string() + ": " + std::strerror(errno));
  }
  if (::chmod(dir.c_str(), 0700) != 0) return err("cannot restrict " + dir.string() + ": " + std::strerror(errno));
  return dir;
}

void create_window(Transport& t, const WindowConfig& config) {
  auto state = std::make_shared<WindowState>();
  state->config = config;
  state->start = window::start_url(config.url);
  state->transport = &t;
  t.windows.push_back(state);

  state->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(state->content, "till", nullptr);
  g_signal_connect(state->content, "script-message-with-reply-received::till", G_CALLBACK(on_script_message),
                   state.get());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", t.context, "user-content-manager",
                                            state->content, "settings", t.settings, nullptr));
  state->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), state.get());
  if (const char* pdf = std::getenv("TILL_PRINT_TO_PDF"); pdf && *pdf)
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state.get());

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = win;
  gtk_window_set_title(GTK_WINDOW(win), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(win), config.resizable);
  if (!config.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
  else if (config.min_width > 0 || config.min_height > 0)
    gtk_widget_set_size_request(GTK_WIDGET(view), std::max(config.min_width, 1), std::max(config.min_height, 1));
  set_icon(GTK_WINDOW(win), t.app.context().window_icon);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), state.get());

  state->page = std::make_shared<WindowPage>(state);
  t.app.events().attach(state->page);
  t.app.add_window(std::make_shared<GtkWindowHandle>(state));

  if (!config.focus) gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
  if (config.visible) {
    gtk_widget_show_all(win);
    if (config.focus) gtk_window_present(GTK_WINDOW(win));
  } else {
    gtk_widget_show(GTK_WIDGET(view));
  }
}

gboolean on_terminate_signal(gpointer data) {
  // A shutdown (SIGTERM) or ^C closes the windows like the user would.
  auto* t = static_cast<Transport*>(data);
  logger()->info("closing on a termination signal");
  log::flush();  // the shutdown may not get as far as the next timed flush
  for (auto& w : t->windows)
    if (w->alive.load() && w->window) gtk_widget_destroy(w->window);
  quit_if_all_closed(t);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_window(App& app, Dispatcher& dispatcher, const std::function<Result<void>(App&)>& setup) {
  g_gtk_thread.store(std::this_thread::get_id());
  if (!gtk_init_check(nullptr, nullptr)) {
    logger()->error("cannot open the display (DISPLAY={}); start with --browser to serve the page instead",
                    std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  // Without a folder for its storage the page still opens and sells: its storage then lasts
  // for this run only (the database is the SQL bridge's, elsewhere).
  auto data_dir = webview_data_dir(app);
  if (!data_dir) logger()->error("the web view's storage folder is not usable: {}", data_dir.error());

  Transport t{app, dispatcher, std::make_shared<LoopState>(), nullptr, nullptr, {}};
  t.loop->loop = g_main_loop_new(nullptr, FALSE);

  WebKitWebsiteDataManager* manager = nullptr;
  if (data_dir) {
    const std::string data = (*data_dir / "data").string();
    const std::string cache = (*data_dir / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  // The page is one document all day: past about 160 MB the web process drops what it can rebuild
  // (caches, collected JS), past 240 MB all of it. Never killed: a sale must not lose its page.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 320);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  t.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                              "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // Every page is embedded: nothing gains from an HTTP cache, and it costs memory.
  webkit_web_context_set_cache_model(t.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(t.context, std::string(window::kScheme).c_str(), on_scheme_request,
                                         new AssetTable(app.context().assets),
                                         [](gpointer p) { delete static_cast<AssetTable*>(p); });
  // Secure: crypto.randomUUID and storage need a secure context. CORS-enabled: fetch() works.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(t.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(window::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(window::kScheme).c_str());
  g_signal_connect(t.context, "download-started", G_CALLBACK(on_download_started), &t);

  t.settings = webkit_settings_new();
  // Flat 2-D screens gain nothing from compositing on the GPU, and its GL contexts and layer
  // buffers (on llvmpipe, all in the web process) more than double the window's memory.
  webkit_settings_set_hardware_acceleration_policy(t.settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(t.settings, env_is("TILL_DEVTOOLS", "1"));
  webkit_settings_set_enable_write_console_messages_to_stdout(t.settings, env_is("TILL_LOG", "debug"));

  for (const auto& config : app.context().windows) create_window(t, config);

  auto loop = t.loop;
  app.set_main_poster([](std::function<void()> fn) { post_to_gtk(std::move(fn)); });
  app.set_exit_handler([loop](int code) {
    bool expected = false;
    if (loop->exit_requested.compare_exchange_strong(expected, true)) loop->exit_code.store(code);
    post_to_gtk([loop] {
      if (loop->loop) g_main_loop_quit(loop->loop);
    });
  });
  const guint sigterm = g_unix_signal_add(SIGTERM, on_terminate_signal, &t);
  const guint sigint = g_unix_signal_add(SIGINT, on_terminate_signal, &t);

  bool setup_ok = true;
  if (auto r = setup(app); !r) {
    logger()->error("the application's set-up failed: {}", r.error());
    setup_ok = false;
  }
  if (setup_ok) {
    for (auto& w : t.windows)
      if (w->alive.load()) webkit_web_view_load_uri(w->view, w->start.c_str());
    bool any_open = std::any_of(t.windows.begin(), t.windows.end(), [](auto& w) { return w->alive.load(); });
    if (any_open && !loop->exit_requested.load()) g_main_loop_run(loop->loop);
  }

  g_source_remove(sigterm);
  g_source_remove(sigint);
  for (auto& w : t.windows)
    if (w->alive.load() && w->window) gtk_widget_destroy(w->window);
  app.set_main_poster({});
  // Let WebKit finish tearing the views down and drop whatever was queued for them.
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  for (auto& w : t.windows)
    if (w->content) {
      g_signal_handlers_disconnect_by_data(w->content, w.get());
      g_object_unref(w->content);
      w->content = nullptr;
    }
  g_signal_handlers_disconnect_by_data(t.context, &t);
  g_object_unref(t.settings);
  g_object_unref(t.context);
  g_main_loop_unref(loop->loop);
  loop->loop = nullptr;

  if (!setup_ok) return 1;
  return loop->exit_requested.load() ? loop->exit_code.load() : 0;
}

}  // namespace shell
