// Reading the fixed file version from Windows library images, from this
// program's own executable, and refusing everything else without harm.
#include "platform/file_version.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/companion_file.h"
#include "platform/version/version_record.h"

namespace vak {
extern const VersionRecord kOwnVersionRecord;
}

namespace vak {
namespace {

namespace fs = std::filesystem;

// Outputs start at a value no file carries, to show when they were touched.
constexpr int32_t kUntouched = -7;

struct Version {
  int32_t major = kUntouched, minor = kUntouched, release = kUntouched, build = kUntouched;
  bool operator==(const Version&) const = default;
};

void PrintTo(const Version& v, std::ostream* os) {
  *os << v.major << "." << v.minor << "." << v.release << "." << v.build;
}

const Version kNoVersion{};

Version Read(const std::string& path, bool expected = true) {
  Version v;
  EXPECT_EQ(ReadFileVersion(path, v.major, v.minor, v.release, v.build), expected) << path;
  return v;
}

// Layout of the image MakeWindowsVersionFile writes, used to damage it.
constexpr std::size_t kNewHeaderPointerAt = 0x3C;
constexpr std::size_t kSectionCountAt = 0x46;
constexpr std::size_t kResourceDirectoryRvaAt = 0xC8;
constexpr std::size_t kSectionRawPointerAt = 0x14C;
constexpr std::size_t kResourceAt = 0x200;
constexpr std::size_t kTypeEntryIdAt = kResourceAt + 0x10;
constexpr std::size_t kTypeEntryTargetAt = kResourceAt + 0x14;
constexpr std::size_t kDataEntrySizeAt = kResourceAt + 0x4C;
constexpr std::size_t kRecordAt = kResourceAt + 0x58;
constexpr std::size_t kRecordEnd = kRecordAt + kVersionRecordSize;

void Put32(std::string& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

class FileVersionTest : public testing::Test {
 protected:
  void SetUp() override {
    // One flat folder per test; parameterised test names hold a '/'.
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("vak-file-version-" + std::to_string(getpid()) + "-" + test);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(cwd_);
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path.string();
  }
  static std::string OwnExecutable() { return fs::read_symlink("/proc/self/exe").string(); }

  fs::path dir_;
  fs::path cwd_;
};

struct VersionCase {
  const char* name;
  Version version;
};

const VersionCase kVersions[] = {
    {"companion_3_1_0_0", {3, 1, 0, 0}},
    {"title_example_2_1_3_0", {2, 1, 3, 0}},
    {"widest_parts", {65535, 65535, 65535, 65535}},
    {"parts_not_swapped", {0xA5, 0x5A, 0x1234, 0xC3}},
    {"all_zero", {0, 0, 0, 0}},
};

class WindowsImage : public FileVersionTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(WindowsImage, VersionReadBack) {
  const Version& v = GetParam().version;
  const std::string path =
      Write("Quendo.dll", MakeWindowsVersionFile(v.major, v.minor, v.release, v.build));
  EXPECT_EQ(Read(path), v);
}

INSTANTIATE_TEST_SUITE_P(All, WindowsImage, testing::ValuesIn(kVersions),
                         [](const auto& i) { return std::string(i.param.name); });

// Damage to one field of a good 3.1.0.0 image; each leaves no readable record.
struct DamageCase {
  const char* name;
  std::size_t at;
  uint32_t value;
};

const DamageCase kDamage[] = {
    {"new_header_beyond_file", kNewHeaderPointerAt, 0xFFFFFFF0u},
    {"new_header_inside_dos_header", kNewHeaderPointerAt, 0x10},
    {"too_many_sections", kSectionCountAt, 0xFFFF},
    {"no_resource_directory", kResourceDirectoryRvaAt, 0},
    {"resource_directory_outside_sections", kResourceDirectoryRvaAt, 0x7FFF0000},
    {"section_data_beyond_file", kSectionRawPointerAt, 0x7FFFFF00},
    {"no_version_resource", kTypeEntryIdAt, 3},
    {"type_entry_not_a_directory", kTypeEntryTargetAt, 0x48},
    {"type_entry_loops_to_root", kTypeEntryTargetAt, 0x80000000u},
    {"type_entry_beyond_section", kTypeEntryTargetAt, 0x8FFFFFF0u},
    {"record_length_beyond_data", kRecordAt, 0x0034FFFF},
    {"record_length_short", kRecordAt, 0x00340010},
    {"record_value_short", kRecordAt, 0x0010005C},
    {"record_key_wrong", kRecordAt + 6, 0x00000057},
    {"record_signature_wrong", kRecordAt + kFixedInfoOffset, 0xFEEF04BE},
    {"data_entry_size_short", kDataEntrySizeAt, 0x10},
};

class DamagedImage : public FileVersionTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedImage, RefusedWithOutputsUntouched) {
  std::string bytes = MakeWindowsVersionFile(3, 1, 0, 0);
  Put32(bytes, GetParam().at, GetParam().value);
  EXPECT_EQ(Read(Write("Quendo.dll", bytes), false), kNoVersion);
}

INSTANTIATE_TEST_SUITE_P(All, DamagedImage, testing::ValuesIn(kDamage),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FileVersionTest, EveryTruncationThatCutsTheRecordIsRefused) {
  const std::string image = MakeWindowsVersionFile(3, 1, 0, 0);
  ASSERT_GE(image.size(), kRecordEnd);
  const std::string path = (dir_ / "Quendo.dll").string();
  for (std::size_t length = 0; length <= image.size(); ++length) {
    Write("Quendo.dll", image.substr(0, length));
    const bool whole = length >= kRecordEnd;
    EXPECT_EQ(Read(path, whole), whole ? (Version{3, 1, 0, 0}) : kNoVersion) << "length " << length;
  }
}

TEST_F(FileVersionTest, FilesWithoutARecordAreRefused) {
  std::string garbage(4096, '\0');
  uint32_t seed = 0xA5A5A5A5u;
  for (char& c : garbage) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  std::string mzGarbage = garbage;
  mzGarbage.replace(0, 2, "MZ");
  const std::string paths[] = {
      Write("empty", ""),
      Write("text.txt", "Simulador de Bombas\r\n"),
      Write("garbage.bin", garbage),
      Write("mz_garbage.dll", mzGarbage),
      Write("elf_header_only", std::string("\x7F" "ELF\x02\x01", 6)),
      (dir_ / "missing.dll").string(),
      dir_.string(),                    // a folder
      "/bin/sh",                        // a real executable without a record
      "",
  };
  for (const std::string& path : paths) EXPECT_EQ(Read(path, false), kNoVersion) << path;
}

// A huge file is never read whole: only the headers and, for an ELF file
// without sections, a bounded search.
TEST_F(FileVersionTest, HugeSparseFilesAreRefused) {
  constexpr off_t kHuge = off_t{8} << 30;
  for (const char* head : {"MZ", "\x7F" "ELF\x02\x01"}) {
    const std::string path = Write("huge", head);
    ASSERT_EQ(truncate(path.c_str(), kHuge), 0);
    EXPECT_EQ(Read(path, false), kNoVersion);
  }
}

// The program's executable carries the project's version; the core tests
// carry the same generated record.
TEST_F(FileVersionTest, OwnExecutableCarriesTheProjectVersion) {
  const Version project{VAK_OWN_VERSION_MAJOR, VAK_OWN_VERSION_MINOR, VAK_OWN_VERSION_RELEASE,
                        VAK_OWN_VERSION_BUILD};
  Version fromRecord;
  const std::string_view record(reinterpret_cast<const char*>(kOwnVersionRecord.data()),
                                kOwnVersionRecord.size());
  EXPECT_TRUE(ReadVersionRecord(record, fromRecord.major, fromRecord.minor, fromRecord.release,
                                fromRecord.build));
  EXPECT_EQ(fromRecord, project);
  EXPECT_EQ(Read(OwnExecutable()), project);
  EXPECT_EQ(Read("/proc/self/exe"), project);
}

// Without its section table the record is still found in the file.
TEST_F(FileVersionTest, OwnRecordFoundWithoutSectionNames) {
  std::ifstream in(OwnExecutable(), std::ios::binary);
  std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kSectionCountAt64 = 0x3C;
  ASSERT_GT(elf.size(), kSectionCountAt64 + 2);
  elf[kSectionCountAt64] = elf[kSectionCountAt64 + 1] = '\0';
  EXPECT_EQ(Read(Write("stripped", elf)),
            (Version{VAK_OWN_VERSION_MAJOR, VAK_OWN_VERSION_MINOR, VAK_OWN_VERSION_RELEASE,
                     VAK_OWN_VERSION_BUILD}));
}

// An ELF file without section names is searched for the record piece by
// piece: wherever the record lies (at the start, across the boundary of two
// pieces, far past the first), and however large the file, it is found.
TEST_F(FileVersionTest, RecordFoundAnywhereInAnElfWithoutSectionNames) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr VersionRecord kRecord = BuildVersionRecord(4, 3, 2, 1, kFileTypeApp);
  std::string header(64, '\0');
  header.replace(0, 4, "\x7F" "ELF");
  header[4] = 2;  // 64-bit
  header[5] = 1;  // little-endian
  struct Case {
    const char* name;
    std::size_t at;
  };
  const Case cases[] = {
      {"just_after_the_header", 64},
      {"across_two_pieces", 4 * kMiB - 40},
      {"right_after_a_piece", 4 * kMiB},
      {"past_32_MiB", 37 * kMiB + 3},
  };
  for (const Case& c : cases) {
    std::string elf = header + std::string(c.at - header.size(), '\xA5');
    elf.append(reinterpret_cast<const char*>(kRecord.data()), kRecord.size());
    elf += std::string(1000, '\x5A');
    EXPECT_EQ(Read(Write(c.name, elf)), (Version{4, 3, 2, 1})) << c.name;
  }
}

// A bare name is found in the program's own folder first, then in the
// working directory.
TEST_F(FileVersionTest, BareNameLookup) {
  const std::string own = fs::path(OwnExecutable()).filename().string();
  fs::current_path(dir_);
  Write(own, MakeWindowsVersionFile(9, 9, 9, 9));  // loses to the own folder's file
  Write("QuendoOnlyHere.dll", MakeWindowsVersionFile(2, 1, 3, 0));

  EXPECT_EQ(Read(own), (Version{VAK_OWN_VERSION_MAJOR, VAK_OWN_VERSION_MINOR,
                                VAK_OWN_VERSION_RELEASE, VAK_OWN_VERSION_BUILD}));
  EXPECT_EQ(Read("QuendoOnlyHere.dll"), (Version{2, 1, 3, 0}));
  EXPECT_EQ(Read("NotAnywhere.dll", false), kNoVersion);
}

}  // namespace
}  // namespace vak
