/*
 * Writes closed sale records to a file through a queued writer, whose callbacks write a line to
 * fd_ and close it. Start puts the file into fd_ as part of the writer's own start, and
 * SaleRecordClosed only pushes a line.
 */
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

LedgerFile::LedgerFile()
    : writer_("the ledger is already written to ", kQueueLimit, QueuedWriter<std::string>::Overflow::FailAndDiscard,
              {.Write =
                   [this](const std::string& line, uint64_t* written) {
                     // The count goes up only after WriteAll succeeds, so a failed line is not
                     // among the records written.
                     if (!WriteAll(fd_.Fd(), line)) return false;
                     ++*written;
                     return true;
                   },
               .Close =
                   [this] {
                     fd_.Reset();
                     return true;
                   }}) {}

LedgerFile::~LedgerFile() { Stop(); }

bool LedgerFile::Start(const std::string& path, std::string* error) {
  FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return Start(std::move(file), path, error);
}

bool LedgerFile::Start(FileHandle file, const std::string& name, std::string* error) {
  // The file moves into fd_ only if the writer runs this callback; otherwise the parameter keeps
  // it and it is closed on return.
  return writer_.Start(name, error, [&] {
    fd_ = std::move(file);
    return true;
  });
}

void LedgerFile::Stop() { writer_.Stop(); }

LedgerFile::Status LedgerFile::CurrentStatus() const {
  const auto state = writer_.CurrentState();
  return Status{state.Running, state.File, state.Written, state.Failed};
}

void LedgerFile::SaleRecordClosed(const SaleRecord& record) {
  // dump() without an indent puts no line break inside the object, so the one added here ends the
  // record.
  writer_.Push([&] { return SaleRecordJson(record).dump() + "\n"; });
}

}  // namespace vak
