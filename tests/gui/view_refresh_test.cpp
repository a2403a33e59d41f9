// The windows refreshed from one timer: whatever the station tells them in
// a burst, the monitor ends with exactly the lines an uncoalesced monitor
// shows (the lines after the last clear, in order), the nozzle fields and
// panels show their latest values, and a burst of datagrams costs a bounded
// number of refreshes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/qt/main_window.h"
#include "app/script_asker.h"
#include "gui/view_refresh.h"
#include "support/ready_seams.h"
#include "support/udp_master.h"
#include "simulation/display_format.h"
#include "console/qt/module_window.h"
#include "console/qt/qt_station_view.h"
#include "support/temp_folder.h"
#include "support/frames.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::RecordingView;
using testing_support::ScriptAsker;
using testing_support::TempFolder;
using testing_support::UdpMaster;
using testing_support::WriteBytes;

[[maybe_unused]] void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

const LocalTime kNow{2024, 3, 4, 5, 6, 7, 8};

class ViewRefresh : public testing::Test {
 protected:
  void SetUp() override {
    StartupSeams seams = testing_support::ReadySeams(folder);
    seams.asker = &asker;
    seams.endProcess = [] {};
    seams.clock = [] { return kNow; };
    seams.manualClock = true;
    simulator = std::make_unique<Simulator>(view, seams);
    window = std::make_unique<MainWindow>(*simulator, view, asker);
    asker.texts = {"16"};
    ASSERT_TRUE(window->Start());
    ShowQueued();
    asker.dialogs.clear();
    // The uncoalesced monitor: every line and clear as the station makes it.
    station().AddListener(&reference);
    // What reaches the widget.
    QObject::connect(&view, &QtStationView::MonitorLinesAdded, memo(),
                     [this](const QStringList& lines) { linesAppended += lines.size(); });
    QObject::connect(&view, &QtStationView::MonitorCleared, memo(), [this] { ++widgetClears; });
  }
  void TearDown() override {
    station().RemoveListener(&reference);
    if (window) window->close();
  }

  Station& station() { return simulator->GetStation(); }
  QPlainTextEdit* memo() { return window->findChild<QPlainTextEdit*>("MemoLog"); }
  void ShowQueued() { ASSERT_TRUE(testing_support::ShowQueued(view)); }

  // The text an uncoalesced monitor shows now.
  QString ReferenceText() {
    std::lock_guard guard(reference.mutex);
    QStringList lines;
    for (const std::string& line : reference.monitor) lines.append(FromWindows1252(line));
    return lines.join('\n');
  }
  size_t ReferenceLines() {
    std::lock_guard guard(reference.mutex);
    return reference.monitor.size();
  }

  TempFolder folder;
  ScriptAsker asker;
  QtStationView view{asker};
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<MainWindow> window;
  RecordingView reference;
  qsizetype linesAppended = 0;
  int widgetClears = 0;
};

// One refresh after a burst with clears in it: only the lines after the
// last clear reach the widget, and the widget shows them all.
TEST_F(ViewRefresh, OneBatchWithClearsAppendsOnlyTheLinesAfterTheLastClear) {
  station().AddMonitorLine("RX: before");
  ShowQueued();
  const int before = view.RefreshCount();
  linesAppended = 0;
  for (int i = 0; i < 1200; ++i) station().AddMonitorLine("RX: a" + std::to_string(i));
  station().ClearMonitor();  // "Limpar Dados"
  for (int i = 0; i < 1100; ++i) station().AddMonitorLine("TX: b" + std::to_string(i));
  window->MainTick();  // past 1000 lines: the monitor clears itself
  for (int i = 0; i < 200; ++i) station().AddMonitorLine("RX: c" + std::to_string(i));
  EXPECT_TRUE(view.RefreshPending());
  ShowQueued();

  EXPECT_EQ(view.RefreshCount() - before, 1);
  EXPECT_EQ(widgetClears, 1);
  EXPECT_EQ(linesAppended, 200);
  EXPECT_EQ(memo()->blockCount(), 200);
  EXPECT_EQ(memo()->toPlainText(), ReferenceText());
  EXPECT_EQ(memo()->toPlainText().split('\n').front(), "RX: c0");
  EXPECT_EQ(station().Console.MemoLog.size(), 200u);
}

