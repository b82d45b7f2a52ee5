// The zapping benchmark's eye: watches a region of an X screen through the
// shared-memory extension, about once a millisecond, and tells when the
// picture there becomes another one. One request a line on stdin, one answer
// a line on stdout; times are CLOCK_MONOTONIC seconds (Python's
// time.monotonic()).
//
//   settle NAME X Y W H MS [OTHER]
//                            waits until the region has stood still (within a
//                            lossy stream's noise) for 300 ms,
//                            is not one colour (and is not picture OTHER),
//                            keeps it as picture NAME: "ok T" or "timeout"
//   press KEY FROM TO MS     presses and releases KEY (an X keysym name)
//                            through XTest, then waits until the region of TO
//                            is nearer picture TO than picture FROM, and
//                            nearer it than a quarter of the two's distance
//                            (a black picture between them is neither):
//                            "t0 T seen T" or "timeout"
//   watch FROM TO MS         the same without a key ("t0" is when it starts)
//   changes X Y W H SECONDS  how many times the region changed: "changes N"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Pause() {
  const timespec ms{0, 1'000'000};
  nanosleep(&ms, nullptr);
}

struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Picture {
  Area region;
  std::vector<uint32_t> pixels;
};

class ScreenGrabber {
 public:
  explicit ScreenGrabber(Display* display) : display_(display) {}
  ~ScreenGrabber() { Release(); }

  // The region's pixels now.
  std::vector<uint32_t> Grab(const Area& r) {
    Prepare(r);
    XShmGetImage(display_, DefaultRootWindow(display_), image_, r.x, r.y, AllPlanes);
    std::vector<uint32_t> out(static_cast<size_t>(r.w) * r.h);
    for (int row = 0; row < r.h; ++row) {
      for (int col = 0; col < r.w; ++col) {
        out[static_cast<size_t>(row) * r.w + col] =
            static_cast<uint32_t>(XGetPixel(image_, col, row)) & 0xFFFFFF;
      }
    }
    return out;
  }

 private:
  void Prepare(const Area& r) {
    if (image_ != nullptr && image_->width == r.w && image_->height == r.h) return;
    Release();
    const int screen = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                             DefaultDepth(display_, screen), ZPixmap, nullptr, &shm_, r.w, r.h);
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height,
                        IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display_, &shm_);
    XSync(display_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
  }
  void Release() {
    if (image_ == nullptr) return;
    XShmDetach(display_, &shm_);
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    image_ = nullptr;
  }

  Display* display_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

// Sum of the channel differences: how far two pictures of a region lie apart.
uint64_t Distance(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  uint64_t d = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int x = static_cast<int>((a[i] >> shift) & 0xFF);
      const int y = static_cast<int>((b[i] >> shift) & 0xFF);
      d += static_cast<uint64_t>(x > y ? x - y : y - x);
    }
  }
  return d;
}

bool OneColour(const std::vector<uint32_t>& p) {
  for (uint32_t v : p) {
    if (v != p.front()) return false;
  }
  return true;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || !XShmQueryExtension(display)) {
    std::cerr << "picture_watch: no X display with the shared-memory extension\n";
    return 1;
  }
  ScreenGrabber screen(display);
  std::map<std::string, Picture> pictures;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    if (op == "settle") {
      std::string name;
      Area r;
      int ms = 0;
      std::string other;
      in >> name >> r.x >> r.y >> r.w >> r.h >> ms >> other;
      const Picture* unlike = pictures.count(other) ? &pictures[other] : nullptr;
      const double deadline = Now() + ms / 1000.0;
      std::vector<uint32_t> last = screen.Grab(r);
      double still_since = Now();
      out << "timeout";
      while (Now() < deadline) {
        Pause();
        std::vector<uint32_t> now = screen.Grab(r);
        // Still: within the noise of a lossy stream (an H.264 picture
        // scaled on the screen differs a little from one frame to the next
        // where nothing moves), one level a pixel on average.
        if (Distance(now, last) > last.size()) {
          last = std::move(now);
          still_since = Now();
        } else if (Now() - still_since > 0.3 && !OneColour(last) &&
                   (unlike == nullptr || Distance(last, unlike->pixels) > last.size() * 8)) {
          pictures[name] = Picture{r, last};
          out.str("");
          out << "ok " << Now();
          break;
        }
      }
    } else if (op == "press" || op == "watch") {
      std::string key, from, to;
      int ms = 0;
      if (op == "press") in >> key;
      in >> from >> to >> ms;
      if (!pictures.count(from) || !pictures.count(to)) {
        std::cout << "unknown picture" << std::endl;
        continue;
      }
      const Picture& a = pictures[from];
      const Picture& b = pictures[to];
      const double t0 = Now();
      if (op == "press") {
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key.c_str()));
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
      }
      const double deadline = t0 + ms / 1000.0;
      const uint64_t apart = Distance(a.pixels, b.pixels);
      out << "timeout";
      while (Now() < deadline) {
        const std::vector<uint32_t> now = screen.Grab(b.region);
        const uint64_t to_b = Distance(now, b.pixels);
        if (to_b < Distance(now, a.pixels) && to_b * 4 < apart) {
          out.str("");
          out << "t0 " << t0 << " seen " << Now();
          break;
        }
        Pause();
      }
    } else if (op == "changes") {
      Area r;
      double seconds = 0;
      in >> r.x >> r.y >> r.w >> r.h >> seconds;
      const double end = Now() + seconds;
      std::vector<uint32_t> last = screen.Grab(r);
      int changes = 0;
      while (Now() < end) {
        Pause();
        std::vector<uint32_t> now = screen.Grab(r);
        if (now != last) {
          ++changes;
          last = std::move(now);
        }
      }
      out << "changes " << changes;
    } else {
      out << "unknown request";
    }
    std::cout << out.str() << std::endl;
  }
  XCloseDisplay(display);
  return 0;
}
