/*
 * Runs the application's windows in GTK 4 with WebKit, serves the bundled assets from a private
 * URL scheme, and carries calls from page scripts to native code. A call starts in the main
 * world's __kestrovaIpc.invoke, passes as JSON text to the relay in a separate script world, and
 * reaches on_bridge_message. There it becomes a CommandCall that route_call gives first to the
 * application's handler, then to the built-in shell operations. Each call holds a shared Reply
 * that answers exactly once, even when the work ends later in a GIO callback. ShellBuilder::run
 * owns the whole sequence: log writer, display, web context and scheme, windows, page loads, then
 * the main loop.
 */
#include "platform/gtk_shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "json.hpp"

namespace kestrova::shell {
namespace {

// Name of the script world that holds the bridge's message handler. Page
// scripts run in the main world and never see it.
constexpr const char* bridge_world = "kestrova-bridge";
// Must equal the name the relay reads from window.webkit.messageHandlers and the detail of the
// signal connected in create_window; the handler is registered only in bridge_world.
constexpr const char* bridge_handler = "kestrovaBridge";

// Main world: the page's entry to the bridge. Calls travel as JSON text in
// CustomEvents on the document to the relay in the bridge world and back;
// only text crosses between worlds.
constexpr const char* ipc_script = R"JS((() => {
  const pending = new Map();
  let next = 0;
  document.addEventListener('kestrova-ipc-reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(new Error(reply.error));
  });
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const ipc = Object.freeze({
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = ++next;
        const call = isBytes(args)
          ? { id, name: String(name), bytes: true }
          : { id, name: String(name), args: args === undefined ? {} : args };
        let text;
        try { text = JSON.stringify(call); } catch (error) { reject(error); return; }
        pending.set(id, { resolve, reject });
        document.dispatchEvent(new CustomEvent('kestrova-ipc-request', { detail: text }));
      });
    },
  });
  Object.defineProperty(window, '__kestrovaIpc', { value: ipc, enumerable: false, configurable: false, writable: false });
})();
)JS";

// Bridge world: forwards calls to the native handler and answers with the
// reply as JSON text.
constexpr const char* relay_script = R"JS((() => {
  const handler = window.webkit.messageHandlers.kestrovaBridge;
  const answer = (text) => document.dispatchEvent(new CustomEvent('kestrova-ipc-reply', { detail: text }));
  document.addEventListener('kestrova-ipc-request', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let id;
    try { id = JSON.parse(text).id; } catch { return; }
    if (!Number.isSafeInteger(id)) return;
    handler.postMessage(text).then(
      (value) => answer('{"id":' + id + ',"ok":true,"value":' + value + '}'),
      (error) => answer(JSON.stringify({ id, ok: false, error: String(error && error.message !== undefined ? error.message : error) })));
  });
})();
)JS";

