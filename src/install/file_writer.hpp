#pragma once
// Writing a file of several chunks while the next chunks arrive.
//
//   writer.start(fd, &digest);
//   auto number = writer.submit(&sink.bytes);  // the sink's bytes stay until done(number)
//   writer.wait(number);
//   if (auto err = writer.error_of(number)) ...  // an errno
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "common/sha256.hpp"
#include "install/chunk_sink.hpp"
#include "install/worker.hpp"

namespace nuvrek {

// Adds chunks of one file to the file's digest and writes them, in order, each on a thread
// of its own, so that the next chunks are received while earlier ones are hashed and written.
// Chunks are numbered in the order they are handed over, over the writer's whole life.
class FileWriter {
 public:
  // A new file; every chunk handed over before must be done.
  void start(int fd, Sha256* digest);
  // Hands over a chunk; the writer reads it until done() says so. Its number.
  std::uint64_t submit(const ChunkBytes* chunk);
  bool done(std::uint64_t number) { return hasher_.settled() > number && writer_.settled() > number; }
  // Blocks until chunk `number` is done.
  void wait(std::uint64_t number);
  // Once chunk `number` is done: the errno of its write, if it failed.
  std::optional<int> error_of(std::uint64_t number);

 private:
  bool failed();
  int fd_ = -1;
  off_t offset_ = 0;
  Sha256* digest_ = nullptr;
  std::uint64_t submitted_ = 0;
  std::mutex error_mutex_;
  std::optional<std::pair<std::uint64_t, int>> error_;  // set by the writer thread
  Worker hasher_, writer_;
};

}  // namespace nuvrek
