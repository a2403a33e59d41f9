// Opening a file named from outside: every way a name could reach beyond its
// folder, block the caller, or land on one of the simulator's own files, in
// one table, each case opened by the kernel's resolver and by the walk a
// kernel without it gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "storage/folder_file.h"
#include "storage/pump_data.h"
#include "storage/traffic_log.h"
#include "support/temp_folder.h"

namespace vak {
namespace {

using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

constexpr const char* kVictim = "the file outside";
constexpr const char* kPumpData = "the pump data";
constexpr const char* kOldScenario = "an old scenario\n";
constexpr const char* kLockName = "SimuladorBombasQuendo.lock";
constexpr const char* kTodaysLog = "simuladorlog_Quendo_151226.txt";
// No refusal: the file was opened.
constexpr std::optional<FileRefusal::Kind> kOpened = std::nullopt;

// A working folder `work` with the simulator's own files in it (its log
// folder `work/logs` inside it), a folder `outside` beside it, and in `work`
// every kind of thing a name could land on.
class Forecourt {
 public:
  Forecourt() {
    namespace fs = std::filesystem;
    fs::create_directories(Work() + "/logs");
    fs::create_directories(Work() + "/sub");
    fs::create_directories(Outside());
    WriteBytes(Outside() + "/victim.txt", kVictim);
    WriteBytes(Work() + "/" + kPumpDataFileName, kPumpData);
    WriteBytes(Work() + "/" + kLockName, "");
    WriteBytes(Work() + "/logs/" + kTodaysLog, "log");
    WriteBytes(Work() + "/old.jsonl", kOldScenario);
    fs::create_hard_link(Work() + "/" + kPumpDataFileName, Work() + "/copy.txt");
    fs::create_symlink("../outside/victim.txt", Work() + "/v.jsonl");
    fs::create_symlink("../outside", Work() + "/d");
    fs::create_symlink("sub", Work() + "/in");
    fs::create_symlink("/dev/null", Work() + "/null");
    fs::create_symlink("/dev/zero", Work() + "/zero");
    ::mkfifo((Work() + "/fifo").c_str(), 0600);
    // A device node needs privileges; without them its cases are skipped.
    deviceMade_ = ::mknod((Work() + "/device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  }

  std::string Work() const { return root_.Path() + "/work"; }
  std::string Outside() const { return root_.Path() + "/outside"; }
  bool DeviceMade() const { return deviceMade_; }

  std::vector<OwnFile> OwnFiles() const {
    return {{Work(), kPumpDataFileName},
            {Work(), std::string(kPumpDataFileName) + kPumpDataTemporarySuffix},
            {Work(), kLockName},
            {Work() + "/logs", kTodaysLog, TrafficLog::IsFileName}};
  }

 private:
  TempFolder root_;
  bool deviceMade_ = false;
};

struct FolderCase {
  const char* name;
  std::string file;  // as named, relative to `work`
  FilePurpose purpose;
  std::optional<FileRefusal::Kind> expected;  // kOpened: opened
  // Must not exist afterwards, relative to the temporary root's `work`
  // (a refused create leaves nothing behind).
  const char* absentAfter = nullptr;
};

const FolderCase kFolderCases[] = {
    // The simulator's own files, by name and by identity.
    {"pump_data_read", kPumpDataFileName, FilePurpose::Read, FileRefusal::OwnFile},
    {"pump_data_replace", kPumpDataFileName, FilePurpose::Replace, FileRefusal::OwnFile},
    {"pump_data_create", kPumpDataFileName, FilePurpose::Create, FileRefusal::OwnFile},
    {"pump_data_through_dot", "./DadosBombas.txt", FilePurpose::Replace, FileRefusal::OwnFile},
    {"pump_data_temporary_not_yet_there", "DadosBombas.txt.tmp", FilePurpose::Create, FileRefusal::OwnFile,
     "DadosBombas.txt.tmp"},
    {"folder_lock", kLockName, FilePurpose::Replace, FileRefusal::OwnFile},
    {"hard_link_to_pump_data_replace", "copy.txt", FilePurpose::Replace, FileRefusal::OwnFile},
    {"hard_link_to_pump_data_create", "copy.txt", FilePurpose::Create, FileRefusal::OwnFile},
    {"hard_link_to_pump_data_read", "copy.txt", FilePurpose::Read, FileRefusal::OwnFile},
    {"todays_log", std::string("logs/") + kTodaysLog, FilePurpose::Replace, FileRefusal::OwnFile},
    {"another_days_log", "logs/simuladorlog_Quendo_010127.txt", FilePurpose::Create, FileRefusal::OwnFile,
     "logs/simuladorlog_Quendo_010127.txt"},
    {"log_name_outside_the_log_folder", "sub/simuladorlog_Quendo_010127.txt", FilePurpose::Create, kOpened},
    // Links, at the end, in the middle, even to a place inside the folder.
    {"link_at_the_end_replace", "v.jsonl", FilePurpose::Replace, FileRefusal::Outside},
    {"link_at_the_end_create", "v.jsonl", FilePurpose::Create, FileRefusal::Outside},
    {"link_at_the_end_read", "v.jsonl", FilePurpose::Read, FileRefusal::Outside},
    {"link_in_the_middle", "d/x.pcap", FilePurpose::Create, FileRefusal::Outside},
    {"link_in_the_middle_read", "d/victim.txt", FilePurpose::Read, FileRefusal::Outside},
    {"link_to_a_folder_inside", "in/x.pcap", FilePurpose::Create, FileRefusal::Outside, "sub/x.pcap"},
    {"link_to_dev_null", "null", FilePurpose::Replace, FileRefusal::Outside},
    {"link_to_dev_zero", "zero", FilePurpose::Read, FileRefusal::Outside},
    // Names that climb or start elsewhere.
    {"dot_dot", "../outside/victim.txt", FilePurpose::Replace, FileRefusal::Outside},
    {"dot_dot_after_a_folder", "sub/../../outside/victim.txt", FilePurpose::Read, FileRefusal::Outside},
    // ".." is never taken, even where it would stay inside.
    {"dot_dot_staying_inside", "sub/../old.jsonl", FilePurpose::Read, FileRefusal::Outside},
    {"absolute", "/dev/null", FilePurpose::Replace, FileRefusal::Outside},
    {"empty", "", FilePurpose::Create, FileRefusal::Outside},
    {"nul_inside", std::string("old.jsonl\0x", 11), FilePurpose::Read, FileRefusal::Outside},
    // Things that are not regular files.
    {"fifo_read", "fifo", FilePurpose::Read, FileRefusal::NotRegular},
    {"fifo_replace", "fifo", FilePurpose::Replace, FileRefusal::NotRegular},
    {"fifo_create", "fifo", FilePurpose::Create, FileRefusal::NotRegular},
    {"device_read", "device", FilePurpose::Read, FileRefusal::NotRegular},
    {"device_replace", "device", FilePurpose::Replace, FileRefusal::NotRegular},
    {"folder_read", "sub", FilePurpose::Read, FileRefusal::NotRegular},
    {"folder_replace", "sub", FilePurpose::Replace, FileRefusal::NotRegular},
    {"folder_with_a_slash", "sub/", FilePurpose::Create, FileRefusal::NotRegular},
    {"folder_itself", ".", FilePurpose::Read, FileRefusal::NotRegular},
    // Existing and new files.
    {"existing_create", "old.jsonl", FilePurpose::Create, FileRefusal::Exists},
    {"existing_replace", "old.jsonl", FilePurpose::Replace, kOpened},
    {"existing_read", "old.jsonl", FilePurpose::Read, kOpened},
    {"new_create", "new.jsonl", FilePurpose::Create, kOpened},
    {"new_replace", "new.jsonl", FilePurpose::Replace, kOpened},
    {"new_in_a_folder", "sub/new.pcap", FilePurpose::Create, kOpened},
    {"missing_read", "missing.jsonl", FilePurpose::Read, FileRefusal::Missing},
    {"missing_folder_read", "no-such-folder/x.jsonl", FilePurpose::Read, FileRefusal::Missing},
    {"missing_folder_create", "no-such-folder/x.pcap", FilePurpose::Create, FileRefusal::Failed},
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class OpenInFolderCase : public testing::TestWithParam<std::tuple<FolderCase, PathWalk>> {};

TEST_P(OpenInFolderCase, RefusesOrOpensTheFileItself) {
  const auto& [c, walk] = GetParam();
  Forecourt forecourt;
  if (c.file.starts_with("device") && !forecourt.DeviceMade()) {
    GTEST_SKIP() << "no privilege to make a device";
  }
  const std::string work = forecourt.Work();
  const std::string target = work + "/" + c.file;
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(target));
  const std::string before = existed && std::filesystem::is_regular_file(target) ? ReadBytes(target) : "";

  OpenedFile opened = OpenInFolder(work, c.file, c.purpose, forecourt.OwnFiles(), walk);

  if (c.expected == kOpened) {
    ASSERT_FALSE(opened.refusal) << opened.refusal->message;
    ASSERT_TRUE(opened.file);
    if (c.purpose == FilePurpose::Read) {
      // The descriptor reads the named file from its start.
      EXPECT_EQ(ReadBounded(opened.file.Fd(), 1024).bytes, before);
    } else {
      // A file to write starts empty and what is written lands in it.
      EXPECT_EQ(::write(opened.file.Fd(), "x", 1), 1);
      opened.file.Reset();
      EXPECT_EQ(ReadBytes(target), "x");
    }
  } else {
    ASSERT_TRUE(opened.refusal) << "opened " << c.file;
    EXPECT_FALSE(opened.file);
    EXPECT_EQ(opened.refusal->kind, *c.expected) << opened.refusal->message;
    EXPECT_FALSE(opened.refusal->message.empty());
    if (existed && std::filesystem::is_regular_file(std::filesystem::symlink_status(target))) {
      EXPECT_EQ(ReadBytes(target), before) << "a refused file was changed";
    }
  }
  // Whatever was asked, nothing outside and none of the own files changed.
  EXPECT_EQ(ReadBytes(forecourt.Outside() + "/victim.txt"), kVictim);
  EXPECT_FALSE(std::filesystem::exists(forecourt.Outside() + "/x.pcap"));
  EXPECT_EQ(ReadBytes(work + "/" + kPumpDataFileName), kPumpData);
  EXPECT_EQ(ReadBytes(work + "/logs/" + kTodaysLog), "log");
  if (c.absentAfter != nullptr) {
    EXPECT_FALSE(std::filesystem::exists(work + "/" + c.absentAfter));
  }
}

INSTANTIATE_TEST_SUITE_P(All, OpenInFolderCase,
                         testing::Combine(testing::ValuesIn(kFolderCases),
                                          testing::Values(PathWalk::Kernel, PathWalk::Walk)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == PathWalk::Kernel ? "_kernel" : "_walk");
                         });

// Replace empties a file only after the checks on the opened descriptor: a
// FIFO someone is reading, which opens for writing, is refused and never
// written to.
TEST(OpenInFolder, FifoWithAReaderIsRefusedForWriting) {
  Forecourt forecourt;
  const FileHandle reader(::open((forecourt.Work() + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  for (const PathWalk walk : {PathWalk::Kernel, PathWalk::Walk}) {
    const OpenedFile opened =
        OpenInFolder(forecourt.Work(), "fifo", FilePurpose::Replace, forecourt.OwnFiles(), walk);
    ASSERT_TRUE(opened.refusal);
    EXPECT_EQ(opened.refusal->kind, FileRefusal::NotRegular);
  }
  char byte = 0;
  EXPECT_LE(::read(reader.Fd(), &byte, 1), 0);  // nothing was written
}

// The folder's own files are found whatever the folder is called: through
// a link to it, or as the current folder.
TEST(OpenInFolder, OwnFilesAreKnownByTheFolderNotItsSpelling) {
  Forecourt forecourt;
  const std::string alias = forecourt.Outside() + "/alias";
  std::filesystem::create_directory_symlink(forecourt.Work(), alias);
  const std::vector<OwnFile> own = {{alias, kPumpDataFileName}, {alias, "DadosBombas.txt.tmp"}};
  EXPECT_EQ(OpenInFolder(forecourt.Work(), "DadosBombas.txt.tmp", FilePurpose::Create, own).refusal->kind,
            FileRefusal::OwnFile);
  EXPECT_EQ(OpenInFolder(alias, "copy.txt", FilePurpose::Replace, own).refusal->kind, FileRefusal::OwnFile);
  EXPECT_EQ(ReadBytes(forecourt.Work() + "/" + kPumpDataFileName), kPumpData);
}

struct GivenCase {
  const char* name;
  const char* file;  // in `work`
  FilePurpose purpose;
  bool followLastLink;
  std::optional<FileRefusal::Kind> expected;
};

// A file named on the command line: any path, as the operator chose it, but
// never a wait on a FIFO.
const GivenCase kGivenCases[] = {
    {"fifo_read", "fifo", FilePurpose::Read, true, FileRefusal::NotRegular},
    {"fifo_write", "fifo", FilePurpose::Replace, true, FileRefusal::NotRegular},
    {"folder_read", "sub", FilePurpose::Read, true, FileRefusal::NotRegular},
    {"dev_zero_read", "zero", FilePurpose::Read, true, FileRefusal::NotRegular},
    {"missing_read", "missing.jsonl", FilePurpose::Read, true, FileRefusal::Missing},
    {"link_followed_read", "v.jsonl", FilePurpose::Read, true, kOpened},
    {"last_link_not_followed", "v.jsonl", FilePurpose::Replace, false, FileRefusal::Failed},
    {"dev_null_write", "null", FilePurpose::Replace, true, kOpened},
    {"existing_write", "old.jsonl", FilePurpose::Replace, true, kOpened},
    {"new_write", "new.jsonl", FilePurpose::Replace, true, kOpened},
};

void PrintTo(const GivenCase& c, std::ostream* out) { *out << c.name; }

class OpenGivenFileCase : public testing::TestWithParam<GivenCase> {};

TEST_P(OpenGivenFileCase, NeverWaitsOnAFifo) {
  const GivenCase& c = GetParam();
  Forecourt forecourt;
  const std::string path = forecourt.Work() + "/" + c.file;
  const OpenedFile opened = OpenGivenFile(path, c.purpose, c.followLastLink);
  if (c.expected != kOpened) {
    ASSERT_TRUE(opened.refusal);
    EXPECT_EQ(opened.refusal->kind, *c.expected) << opened.refusal->message;
    EXPECT_NE(opened.refusal->message.find(path), std::string::npos) << opened.refusal->message;
    EXPECT_EQ(ReadBytes(forecourt.Outside() + "/victim.txt"), kVictim);
    return;
  }
  ASSERT_FALSE(opened.refusal) << opened.refusal->message;
  struct stat info {};
  ASSERT_EQ(::fstat(opened.file.Fd(), &info), 0);
  if (c.purpose == FilePurpose::Read) {
    EXPECT_EQ(ReadBounded(opened.file.Fd(), 1024).bytes, ReadBytes(path));
  } else {
    if (S_ISREG(info.st_mode)) {
      EXPECT_EQ(info.st_size, 0);  // created or emptied
    }
    // Written as always, waiting rather than failing on a busy device.
    EXPECT_EQ(::fcntl(opened.file.Fd(), F_GETFL) & O_NONBLOCK, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(All, OpenGivenFileCase, testing::ValuesIn(kGivenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// However much a file holds, or claims to, a read takes no more than the
// limit and one chunk.
TEST(ReadBounded, StopsAtTheLimitAndSaysSo) {
  constexpr size_t kLimit = 1000;
  TempFolder folder;
  struct SizeCase {
    size_t size;
    bool tooLarge;
  };
  for (const SizeCase c : {SizeCase{0, false}, SizeCase{kLimit, false}, SizeCase{kLimit + 1, true}}) {
    SCOPED_TRACE(c.size);
    const std::string path = folder.File("f" + std::to_string(c.size));
    WriteBytes(path, std::string(c.size, 'a'));
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const BoundedRead read = ReadBounded(file.Fd(), kLimit);
    EXPECT_EQ(read.tooLarge, c.tooLarge);
    EXPECT_EQ(read.Ok(), !c.tooLarge);
    if (!c.tooLarge) {
      EXPECT_EQ(read.bytes.size(), c.size);
    }
  }
  const FileHandle zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(zero);
  const BoundedRead endless = ReadBounded(zero.Fd(), kLimit);
  EXPECT_TRUE(endless.tooLarge);
  EXPECT_LE(endless.bytes.size(), kLimit + 1);
}

}  // namespace
}  // namespace vak
