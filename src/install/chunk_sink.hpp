#pragma once
// Receiving one chunk of a build: its bytes held in memory and hashed as they arrive.
//
//   ChunkHasher hasher;
//   ChunkSink sink(hasher);
//   sink.limit = bytes_left + 1;
//   if (cdn.get_into("games/chunks/" + id, sink) && !sink.overrun && sink.digest() == id) ...
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "install/cdn.hpp"
#include "install/worker.hpp"

namespace nuvrek {

// One chunk held in memory, in blocks that never move once written, so that other threads
// may read what has arrived while more arrives.
class ChunkBytes {
 public:
  static constexpr std::size_t BLOCK = 256 << 10;
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  void append(const char* p, std::size_t n);
  // The stored bytes from `offset` (a multiple of BLOCK) to the end of its block.
  const char* block_at(std::size_t offset) const { return blocks_[offset / BLOCK].get(); }
  // The stored bytes as ranges, in order.
  std::vector<iovec> ranges() const;

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t size_ = 0;
};

// A SHA-256 computed on a thread of its own over ranges handed to it in order while more
// bytes arrive; the last range is hashed on the caller's thread once the queued ones are done,
// so that a small chunk never waits for the thread at all.
class ChunkHasher {
 public:
  // Drops what is queued, waits for the range being hashed, and starts a new digest.
  void reset();
  // The range must stay valid until finish() or reset() returns.
  void add(const char* p, std::size_t n);
  // Adds the last range (p, n) after the queued ones and blocks until they are hashed; the
  // digest in hex.
  std::string finish(const char* p, std::size_t n);

 private:
  Sha256 sha_;
  Worker worker_;  // last: stops before the digest it feeds goes
};

// Receives one chunk: holds its bytes, has them hashed a block at a time as they arrive, and
// stops reading once they exceed what the file has left (plus one, so an overrun is seen).
class ChunkSink final : public BodySink {
 public:
  explicit ChunkSink(ChunkHasher& hasher) : hasher_(hasher) {}
  ChunkBytes bytes;
  std::uint64_t limit = 0;
  bool overrun = false;
  void begin() override;
  bool data(const char* p, std::size_t n) override;
  // The SHA-256 of the whole chunk in hex, once it has arrived.
  std::string digest();

 private:
  ChunkHasher& hasher_;
  std::size_t handed_ = 0;
};

}  // namespace nuvrek
