#include "browser/page_watch.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/script_sources.h"
#include "from_c.h"

namespace velnara::ui {
namespace {

// What /proc tells of one process.
struct ProcessStat {
  pid_t parent = 0;
  std::string name;
  std::uint64_t ticks = 0;     // processor time, user and system
  std::uint64_t resident = 0;  // pages
};

// The name in /proc is cut at 15 characters: the executable tells a
// process that only took the name from one of WebKit's.
bool IsNetworkProcessExecutable(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
  char target[4096];
  const ssize_t size = readlink(path, target, sizeof target - 1);
  if (size <= 0) return false;
  target[size] = '\0';
  const char* name = std::strrchr(target, '/');
  return std::strncmp(name != nullptr ? name + 1 : target, "WebKitNetworkProcess", 20) == 0;
}

bool ReadStat(pid_t pid, ProcessStat& stat) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char buffer[1024];
  const size_t size = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[size] = '\0';
  // "pid (name) state parent ...": the name may hold anything, up to the
  // last parenthesis.
  const char* open = std::strchr(buffer, '(');
  const char* close = std::strrchr(buffer, ')');
  if (open == nullptr || close == nullptr || close < open) return false;
  stat.name.assign(open + 1, close);
  // From the state (field 3, a letter, read as 0) on: the parent is field
  // 4, the user and system time 14 and 15, the resident pages 24.
  const char* p = close + 2;
  for (int field = 3; field <= 24; ++field) {
    const long long value = std::strtoll(p, nullptr, 10);
    if (field == 4) stat.parent = static_cast<pid_t>(value);
    if (field == 14 || field == 15) stat.ticks += static_cast<std::uint64_t>(value);
    if (field == 24) {
      stat.resident = static_cast<std::uint64_t>(value);
      return true;
    }
    p = std::strchr(p, ' ');
    if (p == nullptr) return false;
    ++p;
  }
  return false;
}

// The page's processes, each with whether it is the network process: the
// program's descendants named as web processes (the sandbox puts one or two
// processes of its own between), and the network process WebKit launched
// for the program, its child.
std::map<pid_t, bool> PageProcesses() {
  std::map<pid_t, ProcessStat> all;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      ProcessStat stat;
      if (*end == '\0' && pid > 0 && ReadStat(static_cast<pid_t>(pid), stat)) {
        all.emplace(static_cast<pid_t>(pid), std::move(stat));
      }
    }
    closedir(proc);
  }
  std::map<pid_t, bool> found;
  const pid_t self = getpid();
  for (const auto& [pid, stat] : all) {
    if (stat.name.rfind("WebKitNetworkPr", 0) == 0) {
      if (stat.parent == self && IsNetworkProcessExecutable(pid)) found.emplace(pid, true);
      continue;
    }
    if (stat.name.rfind("WebKitWebProces", 0) != 0) continue;
    // One of the program's own?
    pid_t up = stat.parent;
    for (int depth = 0; depth < 8 && up > 1 && up != self; ++depth) {
      auto it = all.find(up);
      up = it != all.end() ? it->second.parent : 0;
    }
    if (up == self) found.emplace(pid, false);
  }
  return found;
}

PageWatch::Bounds bounds;

// How long the main thread of process `pid` waited for a processor while it
// could run, in microseconds; 0 where the kernel does not tell.
std::uint64_t RunDelayUs(pid_t pid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  unsigned long long on_cpu = 0, waiting = 0;
  const int read = std::fscanf(file, "%llu %llu", &on_cpu, &waiting);
  std::fclose(file);
  return read == 2 ? waiting / 1000 : 0;
}

}  // namespace

std::uint64_t PageWatch::WebRunDelayUs() const {
  std::uint64_t total = 0;
  for (const auto& [pid, process] : processes_) {
    if (!process.network) total += RunDelayUs(pid);
  }
  return total;
}

struct PageWatch::Question {
  PageWatch* watch;
  std::uint64_t serial;
};

PageWatch::PageWatch(WebKitWebView* view, Hooks hooks)
    : view_(view), hooks_(std::move(hooks)), cancellable_(g_cancellable_new()) {
  heartbeat_ = Glib::signal_timeout().connect_seconds(sigc::mem_fun(*this, &PageWatch::Heartbeat),
                                                      kHeartbeatSeconds);
  sampler_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &PageWatch::Sample), kSampleMs);
}

