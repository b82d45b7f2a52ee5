// Whether the streaming server a channel's stream comes from takes
// connections again, asked while the channel's stopped picture is tried
// again: the next try comes as soon as a server that went away is back.
#pragma once

#include <gio/gio.h>
#include <gtkmm.h>

#include <functional>
#include <string>

#include "gobject_ptr.h"

namespace velnara::ui {

class StreamServerProbe {
 public:
  // How often the server is asked, and how long one answer may take.
  static constexpr unsigned kEveryMs = 1000;
  static constexpr unsigned kTimeoutS = 2;

  // The streaming server ("host:port") of a player address, which carries
  // the stream's address after "src=" ("...?src=http://host:port/live/..."),
  // or "" where it carries none.
  static std::string StreamServerOf(const std::string& address);

  StreamServerProbe();
  ~StreamServerProbe();
  StreamServerProbe(const StreamServerProbe&) = delete;
  StreamServerProbe& operator=(const StreamServerProbe&) = delete;

  // Asks `server` once a second until it takes a connection; `back` is told
  // when it does after it had refused one or not answered in time. A server
  // that takes the first is not asked again: its stream stopped for another
  // reason, and the tries go on at their own pace.
  void Start(const std::string& server, std::function<void()> back);
  void Stop();

 private:
  static void OnConnected(GObject* client, GAsyncResult* result, gpointer self);
  void Ask();
  void Answered(GSocketConnection* connection);

  GObjectPtr<GSocketClient> client_;
  GObjectPtr<GCancellable> asking_;  // the question on its way, if any
  std::string server_;
  std::function<void()> back_;
  bool refused_ = false;
  sigc::connection every_;
};

}  // namespace velnara::ui
