/*
 * Checks the line-based text file reader and writer against real files in a temporary folder. A
 * table runs the reader over line numbers, line ends and separators. The remaining tests cover the
 * order of reads, failed opens, and what the writer leaves on disk, in one case by reading it back
 * with the reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/file_r.h"
#include "storage/file_w.h"
#include "support/temp_folder.h"

namespace vak {
namespace {

using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// One read of a file: the text of line `n` and the value after ":" on it.
struct ReadCase {
  const char* name;
  std::string contents;
  uint32_t n;
  std::string line;
  std::string value;
};

const ReadCase kReadCases[] = {
    {"line_zero", "A\nB\n", 0, "", ""},
    {"first_line", "A\nB\n", 1, "A", ""},
    {"second_line", "A\nB\n", 2, "B", ""},
    {"past_end_after_line_end", "A\nB\n", 3, "", ""},
    {"far_past_end", "A\nB\n", 0xFFFFFFFFu, "", ""},
    {"unterminated_last_line", "a:A\nb:B", 2, "b:B", ""},
    {"past_unterminated_last_line", "a:A\nb:B", 3, "", ""},
    {"far_past_unterminated_last_line", "a:A\nb:B", 9, "", ""},
    {"value_before_unterminated_line", "a:A\nb:B", 1, "a:A", "A"},
    {"crlf_dropped", "k:A\r\nk:B\r\n", 1, "k:A", "A"},
    {"crlf_second_line", "k:A\r\nk:B\r\n", 2, "k:B", "B"},
    {"empty_line", "A\n\nB\n", 2, "", ""},
    {"empty_file", "", 1, "", ""},
    {"leading_blanks_dropped", "Ppl:   1000\n", 1, "Ppl:   1000", "1000"},
    {"tab_is_not_a_blank", "Tot:\t123\n", 1, "Tot:\t123", "\t123"},
    {"trailing_blanks_kept", "x:  a b  \n", 1, "x:  a b  ", "a b  "},
    {"first_separator_wins", "a:b:c\n", 1, "a:b:c", "b:c"},
    {"no_separator", "Tot 5\n", 1, "Tot 5", ""},
    {"nothing_after_separator", "Tot:\n", 1, "Tot:", ""},
    {"text_ends_at_nul", std::string("ab\0c:d\n", 7), 1, "ab", ""},
    {"protocol_bytes_pass", "\x02" "1\xF6:\xF0\xFE\n", 1, "\x02" "1\xF6:\xF0\xFE", "\xF0\xFE"},
};

class Read : public testing::TestWithParam<ReadCase> {};

TEST_P(Read, LineAndValue) {
  const ReadCase& c = GetParam();
  TempFolder folder;
  WriteBytes(folder.File("f.txt"), c.contents);
  FileR reader;
  ASSERT_NE(reader.Open(folder.File("f.txt")), 0);
  EXPECT_EQ(reader.ReadLine(c.n), c.line);
  EXPECT_EQ(reader.ReadValue(c.n, ":"), c.value);
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(All, Read, testing::ValuesIn(kReadCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FileR, ReadsCountFromTheStartWhateverWasReadBefore) {
  TempFolder folder;
  WriteBytes(folder.File("f.txt"), "A\nB\n");
  FileR reader;
  ASSERT_EQ(reader.Open(folder.File("f.txt")), 1);
  EXPECT_EQ(reader.ReadLine(2), "B");
  EXPECT_EQ(reader.ReadLine(3), "");
  EXPECT_EQ(reader.ReadLine(1), "A");
  EXPECT_EQ(reader.CurrentLine, 1);
  EXPECT_EQ(reader.ReadLine(2), "B");
}

TEST(FileR, MissingFileLeavesTheReaderClosed) {
  TempFolder folder;
  FileR reader;
  EXPECT_EQ(reader.Open(folder.File("missing.txt")), 0);
  EXPECT_EQ(reader.Opened, 0);
  EXPECT_EQ(reader.FileName, "");
  EXPECT_EQ(reader.ReadLine(1), "");
  EXPECT_EQ(reader.ReadValue(1, ":"), "");
}

// On Linux a folder can be opened for reading and only the read itself fails, so a successful
// system open is not enough to report success.
TEST(FileR, FolderInPlaceOfTheFileFailsToOpen) {
  TempFolder folder;
  FileR reader;
  EXPECT_EQ(reader.Open(folder.Path()), 0);
  EXPECT_EQ(reader.ReadLine(1), "");
}

TEST(FileW, WritesBytesUnchangedWithCrLfAndReadsBackTheSame) {
  TempFolder folder;
  const std::string path = folder.File("w.txt");
  const std::vector<std::string> lines = {"[VAK 1]", "", "TX: \x02" "1\xF6\xF0\xFE" "3a",
                                          "Tot:\t4294967295"};
  {
    FileW writer;
    ASSERT_TRUE(writer.Open(path, false));
    for (const std::string& line : lines) EXPECT_TRUE(writer.WriteLine(line));
    EXPECT_TRUE(writer.Close());
    EXPECT_FALSE(writer.Failed());
  }
  EXPECT_EQ(ReadBytes(path), "[VAK 1]\r\n\r\nTX: \x02" "1\xF6\xF0\xFE" "3a\r\nTot:\t4294967295\r\n");
  FileR reader;
  ASSERT_EQ(reader.Open(path), 1);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The reader drops both the carriage return and the line feed, which is why the lines compare
    // equal to what was passed in.
    EXPECT_EQ(reader.ReadLine(static_cast<uint32_t>(i + 1)), lines[i]) << "line " << i + 1;
  }
}

TEST(FileW, OpenEmptiesOrAppends) {
  TempFolder folder;
  const std::string path = folder.File("w.txt");
  WriteBytes(path, "old\r\n");
  {
    // There is no call to Close here: the end of the block must put the line on disk before
    // ReadBytes looks at the file.
    FileW writer;
    ASSERT_TRUE(writer.Open(path, true));
    writer.WriteLine("more");
  }
  EXPECT_EQ(ReadBytes(path), "old\r\nmore\r\n");

  FileW writer;
  ASSERT_TRUE(writer.Open(path, false));
  EXPECT_EQ(ReadBytes(path), "");  // emptied at the open, before any line is written
  writer.WriteLine("new");
  writer.Close();
  EXPECT_EQ(ReadBytes(path), "new\r\n");
}

// After a failed open Failed() is true and lines are turned down, yet Close() still returns true,
// so its result alone does not show that anything was written.
TEST(FileW, NothingIsWrittenWithoutAnOpenFile) {
  TempFolder folder;
  FileW writer;
  EXPECT_FALSE(writer.WriteLine("lost"));
  EXPECT_FALSE(writer.Open(folder.File("no/such/folder.txt"), false));
  EXPECT_TRUE(writer.Failed());
  EXPECT_FALSE(writer.WriteLine("lost"));
  EXPECT_TRUE(writer.Close());
}

}  // namespace
}  // namespace vak
