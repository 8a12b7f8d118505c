#include "platform/linux/ui_queue.hpp"

#include <utility>

namespace nuvrek {

namespace {

// Destroys fn on the UI thread, unrun: an idle source whose destroy notify deletes it.
void drop_on_ui(std::function<void()> fn) {
  auto* held = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) { return G_SOURCE_REMOVE; }, held,
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

std::shared_ptr<UiQueue> UiQueue::create() { return std::shared_ptr<UiQueue>(new UiQueue); }

void UiQueue::post(std::function<void()> fn) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    drop_on_ui(std::move(fn));
    return;
  }
  queue_.push_back(std::move(fn));
  if (scheduled_) return;
  scheduled_ = true;
  // The idle source holds the queue until it has run.
  g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, new std::shared_ptr<UiQueue>(shared_from_this()),
                  [](gpointer data) { delete static_cast<std::shared_ptr<UiQueue>*>(data); });
}

void UiQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // dropped goes here, on the UI thread, outside the lock.
}

gboolean UiQueue::drain(gpointer data) {
  UiQueue& self = **static_cast<std::shared_ptr<UiQueue>*>(data);
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(self.mutex_);
      if (self.closed_ || self.queue_.empty()) {
        self.scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      next = std::move(self.queue_.front());
      self.queue_.pop_front();
    }
    next();
  }
}

}  // namespace nuvrek