// With glibc, code 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Takes ownership of error and frees it, so the caller must not use or free it afterwards; a null
// error gives "unknown error".
std::string gerror_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// One reply to the page, given at most once, possibly after the handler
// returned (for operations that finish asynchronously).
class Reply {
 public:
  // Takes its own references on the WebKit reply and the script context, so it can outlive the
  // signal handler that created it.
  Reply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // A call that is never resolved or rejected still gets an answer here, so the page's promise
  // always settles once the last copy of the call's callbacks is gone.
  ~Reply() {
    if (!done_) webkit_script_message_reply_return_error_message(reply_, "The call was dropped without an answer");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // std::exchange marks the reply done and returns the old flag, so a second resolve or a reject
  // after a resolve does nothing.
  void resolve(const JsonText& value) {
    if (std::exchange(done_, true)) return;
    // The relay splices this JSON text into its answer.
    JSCValue* result = jsc_value_new_string(context_, value.text.c_str());
    webkit_script_message_reply_return_value(reply_, result);
    g_object_unref(result);
  }
  void reject(const std::string& error) {
    if (std::exchange(done_, true)) return;
    webkit_script_message_reply_return_error_message(reply_, error.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool done_ = false;
};

struct WindowState;

// One per process; windows hold raw pointers to it, and it is deliberately leaked after a normal
// run so those pointers and the private-scheme callback data never dangle.
struct ShellState {
  ApplicationContext context;
  std::vector<Facility> facilities;
  CommandHandler handler;
  // Set only in builds with KESTROVA_AUTOMATION; it marks each view as controlled by automation
  // and enables the automation session.
  bool automation = false;
  GMainLoop* loop = nullptr;
  // Counts windows not yet destroyed; the destroy handler quits the loop when it drops to zero.
  int open_windows = 0;
  // Holds only the first failure, because fail_startup keeps an existing message.
  std::string fatal_error;
  std::vector<std::unique_ptr<WindowState>> windows;
};

struct WindowState {
  // Points back to the owning ShellState, so signal callbacks that receive only this struct can
  // reach the loop and the other windows.
  ShellState* shell = nullptr;
  // Points into shell->context.config.windows, which is not resized after the windows are created.
  const WindowConfig* config = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set on the first WEBKIT_LOAD_FINISHED and never cleared; it decides whether a web-process
  // crash counts as a failed start.
  bool page_loaded = false;
};

// ---- Shell operations -----------------------------------------------------

void launch_default_for_uri(const std::string& uri, CommandCall& call) {
  // The launch context comes from the default display, so the opened application can start on the
  // same display.
  GAppLaunchContext* launch = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
  // The call moves to the heap because the answer arrives after this function returns; the
  // caller's CommandCall is left moved-from and must not be answered again.
  auto* callback = new CommandCall(std::move(call));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), launch, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the heap call, so it is deleted after answering on both the
        // success and the failure path.
        std::unique_ptr<CommandCall> pending(static_cast<CommandCall*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          pending->resolve(JsonText{"null"});
        } else {
          pending->reject(gerror_text(error));
        }
      },
      callback);
  g_object_unref(launch);
}

void open_url(CommandCall& call) {
  // When the argument cannot be read, the function returns without answering here.
  auto url = string_argument(call, "url");
  if (!url) return;
  // Only web, mail and telephone addresses go to the system's handler; local
  // paths and every other scheme are refused here, whatever the page sent.
  if (!opener_allows_url(*url) || !g_uri_is_valid(url->c_str(), G_URI_FLAGS_NONE, nullptr)) {
    call.reject("Not allowed to open URL " + *url + ": only http, https, mailto and tel addresses are opened");
    return;
  }
  // Answering is handed over to launch_default_for_uri, which resolves with null on success.
  launch_default_for_uri(*url, call);
}

void reveal_item_in_dir(CommandCall& call) {
  auto path = string_argument(call, "path");
  if (!path) return;
  // Only absolute paths are accepted, so the result does not depend on the process's working
  // folder.
  if (!g_path_is_absolute(path->c_str())) {
    call.reject("The path " + *path + " is not absolute");
    return;
  }
  struct stat info {};
  // Checking that the item exists first gives the page the OS error text, such as a missing file,
  // instead of a file-manager failure.
  if (::stat(path->c_str(), &info) != 0) {
    call.reject(os_error_text(errno));
    return;
  }
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path->c_str(), nullptr, &error);
  if (uri == nullptr) {
    call.reject(gerror_text(error));
    return;
  }
  std::string file_uri = uri;
  g_free(uri);

  // The file manager's own "show items" interface selects the file in its
  // folder; without one, the folder is opened with its default handler.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    const char* uris[] = {file_uri.c_str(), nullptr};
    // Asks the file manager to select the file; the empty string is the startup id, and the call
    // waits at most 2000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    // A null reply means the service is absent, failed, or timed out; each of these falls through
    // to opening the folder.
    if (reply != nullptr) {
      g_variant_unref(reply);
      call.resolve(JsonText{"null"});
      return;
    }
  }
  // Falls back to the folder that contains the item; if that folder cannot become a URI, the
  // file's own URI is launched instead.
  char* folder = g_path_get_dirname(path->c_str());
  char* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  std::string target = folder_uri != nullptr ? folder_uri : file_uri;
  g_free(folder_uri);
  launch_default_for_uri(target, call);
}

