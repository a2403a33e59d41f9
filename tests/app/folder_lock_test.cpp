// One simulator per working folder: the exclusive lock on the folder's lock
// file, and start-up refusing a second simulator on a folder in use.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/companion_file.h"
#include "app/script_asker.h"
#include "platform/single_instance.h"
#include "app/startup.h"
#include "support/temp_folder.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::RecordingView;
using testing_support::ScriptAsker;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// Checks the exclusive lock on a working folder at two levels. Bare FolderLock objects come first:
// a refused second holder, a lock moved to another file, a path that cannot be made. Then whole
// simulators start through the fixture's seams, where lockWorkingFolder makes the lock part of
// start-up and a refusal shows as one message and one call of endProcess. The simulators share the
// fixture's counter and companion file, and the folder must be free again once its holder is shut
// down and destroyed.
TEST(FolderLockTest, SecondLockOnTheSameFileFailsUntilTheFirstIsGone) {
  TempFolder folder;
  const std::string file = folder.File(kFolderLockName);
  auto first = std::make_unique<FolderLock>();
  std::string error;
  ASSERT_TRUE(first->Acquire(file, &error)) << error;

  // Each lock opens the file anew, so even in one process the second is
  // refused.
  FolderLock second;
  error.clear();
  EXPECT_FALSE(second.Acquire(file, &error));
  EXPECT_NE(error.find(file), std::string::npos) << error;
  // The error pointer may be null; the refusal is then told by the return value alone.
  EXPECT_FALSE(second.Acquire(file, nullptr));

  // Destroying the holder releases the lock. The object refused twice above must then succeed, so
  // a failed Acquire has to leave it usable.
  first.reset();
  error.clear();
  EXPECT_TRUE(second.Acquire(file, &error)) << error;
  EXPECT_TRUE(error.empty());
}

TEST(FolderLockTest, LockMovedToAnotherFileFreesTheFirst) {
  TempFolder folder;
  FolderLock lock;
  ASSERT_TRUE(lock.Acquire(folder.File("a.lock"), nullptr));
  // Acquire on a lock that already holds a file gives up the old one: a.lock becomes free for
  // `other`, while b.lock is refused to it.
  ASSERT_TRUE(lock.Acquire(folder.File("b.lock"), nullptr));
  FolderLock other;
  EXPECT_TRUE(other.Acquire(folder.File("a.lock"), nullptr));
  EXPECT_FALSE(other.Acquire(folder.File("b.lock"), nullptr));
}

TEST(FolderLockTest, FileThatCannotBeMadeFails) {
  TempFolder folder;
  const std::string file = folder.File("missing/" + std::string(kFolderLockName));
  FolderLock lock;
  std::string error;
  EXPECT_FALSE(lock.Acquire(file, &error));
  // rfind from position 0 can match only at the very start, so the message has to begin with the
  // path.
  EXPECT_EQ(error.rfind(file, 0), 0u) << error;
  EXPECT_GT(error.size(), file.size()) << "the reason follows the file";
  // A failed Acquire must not create the parent folder on its way.
  EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
}

// ---- start-up on a working folder in use ----

const LocalTime kNow{2026, 3, 14, 9, 26, 53, 589};

class FolderInUse : public testing::Test {
 protected:
  FolderInUse() {
    std::filesystem::create_directories(companions.Path() + "/system");
    // Version 3.1 satisfies start-up's check of the companion file, so a refusal in these tests
    // comes from the lock.
    WriteBytes(Companion(), MakeWindowsVersionFile(3, 1, 0, 0));
  }

  std::string Companion() const { return companions.File("system/Quendo.dll"); }

  StartupSeams Seams(ScriptAsker& asker) {
    StartupSeams seams;
    seams.asker = &asker;
    seams.endProcess = [this] { ++ended; };
    // Other copies of the program on the machine do not count.
    seams.countProcesses = [](const std::string&) { return 3; };
    seams.companionPaths = {Companion()};
    // Port 0 lets the system pick a free port, so two simulators in one process do not collide.
    seams.port = 0;
    seams.logFolder = working.Path();
    seams.workingDirectory = working.Path();
    seams.clock = [] { return kNow; };
    // With the count given here start-up does not ask for it, which is why the first simulator
    // shows no dialog at all.
    seams.moduleCount = 2;
    seams.lockWorkingFolder = true;
    return seams;
  }

  struct NoWindow : StartupWindow {};

  TempFolder working;
  TempFolder companions;
  RecordingView view;
  NoWindow window;
  int ended = 0;
};

TEST_F(FolderInUse, SecondSimulatorOnTheSameFolderIsRefused) {
  ScriptAsker firstAsker;
  auto first = std::make_unique<Simulator>(view, Seams(firstAsker));
  ASSERT_TRUE(first->Start(window));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(firstAsker.dialogs.empty());

  ScriptAsker secondAsker;
  RecordingView secondView;
  {
    Simulator second(secondView, Seams(secondAsker));
    EXPECT_FALSE(second.Start(window));
  }
  EXPECT_EQ(ended, 1);
  ASSERT_EQ(secondAsker.dialogs.size(), 1u);
  const testing_support::AskedDialog& told = secondAsker.dialogs[0];
  EXPECT_EQ(told.kind, testing_support::AskedDialog::Message);
  EXPECT_EQ(told.title, "SimuladorBombasQuendo");
  EXPECT_EQ(told.text.rfind("O programa já está aberto nesta pasta de trabalho.\n", 0), 0u)
      << told.text;
  EXPECT_NE(told.text.find(working.File(kFolderLockName)), std::string::npos) << told.text;

  // The first one runs on; once it is gone the folder is free again.
  EXPECT_NE(first->Endpoint().BoundPort(), 0);
  first->Shutdown(window);
  first.reset();
  ScriptAsker thirdAsker;
  Simulator third(view, Seams(thirdAsker));
  EXPECT_TRUE(third.Start(window));
  // Still the one refusal of `second`; the third start adds none.
  EXPECT_EQ(ended, 1);
  third.Shutdown(window);
}

TEST_F(FolderInUse, OtherFoldersRunSideBySide) {
  TempFolder otherWorking;
  ScriptAsker firstAsker;
  Simulator first(view, Seams(firstAsker));
  ASSERT_TRUE(first.Start(window));

  ScriptAsker secondAsker;
  RecordingView secondView;
  StartupSeams seams = Seams(secondAsker);
  // Only the working and log folders differ. The companion file stays shared and must not keep the
  // second simulator from starting.
  seams.workingDirectory = otherWorking.Path();
  seams.logFolder = otherWorking.Path();
  Simulator second(secondView, seams);
  EXPECT_TRUE(second.Start(window));
  EXPECT_EQ(ended, 0);
  EXPECT_NE(first.Endpoint().BoundPort(), second.Endpoint().BoundPort());
  second.Shutdown(window);
  first.Shutdown(window);
}

}  // namespace
}  // namespace vak
