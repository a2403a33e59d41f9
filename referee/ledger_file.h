// The sales ledger as JSON Lines: a listener of the station that hands each
// record, as it closes, to a writer thread of its own, so the station lock
// is never held across a file call. One object per line, in closing order,
// each line flushed as it is written.
#pragma once

#include <cstdint>
#include <string>

#include "simulation/station_view.h"
#include "storage/folder_file.h"
#include "storage/queued_writer.h"

namespace vak {

class LedgerFile : public NullStationView {
 public:
  LedgerFile();
  ~LedgerFile() override;
  LedgerFile(const LedgerFile&) = delete;
  LedgerFile& operator=(const LedgerFile&) = delete;

  // Opens `path` (created or emptied) and starts the writer. False, with the
  // reason in `error`, when it cannot be written or a file is being written.
  bool Start(const std::string& path, std::string* error);
  // The same into a file already opened for writing and empty, named `name`
  // in the status; the file is closed when the writer does not start.
  bool Start(FileHandle file, const std::string& name, std::string* error);
  // Writes what is queued, closes the file and stops the thread.
  void Stop();

  struct Status {
    bool Running = false;
    std::string File;
    uint64_t Records = 0;  // written so far
    bool Failed = false;   // a write failed; nothing more is written
  };
  Status CurrentStatus() const;

  void SaleRecordClosed(const SaleRecord& record) override;

 private:
  FileHandle fd_;  // set before the writer starts, closed once it stopped
  QueuedWriter<std::string> writer_;  // the lines, one a record
};

}  // namespace vak
