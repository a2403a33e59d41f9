// Records the operator's actions into a scenario file as they are made: a
// listener of the station that turns each action into its line and hands it
// to a writer thread of its own, so no file call is ever made under the
// station lock. Lines reach the file in the order the actions were made,
// flushed as they are written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "simulation/clock.h"
#include "simulation/station_view.h"
#include "storage/folder_file.h"
#include "storage/queued_writer.h"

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
  // Under the writer's mutex: the stream onto `file`, and the time the
  // lines count from.
  bool Open(FileHandle file, const std::string& name, std::string* error);

  const TimeSource& time_;
  Clock clock_;
  int64_t startMs_ = 0;       // under the writer's mutex
  std::FILE* out_ = nullptr;  // set before the writer starts, closed once it stopped
  QueuedWriter<std::string> writer_;  // the lines, one an action
};

}  // namespace vak
