// The floor for the start-up benchmark: the least a GTK 4 + WebKitGTK 6.0
// window needs to show the built-in page from memory and hear its first
// call. No context thread, no script worlds, no permissions. On the page's
// first call it creates "$HOME/Documents/floor-first-call", which the
// benchmark watches for, as it watches for the workspace folder that the
// real program's first command creates.
#include <sys/stat.h>

#include <string>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "shell_config.hpp"

namespace {

// Answers every request on the custom scheme from the built-in table. A path not found in the
// table gets an empty text/plain body. The body is copied into a heap string owned by the GBytes,
// and the free function deletes it when the last reference goes, so the stream may outlive this
// call.
void serve(WebKitURISchemeRequest* request, gpointer) {
  auto asset = kestrova::shell::lookup_asset(kestrova::shell::builtin_assets(), webkit_uri_scheme_request_get_path(request));
  auto* body = new std::string(asset ? asset->bytes : std::string());
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_content_type(response, asset ? asset->content_type.c_str() : "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These calls drop only the references taken in this function.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The static flag means the marker folder is made once per process; an error from mkdir is
// ignored. Every call, first or later, gets the error reply "floor", so the page's call still
// settles.
gboolean on_call(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
  static bool first = true;
  if (first) {
    first = false;
    const std::string marker = std::string(g_get_home_dir()) + "/Documents/floor-first-call";
    mkdir(marker.c_str(), 0755);
  }
  webkit_script_message_reply_return_error_message(reply, "floor");
  return TRUE;
}

}  // namespace

int main() {
  // Exit code 101 marks that GTK could not start, for example when there is no display.
  if (!gtk_init_check()) return 101;
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The scheme is registered as secure and CORS-enabled before the view loads anything from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, "kestrova");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kestrova");
  webkit_web_context_register_uri_scheme(context, "kestrova", serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name "floor" has to match both the signal detail below and the messageHandlers name in the
  // injected script.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_call), nullptr);
  // This script is injected into the top frame at document start, so invoke exists before page
  // scripts run. It forwards only the command name and drops the arguments.
  WebKitUserScript* script = webkit_user_script_new(
      "window.__kestrovaIpc = { invoke: (name, args) => window.webkit.messageHandlers.floor.postMessage(name) };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_window_set_child(GTK_WINDOW(window), view);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Closing the window quits the loop, and main then returns 0.
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kestrova://app/index.html");
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  return 0;
}
