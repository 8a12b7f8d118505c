#pragma once
// The one way onto the UI thread: work posted from any thread runs on the UI thread (GLib's
// default main context), in the order it was posted. Replies, events and run_on_ui work all go
// through it, so they reach the page in the order they were produced.
//
// The queue is shared (task threads may hold it after the shell is gone). Once closed, nothing
// more runs: what is queued, and whatever is posted later, is destroyed unrun on the UI thread,
// so that closures holding GObject references release them there.
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <glib.h>

namespace nuvrek {

class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  // On the UI thread: the thread that creates the queue is taken to be it.
  static std::shared_ptr<UiQueue> create();

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // Any thread.
  void post(std::function<void()> fn);
  // UI thread. Drops what is queued (here) and everything posted later.
  void close();

  // Any thread but the UI thread: runs start on the UI thread and blocks until it calls done
  // (from the UI thread, at once or later). Nothing when done was dropped uncalled or the queue
  // closed first.
  template <typename T>
  std::optional<T> wait_for(std::function<void(std::function<void(T)> done)> start) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    // Only the posted work and done hold the promise: when both are gone uncalled, it breaks.
    post([start = std::move(start), promise = std::move(promise)] {
      start([promise](T value) { promise->set_value(std::move(value)); });
    });
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // broken promise: done was destroyed uncalled
    }
  }

 private:
  UiQueue() : ui_thread_(std::this_thread::get_id()) {}
  static gboolean drain(gpointer queue);

  const std::thread::id ui_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace nuvrek
