// first_paint: how long a program takes from its start until a region of the X screen shows
// its settled picture.
//
//   first_paint --region X,Y,W,H --save FILE [--after SECONDS] -- PROGRAM ARGS...
//   first_paint --region X,Y,W,H --ref FILE [--limit SECONDS] -- PROGRAM ARGS...
//
// Starts the program (fork, exec, in a process group of its own). With --save it waits (default
// 10 s), writes the region's pixels to FILE and prints nothing; with --ref it reads the region
// every 2 ms until it matches FILE (at most 0.2 % of the pixels differ) and prints "seconds=S",
// the time from the fork to the first matching read. Either way the program's process group is
// then ended (SIGTERM, SIGKILL a second later).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Area {
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
};

std::vector<std::uint32_t> grab(Display* display, const Area& r) {
  std::vector<std::uint32_t> out;
  XImage* image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, r.w, r.h, AllPlanes, ZPixmap);
  if (!image) return out;
  out.resize(static_cast<std::size_t>(r.w) * r.h);
  for (unsigned y = 0; y < r.h; ++y)
    for (unsigned x = 0; x < r.w; ++x) out[y * r.w + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
  XDestroyImage(image);
  return out;
}

bool matches(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return false;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
  return differ * 1000 <= a.size() * 2;
}

void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  const auto end = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < end) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, WNOHANG);
}

}  // namespace

int main(int argc, char** argv) {
  Area region;
  std::string save, ref;
  double after = 10, limit = 60;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) break;
    const std::string value = argv[++i];
    if (arg == "--region") std::sscanf(value.c_str(), "%d,%d,%u,%u", &region.x, &region.y, &region.w, &region.h);
    else if (arg == "--save") save = value;
    else if (arg == "--ref") ref = value;
    else if (arg == "--after") after = std::atof(value.c_str());
    else if (arg == "--limit") limit = std::atof(value.c_str());
  }
  if (i >= argc || region.w == 0 || region.h == 0 || save.empty() == ref.empty()) {
    std::cerr << "usage: first_paint --region X,Y,W,H (--save FILE | --ref FILE) -- PROGRAM ARGS...\n";
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "first_paint: cannot open the display\n";
    return 1;
  }
  std::vector<std::uint32_t> wanted;
  if (!ref.empty()) {
    std::ifstream in(ref, std::ios::binary);
    wanted.resize(static_cast<std::size_t>(region.w) * region.h);
    in.read(reinterpret_cast<char*>(wanted.data()), static_cast<std::streamsize>(wanted.size() * 4));
    if (!in) {
      std::cerr << "first_paint: " << ref << " is not a picture of this region\n";
      return 1;
    }
    if (matches(grab(display, region), wanted)) {
      std::cerr << "first_paint: the screen shows the picture before the program starts\n";
      return 1;
    }
  }
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execvp(argv[i], argv + i);
    std::_Exit(127);
  }
  ::setpgid(pid, pid);
  int rc = 0;
  if (!save.empty()) {
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    const auto picture = grab(display, region);
    std::ofstream(save, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size() * 4));
  } else {
    rc = 1;
    while (std::chrono::duration<double>(Clock::now() - start).count() < limit) {
      if (matches(grab(display, region), wanted)) {
        std::cout << "seconds=" << std::chrono::duration<double>(Clock::now() - start).count() << "\n";
        rc = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (rc) std::cerr << "first_paint: the picture did not appear within " << limit << " s\n";
  }
  end_group(pid);
  XCloseDisplay(display);
  return rc;
}
