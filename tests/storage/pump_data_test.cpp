/*
 * Checks that the pump data file is written in a fixed layout of lines, read back strictly for
 * headers and leniently for values, and replaced without losing the old file when a save fails.
 * ExpectedLines builds the reference file from TotalizerFor and PriceFor, and the tests compare it
 * with what a save wrote, or edit it before a load. The fixtures give each test its own folder and
 * station. Most load tests look at the nozzles next to the edited one too, so a reading that slips
 * by a line is noticed. The last part compares the message of a failed save with the file and the
 * system error expected.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "simulation/station.h"
#include "storage/pump_data.h"
#include "support/temp_folder.h"
#include "tests/support/recording_view.h"
#include "tests/support/unwritable_folder.h"

namespace vak {
namespace {

using testing_support::ReadBytes;
using testing_support::RecordingView;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// 16 modules of 53 lines. A module is its header and 4 pumps of 13 lines; a pump is its header and
// 4 nozzles of 3 lines.
constexpr int kFileLines = 848;

// A value for every nozzle that differs from its neighbours' and spans the
// whole unsigned 32-bit range, 2^31 and above included.
uint32_t TotalizerFor(int m, int p, int n) {
  // The indexes count from 0. The values run from 0x80000000 for the first nozzle to 0x8F330015
  // for the last (15, 3, 3), so a signed conversion would show up as a minus sign or a wrong
  // number.
  return 0x80000000u + static_cast<uint32_t>(m * 0x01000000 + p * 0x00100000 + n * 0x00010007);
}
// The indexes can be read off the digits: (15, 3, 3) gives 15331. The closing 1 keeps the price
// from being 0, so a price that was missing and loaded as 0 cannot pass for a real one.
uint32_t PriceFor(int m, int p, int n) { return static_cast<uint32_t>(m * 1000 + p * 100 + n * 10 + 1); }

// The lines of a pump data file holding TotalizerFor and PriceFor, numbered
// as the file's layout gives them: line 53(m-1) + 13(p-1) + 3(n-1) + 3 is
// the header of nozzle n, followed by its Tot: and Ppl: lines.
std::vector<std::string> ExpectedLines() {
  std::vector<std::string> lines(kFileLines);
  for (int m = 1; m <= kModuleCount; ++m) {
    lines[53 * (m - 1)] = "[VAK " + std::to_string(m) + "]";
    for (int p = 1; p <= kPumpsPerModule; ++p) {
      lines[53 * (m - 1) + 13 * (p - 1) + 1] = "[BOMBA " + std::to_string(p) + "]";
      for (int n = 1; n <= kNozzlesPerPump; ++n) {
        // For module 16, pump 4, nozzle 4 this is 795 + 39 + 9 + 2 = 845, which puts its values at
        // 846 and 847, the last index of the file.
        const int header = 53 * (m - 1) + 13 * (p - 1) + 3 * (n - 1) + 2;  // from 0
        lines[header] = "[BICO " + std::to_string(n) + "]";
        // The loops count from 1, as the headers do, while the value functions count from 0, as
        // the station's arrays do.
        lines[header + 1] = "Tot:\t" + std::to_string(TotalizerFor(m - 1, p - 1, n - 1));
        lines[header + 2] = "Ppl:\t" + std::to_string(PriceFor(m - 1, p - 1, n - 1));
      }
    }
  }
  return lines;
}

// The last line gets its end as well, so dropping two bytes from the CRLF result leaves the final
// line unterminated.
std::string Join(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

// Members are built in the order they are declared, whatever the constructor lists: path needs
// folder, and station needs view, so neither pair may be swapped.
class PumpData : public testing::Test {
 protected:
  PumpData() : station(view) {}

  void SetAll(uint32_t totalizer, uint32_t price) {
    // The middle field is set to 0 and is not compared by these tests; the totalizer and the price
    // are what they follow through the file.
    for (auto& module : station.Modules)
      for (auto& pump : module.Pumps)
        for (auto& nozzle : pump.Nozzles) nozzle = {totalizer, 0, price};
  }
  void SetDistinct() {
    for (int m = 0; m < kModuleCount; ++m)
      for (int p = 0; p < kPumpsPerModule; ++p)
        for (int n = 0; n < kNozzlesPerPump; ++n) {
          NozzleRecord& nozzle = station.Modules[m].Pumps[p].Nozzles[n];
          nozzle.Totalizer = TotalizerFor(m, p, n);
          nozzle.PricePerLitre = PriceFor(m, p, n);
        }
  }
  // Every nozzle holds the given values, or the first that does not.
  testing::AssertionResult AllAre(uint32_t totalizer, uint32_t price) {
    for (int m = 0; m < kModuleCount; ++m)
      for (int p = 0; p < kPumpsPerModule; ++p)
        for (int n = 0; n < kNozzlesPerPump; ++n) {
          const NozzleRecord& nozzle = station.Modules[m].Pumps[p].Nozzles[n];
          // Stops at the first mismatch. The message counts module, pump and nozzle from 0, so
          // module 15 there is [VAK 16] in the file.
          if (nozzle.Totalizer != totalizer || nozzle.PricePerLitre != price) {
            return testing::AssertionFailure() << "module " << m << " pump " << p << " nozzle " << n
                                               << ": " << nozzle.Totalizer << ", " << nozzle.PricePerLitre;
          }
        }
    return testing::AssertionSuccess();
  }
  testing::AssertionResult AllDistinct() {
    for (int m = 0; m < kModuleCount; ++m)
      for (int p = 0; p < kPumpsPerModule; ++p)
        for (int n = 0; n < kNozzlesPerPump; ++n) {
          const NozzleRecord& nozzle = station.Modules[m].Pumps[p].Nozzles[n];
          if (nozzle.Totalizer != TotalizerFor(m, p, n) || nozzle.PricePerLitre != PriceFor(m, p, n)) {
            return testing::AssertionFailure() << "module " << m << " pump " << p << " nozzle " << n
                                               << ": " << nozzle.Totalizer << ", " << nozzle.PricePerLitre;
          }
        }
    return testing::AssertionSuccess();
  }

  TempFolder folder;
  // Just the name at first: the file does not exist until a test writes it or saves to it.
  std::string path = folder.File(kPumpDataFileName);
  RecordingView view;
  Station station;
};

TEST_F(PumpData, SaveWritesEveryLineOfTheLayoutWithCrLf) {
  SetDistinct();
  ASSERT_TRUE(SavePumpData(station, path));
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes, Join(ExpectedLines()));
  EXPECT_EQ(bytes.substr(0, 7), "[VAK 1]");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(PumpData, DefaultsSaveAsZeroAndOneThousand) {
  SetAll(0, kDefaultPricePerLitre);
  ASSERT_TRUE(SavePumpData(station, path));
  const std::string firstSix =
      "[VAK 1]\r\n[BOMBA 1]\r\n[BICO 1]\r\nTot:\t0\r\nPpl:\t1000\r\n[BICO 2]\r\n";
  EXPECT_EQ(ReadBytes(path).substr(0, firstSix.size()), firstSix);
}

TEST_F(PumpData, RoundTripKeepsEveryValue) {
  SetDistinct();
  // The extremes of the 32-bit range: the largest value, 2^31, where a signed reading turns
  // negative, and a price of 0, which must not be replaced by the default.
  station.Modules[15].Pumps[3].Nozzles[3].Totalizer = 0xFFFFFFFFu;
  station.Modules[15].Pumps[3].Nozzles[3].PricePerLitre = 0x80000000u;
  station.Modules[0].Pumps[0].Nozzles[0].PricePerLitre = 0;
  ASSERT_TRUE(SavePumpData(station, path));

  RecordingView otherView;
  // A second station, so that matching values can only have come through the file.
  Station loaded(otherView);
  ASSERT_TRUE(LoadPumpData(loaded, path));
  for (int m = 0; m < kModuleCount; ++m)
    for (int p = 0; p < kPumpsPerModule; ++p)
      for (int n = 0; n < kNozzlesPerPump; ++n) {
        const NozzleRecord& saved = station.Modules[m].Pumps[p].Nozzles[n];
        const NozzleRecord& read = loaded.Modules[m].Pumps[p].Nozzles[n];
        EXPECT_EQ(read.Totalizer, saved.Totalizer) << m << " " << p << " " << n;
        EXPECT_EQ(read.PricePerLitre, saved.PricePerLitre) << m << " " << p << " " << n;
      }
}

TEST_F(PumpData, LoadsLfLineEndsToo) {
  WriteBytes(path, Join(ExpectedLines(), "\n"));
  ASSERT_TRUE(LoadPumpData(station, path));
  EXPECT_TRUE(AllDistinct());
}

// A file that must not load: the station keeps every value it had.
struct BadFileCase {
  const char* name;
  void (*edit)(std::vector<std::string>&);
};

// Each edit breaks a header or its position. Index 53 * 8 is the header of module 9, and 845 the
// last nozzle header, reached after nearly the whole file has been read. Erasing 60 to 62 takes a
// Ppl: line and the next nozzle's header and Tot: line, which brings [BICO 4] to where [BICO 3] is
// due. Erasing index 3 moves the rest up by one, so a Tot: line stands where [BICO 2] is due.
const BadFileCase kBadFiles[] = {
    {"header_trailing_space", [](auto& l) { l[0] = "[VAK 1] "; }},
    {"lower_case_letter", [](auto& l) { l[53 + 1] = "[Bomba 1]"; }},
    {"leading_zero", [](auto& l) { l[53 * 8] = "[VAK 09]"; }},
    {"nozzle_header_renumbered", [](auto& l) { l[53 * 15 + 13 * 3 + 3 * 3 + 2] = "[BICO 3]"; }},
    {"missing_nozzle_section", [](auto& l) { l.erase(l.begin() + 60, l.begin() + 63); }},
    {"missing_value_line", [](auto& l) { l.erase(l.begin() + 3); }},
    {"stops_after_module_15", [](auto& l) { l.resize(53 * 15); }},
    {"empty", [](auto& l) { l.clear(); }},
};

// PumpData is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second testing::Test base.
class BadFile : public PumpData, public testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFile, LoadFailsAndStoresNothing) {
  std::vector<std::string> lines = ExpectedLines();
  GetParam().edit(lines);
  WriteBytes(path, Join(lines));
  // Values the file does not hold. A loader that stored as it read would leave the nozzles before
  // the bad line changed, which AllAre would report.
  SetAll(7, 77);
  EXPECT_FALSE(LoadPumpData(station, path));
  EXPECT_TRUE(AllAre(7, 77));
}

INSTANTIATE_TEST_SUITE_P(All, BadFile, testing::ValuesIn(kBadFiles),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PumpData, MissingFileDoesNotLoad) {
  SetAll(7, 77);
  EXPECT_FALSE(LoadPumpData(station, path));
  EXPECT_TRUE(AllAre(7, 77));
}

// One edited value line (the Tot: line of the first nozzle) and what it loads.
struct ValueCase {
  const char* name;
  std::string line;
  uint32_t expected;
};

// The number is what follows the colon: blanks are skipped, a sign is accepted, and digits are
// taken up to the first other character. No digits, or no colon, gives 0 and the load still
// succeeds. The result wraps modulo 2^32: 4294967298 - 4294967296 = 2, and -1 becomes 0xFFFFFFFF.
const ValueCase kValues[] = {
    {"spaces_after_tab", "Tot:\t   42", 42},
    {"spaces_instead_of_tab", "Tot:  42", 42},
    {"plus_sign", "Tot:\t+42", 42},
    {"minus_sign_wraps", "Tot:\t-1", 0xFFFFFFFFu},
    {"letters_first", "Tot:\tabc12", 0},
    {"letters_after_digits", "Tot:\t12abc", 12},
    {"digits_wrap_modulo_2_32", "Tot:\t4294967298", 2},
    {"leading_zeros", "Tot:\t000123", 123},
    {"key_not_looked_at", "xyz:\t5", 5},
    {"no_colon", "Tot\t5", 0},
    {"nothing_after_colon", "Tot:", 0},
    {"empty_line", "", 0},
    {"sign_without_digits", "Tot:\t-", 0},
};

class ValueLine : public PumpData, public testing::WithParamInterface<ValueCase> {};

TEST_P(ValueLine, Loads) {
  std::vector<std::string> lines = ExpectedLines();
  // Index 3 follows [VAK 1], [BOMBA 1] and [BICO 1].
  lines[3] = GetParam().line;
  WriteBytes(path, Join(lines));
  ASSERT_TRUE(LoadPumpData(station, path));
  EXPECT_EQ(station.Modules[0].Pumps[0].Nozzles[0].Totalizer, GetParam().expected);
  // The price just after the edited line and the next nozzle's totalizer must be untouched: an odd
  // value line still counts as exactly one line.
  EXPECT_EQ(station.Modules[0].Pumps[0].Nozzles[0].PricePerLitre, PriceFor(0, 0, 0));
  EXPECT_EQ(station.Modules[0].Pumps[0].Nozzles[1].Totalizer, TotalizerFor(0, 0, 1));
}

INSTANTIATE_TEST_SUITE_P(All, ValueLine, testing::ValuesIn(kValues),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PumpData, UnterminatedLastLineStillLoadsTheLastPrice) {
  std::string bytes = Join(ExpectedLines());
  // Drops the final CR and LF.
  bytes.resize(bytes.size() - 2);
  WriteBytes(path, bytes);
  ASSERT_TRUE(LoadPumpData(station, path));
  EXPECT_EQ(station.Modules[15].Pumps[3].Nozzles[3].PricePerLitre, PriceFor(15, 3, 3));
  EXPECT_EQ(station.Modules[15].Pumps[3].Nozzles[3].Totalizer, TotalizerFor(15, 3, 3));
  EXPECT_EQ(station.Modules[15].Pumps[3].Nozzles[2].PricePerLitre, PriceFor(15, 3, 2));
}

TEST_F(PumpData, FileCutAfterTheLastNozzleHeaderLoadsZeros) {
  std::vector<std::string> lines = ExpectedLines();
  // Keeps 846 lines, so the last one is index 845, the header of the last nozzle. Both of its
  // value lines are gone, yet the file loads because the headers are complete.
  lines.resize(kFileLines - 2);
  WriteBytes(path, Join(lines));
  ASSERT_TRUE(LoadPumpData(station, path));
  EXPECT_EQ(station.Modules[15].Pumps[3].Nozzles[3].Totalizer, 0u);
  EXPECT_EQ(station.Modules[15].Pumps[3].Nozzles[3].PricePerLitre, 0u);
  EXPECT_EQ(station.Modules[15].Pumps[3].Nozzles[2].Totalizer, TotalizerFor(15, 3, 2));
}

// A file cut short near its end: the last nozzle's lines that are missing
// load as 0, and a line that is there, with or without its line end, loads
// as written. Nothing is ever read twice.
struct CutEndCase {
  const char* name;
  size_t keptLines;     // lines of the whole file kept
  bool lastLineEnded;   // whether the last kept line keeps its line end
  uint32_t totalizer;   // module 16, pump 4, nozzle 4
  uint32_t price;
};

// The cut moves through the last three lines: 846 lines end with the header, 847 with the
// totalizer, 848 with the price. Leaving off the line end must not change what the last line
// gives.
const CutEndCase kCutEnds[] = {
    {"after_last_nozzle_header", kFileLines - 2, true, 0, 0},
    {"after_last_nozzle_header_unended", kFileLines - 2, false, 0, 0},
    {"after_last_totalizer", kFileLines - 1, true, TotalizerFor(15, 3, 3), 0},
    {"after_last_totalizer_unended", kFileLines - 1, false, TotalizerFor(15, 3, 3), 0},
    {"whole_file_last_line_unended", kFileLines, false, TotalizerFor(15, 3, 3), PriceFor(15, 3, 3)},
};

class CutEnd : public PumpData, public testing::WithParamInterface<CutEndCase> {};

TEST_P(CutEnd, MissingValuesLoadAsZero) {
  const CutEndCase& c = GetParam();
  std::vector<std::string> lines = ExpectedLines();
  lines.resize(c.keptLines);
  std::string bytes = Join(lines);
  // Two bytes, because Join ends its lines with CRLF here.
  if (!c.lastLineEnded) bytes.resize(bytes.size() - 2);
  WriteBytes(path, bytes);
  ASSERT_TRUE(LoadPumpData(station, path));
  EXPECT_EQ(station.Modules[15].Pumps[3].Nozzles[3].Totalizer, c.totalizer);
  EXPECT_EQ(station.Modules[15].Pumps[3].Nozzles[3].PricePerLitre, c.price);
  EXPECT_EQ(station.Modules[15].Pumps[3].Nozzles[2].PricePerLitre, PriceFor(15, 3, 2));
}

INSTANTIATE_TEST_SUITE_P(All, CutEnd, testing::ValuesIn(kCutEnds),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PumpData, SaveThatFailsBeforeTheRenameLeavesTheOldFile) {
  const std::string old = Join(ExpectedLines());
  WriteBytes(path, old);
  // A folder where the new contents would go makes the save fail.
  std::filesystem::create_directory(path + ".tmp");
  // Differs from the old contents, so the comparison below would notice a save that got through.
  SetAll(1, 2);
  EXPECT_FALSE(SavePumpData(station, path));
  EXPECT_EQ(ReadBytes(path), old);
}

TEST_F(PumpData, SaveThatFailsWhileWritingLeavesTheOldFile) {
  const std::string old = Join(ExpectedLines());
  WriteBytes(path, old);
  // Ten-digit values make the file long: the nozzle lines alone take 256 * 44 = 11264 bytes, far
  // beyond the limit of 1000.
  SetAll(0xFFFFFFFFu, 0xFFFFFFFFu);
  // A file size limit makes the disk refuse the new contents part way, as a
  // full disk would.
  constexpr rlim_t kSizeLimit = 1000;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
  // the write fails with an error that the save can report.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Lowers just the soft limit; the hard limit stays, so the process may raise the soft one again
  // afterwards.
  limited.rlim_cur = kSizeLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The result is kept and checked later, because the limit and the signal handler apply to the
  // whole process and are put back before anything else writes.
  const bool saved_ok = SavePumpData(station, path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(PumpData, SaveReplacesWhatAnInterruptedSaveLeftBehind) {
  WriteBytes(path, Join(ExpectedLines()));
  WriteBytes(path + ".tmp", "[VAK 1]\r\n[BOMBA 1]\r\n[BI");  // a save killed halfway
  // Without write permission the leftover cannot simply be opened and overwritten by an ordinary
  // user, so the save has to get past it another way.
  ASSERT_EQ(::chmod((path + ".tmp").c_str(), 0444), 0);
  SetAll(5, 6);
  ASSERT_TRUE(SavePumpData(station, path));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // Clears the station so that 5 and 6 can only come from the file.
  SetAll(0, 0);
  ASSERT_TRUE(LoadPumpData(station, path));
  EXPECT_TRUE(AllAre(5, 6));
}

TEST_F(PumpData, ReadOnlyFileIsLeftAlone) {
  const std::string old = Join(ExpectedLines());
  WriteBytes(path, old);
  // Renaming over a file needs write permission on the folder, not on the file, so a rename alone
  // would replace this one. The save must refuse because of the file's own mode.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  SetAll(1, 2);
  EXPECT_FALSE(SavePumpData(station, path));
  EXPECT_EQ(ReadBytes(path), old);
}

TEST_F(PumpData, SaveKeepsTheFilePermissions) {
  WriteBytes(path, Join(ExpectedLines()));
  // A newly created file takes its mode from the creation flags and the umask, so the old mode has
  // to be carried over when a new file takes the old one's place.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(SavePumpData(station, path));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(PumpData, SaveThroughALinkReplacesTheFileItPointsAt) {
  const std::string real = folder.File("real.txt");
  WriteBytes(real, "old\r\n");
  // A rename onto the link's own path would replace the link with a plain file and leave real.txt
  // as it was; the two checks below rule out both.
  std::filesystem::create_symlink(real, path);
  SetDistinct();
  ASSERT_TRUE(SavePumpData(station, path));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadBytes(real), Join(ExpectedLines()));
}

TEST_F(PumpData, SaveIntoAMissingFolderFails) {
  EXPECT_FALSE(SavePumpData(station, folder.File("missing/") + kPumpDataFileName));
}

// ---- why a save failed ----

// Every way a save fails names the file that could not be written and the
// system's reason, and leaves the previous file byte for byte, with no
// temporary file left beside it. Cases that need rights this machine does
// not give (mounting a file system, the immutable flag) are skipped.
struct SaveFailureCase {
  const char* name;
  // Makes the save fail; returns why it cannot here (the case is skipped),
  // or nothing.
  std::string (*arrange)(class PumpDataSaveFailure& test);
  int reason;             // the errno the message must name
  const char* failedFile;  // the file the message names, in the folder
};

// The members are public because the arrange functions are free functions that work on the
// fixture.
class PumpDataSaveFailure : public testing::TestWithParam<SaveFailureCase> {
 public:
  PumpDataSaveFailure() : station(view) {}

  TempFolder folder;
  // The folder the pump data file lives in; a case may mount over it.
  std::string work = folder.File("work");
  // Neither the work folder nor the file exists yet: the test body creates them, since a file
  // system may have to be mounted in between.
  std::string path = work + "/" + kPumpDataFileName;
  RecordingView view;
  Station station;
  // Let go before the folder goes.
  std::unique_ptr<testing_support::SmallFileSystem> fileSystem;
  // Declared last, so it is destroyed first, before the file system and the folder it refers to.
  std::unique_ptr<testing_support::ImmutableMark> mark;
};

std::string ReadOnlyFile(PumpDataSaveFailure& test) {
  return ::chmod(test.path.c_str(), 0444) == 0 ? "" : "chmod failed";
}
// Opening a folder for writing fails with EISDIR, so the message must name the temporary path.
std::string TemporaryIsAFolder(PumpDataSaveFailure& test) {
  std::filesystem::create_directory(test.path + ".tmp");
  return "";
}
// No entry can be created in an immutable folder, so the save already fails at the temporary file.
std::string ImmutableFolder(PumpDataSaveFailure& test) {
  test.mark = std::make_unique<testing_support::ImmutableMark>(test.work);
  return test.mark->Set() ? "" : test.mark->Why();
}
// Here the folder still accepts new files; it is the old file that cannot be replaced, so the
// message names that one.
std::string ImmutableFile(PumpDataSaveFailure& test) {
  test.mark = std::make_unique<testing_support::ImmutableMark>(test.path);
  return test.mark->Set() ? "" : test.mark->Why();
}
std::string FullFileSystem(PumpDataSaveFailure&) { return ""; }  // mounted before the file is written

// The file named tells which step fails: the data file when it may not be replaced itself, the
// .tmp file when the new contents cannot be created or written.
const SaveFailureCase kSaveFailures[] = {
    {"read_only_file", ReadOnlyFile, EACCES, "DadosBombas.txt"},
    {"temporary_is_a_folder", TemporaryIsAFolder, EISDIR, "DadosBombas.txt.tmp"},
    {"immutable_folder", ImmutableFolder, EPERM, "DadosBombas.txt.tmp"},
    {"immutable_file", ImmutableFile, EPERM, "DadosBombas.txt"},
    {"full_file_system", FullFileSystem, ENOSPC, "DadosBombas.txt.tmp"},
};

TEST_P(PumpDataSaveFailure, SaysWhichFileAndWhyAndLeavesTheOldFile) {
  const SaveFailureCase& c = GetParam();
  std::filesystem::create_directory(work);
  // ENOSPC picks out the full file system case. The mount has to come before the old file is
  // written, since mounting over a folder hides what it held.
  if (c.reason == ENOSPC) {
    fileSystem = std::make_unique<testing_support::SmallFileSystem>(work);
    if (!fileSystem->Mounted()) GTEST_SKIP() << fileSystem->Why();
  }
  const std::string old = Join(ExpectedLines());
  WriteBytes(path, old);
  // Filled only once the old file is complete, so that it is the new contents that find no room.
  if (fileSystem) {
    ASSERT_TRUE(fileSystem->Fill());
  }
  // Runs after the old file is written, because some arrangements change the mode or the flags of
  // that file.
  if (const std::string why = c.arrange(*this); !why.empty()) GTEST_SKIP() << why;
  for (auto& module : station.Modules)
    for (auto& pump : module.Pumps)
      for (auto& nozzle : pump.Nozzles) nozzle = {7, 0, 8};

  std::string error = "untouched";
  EXPECT_FALSE(SavePumpData(station, path, &error));
  // The whole message is compared: full path, colon, space and the system's text for the errno.
  EXPECT_EQ(error, work + "/" + c.failedFile + ": " + std::strerror(c.reason));
  if (mark) mark->Clear();
  EXPECT_EQ(ReadBytes(path), old);
  // In that case the .tmp entry is the folder the test made itself, so it is expected to remain.
  if (c.arrange != TemporaryIsAFolder) {
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
}

INSTANTIATE_TEST_SUITE_P(All, PumpDataSaveFailure, testing::ValuesIn(kSaveFailures),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vak
