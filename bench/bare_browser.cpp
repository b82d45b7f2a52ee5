// The baseline of the selection and zapping benchmarks: a bare WebKitWebView
// in a window, told to load address N+1 from its command line on each Down
// key press. `--policy=never` or `--policy=always` sets WebKit's
// hardware-acceleration policy; without it, WebKit's default stays.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  State state;
  const char* policy = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--policy=")) {
      policy = argv[i] + 9;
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
  state.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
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
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