PageWatch::~PageWatch() {
  heartbeat_.disconnect();
  leave_bound_.disconnect();
  sampler_.disconnect();
  g_cancellable_cancel(cancellable_.get());
}

void PageWatch::SetRunning(bool running) {
  running_ = running;
  // A new web process (or none): the questions of the one before are
  // forgotten.
  answered_ = asked_;
  leave_bound_.disconnect();
}

std::uint64_t PageWatch::Ask() {
  auto* question = new Question{this, ++asked_};
  // In a world of the program's own: the page's scripts cannot answer it.
  RunInProgramWorld(view_, PageScript::kQuestion, cancellable_.get(), &PageWatch::OnAnswer,
                    question);
  return asked_;
}

void PageWatch::OnAnswer(GObject* view, GAsyncResult* result, gpointer data) {
  // WebKit calls this from C: FromC keeps exceptions out of it.
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  FromC([&] {
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
      g_object_unref(value);
    }
    // Cancelled: the watch is gone. An error is an answer too: the process
    // that ended or moved on said so.
    const bool cancelled =
        error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (!cancelled && question->serial > question->watch->answered_) {
      question->watch->answered_ = question->serial;
    }
  });
}

bool PageWatch::Heartbeat() {
  if (!running_) return true;
  if (beat_question_ != 0 && !Answered(beat_question_)) {
    // WebKit reports a stuck page only when it has something for it; a page
    // that spins or waits on its own is found here. The time its web
    // process waited for a processor that others held does not count: on
    // a busy machine a page that would answer is not ended.
    const std::uint64_t delay = WebRunDelayUs();
    const std::uint64_t starved = delay > beat_run_delay_us_ ? delay - beat_run_delay_us_ : 0;
    const gint64 waited = g_get_monotonic_time() - beat_asked_us_;
    if (waited - static_cast<gint64>(std::min<std::uint64_t>(starved, waited)) >=
        gint64{kAnswerBoundMs} * 1000) {
      beat_question_ = 0;
      hooks_.unresponsive();
    }
    return true;
  }
  beat_question_ = Ask();
  beat_asked_us_ = g_get_monotonic_time();
  beat_run_delay_us_ = WebRunDelayUs();
  return true;
}

void PageWatch::AskBeforeLeaving(std::function<void()> unanswered) {
  if (!running_) return;
  const std::uint64_t question = Ask();
  leave_bound_.disconnect();
  leave_bound_ = Glib::signal_timeout().connect(
      [this, question, unanswered = std::move(unanswered)] {
        if (running_ && !Answered(question)) unanswered();
        return false;
      },
      kLeaveAnswerMs);
}

void PageWatch::SetBounds(const Bounds& set) { bounds = set; }

void PageWatch::EndForNetwork(Bound bound) {
  bool told = false;
  for (auto it = processes_.begin(); it != processes_.end();) {
    if (it->second.network) {
      ++it;
      continue;
    }
    if (!told) hooks_.past_bound(bound);
    told = true;
    kill(it->first, SIGKILL);
    it = processes_.erase(it);
  }
}

bool PageWatch::Starved() const {
  // Over the answer bound, the page's web process waited for a processor
  // for a third of the time or more.
  if (beat_question_ == 0 || Answered(beat_question_)) return false;
  const gint64 waited = g_get_monotonic_time() - beat_asked_us_;
  const std::uint64_t delay = WebRunDelayUs();
  return waited > 0 && delay > beat_run_delay_us_ &&
         static_cast<gint64>(delay - beat_run_delay_us_) * 3 >= waited;
}

