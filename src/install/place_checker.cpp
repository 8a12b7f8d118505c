#include "install/place_checker.hpp"

#include <algorithm>

#include "install/pipeline.hpp"

namespace nuvrek {

PlaceChecker::PlaceChecker(const std::vector<File>& files) : files_(files), result_(files.size(), -1) {
  std::size_t ahead = 0;
  for (const File& f : files) ahead += !f.in_order;
  const unsigned count = static_cast<unsigned>(
      std::min<std::size_t>({ahead, MAX_THREADS, std::max(1u, std::thread::hardware_concurrency() / 2)}));
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { loop(); });
}

PlaceChecker::~PlaceChecker() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  room_.notify_all();
  for (auto& t : threads_) t.join();
}

bool PlaceChecker::in_place(std::size_t index) {
  std::unique_lock lock(mutex_);
  asked_ = index;
  // Idle threads go on once half the window is free again.
  if (idle_ > 0 && next_ <= asked_ + WINDOW / 2) room_.notify_all();
  checked_.wait(lock, [&] { return result_[index] >= 0; });
  return result_[index] > 0;
}

void PlaceChecker::loop() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    while (next_ < files_.size() && files_[next_].in_order) ++next_;
    if (next_ == files_.size()) return;
    if (next_ >= asked_ + WINDOW) {
      ++idle_;
      room_.wait(lock, [this] { return quit_ || next_ <= asked_ + WINDOW / 2; });
      --idle_;
      continue;
    }
    const std::size_t index = next_++;
    lock.unlock();
    const bool matches = file_matches(files_[index].dest, *files_[index].entry);
    lock.lock();
    result_[index] = matches ? 1 : 0;
    if (index == asked_) checked_.notify_all();
  }
}

}  // namespace nuvrek
