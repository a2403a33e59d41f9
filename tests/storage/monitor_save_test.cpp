/*
 * Checks the name and the contents of a saved monitor log. The name is compared as text for a set
 * of moments. The writer is run against a real temporary folder and its output compared byte for
 * byte, so line ends and bytes above 0x7F count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/monitor_save.h"
#include "support/temp_folder.h"

namespace vak {
namespace {

using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

struct NameCase {
  const char* name;
  LocalTime time;
  const char* expected;
};

// The year is its last two digits without padding, while the other parts are padded to two:
// 2005-01-02 gives 50102 and 2100-07-09 gives 00709. The 999 in the first case leaves no trace in
// the name.
const NameCase kNames[] = {
    {"afternoon", {2013, 10, 28, 14, 5, 9, 999}, "LogSimuladorBomba_131028_140509.txt"},
    {"single_digit_year", {2005, 1, 2, 3, 4, 5, 0}, "LogSimuladorBomba_50102_030405.txt"},
    {"year_00", {2100, 7, 9, 0, 0, 0, 0}, "LogSimuladorBomba_00709_000000.txt"},
    {"last_second_of_year", {2019, 12, 31, 23, 59, 59, 0}, "LogSimuladorBomba_191231_235959.txt"},
};

class MonitorName : public testing::TestWithParam<NameCase> {};

TEST_P(MonitorName, FromTheMoment) {
  EXPECT_EQ(MonitorSaveFileName(GetParam().time), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, MonitorName, testing::ValuesIn(kNames),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(MonitorSave, WritesTheLinesBytesWithCrLfReplacingAnOldFile) {
  TempFolder folder;
  const std::string path = folder.File("LogSimuladorBomba_131028_140509.txt");
  // Longer than the new contents, so a file that was not truncated would show leftover x bytes.
  WriteBytes(path, std::string(5000, 'x'));
  // The literals are split because a hex escape swallows the hex digits that follow it.
  const std::vector<std::string> lines = {"RX: \x02" "1\xF0" "30", "TX: \x02" "1\xF6\xE7\xF0" "3a",
                                          "", "ERRO AO ENVIAR RESPOSTA"};
  std::string error = "untouched";
  ASSERT_TRUE(WriteMonitorFile(path, lines, &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(ReadBytes(path), "RX: \x02" "1\xF0" "30\r\nTX: \x02" "1\xF6\xE7\xF0" "3a\r\n\r\n"
                             "ERRO AO ENVIAR RESPOSTA\r\n");
}

TEST(MonitorSave, EmptyMonitorGivesAnEmptyFile) {
  TempFolder folder;
  const std::string path = folder.File("m.txt");
  ASSERT_TRUE(WriteMonitorFile(path, {}, nullptr));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ReadBytes(path), "");
}

TEST(MonitorSave, UnwritableFileIsReportedWithItsName) {
  TempFolder folder;
  // The folder "missing" is not created, so the file cannot be opened.
  const std::string path = folder.File("missing/m.txt");
  std::string error;
  EXPECT_FALSE(WriteMonitorFile(path, {"RX: 01"}, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
}

}  // namespace
}  // namespace vak
