/*
 * Keeps one downloaded chunk in blocks of 256 KiB and computes its SHA-256 while the rest is still
 * arriving. ChunkSink::data stores the bytes and queues each filled block on the hasher's worker,
 * and digest() hashes the remaining tail. begin() resets the hasher before it clears the bytes,
 * because the worker may still be reading them.
 */
#include "install/chunk_sink.hpp"

#include <algorithm>
#include <cstring>

namespace nuvrek {

void ChunkBytes::append(const char* p, std::size_t n) {
  while (n > 0) {
    const std::size_t index = size_ / BLOCK, offset = size_ % BLOCK;
    // Left uninitialised: every byte is written before it is read. Blocks stay for later chunks.
    if (index == blocks_.size()) blocks_.push_back(std::unique_ptr<char[]>(new char[BLOCK]));
    const std::size_t take = std::min(n, BLOCK - offset);
    std::memcpy(blocks_[index].get() + offset, p, take);
    size_ += take;
    p += take;
    n -= take;
  }
}

std::vector<iovec> ChunkBytes::ranges() const {
  std::vector<iovec> out;
  for (std::size_t at = 0; at < size_; at += BLOCK)
    out.push_back({blocks_[at / BLOCK].get(), std::min(BLOCK, size_ - at)});
  return out;
}

void ChunkHasher::reset() {
  worker_.cancel();
  sha_.reset();
}

void ChunkHasher::add(const char* p, std::size_t n) {
  worker_.run([this, p, n] { sha_.update(p, n); });
}

std::string ChunkHasher::finish(const char* p, std::size_t n) {
  // The worker updates the same sha_, so the tail may be added only after the queued blocks, both
  // for their order and to avoid a data race.
  worker_.wait_all();
  if (n > 0) sha_.update(p, n);
  return sha_.hex();
}

void ChunkSink::begin() {
  hasher_.reset();
  bytes.clear();
  handed_ = 0;
  overrun = false;
}

bool ChunkSink::data(const char* p, std::size_t n) {
  if (bytes.size() + n > limit) {
    overrun = true;
    return false;
  }
  bytes.append(p, n);
  // With 600 KiB stored, the blocks at 0 and 256 KiB are queued, handed_ is 512 KiB and 88 KiB are
  // left for digest().
  for (; handed_ + ChunkBytes::BLOCK <= bytes.size(); handed_ += ChunkBytes::BLOCK)
    hasher_.add(bytes.block_at(handed_), ChunkBytes::BLOCK);
  return true;
}

std::string ChunkSink::digest() {
  const std::size_t tail = bytes.size() - handed_;
  const char* p = tail > 0 ? bytes.block_at(handed_) : nullptr;
  handed_ = bytes.size();
  return hasher_.finish(p, tail);
}

}  // namespace nuvrek
