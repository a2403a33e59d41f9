// The "Vendas" window offscreen, over a station driven as the program drives
// it: the master's datagrams through AnswerDatagram, the operator's nozzle
// buttons, the clocks by hand. Rows of real fills and their filters; an open
// fill followed step by step by notifications alone; the CSV of the shown
// rows, byte for byte; a long catch-up over a bounded ledger; the menu item.
#include "console/qt/sales_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/script_asker.h"
#include "console/qt/main_window.h"
#include "console/qt/qt_station_view.h"
#include "link/answer.h"
#include "simulation/module_switches.h"
#include "simulation/station.h"
#include "support/frame_builders.h"
#include "support/ready_seams.h"
#include "support/temp_folder.h"

namespace vak {
namespace {

using testing_support::Body;
using testing_support::BytesOf;
using testing_support::kNoReportLength;
using testing_support::kSaleLength;
using testing_support::PumpBody;
using testing_support::RequestFrame;
using testing_support::TempFolder;

[[maybe_unused]] void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

// Runs the event loop until `done` holds or `limitMs` pass.
bool RunUntil(const std::function<bool()>& done, int limitMs = 2000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// A station, the master polling the modules switched on, and the clocks:
// every second the time of day moves on, the main tick runs and the master
// polls each module until it has nothing more to report, acknowledging
// every sale it reads.
class Forecourt {
 public:
  void SwitchOn(int module, int modeItem) {
    SwitchModuleOn(station, module, modeItem, kModelItemGilbarco);
    on.push_back(module);
    Second();
  }
  void Second() {
    now = AddMilliseconds(now, 1000);
    station.MainTick();
    if (!masterPolls) return;
    for (const int module : on) Drain(module);
  }
  void Drain(int module) {
    for (int k = 0; k < 12; ++k) {
      const std::optional<std::string> reply = Poll(module);
      if (!reply || reply->size() == kNoReportLength) return;
      if (reply->size() == kSaleLength) Poll(module, true);
    }
  }
  std::optional<std::string> Send(const std::string& body) {
    const std::optional<Answer> answer = AnswerDatagram(station, BytesOf(RequestFrame(body)), {});
    if (!answer || !answer->wire.Send) return std::nullopt;
    return answer->wire.Bytes;
  }
  // A status poll, with the acknowledgement of the last reply when `ack`.
  std::optional<std::string> Poll(int module, bool ack = false) {
    return Send(Body(module, "01", ack ? "\x06" : ""));
  }
  void Press(int module, int pumpNumber) { station.ToggleNozzle(module, pumpNumber, 1); }
  void Ticks(int module, int pumpNumber, int count) {
    for (int k = 0; k < count; ++k) station.DispenseTick(module, pumpNumber - 1);
  }
  void Price(int module, int pumpNumber, uint32_t perLitre, uint32_t totalizerMl) {
    std::lock_guard guard(station.Lock());
    NozzleRecord& nozzle = station.Modules[module].Pumps[pumpNumber - 1].Nozzles[0];
    nozzle.PricePerLitre = perLitre;
    nozzle.Totalizer = totalizerMl;
  }
  // A whole fill of `ticks` pump ticks on a module in automatic mode, read
  // and acknowledged by the master.
  void Fill(int module, int pumpNumber, int ticks) {
    Press(module, pumpNumber);
    Second();  // authorised
    Second();  // the fill starts
    Ticks(module, pumpNumber, ticks);
    Second();
    Press(module, pumpNumber);
    Second();  // closed, read and acknowledged
  }
  // Lifted and hung up before any fuel ran.
  void NoFuel(int module, int pumpNumber) {
    Press(module, pumpNumber);
    Press(module, pumpNumber);
  }

  LocalTime now{2026, 12, 31, 23, 59, 50, 0};
  NullStationView view;
  Station station{view, [this] { return now; }};
  std::vector<int> on;
  bool masterPolls = true;
};

class SalesWindowTest : public testing::Test, public Forecourt {
 protected:
  // The cells in the user's decimal separator: Brazilian Portuguese here.
  SalesWindowTest() {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    window = std::make_unique<SalesWindow>(station);
    window->show();
  }
  ~SalesWindowTest() override {
    window.reset();
    QLocale::setDefault(QLocale::c());
  }

  SalesModel& model() { return window->Model(); }
  QString Cell(int row, int column) { return model().index(row, column).data().toString(); }
  QString Count() { return Child<QLabel>("LblContagem")->text(); }
  bool WaitForRows(int rows) {
    return RunUntil([&] { return model().rowCount() == rows; });
  }
  bool WaitForCell(int row, int column, const QString& text) {
    return RunUntil([&] { return model().rowCount() > row && Cell(row, column) == text; });
  }
  template <class T>
  T* Child(const QString& name) {
    T* child = window->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name.toStdString();
    return child;
  }
  void Choose(const QString& combo, const QString& item) {
    auto* box = Child<QComboBox>(combo);
    const int at = box->findText(item);
    ASSERT_GE(at, 0) << item.toStdString();
    box->setCurrentIndex(at);
  }
  std::vector<QString> ShownNumbers() {
    std::vector<QString> numbers;
    for (int row = 0; row < model().rowCount(); ++row) numbers.push_back(Cell(row, SaleColumnNumber));
    return numbers;
  }

  std::unique_ptr<SalesWindow> window;
};

using Ids = std::vector<QString>;

TEST_F(SalesWindowTest, FillsShowAsRowsInTheOrderOfTheLiftsAndTheFiltersNarrowThem) {
  Price(0, 2, 4599, 1'000'004);
  SwitchOn(0, kModeItemAutomatic);
  SwitchOn(2, kModeItemAutomatic);
  Fill(0, 2, 10);  // 1: VAK 1, pump 2
  Fill(2, 2, 5);   // 2: VAK 3, pump 2
  NoFuel(2, 1);    // 3: VAK 3, pump 1
  ASSERT_TRUE(WaitForRows(3));
  ASSERT_TRUE(WaitForCell(2, SaleColumnState, "no_fuel"));

  const struct {
    int column;
    const char* text;
  } first[] = {
      {SaleColumnNumber, "1"},           {SaleColumnModule, "1"},
      {SaleColumnPump, "2"},             {SaleColumnNozzle, "1"},
      {SaleColumnMode, "automatic"},     {SaleColumnAuthorisation, "automatic"},
      {SaleColumnPreset, ""},            {SaleColumnVolume, "1,220"},
      {SaleColumnAmount, "5,61078"},     {SaleColumnPrice, "4,599"},
      {SaleColumnTotalizerStart, "1000,004"}, {SaleColumnTotalizerEnd, "1001,224"},
      {SaleColumnSequence, "1"},         {SaleColumnOffline, "não"},
      {SaleColumnSendings, "1"},         {SaleColumnState, "read"},
      {SaleColumnLifted, "23:59:52.000"}, {SaleColumnStored, ""},
      {SaleColumnAcknowledged, "23:59:56.000"},
  };
  for (const auto& cell : first) {
    EXPECT_EQ(Cell(0, cell.column), QString::fromUtf8(cell.text)) << SaleColumnTitle(cell.column);
  }
  // No fuel: nothing dispensed, and no totalizers to speak of.
  EXPECT_EQ(Cell(2, SaleColumnVolume), "0,000");
  EXPECT_EQ(Cell(2, SaleColumnAmount), "0,00");
  EXPECT_EQ(Cell(2, SaleColumnTotalizerEnd), "");
  EXPECT_EQ(Cell(2, SaleColumnRead), "");
  EXPECT_EQ(model().headerData(SaleColumnVolume, Qt::Horizontal).toString(), "Volume (L)");
  EXPECT_EQ(Count(), "3 registros");

  Choose("CmbFiltroVAK", "3");
  EXPECT_EQ(ShownNumbers(), (Ids{"2", "3"}));
  Choose("CmbFiltroBomba", "2");
  EXPECT_EQ(ShownNumbers(), (Ids{"2"}));
  Choose("CmbFiltroVAK", "Todos");
  EXPECT_EQ(ShownNumbers(), (Ids{"1", "2"}));
  EXPECT_EQ(Count(), "2 de 3 registros");

  // Later records go through the filter too: pump 1 stays out.
  Choose("CmbFiltroVAK", "3");
  NoFuel(2, 1);  // 4
  NoFuel(2, 2);  // 5
  ASSERT_TRUE(WaitForRows(2));
  EXPECT_EQ(ShownNumbers(), (Ids{"2", "5"}));
  EXPECT_EQ(Count(), "2 de 5 registros");
}

TEST_F(SalesWindowTest, AnOpenFillShowsAtTheLiftAndFollowsEveryStepUntilItIsRead) {
  const int module = 1;
  Price(module, 1, 5000, 0);
  SwitchOn(module, kModeItemSoftware);  // 23:59:51
  int insertions = 0;
  int updates = 0;
  QObject::connect(&model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
  QObject::connect(&model(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
    EXPECT_EQ(from.row(), 0);
    EXPECT_EQ(to.row(), 0);
    ++updates;
  });
  // Nothing but the station's notifications moves the window from here on.
  Press(module, 1);
  ASSERT_TRUE(WaitForCell(0, SaleColumnState, "open"));
  EXPECT_EQ(Cell(0, SaleColumnLifted), "23:59:51.000");
  EXPECT_EQ(Cell(0, SaleColumnAuthorisation), "");
  EXPECT_EQ(Cell(0, SaleColumnVolume), "");
  EXPECT_EQ(Count(), "1 registro · 1 em andamento");

  Second();
  Send(PumpBody(module, "10", 0, '1'));  // the master authorises at 23:59:52
  ASSERT_TRUE(WaitForCell(0, SaleColumnAuthorisation, "master"));
  EXPECT_EQ(Cell(0, SaleColumnAuthorised), "23:59:52.000");

  Second();
  Second();  // the fill starts at 23:59:54
  Ticks(module, 1, 4);
  ASSERT_TRUE(WaitForCell(0, SaleColumnVolume, "0,488"));
  EXPECT_EQ(Cell(0, SaleColumnAmount), "2,44");
  EXPECT_EQ(Cell(0, SaleColumnFirstFuel), "23:59:54.000");
  EXPECT_TRUE(model().index(0, SaleColumnVolume).data(Qt::FontRole).value<QFont>().italic());
  Ticks(module, 1, 1);
  ASSERT_TRUE(WaitForCell(0, SaleColumnVolume, "0,610"));

  Second();
  Press(module, 1);
  masterPolls = false;
  Second();  // the sale is ready at 23:59:56
  ASSERT_TRUE(WaitForCell(0, SaleColumnReady, "23:59:56.000"));
  EXPECT_EQ(Cell(0, SaleColumnVolume), "0,610");
  EXPECT_EQ(Cell(0, SaleColumnAmount), "3,05");
  EXPECT_FALSE(model().index(0, SaleColumnVolume).data(Qt::FontRole).value<QFont>().italic());
  EXPECT_EQ(Cell(0, SaleColumnTotalizerEnd), "0,610");
  EXPECT_EQ(Cell(0, SaleColumnRead), "");

  now = AddMilliseconds(now, 120);
  ASSERT_EQ(Poll(module).value_or("").size(), kSaleLength);
  ASSERT_TRUE(WaitForCell(0, SaleColumnRead, "23:59:56.120"));
  EXPECT_EQ(Cell(0, SaleColumnState), "open");  // until the master's next frame
  EXPECT_EQ(Cell(0, SaleColumnSendings), "1");

  now = AddMilliseconds(now, 80);
  Poll(module, true);
  ASSERT_TRUE(WaitForCell(0, SaleColumnState, "read"));
  EXPECT_EQ(Cell(0, SaleColumnAcknowledged), "23:59:56.200");
  EXPECT_EQ(Count(), "1 registro");
  // One row, inserted at the lift and updated in place since.
  EXPECT_EQ(model().rowCount(), 1);
  EXPECT_EQ(insertions, 1);
  EXPECT_GE(updates, 6);
}

TEST_F(SalesWindowTest, AStoredOffLineSaleShowsReadAsSoonAsAPollTakesItFromTheRing) {
  const int module = 4;
  SwitchOn(module, kModeItemSoftware);
  masterPolls = false;
  {
    std::lock_guard guard(station.Lock());
    station.Modules[module].OffLine = 1;
  }
  Fill(module, 1, 5);
  ASSERT_TRUE(WaitForCell(0, SaleColumnStored, "23:59:55.000"));
  EXPECT_EQ(Cell(0, SaleColumnOffline), "sim");
  EXPECT_EQ(Cell(0, SaleColumnAuthorisation), "offline");
  EXPECT_EQ(Cell(0, SaleColumnVolume), "0,610");
  EXPECT_EQ(Cell(0, SaleColumnState), "open");

  // The master is back: the sale leaves the ring, and only the ring's count tells it.
  now = AddMilliseconds(now, 500);
  ASSERT_EQ(Poll(module).value_or("").size(), kSaleLength);
  ASSERT_TRUE(WaitForCell(0, SaleColumnRead, "23:59:55.500"));
  EXPECT_EQ(Cell(0, SaleColumnSequence), "1");
  Poll(module, true);
  ASSERT_TRUE(WaitForCell(0, SaleColumnState, "read"));
}

TEST_F(SalesWindowTest, ExportWritesTheShownRowsAsCsvWithExactFigures) {
  Price(0, 1, 4599, 1'000'004);
  Price(1, 1, 6001, 0);
  SwitchOn(0, kModeItemAutomatic);
  SwitchOn(1, kModeItemAutomatic);
  Fill(0, 1, 10);
  Fill(1, 1, 3);
  NoFuel(0, 1);
  ASSERT_TRUE(WaitForRows(3));
  Choose("CmbFiltroVAK", "1");
  ASSERT_EQ(model().rowCount(), 2);

  TempFolder folder;
  QString finished;
  QString failure = "not told";
  QObject::connect(window.get(), &SalesWindow::ExportFinished, [&](const QString& file, const QString& error) {
    finished = file;
    failure = error;
  });
  const QString path = QString::fromStdString(folder.File("vendas.csv"));
  window->ExportTo(path);
  ASSERT_TRUE(RunUntil([&] { return finished == path; }));
  EXPECT_EQ(failure, "");
  // Full stops and full times whatever the user's locale; amounts to their last decimal.
  EXPECT_EQ(testing_support::ReadBytes(path.toStdString()),
            "Nº,VAK,Bomba,Bico,Modo,Autorização,Volume (L),Valor,Preço/L,Encerrante inicial (L),"
            "Encerrante final (L),Sequência,Off-line,Estado,Levantado,Autorizado,Início,Recolocado,"
            "Pronta,Armazenada,Lida,Confirmada,Envios,Predeterminação (L),Frentista,Cliente\r\n"
            "1,1,1,1,automatic,automatic,1.220,5.61078,4.599,1000.004,1001.224,1,não,read,"
            "2026-12-31 23:59:52.000,2026-12-31 23:59:52.000,2026-12-31 23:59:54.000,"
            "2026-12-31 23:59:55.000,2026-12-31 23:59:56.000,,2026-12-31 23:59:56.000,"
            "2026-12-31 23:59:56.000,1,,,\r\n"
            "3,1,1,1,automatic,automatic,0.000,0.00,4.599,,,,não,no_fuel,"
            "2027-01-01 00:00:00.000,2027-01-01 00:00:00.000,,2027-01-01 00:00:00.000,,,,,0,,,\r\n");
  EXPECT_EQ(Child<QLabel>("LblEstado")->text(), QString("2 registros exportados para %1.").arg(path));

  const QString missing = QString::fromStdString(folder.File("nada/vendas.csv"));
  window->ExportTo(missing);
  ASSERT_TRUE(RunUntil([&] { return finished == missing; }));
  EXPECT_TRUE(failure.contains("nada/vendas.csv")) << failure.toStdString();
  EXPECT_TRUE(Child<QLabel>("LblEstado")->text().startsWith("Não foi possível exportar: "));
}

TEST_F(SalesWindowTest, HiddenItWaitsAndThenCatchesUpWithTheLedgerPastItsBound) {
  constexpr size_t kBound = SalesModel::kCopiesPerHold + SalesModel::kCopiesPerHold / 2;
  {
    std::lock_guard guard(station.Lock());
    station.Ledger = SalesLedger(kBound);
    station.Ledger.SetClosedCallback([this](const SaleRecord& r) { station.View().SaleRecordClosed(r); });
  }
  SwitchOn(3, kModeItemAutomatic);
  SwitchOn(5, kModeItemAutomatic);
  window->hide();
  // Records that end at once at pumps 1 to 4 in turn, and among them one
  // that stays open, on another module.
  const int total = static_cast<int>(2 * SalesModel::kCopiesPerHold + 500);
  const int open = total - static_cast<int>(SalesModel::kCopiesPerHold) / 2;
  std::vector<int> pumpOf(1, 0);  // by id
  for (int id = 1; id <= total; ++id) {
    if (id == open) {
      Press(5, 1);
      pumpOf.push_back(1);
      continue;
    }
    pumpOf.push_back(1 + id % 4);
    NoFuel(3, pumpOf.back());
  }
  EXPECT_FALSE(RunUntil([&] { return model().rowCount() > 0; }, 3 * SalesModel::kRefreshIntervalMs));

  // Shown again: every record the ledger still holds, in more than one hold of the lock.
  window->show();
  ASSERT_EQ(model().rowCount(), static_cast<int>(kBound));
  const int firstKept = total - static_cast<int>(kBound) + 1;
  EXPECT_EQ(Cell(0, SaleColumnNumber), QString::number(firstKept));
  EXPECT_EQ(Cell(model().rowCount() - 1, SaleColumnNumber), QString::number(total));
  EXPECT_EQ(Count(),
            QString("%1 registros · 1 em andamento · %2 mais antigos descartados").arg(kBound).arg(firstKept - 1));
  // The open record, copied in a later hold than the first, still follows its fill.
  const int openRow = open - firstKept;
  EXPECT_EQ(Cell(openRow, SaleColumnState), "open");
  Press(5, 1);
  ASSERT_TRUE(WaitForCell(openRow, SaleColumnState, "no_fuel"));

  // Two more push the two oldest out; under a filter, only its rows come and go.
  Choose("CmbFiltroBomba", "1");
  for (int id = total + 1; id <= total + 2; ++id) {
    pumpOf.push_back(1 + id % 4);
    NoFuel(3, pumpOf.back());
  }
  Ids expected;
  for (int id = firstKept + 2; id <= total + 2; ++id) {
    if (pumpOf[static_cast<size_t>(id)] == 1) expected.push_back(QString::number(id));
  }
  ASSERT_TRUE(RunUntil([&] { return model().Dropped() == static_cast<uint64_t>(firstKept + 1); }));
  EXPECT_EQ(ShownNumbers(), expected);
}

// ---- the main window ----

TEST(SalesInMainWindow, TheMenuItemShowsOneWindowWithTheLedgerKeptSinceStartUp) {
  TempFolder folder;
  testing_support::ScriptAsker asker;
  QtStationView view{asker};
  StartupSeams seams = testing_support::ReadySeams(folder);
  seams.asker = &asker;
  seams.endProcess = [] {};
  seams.manualClock = true;
  Simulator simulator(view, seams);
  auto window = std::make_unique<MainWindow>(simulator, view, asker);
  asker.texts = {"4"};
  ASSERT_TRUE(window->Start());
  QApplication::processEvents();
  Station& station = simulator.GetStation();
  SwitchModuleOn(station, 1, kModeItemAutomatic, kModelItemGilbarco);
  station.ToggleNozzle(1, 1, 1);
  station.ToggleNozzle(1, 1, 1);
  EXPECT_EQ(window->Sales(), nullptr);

  auto* item = window->menuBar()->findChild<QMenu*>("Ferramentas2")->findChild<QAction*>("Vendas1");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "Vendas");
  item->trigger();
  SalesWindow* sales = window->Sales();
  ASSERT_NE(sales, nullptr);
  EXPECT_TRUE(sales->isVisible());
  EXPECT_EQ(sales->windowTitle(), "Vendas");
  ASSERT_EQ(sales->Table()->model()->rowCount(), 1);
  EXPECT_EQ(sales->Table()->model()->index(0, SaleColumnState).data().toString(), "no_fuel");
  sales->close();
  item->trigger();
  EXPECT_EQ(window->Sales(), sales);
  EXPECT_TRUE(sales->isVisible());
  window->close();
}

}  // namespace
}  // namespace vak