// Reached only for names that passed is_shell_operation and the permission check; any other name
// still gets "not found".
void run_shell_operation(ShellState& shell, CommandCall& call) {
  const ProductIdentity& identity = shell.context.config.identity;
  if (call.name == ops::open_url) return open_url(call);
  if (call.name == ops::reveal_item_in_dir) return reveal_item_in_dir(call);
  // These three answer at once with the identity text encoded as JSON strings by json_text.
  if (call.name == ops::app_name) return call.resolve(json_text(identity.product_name));
  if (call.name == ops::app_version) return call.resolve(json_text(identity.version));
  if (call.name == ops::app_identifier) return call.resolve(json_text(identity.identifier));
  call.reject("Command " + call.name + " not found");
}

// ---- The bridge -------------------------------------------------------------

void route_call(ShellState& shell, CommandCall& call) {
  // The application's handler goes first; returning true means it took the call and is responsible
  // for answering it, so nothing else runs.
  if (shell.handler && shell.handler(call)) return;
  if (!is_shell_operation(call.name)) {
    call.reject("Command " + call.name + " not found");
  } else if (!shell.context.permissions.allows(call.name)) {
    // A known shell operation still needs permission: for example, open_url refused by the
    // permissions gets "Command open_url not allowed by ACL".
    call.reject("Command " + call.name + " not allowed by ACL");
  } else {
    run_shell_operation(shell, call);
  }
}

// Always returns TRUE, which tells WebKit the reply is handled here; the Reply answers now or
// later.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* webkit_reply,
                           gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  // Shared, because the resolve and reject lambdas below each keep the Reply alive as long as any
  // copy of the call exists.
  auto reply = std::make_shared<Reply>(webkit_reply, jsc_value_get_context(message));
  if (!jsc_value_is_string(message)) {
    reply->reject("The IPC call could not be read");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  // Parsing with exceptions off gives a discarded value on bad JSON rather than throwing through
  // the signal handler.
  Json envelope = Json::parse(text, nullptr, false);
  g_free(text);
  if (envelope.is_discarded() || !envelope.is_object() || !envelope.contains("name") ||
      !envelope["name"].is_string()) {
    reply->reject("The IPC call could not be read");
    return TRUE;
  }

  CommandCall call;
  call.name = envelope["name"].get<std::string>();
  // Only the JSON literal true counts; a string "true" or the number 1 leaves the call as an
  // ordinary argument call.
  call.bytes_payload = envelope.contains("bytes") && envelope["bytes"] == true;
  // Byte calls carry no args (null Json); argument calls without "args" get an empty object,
  // matching what invoke sends for undefined.
  call.args = call.bytes_payload ? Json() : envelope.contains("args") ? envelope["args"] : Json::object();
  call.resolve = [reply](const JsonText& value) { reply->resolve(value); };
  call.reject = [reply](const std::string& error) { reply->reject(error); };
  // Nothing may unwind into WebKit's C code; a failure the call did not
  // report itself becomes its answer.
  try {
    route_call(shell, call);
  } catch (const std::exception& error) {
    // A throw after the call already answered is dropped, because a second answer on a Reply does
    // nothing.
    reply->reject(error.what());
  }
  return TRUE;
}

// ---- The private origin -----------------------------------------------------

