#include "scenario/scenario_recorder.h"

#include <cerrno>
#include <cstring>

#include "scenario/scenario_format.h"

namespace vak {

namespace {

// Lines waiting for the writer, at most; beyond it new ones are dropped and
// the recording marked failed rather than let memory grow while the disk
// stalls.
constexpr size_t kQueueLimit = 1 << 16;

}  // namespace

ScenarioRecorder::ScenarioRecorder(const TimeSource& time, Clock clock)
    : time_(time), clock_(std::move(clock)) {}

ScenarioRecorder::~ScenarioRecorder() { Stop(); }

bool ScenarioRecorder::Start(const std::string& path, std::string* error) {
  std::lock_guard guard(mutex_);
  if (Busy(error)) return false;  // before the file is touched
  OpenedFile opened = OpenGivenFile(path, FilePurpose::Replace);
  if (opened.refusal) {
    if (error) *error = opened.refusal->message;
    return false;
  }
  return Begin(std::move(opened.file), path, error);
}

bool ScenarioRecorder::Start(FileHandle file, const std::string& name, std::string* error) {
  std::lock_guard guard(mutex_);
  if (Busy(error)) return false;
  return Begin(std::move(file), name, error);
}

bool ScenarioRecorder::Busy(std::string* error) const {
  if (!running_ && !thread_.joinable()) return false;
  if (error) *error = "a recording is already running: " + file_;
  return true;
}

bool ScenarioRecorder::Begin(FileHandle file, const std::string& name, std::string* error) {
  out_ = ::fdopen(file.Fd(), "w");
  if (out_ == nullptr) {
    if (error) *error = name + ": " + std::strerror(errno);
    return false;
  }
  file.Release();  // the stream closes it from now on
  running_ = true;
  stopping_ = false;
  failed_ = false;
  actions_ = 0;
  file_ = name;
  startMs_ = time_.NowMs();
  queue_.clear();
  thread_ = std::thread([this] { WriteLoop(); });
  return true;
}

void ScenarioRecorder::Stop() {
  {
    std::lock_guard guard(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  std::lock_guard guard(mutex_);
  if (out_ != nullptr && std::fclose(out_) != 0) failed_ = true;
  out_ = nullptr;
  running_ = false;
}

ScenarioRecorder::Status ScenarioRecorder::CurrentStatus() const {
  std::lock_guard guard(mutex_);
  return Status{running_, file_, actions_, failed_};
}

void ScenarioRecorder::OperatorAction(const OperatorActionRecord& action) {
  {
    std::lock_guard guard(mutex_);
    if (!running_ || stopping_ || failed_) return;
    if (queue_.size() >= kQueueLimit) {
      failed_ = true;
      return;
    }
    queue_.push_back(ScenarioLine(action, time_.NowMs() - startMs_, clock_()) + "\n");
  }
  wake_.notify_one();
}

void ScenarioRecorder::WriteLoop() {
  std::unique_lock guard(mutex_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty() && stopping_) return;
    std::deque<std::string> batch;
    batch.swap(queue_);
    std::FILE* out = out_;
    guard.unlock();
    uint64_t written = 0;
    bool failed = false;
    for (const std::string& line : batch) {
      if (std::fputs(line.c_str(), out) < 0) {
        failed = true;
        break;
      }
      ++written;
    }
    if (std::fflush(out) != 0) failed = true;
    guard.lock();
    actions_ += written;
    if (failed) {
      failed_ = true;
      queue_.clear();
    }
  }
}

}  // namespace vak
