/*
 * Finds out whether a server takes connections by opening one and closing it at once. Start asks
 * straight away and then on a repeating timer; OnConnected passes each outcome to Answered unless
 * the question was cancelled. A failure sets refused_ and leaves the timer running, while a
 * connection stops the probe and calls back only if refused_ was set.
 */
#include "browser/stream_probe.h"

#include <string_view>
#include <utility>

#include "from_c.h"

namespace velnara::ui {

std::string StreamServerProbe::StreamServerOf(const std::string& address) {
  const size_t query = address.find('?');
  if (query == std::string::npos) return "";
  const size_t src = address.find("src=", query);
  if (src == std::string::npos) return "";
  const std::string_view stream = std::string_view(address).substr(src + 4);
  constexpr std::string_view kScheme = "http://";
  if (!stream.starts_with(kScheme)) return "";
  const std::string_view rest = stream.substr(kScheme.size());
  // The port stays in: "host:8080/live/1" gives "host:8080". An "&" ends the server too, as it
  // starts the page's next parameter.
  const std::string_view server = rest.substr(0, rest.find_first_of("/?#&"));
  return std::string(server);
}

StreamServerProbe::StreamServerProbe() : client_(g_socket_client_new()) {
  g_socket_client_set_timeout(client_.get(), kTimeoutS);
  // The server itself: a proxy would take the connection whether the
  // server is there or not.
  g_socket_client_set_enable_proxy(client_.get(), FALSE);
}

StreamServerProbe::~StreamServerProbe() { Stop(); }

void StreamServerProbe::Start(const std::string& server, std::function<void()> back) {
  Stop();
  if (server.empty()) return;
  server_ = server;
  back_ = std::move(back);
  every_ = Glib::signal_timeout().connect(
      [this] {
        // One question at a time: an answer may take 2 s, longer than the 1 s between ticks.
        if (!asking_) Ask();
        return true;
      },
      kEveryMs);
  Ask();
}

void StreamServerProbe::Stop() {
  every_.disconnect();
  // Cancelled before the reference is dropped: OnConnected still runs later, and the cancelled
  // error keeps it from using this object.
  if (asking_) g_cancellable_cancel(asking_.get());
  asking_.reset();
  refused_ = false;
  back_ = nullptr;
}

void StreamServerProbe::Ask() {
  asking_.reset(g_cancellable_new());
  // Port 80 where the address names none, as the page's player would.
  g_socket_client_connect_to_host_async(client_.get(), server_.c_str(), 80, asking_.get(),
                                        OnConnected, this);
}

void StreamServerProbe::OnConnected(GObject* client, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(client), result, &error);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  // Cancelled: the probe may be gone, and nothing is told.
  if (!cancelled) FromC([&] { static_cast<StreamServerProbe*>(self)->Answered(connection); });
  if (connection != nullptr) {
    // Nothing is asked of the server: the connection goes at once.
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
}

void StreamServerProbe::Answered(GSocketConnection* connection) {
  asking_.reset();
  if (connection == nullptr) {
    refused_ = true;
    return;
  }
  const bool back = refused_;
  // Taken out first, since Stop clears back_ and refused_. Called last, so that it may start the
  // probe anew.
  std::function<void()> told = std::move(back_);
  Stop();
  if (back && told) told();
}

}  // namespace velnara::ui
