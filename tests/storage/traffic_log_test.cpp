/*
 * Checks the log through the files it leaves on disk. Apart from the file name test, the tests
 * give a TrafficLog a temporary folder and a clock callable with fixed readings, write lines and
 * compare the folder's bytes or names. As the clock decides both the day in the file name and the
 * stamp on the line, midnight and equal stamps can be set up exactly. The last test has two
 * threads write through one log and then counts the whole lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "storage/traffic_log.h"
#include "support/temp_folder.h"

namespace vak {
namespace {

using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

LocalTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  return {year, month, day, hour, minute, second, ms};
}

// The clock hands out the given readings in turn, then repeats the last.
class ScriptedClock {
 public:
  // `readings` must hold at least one entry, since the first call reads index 0 unchecked.
  explicit ScriptedClock(std::vector<LocalTime> readings) : readings_(std::move(readings)) {}
  Clock AsClock() {
    // The callable holds a pointer to this object, so the ScriptedClock must outlive the log using
    // it. Copies of the callable share one position in the readings.
    return [this] {
      const LocalTime t = readings_[next_];
      if (next_ + 1 < readings_.size()) ++next_;
      return t;
    };
  }

 private:
  std::vector<LocalTime> readings_;
  size_t next_ = 0;
};

// Subfolders are listed too, and the order is unspecified, so a comparison with several names
// would need sorting first.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(TrafficLog, FileNameIsDayMonthYear) {
  EXPECT_EQ(TrafficLog::FileNameFor(At(2013, 10, 28, 14, 5, 9, 47)), "simuladorlog_Quendo_281013.txt");
  EXPECT_EQ(TrafficLog::FileNameFor(At(2005, 1, 2, 0, 0, 0, 0)), "simuladorlog_Quendo_020105.txt");
  // Only the last two digits of the year are kept: 2100 gives 00.
  EXPECT_EQ(TrafficLog::FileNameFor(At(2100, 12, 31, 0, 0, 0, 0)), "simuladorlog_Quendo_311200.txt");
}

TEST(TrafficLog, LineIsStampSpaceTextCrLfWithTheTextsBytesUnchanged) {
  TempFolder folder;
  // The second reading is earlier on the same day: lines stay in the order of the calls, not of
  // their stamps.
  ScriptedClock clock({At(2013, 10, 28, 14, 5, 9, 47), At(2013, 10, 28, 9, 0, 0, 5)});
  TrafficLog log(folder.Path(), clock.AsClock());
  // The literal is split because "\x021" would be read as one hex escape.
  std::string reply = "TX: \x02" "1";
  // Bytes above 0x7F, which a conversion of the text's encoding would alter.
  for (int b = 0xF0; b <= 0xFE; ++b) reply += static_cast<char>(b);
  reply += "3a";
  log.WriteLogFile(reply);
  // An empty text still gives a line: the stamp, its space and CR LF.
  log.WriteLogFile("");
  EXPECT_EQ(ReadBytes(folder.File("simuladorlog_Quendo_281013.txt")),
            "14:05:09:047 " + reply + "\r\n09:00:00:005 \r\n");
}

TEST(TrafficLog, ExistingFileOfTheDayIsExtended) {
  TempFolder folder;
  const std::string path = folder.File("simuladorlog_Quendo_281013.txt");
  WriteBytes(path, "10:00:00:000 ------------ INICIO DO LOG ------------\r\n");
  TrafficLog log(folder.Path(), [] { return At(2013, 10, 28, 11, 0, 0, 0); });
  log.WriteLogFile("------------ FIM DO LOG ---------------");
  EXPECT_EQ(ReadBytes(path),
            "10:00:00:000 ------------ INICIO DO LOG ------------\r\n"
            "11:00:00:000 ------------ FIM DO LOG ---------------\r\n");
}

TEST(TrafficLog, LinesAcrossMidnightLandInTheFileOfTheirOwnStamp) {
  TempFolder folder;
  // One millisecond apart, yet day, month and year all change, so the same log object has to move
  // to another file.
  ScriptedClock clock({At(2013, 12, 31, 23, 59, 59, 999), At(2014, 1, 1, 0, 0, 0, 0)});
  TrafficLog log(folder.Path(), clock.AsClock());
  log.WriteLogFile("a");
  log.WriteLogFile("b");
  EXPECT_EQ(ReadBytes(folder.File("simuladorlog_Quendo_311213.txt")), "23:59:59:999 a\r\n");
  EXPECT_EQ(ReadBytes(folder.File("simuladorlog_Quendo_010114.txt")), "00:00:00:000 b\r\n");
}

TEST(TrafficLog, TheClockIsReadOncePerLine) {
  // Were the name and the stamp read apart, the midnight tick between the
  // two readings would file the line under the wrong day.
  TempFolder folder;
  ScriptedClock clock({At(2013, 12, 31, 23, 59, 59, 999), At(2014, 1, 1, 0, 0, 0, 0)});
  TrafficLog log(folder.Path(), clock.AsClock());
  log.WriteLogFile("a");
  // A name taken from a second reading would show here as 010114; a stamp taken from one would
  // show below as 00:00:00:000.
  EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{"simuladorlog_Quendo_311213.txt"});
  EXPECT_EQ(ReadBytes(folder.File("simuladorlog_Quendo_311213.txt")), "23:59:59:999 a\r\n");
}

TEST(TrafficLog, MissingFolderCreatesNothingAndRaisesNothing) {
  TempFolder folder;
  // The subfolder is never made. The parent is listed at the end, so a folder created on the way
  // would show as well as a stray file.
  TrafficLog log(folder.File("jexlogx"), [] { return At(2013, 10, 28, 14, 5, 9, 47); });
  log.WriteLogFile("------------ INICIO DO LOG ------------");
  log.WriteLogFile("TX: x");
  EXPECT_TRUE(FilesIn(folder.Path()).empty());
}

TEST(TrafficLog, TwoThreadsNeverMixLines) {
  constexpr int kLinesPerThread = 1000;
  constexpr size_t kTextLength = 300;
  TempFolder folder;
  // A clock without state, as both threads call it and ScriptedClock moves its position without a
  // lock.
  TrafficLog log(folder.Path(), [] { return At(2013, 10, 28, 14, 5, 9, 47); });
  const std::string texts[2] = {"TX: " + std::string(kTextLength, 'a'),
                                "TX: " + std::string(kTextLength, 'b')};
  std::latch together(2);  // both threads write at the same time
  std::vector<std::thread> writers;
  for (const std::string& text : texts) {
    writers.emplace_back([&log, &text, &together] {
      together.arrive_and_wait();
      for (int i = 0; i < kLinesPerThread; ++i) log.WriteLogFile(text);
    });
  }
  for (std::thread& t : writers) t.join();

  const std::string bytes = ReadBytes(folder.File("simuladorlog_Quendo_281013.txt"));
  std::map<std::string, int> counts;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    ++counts[bytes.substr(start, end - start)];
  }
  // Bytes left after the last CR LF would make these differ.
  EXPECT_EQ(start, bytes.size());
  // A mixed line would be a further key. This comes before the lookups below, as operator[] adds
  // missing keys.
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts["14:05:09:047 " + texts[0]], kLinesPerThread);
  EXPECT_EQ(counts["14:05:09:047 " + texts[1]], kLinesPerThread);
}

}  // namespace
}  // namespace vak
