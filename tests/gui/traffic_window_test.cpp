// The traffic analysis window offscreen, over a station answering real
// datagrams: rows come in one batch after the batch timer, in order, with
// decoded columns; reply times; filters; the ring dropping its oldest rows;
// following the live traffic; and the main window's menu item and
// "Salvar Captura...".
#include "console/qt/traffic_window.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTreeWidget>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "console/qt/main_window.h"
#include "app/script_asker.h"
#include "link/answer.h"
#include "console/qt/qt_station_view.h"
#include "simulation/station.h"
#include "support/ready_seams.h"
#include "support/temp_folder.h"
#include "support/frames.h"
#include "support/recording_view.h"
#include "traffic/protocol_decoder.h"
#include "console/qt/traffic_table.h"

namespace vak {
namespace {

using testing_support::Body;
using testing_support::PumpBody;
using testing_support::RecordingView;
using testing_support::RequestFrame;
using testing_support::TempFolder;

[[maybe_unused]] void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

constexpr LinkEnds kEnds{0x7F000001, 40123, 0x7F000001, 21000};

// Runs the event loop until `done` holds or two seconds pass.
bool RunUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 2000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// A frame as the station tells it, for a model or a view.
TrafficEntry Frame(bool received, int module, const std::string& bytes, int microsecond = 0) {
  TrafficEntry entry;
  entry.Time = {2026, 12, 15, 10, 0, 0, microsecond / 1000, microsecond % 1000};
  entry.Received = received;
  entry.Module = module;
  entry.Bytes = bytes;
  entry.Ends = kEnds;
  return entry;
}

class TrafficWindowTest : public testing::Test {
 protected:
  explicit TrafficWindowTest(size_t capacity = TrafficModel::kDefaultCapacity) : window(station, capacity) {
    std::lock_guard guard(station.Lock());
    station.Modules[0].SwitchedOn = 1;  // module 1 answers, module 2 stays silent
  }

  TrafficModel& model() { return window.Model(); }
  QString Cell(int row, int column) { return model().index(row, column).data().toString(); }

  void Send(const std::string& datagram) {
    AnswerDatagram(station, std::span(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()), kEnds);
  }
  // A frame told directly, as the station tells it.
  void Tell(bool received, int module, const std::string& bytes, int microsecond) {
    const TrafficEntry entry = Frame(received, module, bytes, microsecond);
    std::lock_guard guard(station.Lock());
    station.View().TrafficFrame(entry);
  }
  bool WaitForRows(int rows) {
    return RunUntil([&] { return model().rowCount() == rows; });
  }
  template <class T>
  T* Child(const QString& name) {
    T* child = window.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name.toStdString();
    return child;
  }
  void Choose(const QString& combo, const QString& item) {
    auto* box = Child<QComboBox>(combo);
    const int at = box->findText(item);
    ASSERT_GE(at, 0) << item.toStdString();
    box->setCurrentIndex(at);
  }

