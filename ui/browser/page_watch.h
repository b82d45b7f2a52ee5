// What watches the player page from the program's side, whatever the page's
// scripts do: whether its web process still answers (a heartbeat, and a
// question when the viewer leaves it), and what its processes take of the
// machine (memory and processor, read from /proc).
#pragma once

#include <gtkmm.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>

#include "gobject_ptr.h"

namespace velnara::ui {

// When a channel loads in a web process that has grown with the pages it
// took in, it loads in a new one instead. WebKit keeps a little of every
// page a web process shows, a bare WebKitWebView alike, in its own allocator,
// which gives nothing back (see the README's figures), so zapping for an
// evening would take the process to its memory bound. Renewing costs the one
// channel change a new web process's start; it comes once in
// kLoadsBeforeRenewal changes at most, and only where the process has grown:
// more than kGrowthMB past the lowest size it was seen at.
class ProcessRenewal {
 public:
  static constexpr unsigned kLoadsBeforeRenewal = 100;
  static constexpr std::uint64_t kGrowthMB = 20;

  // A channel is to load in the running web process, whose memory is
  // `memory_mb` (0: not known yet). True: it loads in a new one.
  bool RenewBeforeLoad(std::uint64_t memory_mb);
  // The web process ended: the loads from now on are a new one's.
  void NewProcess() { *this = ProcessRenewal(); }

 private:
  unsigned loads_ = 0;
  std::uint64_t lowest_mb_ = 0;
};

class PageWatch {
 public:
  // A page is asked this often whether it still answers; one that leaves a
  // question unanswered for kAnswerBoundMs does not respond. WebKit's own
  // bound for a page it waits on is as long, but it looks only when it has
  // something for the page: a page whose thread is taken while it plays (a
  // script that spins, or WebKit's media waiting for good, see the README)
  // is found within a few seconds this way, and loaded again.
  static constexpr unsigned kHeartbeatSeconds = 1;
  static constexpr unsigned kAnswerBoundMs = 3000;
  // How long a page the viewer leaves may take to answer before it counts
  // as not responding (the next channel then goes to a new web process).
  static constexpr unsigned kLeaveAnswerMs = 400;
  // How often the page's processes are looked at.
  static constexpr unsigned kSampleMs = 250;
  // The memory a web process may take, read by the program (WebKit's own
  // bound acts only while the page's main thread is free).
  static constexpr std::uint64_t kMemoryBoundMB = 1536;
  // The processor: a web process may take this many cores' worth, averaged
  // over the window, and no more (see the README's figures).
  static constexpr double kProcessorBoundCores = 1.5;
  static constexpr unsigned kProcessorWindowSeconds = 10;
  // The network process holds what a page keeps in Blobs and what it leaves
  // unread of its responses: it may take the web process's memory. It does
  // its work on one thread, a player's streams take a few per cent of a
  // core: one that keeps most of a core busy over the window spins for a
  // page.
  static constexpr double kNetworkProcessorBoundCores = 0.8;
  // A network process still past its memory bound this long after the
  // page's web process was ended for it is ended itself (WebKit starts a
  // new one with the next load).
  static constexpr unsigned kNetworkGiveBackMs = 2000;

  // The program's own process may grow this far past its size when the
  // page was loaded (the lowest since): what a page makes it hold (the
  // history's states, long addresses, titles) counts against the page,
  // whose web process is ended past it.
  static constexpr std::uint64_t kOwnGrowthMB = 256;

  // The bounds the watches of the run act on.
  struct Bounds {
    std::uint64_t web_memory_mb = kMemoryBoundMB;
    std::uint64_t network_memory_mb = kMemoryBoundMB;
    double web_cores = kProcessorBoundCores;
    double network_cores = kNetworkProcessorBoundCores;
    std::uint64_t own_growth_mb = kOwnGrowthMB;
  };
  static void SetBounds(const Bounds& bounds);

  // The bounds a page's processes may go past, and the program's own
  // memory, which a page may make it take.
  enum class Bound { kMemory, kProcessor, kProgramMemory };

  struct Hooks {
    // The page does not answer.
    std::function<void()> unresponsive;
    // A web process, or the network process for the page, went past
    // `bound`: the web process is ended (told first, so that its end is not
    // taken for a crash).
    std::function<void(Bound bound)> past_bound;
  };

  PageWatch(WebKitWebView* view, Hooks hooks);
  ~PageWatch();
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // Whether a web process holds the page: only then is it asked anything.
  void SetRunning(bool running);
  // A page is loaded: the program's own size from now on is its.
  void NewPage() { own_base_mb_ = 0; }
  // Asks the page now; `unanswered` is told if no answer comes within
  // kLeaveAnswerMs.
  void AskBeforeLeaving(std::function<void()> unanswered);
  // The resident memory of the page's web process (the largest, where a
  // second one is starting or ending) at the last sample; 0 before one.
  std::uint64_t page_memory_mb() const { return page_memory_mb_; }
  // Whether the page's web process, asked and not yet answering, has been
  // kept from the processor by others' load more than by itself: a page
  // that does not answer then is not judged hung yet.
  bool Starved() const;

 private:
  struct Question;
  static void OnAnswer(GObject* view, GAsyncResult* result, gpointer question);
  std::uint64_t Ask();
  bool Answered(std::uint64_t question) const { return answered_ >= question; }
  bool Heartbeat();
  bool Sample();

  WebKitWebView* view_;
  Hooks hooks_;
  GObjectPtr<GCancellable> cancellable_;
  bool running_ = false;
  std::uint64_t asked_ = 0;     // questions asked so far
  std::uint64_t answered_ = 0;  // the last question answered (answers come in order)
  std::uint64_t beat_question_ = 0;
  gint64 beat_asked_us_ = 0;  // when it was asked (monotonic clock)
  // How long the web processes had waited for a processor by then.
  std::uint64_t beat_run_delay_us_ = 0;
  std::uint64_t WebRunDelayUs() const;
  sigc::connection heartbeat_;
  sigc::connection leave_bound_;
  sigc::connection sampler_;
  // The processor time of each of the page's processes at each sample of
  // the window.
  struct Process {
    bool network = false;  // the network process, else a web process
    std::uint64_t ticks[kProcessorWindowSeconds * 1000 / kSampleMs + 1] = {};
    unsigned samples = 0;
  };
  // Ends the web processes for a bound the network process went past.
  void EndForNetwork(Bound bound);
  std::map<pid_t, Process> processes_;
  unsigned samples_ = 0;
  // The sample at which the web processes were ended for the network
  // process's memory (0: they were not).
  unsigned ended_for_network_memory_ = 0;
  std::uint64_t own_base_mb_ = 0;  // the program's lowest size since the page's load
  std::uint64_t page_memory_mb_ = 0;
};

}  // namespace velnara::ui
