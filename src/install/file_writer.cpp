#include "install/file_writer.hpp"

#include "common/posix_file.hpp"

namespace nuvrek {

void FileWriter::start(int fd, Sha256* digest) {
  fd_ = fd;
  digest_ = digest;
  offset_ = 0;
  std::lock_guard lock(error_mutex_);
  error_.reset();
}

std::uint64_t FileWriter::submit(const ChunkBytes* chunk) {
  const std::uint64_t number = submitted_++;
  hasher_.run([this, chunk] {
    for (const auto& r : chunk->ranges()) digest_->update(r.iov_base, r.iov_len);
  });
  writer_.run([this, chunk, number] {
    if (failed()) return;  // the file is abandoned at its first failed write
    if (auto st = write_ranges(fd_, chunk->ranges()); !st) {
      std::lock_guard lock(error_mutex_);
      error_ = std::pair(number, st.error());
      return;
    }
    // Start writing back to disk now, so the flush before the rename has little left.
    start_write_back(fd_, offset_, static_cast<off_t>(chunk->size()));
    offset_ += static_cast<off_t>(chunk->size());
  });
  return number;
}

void FileWriter::wait(std::uint64_t number) {
  hasher_.wait_settled(number + 1);
  writer_.wait_settled(number + 1);
}

std::optional<int> FileWriter::error_of(std::uint64_t number) {
  std::lock_guard lock(error_mutex_);
  if (error_ && error_->first == number) return error_->second;
  return std::nullopt;
}

bool FileWriter::failed() {
  std::lock_guard lock(error_mutex_);
  return error_.has_value();
}

}  // namespace nuvrek