void on_private_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<ShellState*>(data);
  std::optional<AssetResponse> asset;
  // Any URI that fails to parse, has a different host, or names no asset ends in the 404 below.
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
    const char* host = g_uri_get_host(uri);
    if (host != nullptr && private_host == host) asset = lookup_asset(shell.context.assets, g_uri_get_path(uri));
    g_uri_unref(uri);
  }
  if (!asset) {
    // A 404 answers with an empty body of length 0 and a text/plain type.
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
    return;
  }
  // The asset's bytes move into a heap string that GBytes frees once WebKit no longer holds the
  // stream, so nothing is copied.
  auto* body = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  // The local references go after finishing; the response and the stream keep what they still
  // need.
  g_bytes_unref(bytes);
}

// ---- Windows ----------------------------------------------------------------

// GTK 4 keeps window icons in the icon theme only; on X11 the built-in
// 32 x 32 artwork is set as the window's _NET_WM_ICON directly. (On Wayland
// the compositor takes the icon of the desktop file named by the app id.)
void set_x11_window_icon(GtkWidget* widget, const std::vector<std::uint8_t>& rgba) {
  // Before the window is realized there is no surface, and under Wayland it is not an X11 surface;
  // either way the function does nothing.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  std::vector<unsigned long> cardinals;
  // _NET_WM_ICON is width, height, then one value per pixel, so its length is 2 plus a quarter of
  // the RGBA byte count.
  cardinals.reserve(2 + rgba.size() / 4);
  cardinals.push_back(window_icon_size);
  cardinals.push_back(window_icon_size);
  // Leftover bytes fewer than four are ignored; each pixel is packed as ARGB, so R=0x11, G=0x22,
  // B=0x33, A=0xFF becomes 0xFF112233.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    cardinals.push_back((static_cast<unsigned long>(rgba[i + 3]) << 24) | (static_cast<unsigned long>(rgba[i]) << 16) |
                        (static_cast<unsigned long>(rgba[i + 1]) << 8) | rgba[i + 2]);
  }
  // Format 32 in Xlib means the data is passed as an array of long values, which is why the vector
  // holds unsigned long.
  XChangeProperty(display, gdk_x11_surface_get_xid(surface), XInternAtom(display, "_NET_WM_ICON", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(cardinals.data()),
                  static_cast<int>(cardinals.size()));
}

// True until every window has shown its page. A fatal GLib error in that
// time (WebKit raises one when its web process cannot be started) is a
// failed start: it ends the process with status 101 instead of a crash, and
// the window goes with the process's display connection.
std::atomic<bool> starting{true};

GLogWriterOutput startup_log_writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  // After starting is cleared, or for any less severe message, everything passes to GLib's default
  // writer.
  if ((level & G_LOG_LEVEL_ERROR) != 0 && starting.load()) {
    const char* message = "a fatal error";
    for (gsize i = 0; i < count; ++i) {
      // A length below zero means the field's value is a NUL-terminated string, the only form read
      // here.
      if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) {
        message = static_cast<const char*>(fields[i].value);
      }
    }
    std::fprintf(stderr, "kestrova-workspace: running the application failed: the web view could not start: %s\n",
                 message);
    std::fflush(stderr);
    // _exit skips atexit handlers and stdio buffers, so the message is flushed by hand first.
    _exit(101);
  }
  return g_log_writer_default(level, fields, count, data);
}

void fail_startup(ShellState& shell, std::string message) {
  // Each window destroyed here also runs its destroy handler, which lowers open_windows and may
  // quit the loop first; quitting it again is harmless.
  if (shell.fatal_error.empty()) shell.fatal_error = std::move(message);
  for (auto& window : shell.windows) {
    if (window->window != nullptr) gtk_window_destroy(window->window);
  }
  g_main_loop_quit(shell.loop);
}

WebKitUserScript* top_frame_script(const char* source, const char* world) {
  // Both scripts are injected only into top frames whose URL matches the private origin, so pages
  // loaded from any other origin get neither the relay nor the page entry.
  const std::string allow = private_origin_url("*");
  const char* allow_list[] = {allow.c_str(), nullptr};
  // A null world puts the script in the page's main world; a name puts it in that isolated world.
  return world == nullptr
             ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr)
             : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list,
                                                nullptr);
}