  RecordingView recorded;
  int ticks = 0;
  // Every reading of the clock is 37 µs after the one before.
  Station station{recorded, [this] {
                    const int us = 37 * ++ticks;
                    return LocalTime{2026, 12, 15, 10, 0, 1, us / 1000, us % 1000};
                  }};
  TrafficWindow window;
};

TEST_F(TrafficWindowTest, RowsComeInOneBatchAfterTheTimerInOrderWithDecodedColumns) {
  int insertions = 0;
  QObject::connect(&model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
  Send(RequestFrame(Body(0, "01")));                // a poll and its reply
  Send(RequestFrame(Body(1, "01")));                // module 2 is off: no reply
  Send(RequestFrame(PumpBody(0, "06", 1, '3')));    // totalizer of pump 2, nozzle 3
  Send(std::string("\x02" "1", 2));                 // too short
  std::vector<TrafficEntry> told;
  {
    std::lock_guard guard(recorded.mutex);
    told = recorded.traffic;
  }
  ASSERT_GE(told.size(), 5u);

  // Nothing reaches the table before the batch timer.
  QApplication::processEvents();
  EXPECT_EQ(model().rowCount(), 0);
  ASSERT_TRUE(WaitForRows(static_cast<int>(told.size())));
  EXPECT_EQ(insertions, 1);

  for (int row = 0; row < model().rowCount(); ++row) {
    SCOPED_TRACE(row);
    const TrafficEntry& e = told[static_cast<size_t>(row)];
    const DecodedFrame frame = DecodeDatagram(e.Bytes);
    EXPECT_EQ(Cell(row, TrafficModel::ColumnTime).toStdString(), FormatTrafficClock(e.Time));
    EXPECT_EQ(Cell(row, TrafficModel::ColumnDirection).toStdString(), DirectionText(e.Received));
    EXPECT_EQ(Cell(row, TrafficModel::ColumnName).toStdString(), frame.Name);
    EXPECT_EQ(Cell(row, TrafficModel::ColumnValues).toStdString(), frame.Summary());
    EXPECT_EQ(Cell(row, TrafficModel::ColumnBytes).toStdString(), HexBytes(e.Bytes));
  }
  EXPECT_EQ(Cell(0, TrafficModel::ColumnTime), "10:00:01.000037");
  EXPECT_EQ(Cell(0, TrafficModel::ColumnModule), "1");
  EXPECT_EQ(Cell(0, TrafficModel::ColumnName), "Consulta de estado");
  EXPECT_EQ(Cell(1, TrafficModel::ColumnDirection), "simulador → mestre");
  EXPECT_EQ(Cell(2, TrafficModel::ColumnModule), "2");
  EXPECT_TRUE(Cell(2, TrafficModel::ColumnReplyTime).isEmpty());  // never answered
  EXPECT_EQ(Cell(3, TrafficModel::ColumnName), "Pede totalizador");
  EXPECT_EQ(Cell(3, TrafficModel::ColumnPump), "2");
  EXPECT_EQ(Cell(3, TrafficModel::ColumnNozzle), "3");
  int shortRow = -1;
  for (int row = 0; row < model().rowCount(); ++row) {
    if (model().EntryAt(row).Bytes == std::string("\x02" "1", 2)) shortRow = row;
  }
  ASSERT_GE(shortRow, 4);
  EXPECT_EQ(Cell(shortRow, TrafficModel::ColumnName), "Sem quadro");
  EXPECT_EQ(Cell(shortRow, TrafficModel::ColumnModule), "1");
  EXPECT_EQ(model().headerData(TrafficModel::ColumnReplyTime, Qt::Horizontal).toString(), "Tempo de resposta");

  // The detail pane lists every field of the selected row with its position.
  window.Table()->selectRow(3);
  auto* details = Child<QTreeWidget>("ArvDetalhes");
  const DecodedFrame totalizer = DecodeDatagram(told[3].Bytes);
  ASSERT_EQ(details->topLevelItemCount(), static_cast<int>(totalizer.Fields.size()));
  bool sawNozzle = false;
  for (int k = 0; k < details->topLevelItemCount(); ++k) {
    const QTreeWidgetItem* item = details->topLevelItem(k);
    const DecodedField& field = totalizer.Fields[static_cast<size_t>(k)];
    EXPECT_EQ(item->text(0).toStdString(), field.Label);
    EXPECT_EQ(item->text(1).toStdString(), field.Display);
    if (field.Key == "nozzle") {
      sawNozzle = true;
      EXPECT_EQ(item->text(2), QString::number(field.Offset));
      EXPECT_EQ(item->text(3), "33");  // '3'
    }
  }
  EXPECT_TRUE(sawNozzle);
}

TEST_F(TrafficWindowTest, ReplyTimeOnTheAnsweredRequestAndItsReplyAcrossBatches) {
  const std::string poll = RequestFrame(Body(0, "01"));
  Tell(true, 0, poll, 100);
  Tell(true, 1, RequestFrame(Body(1, "01")), 200);
  Tell(false, 1, "reply 2", 1450);
  ASSERT_TRUE(WaitForRows(3));
  EXPECT_TRUE(Cell(0, TrafficModel::ColumnReplyTime).isEmpty());
  EXPECT_EQ(Cell(1, TrafficModel::ColumnReplyTime), "1250 µs");
  EXPECT_EQ(Cell(2, TrafficModel::ColumnReplyTime), "1250 µs");

  // The reply to the first request comes in a later batch: its row is updated.
  int updates = 0;
  QObject::connect(&model(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex&) {
    if (from.row() == 0 && from.column() == TrafficModel::ColumnReplyTime) ++updates;
  });
  Tell(false, 0, "reply 1", 2100);
  ASSERT_TRUE(WaitForRows(4));
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(Cell(0, TrafficModel::ColumnReplyTime), "2000 µs");
  EXPECT_EQ(Cell(3, TrafficModel::ColumnReplyTime), "2000 µs");
}

TEST_F(TrafficWindowTest, ExportsTheSelectionAsCsvKeepingTheReplyTimesOfTheRing) {
  Tell(true, 0, RequestFrame(Body(0, "01")), 100);
  Tell(false, 0, "reply", 400);
  Tell(true, 1, RequestFrame(Body(1, "01")), 500);
  ASSERT_TRUE(WaitForRows(3));
  // Only the reply: its request is not exported, its reply time still is.
  window.Table()->selectRow(1);
  TempFolder folder;
  const QString path = QString::fromStdString(folder.File("sel.csv"));
  QString finished, error = "not finished";
  QObject::connect(&window, &TrafficWindow::ExportFinished, [&](const QString& file, const QString& reason) {
    finished = file;
    error = reason;
  });
  window.ExportTo(path, TrafficExportFormat::Csv, true);
  ASSERT_TRUE(RunUntil([&] { return !finished.isEmpty(); }));
  EXPECT_EQ(error, "");
  const std::string csv = testing_support::ReadBytes(path.toStdString());
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
  EXPECT_NE(csv.find("10:00:00.000400,simulador → mestre,1,Sem quadro,,,,300,72 65 70 6C 79\r\n"),
            std::string::npos)
      << csv;
}

TEST_F(TrafficWindowTest, FiltersByModuleDirectionAndCommandAlsoForLaterRows) {
  const std::string total = RequestFrame(PumpBody(0, "06", 0, '1'));
  for (int k = 0; k < 3; ++k) {
    Send(RequestFrame(Body(0, "01")));  // answered
    Send(RequestFrame(Body(1, "01")));  // silent
  }
  Send(total);
  const int all = [&] {
    std::lock_guard guard(recorded.mutex);
    return static_cast<int>(recorded.traffic.size());
  }();
  ASSERT_TRUE(WaitForRows(all));
  const auto column = [&](int c) {
    QStringList cells;
    for (int row = 0; row < model().rowCount(); ++row) cells << Cell(row, c);
    return cells;
  };

  Choose("CmbFiltroVAK", "VAK 2");
  EXPECT_EQ(column(TrafficModel::ColumnModule), QStringList({"2", "2", "2"}));

  Choose("CmbFiltroVAK", "Todos");
  Choose("CmbFiltroSentido", "simulador → mestre");
  EXPECT_EQ(model().rowCount(), all - 7);
  for (const QString& way : column(TrafficModel::ColumnDirection)) EXPECT_EQ(way, "simulador → mestre");

  // A command shows its requests and the replies to them.
  Choose("CmbFiltroSentido", "Todos");
  Choose("CmbFiltroComando", "Pede totalizador");
  ASSERT_GE(model().rowCount(), 1);
  EXPECT_EQ(Cell(0, TrafficModel::ColumnName), "Pede totalizador");
  EXPECT_EQ(model().rowCount(), all - 9);  // the request and its reply, if any

  Choose("CmbFiltroComando", "Consulta de estado");
  Choose("CmbFiltroVAK", "VAK 1");
  const QStringList polls = column(TrafficModel::ColumnName);
  ASSERT_EQ(polls.size(), 6);
  EXPECT_EQ(polls[0], "Consulta de estado");
  EXPECT_NE(polls[1], "Consulta de estado");  // the reply, named by its report
  EXPECT_EQ(Child<QLabel>("LblContagem")->text(), QString("6 de %1 quadros").arg(all));

  // Rows coming later go through the same filter.
  Send(RequestFrame(Body(1, "01")));
  Send(RequestFrame(Body(0, "01")));
  ASSERT_TRUE(WaitForRows(8));
  EXPECT_EQ(Cell(6, TrafficModel::ColumnModule), "1");
}

class SmallRingTest : public TrafficWindowTest {
 protected:
  SmallRingTest() : TrafficWindowTest(10) {}
};

TEST_F(SmallRingTest, TheRingDropsItsOldestRowsInOneRemovalPerBatch) {
  int removals = 0, removed = 0;
  QObject::connect(&model(), &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    EXPECT_EQ(first, 0);
    ++removals;
    removed += last - first + 1;
  });
  const auto frame = [](int k) { return "frame " + std::to_string(k); };
  for (int k = 0; k < 8; ++k) Tell(true, 0, frame(k), k);
  ASSERT_TRUE(WaitForRows(8));
  EXPECT_EQ(removals, 0);

  for (int k = 8; k < 15; ++k) Tell(true, 0, frame(k), k);
  model().Flush();
  EXPECT_EQ(model().rowCount(), 10);
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(removed, 5);
  EXPECT_EQ(model().EntryAt(0).Bytes, frame(5));
  EXPECT_EQ(model().EntryAt(9).Bytes, frame(14));

  // A batch larger than the ring keeps its own end only.
  for (int k = 15; k < 40; ++k) Tell(true, 0, frame(k), k);
  model().Flush();
  EXPECT_EQ(model().rowCount(), 10);
  EXPECT_EQ(model().FrameCount(), 10u);
  EXPECT_EQ(removals, 2);
  for (int row = 0; row < 10; ++row) EXPECT_EQ(model().EntryAt(row).Bytes, frame(30 + row));
  const TrafficSnapshot all = model().SnapshotAll();
  ASSERT_EQ(all.Entries.size(), 10u);
  EXPECT_EQ(all.Entries.front().Bytes, frame(30));
}

TEST_F(TrafficWindowTest, FollowingStopsWhenScrolledUpAndResumesAtTheBottom) {
  window.resize(900, 400);
  window.show();
  QScrollBar* bar = window.Table()->verticalScrollBar();
  const auto feed = [&](int count) {
    const int before = model().rowCount();
    for (int k = 0; k < count; ++k) Tell(true, 0, "f" + std::to_string(before + k), before + k);
    ASSERT_TRUE(WaitForRows(before + count));
    ASSERT_TRUE(RunUntil([&] { return bar->maximum() > 0 && bar->maximum() >= model().rowCount() - 40; }));
    QApplication::processEvents();
  };
  feed(200);
  EXPECT_TRUE(window.IsFollowing());
  EXPECT_EQ(bar->value(), bar->maximum());
  ASSERT_GT(bar->maximum(), 100);

  // The operator scrolls up: the view stays there while rows come.
  bar->setValue(10);
  EXPECT_FALSE(window.IsFollowing());
  const int maximum = bar->maximum();
  feed(100);
  ASSERT_TRUE(RunUntil([&] { return bar->maximum() >= maximum + 100; }));
  EXPECT_EQ(bar->value(), 10);
  EXPECT_FALSE(window.IsFollowing());

  // Back at the bottom, following resumes.
  bar->setValue(bar->maximum());
  EXPECT_TRUE(window.IsFollowing());
  feed(50);
  ASSERT_TRUE(RunUntil([&] { return bar->maximum() >= maximum + 150; }));
  EXPECT_EQ(bar->value(), bar->maximum());
  const QModelIndex last = model().index(model().rowCount() - 1, 0);
  EXPECT_TRUE(window.Table()->viewport()->rect().intersects(window.Table()->visualRect(last)));
}

// ---- decoding on demand, and the hidden window ----

// What a row showed when every frame was decoded as it came: the decoder's
// words, cleaned for display.
struct ShownWords {
  std::string name, pump, nozzle, values;
  bool faulty = false;
};
ShownWords DecoderWords(const std::string& bytes) {
  const DecodedFrame frame = DecodeDatagram(bytes);
  ShownWords words;
  words.name = PrintableText(frame.Name);
  words.pump = frame.Pump < 0 ? "" : frame.Pump == 0 ? "todas" : std::to_string(frame.Pump);
  words.nozzle = frame.Nozzle < 0 ? "" : std::to_string(frame.Nozzle);
  words.values = PrintableText(frame.Summary());
  words.faulty = frame.Kind == FrameKind::ChecksumError || frame.Kind == FrameKind::Unknown ||
                 (frame.HasLrc && !frame.LrcOk);
  return words;
}

void ExpectRowShows(const TrafficModel& model, int row, const std::string& bytes) {
  SCOPED_TRACE(HexBytes(bytes));
  const ShownWords words = DecoderWords(bytes);
  const auto cell = [&](int column) { return model.index(row, column).data().toString().toStdString(); };
  EXPECT_EQ(model.EntryAt(row).Bytes, bytes);
  EXPECT_EQ(cell(TrafficModel::ColumnName), words.name);
  EXPECT_EQ(cell(TrafficModel::ColumnPump), words.pump);
  EXPECT_EQ(cell(TrafficModel::ColumnNozzle), words.nozzle);
  EXPECT_EQ(cell(TrafficModel::ColumnValues), words.values);
  EXPECT_EQ(cell(TrafficModel::ColumnBytes), HexBytes(bytes));
  EXPECT_EQ(model.index(row, TrafficModel::ColumnName).data(Qt::ForegroundRole).isValid(), words.faulty);
  EXPECT_EQ(model.IsFaultyAt(row), words.faulty);
  for (int column = 0; column < TrafficModel::kColumnCount; ++column) {
    EXPECT_EQ(model.CellText(row, column), model.index(row, column).data().toString()) << column;
  }
}

// Frames of every kind the words depend on, several sharing their bytes.
std::vector<std::string> FramesOfEveryKind() {
  std::string badLrc = RequestFrame(Body(2, "01"));
  badLrc.back() = badLrc.back() == '0' ? '1' : '0';
  return {
      RequestFrame(Body(0, "01")),                  // a poll
      RequestFrame(PumpBody(0, "06", 1, '3')),      // pump 2, nozzle 3
      RequestFrame(Body(0, "01")),                  // the same poll again
      std::string("\x02" "1", 2),                   // too short: no frame
      badLrc,                                       // a wrong LRC: red
      "Erro LRC1",                                  // a checksum error line
      RequestFrame(Body(1, "0\xFF\x80" "A")),       // bytes that are no text
      RequestFrame(PumpBody(3, "06", 3, '1')),
      RequestFrame(PumpBody(0, "06", 1, '3')),      // the same as the second
  };
}

TEST(TrafficModelWords, RowsReadInAnyOrderShowTheDecoderWordsAndEachDistinctFrameIsDecodedOnce) {
  TrafficModel model(nullptr, 64);  // no window: nothing is decoded until read
  const std::vector<std::string> frames = FramesOfEveryKind();
  for (size_t k = 0; k < frames.size(); ++k) model.Listener().TrafficFrame(Frame(true, 0, frames[k], int(k)));
  model.Flush();
  ASSERT_EQ(model.rowCount(), static_cast<int>(frames.size()));
  EXPECT_EQ(model.WordsDecoded(), 0u);

  for (int row = model.rowCount() - 1; row >= 0; --row) ExpectRowShows(model, row, frames[size_t(row)]);
  const std::set<std::string> distinct(frames.begin(), frames.end());
  EXPECT_EQ(model.WordsDecoded(), distinct.size());
  // Read again: nothing more is decoded.
  for (int row = 0; row < model.rowCount(); ++row) ExpectRowShows(model, row, frames[size_t(row)]);
  EXPECT_EQ(model.WordsDecoded(), distinct.size());
}

TEST(TrafficModelWords, RowsKeepTheirOwnWordsAcrossTheRingsWrapAndTheCachesGenerations) {
  // More distinct frames than a generation of words holds, through a ring
  // that wraps many times: a row must never show the words of another frame
  // that had its slot, or that had its place in the cache.
  constexpr size_t kCapacity = 50;
  TrafficModel model(nullptr, kCapacity);
  model.SetWatch(TrafficModel::Watch::Live);  // as under a window: every frame is learnt
  const auto frame = [](size_t k) {
    return RequestFrame(PumpBody(static_cast<int>(k % 16), "06", static_cast<int>(k % 4), char('1' + k % 4),
                                 std::to_string(k)));
  };
  const size_t total = TrafficModel::kWordsPerGeneration * 2 + 77;
  for (size_t k = 0; k < total; ++k) {
    model.Listener().TrafficFrame(Frame(true, static_cast<int>(k % 16), frame(k), int(k % 1000)));
    if (k % 97 == 0) model.Flush();
  }
  model.Flush();
  ASSERT_EQ(model.rowCount(), static_cast<int>(kCapacity));
  for (int row = 0; row < model.rowCount(); ++row) ExpectRowShows(model, row, frame(total - kCapacity + size_t(row)));
}

TEST(TrafficModelWords, TheFilterByNameFindsFramesNoOneHasRead) {
  TrafficModel model(nullptr, 64);
  const std::vector<std::string> frames = FramesOfEveryKind();
  for (size_t k = 0; k < frames.size(); ++k) model.Listener().TrafficFrame(Frame(true, 0, frames[k], int(k)));
  model.Flush();
  model.SetWatch(TrafficModel::Watch::Live);  // a window opens: every name is learnt
  const std::string wanted = PrintableText(DecodeDatagram(frames[1]).Name);
  const auto& names = model.Names();
  const auto at = std::find(names.begin(), names.end(), QString::fromStdString(wanted));
  ASSERT_NE(at, names.end()) << wanted;
  TrafficModel::Filter filter;
  filter.Name = static_cast<int>(at - names.begin());
  model.SetFilter(filter);
  ASSERT_EQ(model.rowCount(), 3);  // both totalizer requests of pump 2, and the one of pump 4
  EXPECT_EQ(model.EntryAt(0).Bytes, frames[1]);
  EXPECT_EQ(model.EntryAt(1).Bytes, frames[7]);
  EXPECT_EQ(model.EntryAt(2).Bytes, frames[8]);
}

TEST_F(SmallRingTest, HiddenTheWindowCostsOnlyTheRingAndCatchesUpInOneRemovalAndOneInsertion) {
  window.show();
  const auto frame = [](int k) { return RequestFrame(Body(0, "01", std::to_string(k))); };
  for (int k = 0; k < 8; ++k) Tell(true, 0, frame(k), k);
  ASSERT_TRUE(WaitForRows(8));
  window.Table()->selectRow(6);

  window.hide();
  int insertions = 0, removals = 0, removed = 0, inserted = 0;
  QObject::connect(&model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    ++insertions;
    inserted += last - first + 1;
  });
  QObject::connect(&model(), &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    EXPECT_EQ(first, 0);
    ++removals;
    removed += last - first + 1;
  });
  const uint64_t decoded = model().WordsDecoded();
  for (int k = 8; k < 15; ++k) {
    Tell(true, 0, frame(k), k);
    model().Flush();
  }
  EXPECT_EQ(model().FrameCount(), 10u);  // the ring dropped its oldest frames
  EXPECT_EQ(model().rowCount(), 8);      // the rows wait
  EXPECT_EQ(insertions + removals, 0);
  EXPECT_EQ(model().WordsDecoded(), decoded);

