#pragma once
// Guarded<T>: a value that is reached only through its lock.
#include <mutex>
#include <utility>

namespace nuvrek {

// A value that is reached only through its lock:
//   auto settings = core.settings.lock();
//   settings->games["quenthara"].install_dir = dir;
template <typename T>
class Guarded {
 public:
  class Locked {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked lock() { return Locked(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace nuvrek