void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script = top_frame_script(source, world);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

WindowState& create_window(ShellState& shell, WebKitWebContext* web_context, const WindowConfig& config) {
  auto state = std::make_unique<WindowState>();
  state->shell = &shell;
  state->config = &config;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler must be registered in bridge_world before the relay script there reads
  // window.webkit.messageHandlers, or the relay finds no handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler, bridge_world);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + bridge_handler).c_str(),
                   G_CALLBACK(on_bridge_message), &shell);
  // The relay, the page entry, and each facility's script all run at document start, before any
  // page script.
  add_script(content, relay_script, bridge_world);
  add_script(content, ipc_script, nullptr);
  for (const Facility& facility : shell.facilities) {
    if (!facility.init_script.empty()) add_script(content, facility.init_script.c_str(), nullptr);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // The view takes its own references to the settings and the content manager, so the local ones
  // are released right after.
  state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                             content, "settings", settings, "is-controlled-by-automation",
                                             shell.automation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWidget* window = gtk_window_new();
  state->window = GTK_WINDOW(window);
  gtk_window_set_title(state->window, config.title.c_str());
  gtk_window_set_default_size(state->window, config.width, config.height);
  gtk_window_set_resizable(state->window, config.resizable);
  gtk_window_set_decorated(state->window, config.decorations);
  gtk_window_set_deletable(state->window, config.closable);
  gtk_window_set_focus_visible(state->window, FALSE);
  // GTK 4 has no geometry hints: the minimum inner size is the web view's
  // size request.
  gtk_widget_set_size_request(GTK_WIDGET(state->view), config.min_width, config.min_height);
  gtk_widget_set_hexpand(GTK_WIDGET(state->view), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(state->view), TRUE);
  gtk_window_set_child(state->window, GTK_WIDGET(state->view));
  if (config.maximized) gtk_window_maximize(state->window);
  if (config.fullscreen) gtk_window_fullscreen(state->window);

  // The pointer stays valid after the move below because WindowState sits behind a unique_ptr that
  // the shell keeps for the rest of the process.
  WindowState* raw = state.get();
  // Connected to run after the default handler, because the X11 surface exists only once the
  // window is realized.
  g_signal_connect_after(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                           set_x11_window_icon(widget, static_cast<WindowState*>(data)->shell->context.window_icon);
                         }),
                         raw);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<WindowState*>(data);
                     // Cleared first so that fail_startup and the close handler never destroy the
                     // same window twice.
                     w->window = nullptr;
                     if (--w->shell->open_windows == 0) g_main_loop_quit(w->shell->loop);
                   }),
                   raw);
  // A script's window.close() (and the automation driver) closes the window.
  g_signal_connect(state->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* w = static_cast<WindowState*>(data);
                     if (w->window != nullptr) gtk_window_destroy(w->window);
                   }),
                   raw);
  // Files dropped on the window stay with the shell: the web view would
  // otherwise replace the page with the dropped file. The page itself can
  // never navigate to a local file, so nothing else is refused here.
  g_signal_connect(state->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // Other kinds of decision return FALSE, which leaves them to WebKit's default
                     // handling.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // The scheme test ignores case, so FILE: and File: are refused as well.
                     if (uri == nullptr || g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(state->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* w = static_cast<WindowState*>(data);
                     w->page_loaded = true;
                     bool all = true;
                     // The start counts as finished only when every window has loaded, not just
                     // the one that fired.
                     for (auto& other : w->shell->windows) all = all && other->page_loaded;
                     if (all) starting = false;
                   }),
                   raw);
  g_signal_connect(state->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     auto* w = static_cast<WindowState*>(data);
                     // A crash after the page was shown is ignored here; only one during startup
                     // ends the run with an error.
                     if (!w->page_loaded) {
                       fail_startup(*w->shell, "the web view's process ended before the page " + w->config->page +
                                                   " was shown");
                     }
                   }),
                   raw);

  // Counted before the window is shown, so the destroy handler's count matches the windows
  // created.
  ++shell.open_windows;
  shell.windows.push_back(std::move(state));
  return *raw;
}

}  // namespace

