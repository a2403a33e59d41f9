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
    : time_(time),
      clock_(std::move(clock)),
      writer_("a recording is already running: ", kQueueLimit, QueuedWriter<std::string>::Overflow::Fail,
              {.Write =
                   [this](const std::string& line, uint64_t* written) {
                     if (std::fputs(line.c_str(), out_) < 0) return false;
                     ++*written;
                     return true;
                   },
               .Flush = [this] { return std::fflush(out_) == 0; },
               .Close =
                   [this] {
                     const bool closed = out_ == nullptr || std::fclose(out_) == 0;
                     out_ = nullptr;
                     return closed;
                   }}) {}

ScenarioRecorder::~ScenarioRecorder() { Stop(); }

bool ScenarioRecorder::Start(const std::string& path, std::string* error) {
  // The file is touched only once no recording runs.
  return writer_.Start(path, error, [&] {
    OpenedFile opened = OpenGivenFile(path, FilePurpose::Replace);
    if (opened.refusal) {
      if (error) *error = opened.refusal->message;
      return false;
    }
    return Open(std::move(opened.file), path, error);
  });
}

bool ScenarioRecorder::Start(FileHandle file, const std::string& name, std::string* error) {
  return writer_.Start(name, error, [&] { return Open(std::move(file), name, error); });
}

bool ScenarioRecorder::Open(FileHandle file, const std::string& name, std::string* error) {
  out_ = ::fdopen(file.Fd(), "w");
  if (out_ == nullptr) {
    if (error) *error = name + ": " + std::strerror(errno);
    return false;
  }
  file.Release();  // the stream closes it from now on
  startMs_ = time_.NowMs();
  return true;
}

void ScenarioRecorder::Stop() { writer_.Stop(); }

ScenarioRecorder::Status ScenarioRecorder::CurrentStatus() const {
  const auto state = writer_.CurrentState();
  return Status{state.Running, state.File, state.Written, state.Failed};
}

void ScenarioRecorder::OperatorAction(const OperatorActionRecord& action) {
  writer_.Push([&] { return ScenarioLine(action, time_.NowMs() - startMs_, clock_()) + "\n"; });
}

}  // namespace vak