// Lines, clears, main ticks and refreshes interleaved in every order, with
// batches that span several clears or none: after each refresh the widget
// shows exactly the uncoalesced monitor's lines, and never got more lines
// than the monitor held.
TEST_F(ViewRefresh, InterleavedBurstsShowExactlyTheUncoalescedMonitor) {
  std::mt19937 random(20240304);
  int line = 0;
  qsizetype monitorLinesMade = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const int steps = std::uniform_int_distribution<int>(1, 6)(random);
    for (int step = 0; step < steps; ++step) {
      const int lines = std::uniform_int_distribution<int>(0, 700)(random);
      for (int i = 0; i < lines; ++i) {
        station().AddMonitorLine((line % 2 == 0 ? "RX: " : "TX: ") + std::to_string(line) + "\x80\xF6");
        ++line;
        ++monitorLinesMade;
      }
      switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0: station().ClearMonitor(); break;
        case 1: case 2: window->MainTick(); break;  // clears past 1000 lines
        default: break;
      }
    }
    ShowQueued();
    ASSERT_EQ(memo()->toPlainText(), ReferenceText());
    ASSERT_EQ(static_cast<size_t>(memo()->blockCount()), std::max<size_t>(ReferenceLines(), 1));
  }
  EXPECT_LT(linesAppended, monitorLinesMade);  // cleared lines never reached the widget
}

// The exchange thread and another thread write while the interface thread
// refreshes: the order of lines and clears survives the threads.
TEST_F(ViewRefresh, LinesFromOtherThreadsKeepTheirOrderAcrossRefreshes) {
  constexpr int kLines = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) {
      station().AddMonitorLine("RX: " + std::to_string(i));
      if (i % 1700 == 1699) station().MainTick();
      if (i % 4999 == 4998) station().ClearMonitor();
      if (i % 1000 == 999) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
  });
  while (!done) {
    QApplication::processEvents();
    QThread::msleep(1);
  }
  writer.join();
  ShowQueued();
  EXPECT_EQ(memo()->toPlainText(), ReferenceText());
  std::lock_guard guard(station().Lock());
  ASSERT_FALSE(station().Console.MemoLog.empty());
  EXPECT_EQ(station().Console.MemoLog.back(), "RX: " + std::to_string(kLines - 1));
  EXPECT_EQ(static_cast<size_t>(memo()->blockCount()), station().Console.MemoLog.size());
}

// A field written a thousand times before a refresh shows its last value,
// in one refresh; so do a panel's boxes toggled many times.
TEST_F(ViewRefresh, NozzleFieldsAndPanelsShowTheirLatestValues) {
  const int before = view.RefreshCount();
  ModuleWindow* vak = window->ModuleWindowAt(6);
  ASSERT_NE(vak, nullptr);
  for (uint32_t v = 1; v <= 999; ++v) {
    {
      std::lock_guard guard(station().Lock());
      station().Modules[6].Pumps[2].Nozzles[3].Volume = v * 7;
      station().Modules[6].Pumps[2].Nozzles[3].Totalizer = 100000 - v;
    }
    station().ShowNozzleField(6, 2, 4, FieldVolume);
    station().ShowNozzleField(6, 2, 4, FieldTot);
    std::lock_guard guard(station().Lock());
    station().Switches[9].Fast = v % 2 == 1;
    station().Switches[9].OffLine = v % 3 == 0;
    station().SyncPanel(9);
  }
  ShowQueued();
  EXPECT_EQ(view.RefreshCount() - before, 1);
  auto* volume = vak->findChild<QLineEdit*>("EdtVolumeBo3Bi4");
  auto* total = vak->findChild<QLineEdit*>("EdtTotBo3Bi4");
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(total, nullptr);
  const char point = volume->text().contains(',') ? ',' : '.';
  EXPECT_EQ(volume->text().toStdString(), FormatNozzleField(FieldVolume, 6993, point));
  EXPECT_EQ(total->text().toStdString(), FormatNozzleField(FieldTot, 99001, point));
  EXPECT_TRUE(window->findChild<QCheckBox*>("ChBoxModoRapido10")->isChecked());  // v = 999
  EXPECT_TRUE(window->findChild<QCheckBox*>("ChBoxOffVAK10")->isChecked());
  EXPECT_TRUE(station().Switches[9].Fast);  // the box only shows the switch

  // The same from another thread, the interface thread refreshing meanwhile.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint32_t v = 1; v <= 3000; ++v) {
      {
        std::lock_guard guard(station().Lock());
        station().Modules[6].Pumps[2].Nozzles[3].Volume = v;
        station().ShowNozzleField(6, 2, 4, FieldVolume);
        station().Switches[9].OffLine = v % 2 == 1;
        station().SyncPanel(9);
      }
      if (v % 300 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
  });
  while (!done) {
    QApplication::processEvents();
    QThread::msleep(1);
  }
  writer.join();
  ShowQueued();
  EXPECT_EQ(volume->text().toStdString(), FormatNozzleField(FieldVolume, 3000, point));
  EXPECT_FALSE(window->findChild<QCheckBox*>("ChBoxOffVAK10")->isChecked());  // v = 3000
}

