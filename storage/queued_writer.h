// A writer thread behind a queue, for a listener of the station that must
// never make a file call under the station lock: items are queued under a
// mutex of the writer's own and written by its thread, in the order they
// were queued, outside that mutex. A failed write marks the writer failed
// and nothing more is written; what is queued when Stop begins is written,
// what comes after it is dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vak {

template <typename Item>
class QueuedWriter {
 public:
  // What a new item does when the queue is full: Drop is dropped; Fail is
  // dropped and marks the writer failed, what is queued still written;
  // FailAndDiscard marks it failed and drops what is queued as well.
  enum class Overflow { Drop, Fail, FailAndDiscard };

  // Where the items go; called by the writer's thread, Close by Stop.
  struct Output {
    // Writes one item and adds what it wrote (lines, packets) to
    // `*written`; false when a write failed.
    std::function<bool(const Item& item, uint64_t* written)> Write;
    // When given, after every batch; false when it failed.
    std::function<bool()> Flush = {};
    // When given, at Stop once all is written; false when it failed.
    std::function<bool()> Close = {};
  };

  // `busy` starts the refusal of a Start while a writer runs, the file
  // being written following it; `limit` items wait at most.
  QueuedWriter(std::string busy, size_t limit, Overflow overflow, Output output)
      : busy_(std::move(busy)), limit_(limit), overflow_(overflow), output_(std::move(output)) {}
  ~QueuedWriter() { Stop(); }
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // Calls `open` (which says why in the error it was given when it returns
  // false) and starts the thread writing to `name`; both under the mutex.
  // False, with the reason in `error`, when a writer runs already: then
  // `open` is not called.
  template <typename Open>
  bool Start(const std::string& name, std::string* error, Open open) {
    std::lock_guard guard(mutex_);
    if (running_ || thread_.joinable()) {
      if (error) *error = busy_ + file_;
      return false;
    }
    if (!open()) return false;
    running_ = true;
    stopping_ = false;
    failed_ = false;
    written_ = 0;
    file_ = name;
    queue_.clear();
    thread_ = std::thread([this] { WriteLoop(); });
    return true;
  }

  // Writes what is queued, closes the output and stops the thread. Nothing
  // when no writer runs.
  void Stop() {
    {
      std::lock_guard guard(mutex_);
      if (!thread_.joinable()) return;
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard guard(mutex_);
    if (output_.Close && !output_.Close()) failed_ = true;
    running_ = false;
  }

  struct State {
    bool Running = false;
    std::string File;
    uint64_t Written = 0;  // what Write counted so far
    bool Failed = false;
  };
  State CurrentState() const {
    std::lock_guard guard(mutex_);
    return State{running_, file_, written_, failed_};
  }

  // Queues the item `make()` returns. It is made under the mutex, and only
  // when it is taken: not while no writer runs, it stops or it failed, nor
  // when the queue is full.
  template <typename Make>
  void Push(Make make) {
    {
      std::lock_guard guard(mutex_);
      if (!running_ || stopping_ || failed_) return;
      if (queue_.size() >= limit_) {
        if (overflow_ == Overflow::Drop) return;
        // An item not written must not pass unseen: the writer says it failed.
        failed_ = true;
        if (overflow_ == Overflow::FailAndDiscard) queue_.clear();
        return;
      }
      queue_.push_back(make());
    }
    wake_.notify_one();
  }

 private:
  void WriteLoop() {
    std::unique_lock guard(mutex_);
    for (;;) {
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty() && stopping_) return;
      std::deque<Item> batch;
      batch.swap(queue_);
      guard.unlock();
      uint64_t written = 0;
      bool failed = false;
      for (const Item& item : batch) {
        if (!output_.Write(item, &written)) {
          failed = true;
          break;
        }
      }
      if (output_.Flush && !output_.Flush()) failed = true;
      guard.lock();
      written_ += written;
      if (failed) {
        failed_ = true;
        queue_.clear();
      }
    }
  }

  const std::string busy_;
  const size_t limit_;
  const Overflow overflow_;
  const Output output_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;  // items waiting for the thread
  bool running_ = false;
  bool stopping_ = false;
  std::string file_;
  uint64_t written_ = 0;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace vak
