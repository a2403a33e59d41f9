// The About box: its texts with and without a version record for the
// simulator's file, read once when the box is created.
#include "console/qt/about_box.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/companion_file.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload has to live in the
// namespace of QString itself. These macros open that namespace when Qt is built inside one and
// expand to nothing otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace vak {
namespace {

// A version reader that records the names it is asked for.
struct FakeReader {
  bool found;
  int32_t major, minor, release, build;
  // Held by pointer because operator() is const and the test reads the list afterwards. The vector
  // belongs to the test and must outlive every call of the reader.
  std::vector<std::string>* asked;

  bool operator()(const std::string& name, int32_t& ma, int32_t& mi, int32_t& re,
                  int32_t& bu) const {
    // Recorded before the result is decided, so failed lookups count too. On failure the four
    // output numbers are left untouched.
    asked->push_back(name);
    if (!found) return false;
    ma = major, mi = minor, re = release, bu = build;
    return true;
  }
};

// findChildren searches the whole widget tree, so labels nested inside panels are included.
// Callers should look for a text rather than rely on its position.
QStringList PanelTexts(const AboutBox& box) {
  QStringList texts;
  for (const QLabel* label : box.findChildren<QLabel*>()) texts << label->text();
  return texts;
}

struct AboutCase {
  const char* name;
  bool found;
  // Ignored when found is false, since the reader returns before copying them.
  int32_t major, minor, release, build;
  const char* simulatorText;
};

// The first three parts are joined by dots and the fourth goes in the brackets: 2, 1, 3, 0 gives
// "2.1.3 (build 0)". 65535 is the largest value a 16-bit part can hold.
const AboutCase kCases[] = {
    {"no_version_record", false, 0, 0, 0, 0, "-"},
    {"version_2_1_3_0", true, 2, 1, 3, 0, "2.1.3 (build 0)"},
    {"widest_parts", true, 65535, 65535, 65535, 65535, "65535.65535.65535 (build 65535)"},
    {"no_leading_zeros", true, 10, 0, 7, 42, "10.0.7 (build 42)"},
};

class AboutBoxTexts : public testing::TestWithParam<AboutCase> {};

TEST_P(AboutBoxTexts, VersionTexts) {
  const AboutCase& c = GetParam();
  std::vector<std::string> asked;
  AboutBox box(FakeReader{c.found, c.major, c.minor, c.release, c.build, &asked});

  EXPECT_EQ(asked, std::vector<std::string>{"SimuladorBombasJex"});
  EXPECT_EQ(box.LblVersaoSimulador->text(), QString::fromUtf8(c.simulatorText));
  // The same text is expected in every case, whether or not a version record was found.
  EXPECT_EQ(box.LblVersaoSlave->text(), QStringLiteral("1.0.0"));
}

INSTANTIATE_TEST_SUITE_P(All, AboutBoxTexts, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AboutBoxTexts, ProductMakerAndDescription) {
  std::vector<std::string> asked;
  AboutBox box(FakeReader{false, 0, 0, 0, 0, &asked});
  EXPECT_EQ(box.windowTitle(), QStringLiteral("Sobre o Simulador de Bomba"));
  const QStringList texts = PanelTexts(box);
  // contains compares whole list entries, so each text must be the complete text of some label.
  for (const char* text : {"Produto:", "Empresa:", "v. Simulador:", "v. Slave:", "Descrição:",
                           "Simulador de Bomba", "Tavrel Technology"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
  EXPECT_EQ(box.MemoDesc->toPlainText(),
            QString::fromUtf8("Simula o funcionamento da\nautomação JEX\n"
                              "para gerenciamento de bombas\nGilbarco e Wayne"));
  EXPECT_FALSE(box.MemoDesc->isReadOnly());
  EXPECT_EQ(box.BtnOk->text(), QStringLiteral("&OK"));
}

// The box as the program creates it reads the file through the real version
// reader, from the working directory when the program's folder lacks it.
TEST(AboutBoxFile, ReadsTheSimulatorFileFromTheWorkingDirectory) {
  namespace fs = std::filesystem;
  // The working directory is shared by the whole process, so it is saved here and put back for
  // later tests.
  const fs::path cwd = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("vak-about-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  {
    AboutBox without;
    EXPECT_EQ(without.LblVersaoSimulador->text(), QStringLiteral("-"));
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next box reads it.
  std::ofstream(dir / "SimuladorBombasJex", std::ios::binary) << MakeWindowsVersionFile(2, 1, 3, 0);
  AboutBox with;
  // Leaves the folder before deleting it. The checks below run with the file already gone, so they
  // need the text taken at construction.
  fs::current_path(cwd);
  fs::remove_all(dir);
  EXPECT_EQ(with.LblVersaoSimulador->text(), QStringLiteral("2.1.3 (build 0)"));
  EXPECT_EQ(with.LblVersaoSlave->text(), QStringLiteral("1.0.0"));
}

// Shown without blocking; "&OK" hides it, and showing it again gives the
// same texts without reading the file again.
TEST(AboutBoxLife, OkHidesAndReopeningKeepsTheTexts) {
  std::vector<std::string> asked;
  AboutBox box(FakeReader{true, 2, 1, 3, 0, &asked});
  box.show();
  EXPECT_FALSE(box.isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_TRUE(box.isVisible());

  box.BtnOk->click();
  EXPECT_FALSE(box.isVisible());

  box.show();
  EXPECT_TRUE(box.isVisible());
  EXPECT_EQ(box.LblVersaoSimulador->text(), QStringLiteral("2.1.3 (build 0)"));
  // One lookup in total, across creation, two shows and the hide between them.
  EXPECT_EQ(asked.size(), 1u);
  box.close();
}

}  // namespace
}  // namespace vak
