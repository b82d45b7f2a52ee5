// The baseline of the selection and zapping benchmarks: a bare WebKitWebView
// in a window, told to load address N+1 from its command line on each Down
// key press. `--policy=never` or `--policy=always` sets WebKit's
// hardware-acceleration policy; without it, WebKit's default stays.
// `--fullscreen` has the window fill the screen from the start.
// `--media-events` prints a line for each new page ("document") and each of
// its video's events that mark a new picture ("loadeddata", "playing"): the
// name and the
// CLOCK_MONOTONIC time, in seconds, at which the window heard of it (the
// zapping benchmark's cross-check of the picture it sees on the screen).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct State {
  WebKitWebView* view;
  std::vector<std::string> addresses;
  size_t next = 0;
};

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (event->keyval != GDK_KEY_Down) return FALSE;
  if (state->next < state->addresses.size()) {
    webkit_web_view_load_uri(state->view, state->addresses[state->next++].c_str());
  }
  return TRUE;
}

void OnMediaEvent(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  const gint64 now = g_get_monotonic_time();  // CLOCK_MONOTONIC, in microseconds
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* name = jsc_value_to_string(value);
  std::printf("%s %.6f\n", name, static_cast<double>(now) / 1e6);
  std::fflush(stdout);
  g_free(name);
}

// Media events do not bubble: a listener on the document in the capture
// phase hears those of every video of the page. "document" marks a new
// page: the old one's video may still report events while the new page
// loads.
constexpr const char* kMediaEventsScript =
    "window.webkit.messageHandlers.media.postMessage('document');"
    "for (const name of ['loadeddata', 'playing'])"
    "  document.addEventListener(name, () =>"
    "    window.webkit.messageHandlers.media.postMessage(name), true);";

}  // namespace

int main(int argc, char** argv) {
  // As the program has it: WebKit's HLS support on, before WebKit starts.
  setenv("WEBKIT_GST_ENABLE_HLS_SUPPORT", "1", 0);
  gtk_init(&argc, &argv);
  State state;
  const char* policy = nullptr;
  bool media_events = false;
  bool full_screen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--policy=")) {
      policy = argv[i] + 9;
    } else if (arg == "--media-events") {
      media_events = true;
    } else if (arg == "--fullscreen") {
      full_screen = true;
    } else {
      state.addresses.push_back(arg);
    }
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare browser");
  gtk_window_set_default_size(GTK_WINDOW(window), 788, 464);
  gtk_window_move(GTK_WINDOW(window), 206, 166);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (media_events) {
    g_signal_connect(content, "script-message-received::media", G_CALLBACK(OnMediaEvent), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "media");
    WebKitUserScript* script =
        webkit_user_script_new(kMediaEventsScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // The program lets the selected channel's page play with sound by itself:
  // so does this window, for every load.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  state.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "website-policies",
                                            policies, nullptr));
  g_object_unref(policies);
  WebKitSettings* settings = webkit_web_view_get_settings(state.view);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (policy != nullptr) {
    webkit_settings_set_hardware_acceleration_policy(
        settings, std::string(policy) == "never" ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state.view));
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), &state);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (full_screen) gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