  window.show();
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(removed, 5);  // frames 0..4 left the ring
  EXPECT_EQ(insertions, 1);
  EXPECT_EQ(inserted, 7);
  ASSERT_EQ(model().rowCount(), 10);
  for (int row = 0; row < 10; ++row) EXPECT_EQ(model().EntryAt(row).Bytes, frame(5 + row)) << row;
  // The selected frame is still the one selected.
  const QModelIndexList selected = window.Table()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(model().EntryAt(selected.front().row()).Bytes, frame(6));
  // Names were learnt for the frames that came while hidden.
  EXPECT_GT(model().WordsDecoded(), decoded);
}

class ScrolledRingTest : public TrafficWindowTest {
 protected:
  ScrolledRingTest() : TrafficWindowTest(60) {}
};

TEST_F(ScrolledRingTest, ScrolledUpTheRowsInViewStayWhileTheFullRingDropsRowsAboveThem) {
  window.resize(900, 400);
  window.show();
  const auto frame = [](int k) { return "frame " + std::to_string(k); };
  int told = 0;
  const auto feed = [&](int count) {
    for (int k = 0; k < count; ++k, ++told) Tell(true, 0, frame(told), told);
    model().Flush();
    QApplication::processEvents();
  };
  feed(60);
  QTableView* table = window.Table();
  QScrollBar* bar = table->verticalScrollBar();
  ASSERT_TRUE(RunUntil([&] { return bar->maximum() > 30; }));
  bar->setValue(20);
  ASSERT_FALSE(window.IsFollowing());
  const std::string top = model().EntryAt(table->rowAt(0)).Bytes;
  const std::string bottom = model().EntryAt(table->rowAt(table->viewport()->height() - 1)).Bytes;

  for (int batch = 0; batch < 3; ++batch) {
    feed(5);  // the ring is full: five rows leave the top each time
    EXPECT_EQ(model().rowCount(), 60);
    EXPECT_EQ(model().EntryAt(table->rowAt(0)).Bytes, top) << batch;
    EXPECT_EQ(model().EntryAt(table->rowAt(table->viewport()->height() - 1)).Bytes, bottom) << batch;
    EXPECT_FALSE(window.IsFollowing());
  }
  EXPECT_EQ(model().EntryAt(0).Bytes, frame(15));
}