bool PageWatch::Sample() {
  // The processes are looked for once a second, and looked at each sample.
  static constexpr unsigned kWindow = kProcessorWindowSeconds * 1000 / kSampleMs;
  if (samples_++ % (1000 / kSampleMs) == 0) {
    std::map<pid_t, Process> now;
    for (const auto& [pid, network] : PageProcesses()) {
      auto it = processes_.find(pid);
      Process& process =
          now.emplace(pid, it != processes_.end() ? it->second : Process()).first->second;
      process.network = network;
    }
    processes_ = std::move(now);
  }
  static const long kPageSize = sysconf(_SC_PAGESIZE);
  static const long kTicksPerSecond = sysconf(_SC_CLK_TCK);
  std::uint64_t largest = 0;
  std::optional<std::pair<pid_t, Bound>> network_past;
  for (auto it = processes_.begin(); it != processes_.end();) {
    ProcessStat stat;
    if (!ReadStat(it->first, stat)) {
      it = processes_.erase(it);
      continue;
    }
    Process& process = it->second;
    process.ticks[process.samples % (kWindow + 1)] = stat.ticks;
    ++process.samples;
    const std::uint64_t memory = stat.resident * static_cast<std::uint64_t>(kPageSize);
    std::optional<Bound> past;
    if (memory > (process.network ? bounds.network_memory_mb : bounds.web_memory_mb) << 20) {
      past = Bound::kMemory;
    } else if (process.samples > kWindow) {
      const std::uint64_t before = process.ticks[process.samples % (kWindow + 1)];
      const double cores = static_cast<double>(stat.ticks - before) /
                           static_cast<double>(kTicksPerSecond) / kProcessorWindowSeconds;
      if (cores > (process.network ? bounds.network_cores : bounds.web_cores)) {
        past = Bound::kProcessor;
      }
    }
    if (past && process.network) {
      // What the network process holds for a page goes with the page's web
      // process (its Blobs, the bodies it has not read): that one is ended.
      // The window starts again, so that one spin ends one page.
      network_past.emplace(it->first, *past);
      if (*past == Bound::kProcessor) process.samples = 0;
    } else if (past) {
      // Told first: the end is reported as this, not as a crash.
      hooks_.past_bound(*past);
      kill(it->first, SIGKILL);
      it = processes_.erase(it);
      continue;
    } else if (!process.network) {
      largest = std::max(largest, memory >> 20);
    }
    ++it;
  }
  if (network_past) {
    const auto [pid, bound] = *network_past;
    if (bound == Bound::kMemory && ended_for_network_memory_ != 0 &&
        samples_ - ended_for_network_memory_ >= kNetworkGiveBackMs / kSampleMs) {
      // Ending the page did not give the memory back: the network process
      // goes too.
      kill(pid, SIGKILL);
      processes_.erase(pid);
      ended_for_network_memory_ = 0;
    } else if (bound == Bound::kProcessor || ended_for_network_memory_ == 0) {
      EndForNetwork(bound);
      if (bound == Bound::kMemory) ended_for_network_memory_ = samples_;
    }
  } else {
    ended_for_network_memory_ = 0;
  }
  page_memory_mb_ = largest;
  // The program's own process, resident and its own (not the files it
  // maps, which the system may take back).
  std::uint64_t own = 0;
  if (std::FILE* status = std::fopen("/proc/self/statm", "re")) {
    unsigned long size = 0, resident = 0, shared = 0;
    if (std::fscanf(status, "%lu %lu %lu", &size, &resident, &shared) == 3 && resident >= shared) {
      own = ((resident - shared) * static_cast<std::uint64_t>(kPageSize)) >> 20;
    }
    std::fclose(status);
  }
  if (own != 0) {
    if (own_base_mb_ == 0 || own < own_base_mb_) own_base_mb_ = own;
    if (running_ && own > own_base_mb_ + bounds.own_growth_mb) {
      g_debug("the program grew to %llu MB with the page (from %llu MB): the page is ended",
              static_cast<unsigned long long>(own), static_cast<unsigned long long>(own_base_mb_));
      EndForNetwork(Bound::kProgramMemory);
      own_base_mb_ = 0;
    }
  }
  return true;
}

bool ProcessRenewal::RenewBeforeLoad(std::uint64_t memory_mb) {
  ++loads_;
  if (memory_mb == 0) return false;
  lowest_mb_ = lowest_mb_ == 0 ? memory_mb : std::min(lowest_mb_, memory_mb);
  return loads_ > kLoadsBeforeRenewal && memory_mb > lowest_mb_ + kGrowthMB;
}

}  // namespace velnara::ui
