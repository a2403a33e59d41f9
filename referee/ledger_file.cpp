#include "referee/ledger_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "referee/sale_record_json.h"

namespace vak {

namespace {

// Lines waiting for the writer, at most; beyond it new records are not
// written (and the file is marked failed) rather than let memory grow while
// the disk stalls.
constexpr size_t kQueueLimit = 1 << 16;

}  // namespace

LedgerFile::~LedgerFile() { Stop(); }

bool LedgerFile::Start(const std::string& path, std::string* error) {
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return Begin(std::move(file), path, error);
}

bool LedgerFile::Start(FileHandle file, const std::string& name, std::string* error) {
  return Begin(std::move(file), name, error);
}

bool LedgerFile::Begin(FileHandle file, const std::string& name, std::string* error) {
  std::lock_guard guard(mutex_);
  if (running_ || thread_.joinable()) {
    if (error) *error = "the ledger is already written to " + file_;
    return false;
  }
  fd_ = std::move(file);
  running_ = true;
  stopping_ = false;
  failed_ = false;
  records_ = 0;
  file_ = name;
  queue_.clear();
  thread_ = std::thread([this] { WriteLoop(); });
  return true;
}

void LedgerFile::Stop() {
  {
    std::lock_guard guard(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard guard(mutex_);
  fd_.Reset();
  running_ = false;
}

LedgerFile::Status LedgerFile::CurrentStatus() const {
  std::lock_guard guard(mutex_);
  return Status{running_, file_, records_, failed_};
}

void LedgerFile::SaleRecordClosed(const SaleRecord& record) {
  {
    std::lock_guard guard(mutex_);
    if (!running_ || stopping_ || failed_) return;
    if (queue_.size() >= kQueueLimit) {
      // A record not written must not pass unseen: the file says it failed.
      failed_ = true;
      queue_.clear();
      return;
    }
    queue_.push_back(SaleRecordJson(record).dump() + "\n");
  }
  wake_.notify_one();
}

void LedgerFile::WriteLoop() {
  std::unique_lock guard(mutex_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty() && stopping_) return;
    std::deque<std::string> batch;
    batch.swap(queue_);
    const int fd = fd_.Fd();
    guard.unlock();
    uint64_t written = 0;
    bool failed = false;
    for (const std::string& line : batch) {
      if (!WriteAll(fd, line)) {
        failed = true;
        break;
      }
      ++written;
    }
    guard.lock();
    records_ += written;
    if (failed) {
      failed_ = true;
      queue_.clear();
    }
  }
}

}  // namespace vak