// A burst of polls from a real master: the replies all come, the monitor
// shows every request and reply, and the windows were refreshed far fewer
// times than datagrams came: once when the interface thread was busy
// throughout, and at most once a refresh interval while it was free.
TEST_F(ViewRefresh, BurstOfDatagramsCostsABoundedNumberOfRefreshes) {
  window->PressModuleSwitch(1);
  ShowQueued();
  const uint16_t port = simulator->Endpoint().BoundPort();
  const std::string poll = testing_support::RequestFrame(testing_support::Body(0, "01"));
  UdpMaster master;
  auto burst = [&](int polls) {
    for (int i = 0; i < polls; ++i) {
      if (!master.SendTo(port, poll) || !master.Receive().has_value()) return false;
    }
    return true;
  };
  auto monitorShowsAllReplies = [&] {
    const QStringList lines = memo()->toPlainText().split('\n');
    return memo()->toPlainText() == ReferenceText() && lines.back().startsWith("TX: ");
  };

  // The interface thread busy: every datagram of the burst waits for one refresh.
  constexpr int kBusyPolls = 300;
  int before = view.RefreshCount();
  ASSERT_TRUE(burst(kBusyPolls));
  // The reply's line follows its sending: wait for it, without the event loop.
  for (int i = 0; i < 5000 && ReferenceLines() < 2 * kBusyPolls; ++i) QThread::msleep(1);
  ShowQueued();
  EXPECT_EQ(view.RefreshCount() - before, 1);
  EXPECT_EQ(memo()->blockCount(), 2 * kBusyPolls);
  EXPECT_TRUE(monitorShowsAllReplies());

  // The interface thread free: the refreshes follow the timer, not the datagrams.
  constexpr int kFreePolls = 3000;
  before = view.RefreshCount();
  std::atomic<bool> done{false};
  bool allAnswered = false;
  const auto start = std::chrono::steady_clock::now();
  std::thread polling([&] {
    allAnswered = burst(kFreePolls);
    done = true;
  });
  while (!done) {
    QApplication::processEvents();
    QThread::msleep(1);
  }
  polling.join();
  for (int i = 0; i < 5000 && !monitorShowsAllReplies(); ++i) {
    QThread::msleep(1);
    ShowQueued();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(allAnswered);
  EXPECT_TRUE(monitorShowsAllReplies());
  const int refreshes = view.RefreshCount() - before;
  RecordProperty("refreshes", refreshes);
  RecordProperty("elapsed_ms", static_cast<int>(elapsed.count()));
  EXPECT_GE(refreshes, 1);
  EXPECT_LE(refreshes, elapsed.count() / QtStationView::kRefreshIntervalMs + 2);
  EXPECT_LE(refreshes, kFreePolls / 20);
}

// A quiet view runs no timer: nothing wakes the interface thread.
TEST_F(ViewRefresh, QuietViewSchedulesNothing) {
  ShowQueued();
  EXPECT_FALSE(view.RefreshPending());
  const int before = view.RefreshCount();
  for (int i = 0; i < 3; ++i) {
    QThread::msleep(QtStationView::kRefreshIntervalMs);
    QApplication::processEvents();
  }
  EXPECT_EQ(view.RefreshCount(), before);
  EXPECT_FALSE(view.RefreshPending());
}

// A message shows after what was told before it.
TEST_F(ViewRefresh, MessageFollowsTheChangesBeforeIt) {
  bool panelShownFirst = false;
  {
    std::lock_guard guard(station().Lock());
    station().Switches[3].Fast = true;
    station().SyncPanel(3);
    station().View().ShowMessage("Simulador de Bombas", "texto", MessageIcon::Warning);
  }
  QObject::connect(&view, &QtStationView::PanelChanged, window.get(),
                   [&](int module, const ModulePanelState&) {
                     if (module == 3 && asker.dialogs.empty()) panelShownFirst = true;
                   });
  QApplication::processEvents();
  ASSERT_EQ(asker.dialogs.size(), 1u);
  EXPECT_TRUE(panelShownFirst);
  EXPECT_TRUE(window->findChild<QCheckBox*>("ChBoxModoRapido4")->isChecked());
}

}  // namespace
}  // namespace vak