Facility link_opener() {
  // Bundles the opener's page script with the two command names open_url and reveal_item_in_dir
  // under the name "opener".
  return Facility{"opener", std::string(link_opener_script()),
                  {std::string(ops::open_url), std::string(ops::reveal_item_in_dir)}};
}

ShellBuilder ShellBuilder::with_default_settings() { return ShellBuilder(); }

ShellBuilder& ShellBuilder::add_facility(Facility facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

// A later call replaces any earlier handler; only one handler is kept.
ShellBuilder& ShellBuilder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::expected<void, std::string> ShellBuilder::run(ApplicationContext context) {
  auto shell = std::make_unique<ShellState>();
  shell->context = std::move(context);
  // The builder's facilities and handler are moved out, so the builder is empty after run.
  shell->facilities = std::move(facilities_);
  shell->handler = std::move(handler_);
#ifdef KESTROVA_AUTOMATION
  shell->automation = true;
#endif

  // The application identifier names the program to the desktop (WM_CLASS,
  // the desktop file) and the folders where the web view keeps its data.
  g_set_prgname(shell->context.config.identity.identifier.c_str());
  g_set_application_name(shell->context.package.name.c_str());
  // Installed before gtk_init_check so that fatal GLib errors during display and web view startup
  // already take the startup exit path.
  g_log_set_writer_func(startup_log_writer, nullptr, nullptr);
  // When no display can be opened, the error names the Wayland display, then the X display, or
  // "(none set)".
  if (!gtk_init_check()) {
    const char* display = g_getenv("WAYLAND_DISPLAY");
    if (display == nullptr) display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display != nullptr ? display : "(none set)"));
  }

  WebKitWebContext* web_context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  const std::string scheme(private_scheme);
  // The scheme is secure and CORS-enabled, and its handler is registered before any view is
  // created, so the first page load is already served by on_private_request.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_private_request, shell.get(), nullptr);

  // The loop must exist before any window, because destroy and fail_startup quit it.
  shell->loop = g_main_loop_new(nullptr, FALSE);
  for (const WindowConfig& config : shell->context.config.windows) {
    if (config.create) create_window(*shell, web_context, config);
  }
  // Every entry with create false is skipped, so a table made only of those ends here before the
  // loop runs.
  if (shell->windows.empty()) return std::unexpected(std::string("the window table has no window to create"));

  if (shell->automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* state = static_cast<ShellState*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "kestrova-workspace");
                       webkit_application_info_set_version(info, 0, 1, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          auto* s = static_cast<ShellState*>(d);
                                          // Automation drives the first created window; the check
                                          // above ensures there is at least one.
                                          return s->windows.front()->view;
                                        }),
                                        state);
                     }),
                     shell.get());
  }

  for (auto& window : shell->windows) {
    // Loading starts only after every window exists, so the all-loaded check in load-changed sees
    // every window.
    webkit_web_view_load_uri(window->view, private_origin_url(window->config->page).c_str());
    if (window->config->visible) gtk_window_present(window->window);
  }

  // Runs until the last window is destroyed or a failed start quits it.
  g_main_loop_run(shell->loop);
  g_main_loop_unref(shell->loop);
  if (!shell->fatal_error.empty()) {
    // Let GTK take the destroyed windows off the screen before the process ends.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return std::unexpected(shell->fatal_error);
  }
  // The shell lives until the process ends; the web view's processes end with it.
  shell.release();
  return {};
}

}  // namespace kestrova::shell
