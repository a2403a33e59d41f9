// Records the operator's actions into a scenario file as they are made: a
// listener of the station that turns each action into its line and hands it
// to a writer thread of its own, so no file call is ever made under the
// station lock. Lines reach the file in the order the actions were made,
// flushed as they are written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "simulation/clock.h"
#include "simulation/station_view.h"
#include "storage/folder_file.h"

namespace vak {

class ScenarioRecorder : public NullStationView {
 public:
  // `time` gives the schedule's milliseconds each line is timed by, `clock`
  // the local time written beside them.
  ScenarioRecorder(const TimeSource& time, Clock clock);
  ~ScenarioRecorder() override;
  ScenarioRecorder(const ScenarioRecorder&) = delete;
  ScenarioRecorder& operator=(const ScenarioRecorder&) = delete;

  // Opens `path` (created or emptied) and starts the writer; times count
  // from now. False, with the reason in `error`, when the file cannot be
  // written or a recording is already running.
  bool Start(const std::string& path, std::string* error);
  // The same into a file already opened for writing and empty, named
  // `name` in the status; the file is closed when the recording does not
  // start.
  bool Start(FileHandle file, const std::string& name, std::string* error);
  // Writes what is queued, closes the file and stops the writer. Nothing
  // when no recording runs.
  void Stop();

  struct Status {
    bool Running = false;
    std::string File;
    uint64_t Actions = 0;  // lines written so far
    bool Failed = false;   // a write failed; the recording stopped writing
  };
  Status CurrentStatus() const;

  void OperatorAction(const OperatorActionRecord& action) override;

 private:
  // Under `mutex_`: whether a recording runs (said in `error`), and the
  // start into an opened file.
  bool Busy(std::string* error) const;
  bool Begin(FileHandle file, const std::string& name, std::string* error);
  void WriteLoop();

  const TimeSource& time_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::string file_;
  int64_t startMs_ = 0;
  uint64_t actions_ = 0;
  bool failed_ = false;
  std::FILE* out_ = nullptr;
  std::thread thread_;
};

}  // namespace vak