// ---- what the table paints ----

// The traffic table paints exactly what a plain table with the default
// delegate and style paints over the same model: texts, fonts, colours,
// faulty rows, alternate rows, the selection, elided texts, the grid and the
// scroll bar, whether a text is drawn for the first time or from its image.
TEST(TrafficTablePixels, TheSameAsThePlainTable) {
  TrafficModel model(nullptr, 400);
  QWidget holder;
  holder.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  auto* ours = new TrafficTable(model, 6, &holder);
  auto* plain = new QTableView(&holder);
  plain->setModel(&model);
  plain->verticalHeader()->hide();
  plain->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  plain->verticalHeader()->setDefaultSectionSize(plain->fontMetrics().height() + 6);
  const int widths[] = {120, 130, 40, 150, 50, 40, 160, 90, 70};  // the bytes elided
  for (QTableView* view : {static_cast<QTableView*>(ours), plain}) {
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setWordWrap(false);
    view->setFocusPolicy(Qt::NoFocus);
    view->horizontalHeader()->setHighlightSections(false);
    for (int column = 0; column < TrafficModel::kColumnCount; ++column) {
      view->horizontalHeader()->resizeSection(column, widths[column]);
    }
    view->resize(800, 300);
  }
  holder.resize(1700, 320);
  plain->move(850, 0);
  holder.show();

  const std::vector<std::string> kinds = FramesOfEveryKind();
  int told = 0;
  const auto feed = [&](int count) {
    for (int k = 0; k < count; ++k, ++told) {
      const bool received = told % 3 != 2;
      model.Listener().TrafficFrame(
          Frame(received, told % 17 == 16 ? -1 : told % 16, kinds[size_t(told) % kinds.size()], told * 137));
    }
    model.Flush();
    QApplication::processEvents();
  };
  // A text blended from its image may round a channel of an edge pixel by
  // one where the glyphs drawn straight do not.
  constexpr int kRoundingApart = 1;
  const auto compare = [&](const char* when) {
    SCOPED_TRACE(when);
    const QImage a = ours->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage b = plain->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        const int apart = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
        if (apart > kRoundingApart && differing++ == 0) first = QPoint(x, y);
      }
    }
    EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y() << ": " << std::hex
                            << (differing ? a.pixel(first) : 0) << " against " << (differing ? b.pixel(first) : 0);
    if (differing && std::getenv("VAK_SAVE_PIXELS")) {
      a.save("/tmp/ours.png");
      b.save("/tmp/plain.png");
    }
  };

  feed(6);  // fewer rows than fit: the grid ends with the rows
  compare("a few rows");
  feed(40);
  for (QTableView* view : {static_cast<QTableView*>(ours), plain}) {
    view->selectionModel()->select(model.index(3, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollToTop();
  }
  QApplication::processEvents();
  for (int round = 0; round < TrafficCellDelegate::kDrawsBeforeInk + 1; ++round) compare("selection, top");
  feed(30);
  for (QTableView* view : {static_cast<QTableView*>(ours), plain}) view->scrollToBottom();
  QApplication::processEvents();
  compare("more rows, at the bottom");
  EXPECT_GT(ours->Delegate().TextsRendered(), 0);  // the images were drawn too
}

// ---- the main window ----

using testing_support::ScriptAsker;

TEST(TrafficInMainWindow, MenuShowsOneWindowAndSalvarCapturaWritesTheRing) {
  TempFolder folder;
  ScriptAsker asker;
  QtStationView view{asker};
  StartupSeams seams = testing_support::ReadySeams(folder);
  seams.asker = &asker;
  seams.endProcess = [] {};
  seams.clock = [] { return LocalTime{2026, 12, 15, 10, 0, 0, 5, 6}; };
  seams.manualClock = true;
  Simulator simulator(view, seams);
  auto window = std::make_unique<MainWindow>(simulator, view, asker);
  asker.texts = {"4"};
  ASSERT_TRUE(window->Start());
  QApplication::processEvents();
  asker.dialogs.clear();
  Station& station = simulator.GetStation();
  {
    std::lock_guard guard(station.Lock());
    station.Modules[2].SwitchedOn = 1;
  }

  // The ring fills before the window is ever opened.
  for (int k = 0; k < 3; ++k) {
    const std::string poll = RequestFrame(Body(2, "01"));
    AnswerDatagram(station, std::span(reinterpret_cast<const uint8_t*>(poll.data()), poll.size()), kEnds);
  }
  EXPECT_EQ(window->TrafficAnalysis(), nullptr);
  ASSERT_TRUE(RunUntil([&] { return window->Traffic().rowCount() == 6; }));

  auto* menu = window->menuBar()->findChild<QMenu*>("Ferramentas2");
  ASSERT_NE(menu, nullptr);
  auto* item = menu->findChild<QAction*>("AnaliseTrafego1");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "Análise de Tráfego");
  item->trigger();
  TrafficWindow* analysis = window->TrafficAnalysis();
  ASSERT_NE(analysis, nullptr);
  EXPECT_TRUE(analysis->isVisible());
  EXPECT_EQ(analysis->Table()->model()->rowCount(), 6);
  analysis->hide();
  item->trigger();
  EXPECT_EQ(window->TrafficAnalysis(), analysis);
  EXPECT_TRUE(analysis->isVisible());

  auto* button = window->findChild<QPushButton*>("BtnSalvaCaptura");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Salvar Captura...");

  const std::string path = folder.File("captura.pcap");
  window->SaveCapture(QString::fromStdString(path));
  // Written off the user-interface thread: six packets once it is done.
  int packets = 0;
  ASSERT_TRUE(RunUntil([&] {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(path.c_str(), error);
    if (pcap == nullptr) return false;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    packets = 0;
    while (pcap_next_ex(pcap, &header, &data) == 1) ++packets;
    pcap_close(pcap);
    return packets == 6;
  })) << packets;

  // A file that cannot be written is told as a message.
  window->SaveCapture(QString::fromStdString(folder.File("missing/captura.pcap")));
  ASSERT_TRUE(RunUntil([&] { return !asker.dialogs.empty(); }));
  ASSERT_EQ(asker.dialogs.size(), 1u);
  EXPECT_EQ(asker.dialogs[0].kind, testing_support::AskedDialog::Message);
  EXPECT_NE(asker.dialogs[0].text.find("missing/captura.pcap"), std::string::npos) << asker.dialogs[0].text;
  window->close();
}

}  // namespace
}  // namespace vak
