#pragma once
// Whether the files of an install are in place already, found ahead of the download by a few
// threads of their own.
//
//   PlaceChecker checker(files);            // starts checking
//   if (checker.in_place(i)) ...            // blocks until file i is checked
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "install/manifest.hpp"

namespace nuvrek {

// Checks files with file_matches in list order, a few at a time, at most WINDOW files past the
// one last asked for. Files marked `in_order` are not checked here (the caller checks them when
// it gets there, since a file before them may change what they find).
class PlaceChecker {
 public:
  struct File {
    const FileEntry* entry;
    std::filesystem::path dest;
    bool in_order;
  };
  // `files` must outlive the checker.
  explicit PlaceChecker(const std::vector<File>& files);
  // Waits for the check that runs on each thread.
  ~PlaceChecker();
  PlaceChecker(const PlaceChecker&) = delete;
  PlaceChecker& operator=(const PlaceChecker&) = delete;

  // Whether file `index` (not in_order) matches its entry; blocks until it is checked.
  bool in_place(std::size_t index);

 private:
  static constexpr std::size_t WINDOW = 1024;
  static constexpr unsigned MAX_THREADS = 4;
  void loop();
  const std::vector<File>& files_;
  std::mutex mutex_;
  std::condition_variable checked_, room_;
  std::vector<signed char> result_;  // -1 until checked
  std::size_t next_ = 0;             // the next file to check
  std::size_t asked_ = 0;            // the file asked for last
  unsigned idle_ = 0;                // threads waiting for room
  bool quit_ = false;
  std::vector<std::thread> threads_;  // last: start after the members they use
};

}  // namespace nuvrek
