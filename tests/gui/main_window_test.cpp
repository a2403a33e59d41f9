// The main window over a real start-up (port 0, private folders, dialogs
// answered by a script): panels and switches, the close question of a module
// window, the defaults command, the monitor's buttons and the shutdown.
#include "console/qt/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "app/script_asker.h"
#include "support/ready_seams.h"
#include "support/udp_master.h"
#include "support/frames.h"
#include "console/qt/autopilot_dialog.h"
#include "console/qt/module_window.h"
#include "console/qt/qt_station_view.h"
#include "storage/pump_data.h"
#include "support/temp_folder.h"
#include "gui/view_refresh.h"

namespace vak {
namespace {

using testing_support::AskedDialog;
using testing_support::ReadBytes;
using testing_support::ScriptAsker;
using testing_support::TempFolder;
using testing_support::UdpMaster;
using testing_support::WriteBytes;

[[maybe_unused]] void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

// A fixed time makes names built from the clock predictable: the monitor tests expect a saved file
// ending in 50102_030405.
const LocalTime kNow{2005, 1, 2, 3, 4, 5, 6};

// Gives each test its own folder and a started simulator with its window. The clock is manual and
// the dialogs are answered from the script, so nothing waits for a person or for the main timer.
class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override { Start("16"); }
  // Closing runs the shutdown while the simulator and view still exist. The check covers a test
  // that dropped its window or a start-up that never built one.
  void TearDown() override {
    if (window) window->close();
  }

  // Takes the answer to the module-count question as text. A failed ASSERT here leaves this
  // function but not the test that called it.
  void Start(const std::string& count) {
    StartupSeams seams = testing_support::ReadySeams(folder);
    seams.asker = &asker;
    seams.endProcess = [this] { ++ended; };
    seams.clock = [] { return kNow; };
    // Ticks only when a test asks for them.
    seams.manualClock = true;
    // Assigning destroys any earlier simulator, so a test that starts a second time must first
    // drop the window built on the old one.
    simulator = std::make_unique<Simulator>(view, seams);
    window = std::make_unique<MainWindow>(*simulator, view, asker);
    // The scripted answer has to be in place before window->Start(), which asks for the count.
    asker.texts = {count};
    ASSERT_TRUE(window->Start());
    ShowQueued();
    // Forgets the start-up dialogs, so that a test can expect asker.dialogs to hold exactly what
    // it caused itself.
    asker.dialogs.clear();
  }

  // Hands out the live station without taking its lock; a test that needs the lock takes it where
  // it reads or writes.
  Station& station() { return simulator->GetStation(); }
  // Runs the queued work and the refresh that shows it on the windows.
  void ShowQueued() { EXPECT_TRUE(testing_support::ShowQueued(view)); }

  // Searches the main window unless a parent is given. Fields such as "EdtPplBo1Bi1" exist in more
  // than one module window, so those lookups must pass the module window they mean.
  template <class T>
  T* Child(const QString& name, QWidget* parent = nullptr) {
    T* child = (parent != nullptr ? parent : window.get())->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name.toStdString();
    return child;
  }
  QString LabelText(const QString& name) { return Child<QLabel>(name)->text(); }
  // The item is the position among the group's radio buttons: 0 gives mode letter A, 1 gives B and
  // 2 gives C. It changes the choice for later switch-ons, not a module that is already on.
  void SelectMode(int item) {
    window->findChild<QGroupBox*>("RdoGroupMsgAbastecimento")
        ->findChildren<QRadioButton*>()[item]->setChecked(true);
  }
  // The button toggles, so the result depends on the state before: two clicks on a running module
  // switch it off and on again. The panel number counts from one.
  void ClickPanel(int n) {
    Child<QPushButton>("BtnLigarVAK" + QString::number(n))->click();
    ShowQueued();
  }
  // Splits the traffic log at CRLF and drops the first 13 characters of each line, which the tests
  // do not compare. A 40-character line starting at 0 gives substr(13, 27), and the next search
  // starts at 42. Lines must have at least 13 characters, and text after the last CRLF is left
  // out.
  std::vector<std::string> LogLines() {
    const std::string bytes = ReadBytes(folder.File(TrafficLog::FileNameFor(kNow)));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(bytes.substr(start + 13, end - start - 13));
    }
    return lines;
  }

  // The order of these members matters. They are destroyed from the bottom up, so the window goes
  // before the simulator it uses, then the view, then the asker the view was built with.
  TempFolder folder;
  ScriptAsker asker;
  QtStationView view{asker};
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<MainWindow> window;
  int ended = 0;
};

TEST_F(MainWindowTest, StartUpShapesTheWindowAndItsPanels) {
  // The central widget leaves out the frame and menu, so the non-client height is added to compare
  // with the whole height of 884 for sixteen modules.
  EXPECT_EQ(window->centralWidget()->height() + MainWindow::kNonClientHeight, 884);
  EXPECT_EQ(window->width(), 658);
  for (int n = 1; n <= kModuleCount; ++n) {
    auto* box = Child<QGroupBox>("GroupBox" + QString::number(n));
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(box->title(), "VAK " + QString::number(n));
    EXPECT_EQ(Child<QPushButton>("BtnLigarVAK" + QString::number(n))->text(), "Liga");
    EXPECT_EQ(LabelText("LblEstadoVAK" + QString::number(n)), "DESLIGADA");
    EXPECT_EQ(LabelText("LblNumBombasVAK" + QString::number(n)), "0");
    EXPECT_EQ(LabelText("LblModoOpVAK" + QString::number(n)), "A");
    ASSERT_NE(window->ModuleWindowAt(n - 1), nullptr);
    EXPECT_FALSE(window->ModuleWindowAt(n - 1)->isVisible());
    EXPECT_EQ(window->ModuleWindowAt(n - 1)->windowTitle(), "VAK - DESLIGADA");
  }
  // Card mode is selected at start-up although the panels show "A": the letter belongs to the
  // module and follows the selection when the module is switched on.
  EXPECT_EQ(window->OperationModeItem(), 2);
  // Panels 6 and 10 are both second in their rows, 193 pixels apart vertically, yet their left
  // edges are 167 and 164. A panel's position therefore cannot be worked out from its column
  // alone.
  EXPECT_EQ(Child<QGroupBox>("GroupBox10")->geometry(), QRect(164, 263 + 193, 160, 187));
  EXPECT_EQ(Child<QGroupBox>("GroupBox6")->geometry(), QRect(167, 263, 160, 187));
  EXPECT_EQ(Child<QPushButton>("EdtFechaLog")->geometry(), QRect(515, 955, 135, 25));
  // The main tick runs once a second from the end of start-up.
  EXPECT_TRUE(simulator->Ticks().Started());
  // Exact equality is possible because the manual clock does not move between start-up and this
  // check.
  EXPECT_EQ(simulator->Ticks().NextDue(), simulator->Time().NowMs() + 1000);
}

TEST(MainWindowHeights, OneRowOfPanelsPerFourModules) {
  // Five modules need a second row, so the height goes from 307 to 500. The later steps are 192
  // rather than 193, so the height is not a plain multiple of the rows. Counts outside 1 to 16,
  // here 0 and 17, get the one-row height.
  const std::pair<int, int> cases[] = {{0, 307}, {1, 307},  {4, 307},  {5, 500},  {8, 500},
                                       {9, 692}, {12, 692}, {13, 884}, {16, 884}, {17, 307}};
  for (const auto& [count, height] : cases) {
    EXPECT_EQ(MainWindow::MainWindowHeight(count), height) << count;
  }
}

TEST_F(MainWindowTest, FiveModulesEnableFivePanels) {
  // SetUp has already started sixteen modules. That window is closed and destroyed before Start
  // replaces the simulator under it.
  window->close();
  window.reset();
  Start("5");
  EXPECT_EQ(window->centralWidget()->height() + MainWindow::kNonClientHeight, 500);
  // Looks at the whole second row, where the fifth module is the last one enabled and panels 6 to
  // 8 must stay disabled.
  for (int n = 5; n <= 8; ++n) {
    auto* box = Child<QGroupBox>("GroupBox" + QString::number(n));
    EXPECT_EQ(box->isEnabled(), n == 5) << n;
  }
  EXPECT_EQ(Child<QGroupBox>("GroupBox2")->title(), "VAK 2");
  EXPECT_EQ(Child<QGroupBox>("GroupBox6")->title(), "VAK 6 - Desabilitada");
}

// One row per combination of mode and model: the two items to choose on screen, then what the
// panel and the module's record must hold after switching on. The flag tagFields says whether the
// mode opens the tag fields for typing.
struct SwitchOnCase {
  const char* name;
  int modeItem;
  int modelItem;
  const char* letter;
  uint8_t operationMode;
  uint8_t model;
  char modelCode;
  bool tagFields;
};

// The model code does not follow the list position: items 0, 1 and 2 give '1', '2' and '6'.
const SwitchOnCase kSwitchOnCases[] = {
    {"automatic_gilbarco", 0, 0, "A", ModeAutomatic, ModelGilbarco, '1', false},
    {"software_wayne", 1, 1, "B", ModeSoftware, ModelWayne, '2', false},
    {"card_mecanica", 2, 2, "C", ModeCard, ModelMecanica, '6', true},
};

class SwitchOn : public MainWindowTest, public testing::WithParamInterface<SwitchOnCase> {};

TEST_P(SwitchOn, PanelRecordAndWindow) {
  const SwitchOnCase& c = GetParam();
  // Mode and model are chosen before the click because switching on copies them into the record
  // and then locks the model list.
  SelectMode(c.modeItem);
  Child<QComboBox>("CmbBoxVAK5")->setCurrentIndex(c.modelItem);
  ClickPanel(5);
  EXPECT_EQ(LabelText("LblModoOpVAK5"), c.letter);
  EXPECT_EQ(LabelText("LblNumBombasVAK5"), "4");
  EXPECT_EQ(LabelText("LblEstadoVAK5"), "LIGADA");
  EXPECT_TRUE(Child<QLabel>("LblEstadoVAK5")->styleSheet().contains("rgb(0, 128, 0)"));
  EXPECT_EQ(Child<QPushButton>("BtnLigarVAK5")->text(), "Desliga");
  EXPECT_FALSE(Child<QComboBox>("CmbBoxVAK5")->isEnabled());
  const ModuleRecord& record = station().Modules[4];
  EXPECT_EQ(record.SwitchedOn, 1);
  EXPECT_EQ(record.OperationMode, c.operationMode);
  EXPECT_EQ(record.Model, c.model);
  EXPECT_EQ(record.ModelCode, c.modelCode);

  ModuleWindow* vak = window->ModuleWindowAt(4);
  EXPECT_EQ(vak->windowTitle(), "VAK 5 - LIGADA");
  auto* attendant = Child<QLineEdit>("MEdtTagFrentista1", vak);
  EXPECT_EQ(attendant->isEnabled(), c.tagFields);
  // The field shows the tag in capitals, while the record keeps it in small letters. The text is
  // trimmed because blanks around the tag do not matter here.
  EXPECT_EQ(attendant->displayText().trimmed(), c.tagFields ? "3B5D7F9A2C4E6081" : "");
  // Compares the last three digits of the default price of 1000, which avoids depending on the
  // decimal separator.
  EXPECT_EQ(Child<QLineEdit>("EdtPplBo1Bi1", vak)->text().endsWith("000"), true);

  // The other panels keep their texts.
  EXPECT_EQ(LabelText("LblEstadoVAK4"), "DESLIGADA");
  EXPECT_EQ(LabelText("LblNumBombasVAK6"), "0");

  // Within a main tick the window shows.
  window->MainTick();
  ShowQueued();
  EXPECT_TRUE(vak->isVisible());

  ClickPanel(5);
  EXPECT_EQ(Child<QPushButton>("BtnLigarVAK5")->text(), "Liga");
  EXPECT_EQ(LabelText("LblEstadoVAK5"), "DESLIGADA");
  EXPECT_TRUE(Child<QLabel>("LblEstadoVAK5")->styleSheet().contains("rgb(255, 0, 0)"));
  EXPECT_TRUE(Child<QComboBox>("CmbBoxVAK5")->isEnabled());
  EXPECT_EQ(vak->windowTitle(), "VAK 5 - DESLIGADA");
  EXPECT_TRUE(vak->isVisible());  // switched off from the panel: stays on screen
  EXPECT_EQ(station().Modules[4].SwitchedOn, 0);
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(All, SwitchOn, testing::ValuesIn(kSwitchOnCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Text typed into the tag fields but never read is the operator's draft:
// every switch-on puts back exactly what the mode gives, and a later "Ler"
// reads that, never the stale draft.
TEST_F(MainWindowTest, SwitchOnReplacesTagTextTypedButNeverRead) {
  ModuleWindow* vak = window->ModuleWindowAt(0);
  auto* attendant = Child<QLineEdit>("MEdtTagFrentista1", vak);
  auto* customer = Child<QLineEdit>("MEdtTagCliente1", vak);
  // Covers going from card mode to each of the three modes, and to card mode once more after the
  // others. An empty attendant means the field must be blank, not merely disabled.
  const struct {
    int modeItem;
    const char* attendant;
  } kRounds[] = {{2, "3B5D7F9A2C4E6081"}, {0, ""}, {1, ""}, {2, "3B5D7F9A2C4E6081"}};
  // Each round clicks four times, on, off, on, off, so the module is off again when the next round
  // begins. An odd number of clicks would turn the following rounds around.
  for (const auto& round : kRounds) {
    SCOPED_TRACE(round.modeItem);
    SelectMode(2);
    ClickPanel(1);  // on in card mode: the fields take text
    attendant->setText("1111111111111111");
    customer->setText("2222222222222222");
    ClickPanel(1);  // off
    SelectMode(round.modeItem);
    ClickPanel(1);  // on again in the round's mode
    EXPECT_EQ(attendant->displayText().trimmed(), round.attendant);
    EXPECT_EQ(customer->displayText().trimmed(), "");
    EXPECT_EQ(attendant->isEnabled(), round.modeItem == 2);
    ClickPanel(1);
  }

  // Switched on in card mode over a draft, lifted and read: the sale the
  // master reads carries the default attendant tag.
  SelectMode(2);
  ClickPanel(1);
  attendant->setText("1111111111111111");
  ClickPanel(1);
  ClickPanel(1);
  Child<QPushButton>("BtnLigaBo1Bi1", vak)->click();
  ShowQueued();
  Child<QPushButton>("BtnLeFrentistaBo1", vak)->click();
  ShowQueued();
  // The exchange thread is running, so the record is read under the station's lock.
  std::lock_guard guard(station().Lock());
  EXPECT_STREQ(station().Modules[0].Pumps[0].AttendantTag, "3b5d7f9a2c4e6081");
  EXPECT_EQ(station().Modules[0].Pumps[0].CardAccepted, 1);
}

TEST_F(MainWindowTest, OperationModeReachesAModuleOnlyWhenSwitchedOnAgain) {
  SelectMode(1);
  ClickPanel(5);
  SelectMode(0);
  ShowQueued();
  EXPECT_EQ(LabelText("LblModoOpVAK5"), "B");
  EXPECT_EQ(station().Modules[4].OperationMode, ModeSoftware);
  // The first click switches the module off and the second switches it on, and that is when the
  // new mode is taken over.
  ClickPanel(5);
  ClickPanel(5);
  EXPECT_EQ(LabelText("LblModoOpVAK5"), "A");
  EXPECT_EQ(station().Modules[4].OperationMode, ModeAutomatic);
}

// The pump-count label is right-aligned: a longer count grows to the left.
TEST_F(MainWindowTest, PumpCountLabelKeepsItsRightEdge) {
  QLabel* label = Child<QLabel>("LblNumBombasVAK5");
  const int right = label->geometry().right();
  {
    // The inner block releases the lock before ShowQueued runs the view's work.
    std::lock_guard guard(station().Lock());
    station().Console.Panels[4].PumpCountText = "12";
    station().SyncPanel(4);
  }
  ShowQueued();
  EXPECT_EQ(label->text(), "12");
  // Growing from "0" to "12" must move the left edge, so the right edge is compared with the one
  // noted before the change.
  EXPECT_EQ(label->geometry().right(), right);
  EXPECT_GE(label->width(), label->sizeHint().width());
}

TEST_F(MainWindowTest, OffLineAndFastBoxesSetTheModulesSwitches) {
  Child<QCheckBox>("ChBoxOffVAK3")->setChecked(true);
  Child<QCheckBox>("ChBoxModoRapido7")->setChecked(true);
  // Read straight after the click without ShowQueued: the boxes set the switches at once. Panel 3
  // is index 2, and its Fast switch must not follow its OffLine switch.
  EXPECT_TRUE(station().Switches[2].OffLine);
  EXPECT_FALSE(station().Switches[2].Fast);
  EXPECT_TRUE(station().Switches[6].Fast);
  Child<QCheckBox>("ChBoxOffVAK3")->setChecked(false);
  EXPECT_FALSE(station().Switches[2].OffLine);
}

TEST_F(MainWindowTest, ClosingAModuleWindowAsksFirst) {
  ClickPanel(2);
  window->MainTick();
  ShowQueued();
  ModuleWindow* vak = window->ModuleWindowAt(1);
  ASSERT_TRUE(vak->isVisible());

  // A "no" makes close() return false and leaves both the window and the module as they were.
  asker.answers = {false};
  EXPECT_FALSE(vak->close());
  ShowQueued();
  EXPECT_TRUE(vak->isVisible());
  EXPECT_EQ(station().Modules[1].SwitchedOn, 1);
  ASSERT_EQ(asker.dialogs.size(), 1u);
  EXPECT_EQ(asker.dialogs[0].kind, AskedDialog::YesNo);
  EXPECT_EQ(asker.dialogs[0].title, "Simulador de Bombas");
  EXPECT_EQ(asker.dialogs[0].text, "Tem certeza que deseja fechar a Janela?");

  // A "yes" hides the window and also switches the module off. Switching off from the panel
  // differs: there the window stays on screen.
  asker.answers = {true};
  EXPECT_TRUE(vak->close());
  ShowQueued();
  EXPECT_FALSE(vak->isVisible());
  EXPECT_EQ(station().Modules[1].SwitchedOn, 0);
  EXPECT_EQ(Child<QPushButton>("BtnLigarVAK2")->text(), "Liga");
  EXPECT_EQ(LabelText("LblEstadoVAK2"), "DESLIGADA");

  // Hidden until switched on again: the main tick leaves it alone.
  window->MainTick();
  ShowQueued();
  EXPECT_FALSE(vak->isVisible());
  ClickPanel(2);
  window->MainTick();
  ShowQueued();
  EXPECT_TRUE(vak->isVisible());
}

// A real master on 127.0.0.1 talks to the running exchange thread while the
// operator switches modules, restores the defaults and the main timer ticks:
// what the master changes reaches the module window, and the monitor shows
// every request and reply in order.
TEST_F(MainWindowTest, MasterExchangesWhileTheOperatorWorks) {
  using testing_support::Body;
  using testing_support::PumpBody;
  using testing_support::RequestFrame;
  // Must be a multiple of 4. The restore at the halfway round switches modules off, so module 1
  // has to be off already for "on in even rounds" to stay true; with 8, round 3 leaves it off and
  // round 4 switches it on. The count must also be even so that the extra click after the loop
  // switches module 1 on.
  constexpr int kRounds = 8;
  UdpMaster master;
  // The simulator was started on port 0, so the system chose the port and it has to be asked for.
  const uint16_t port = simulator->Endpoint().BoundPort();
  // Module 3 stays on: the reply to its poll shows that every request sent
  // before it has been handled.
  const std::string pollModule1 = RequestFrame(Body(0, "01"));
  const std::string pollModule3 = RequestFrame(Body(2, "01"));
  const std::string setPrice = RequestFrame(PumpBody(0, "08", 0, '1', "x004599"));
  ClickPanel(3);
  int replies = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round == kRounds / 2) {
      asker.answers = {true};
      window->RestoreDefaultsFromMenu();
      // Restoring the defaults switched module 3 off as well, and without it the odd rounds would
      // get no reply to wait for.
      ClickPanel(3);
    }
    ClickPanel(1);  // on in even rounds, off in odd ones
    ClickPanel(2);
    window->MainTick();
    ASSERT_TRUE(master.SendTo(port, pollModule1));
    ASSERT_TRUE(master.SendTo(port, pollModule3));
    // A switched-off module is ignored: only module 3 answers then.
    const int expected = round % 2 == 0 ? 2 : 1;
    // Waiting for the replies here keeps the operator's next clicks from overtaking a request of
    // this round.
    for (int i = 0; i < expected; ++i) ASSERT_TRUE(master.Receive().has_value());
    replies += expected;
    ShowQueued();
  }
  ClickPanel(1);
  // The price request brings no reply of its own, so the poll of module 3 after it shows that it
  // has been handled.
  ASSERT_TRUE(master.SendTo(port, setPrice));
  ASSERT_TRUE(master.SendTo(port, pollModule3));
  ASSERT_TRUE(master.Receive().has_value());
  ++replies;
  // The reply's monitor line follows its sending: wait (bounded) for the
  // last one to be shown.
  for (int i = 0; i < 5000; ++i) {
    // Shows the queued lines and counts again, sleeping a millisecond between tries. Eight rounds
    // give 4 x 2 + 4 x 1 = 12 replies, and the last poll makes 13.
    ShowQueued();
    const QStringList shown = Child<QPlainTextEdit>("MemoLog")->toPlainText().split('\n');
    if (shown.filter(QRegularExpression("^TX: ")).size() >= replies) break;
    QThread::msleep(1);
  }

  EXPECT_EQ(Child<QLineEdit>("EdtPplBo1Bi1", window->ModuleWindowAt(0))
                ->text().remove(QRegularExpression("[.,]")),
            "4599");
  const QStringList lines = Child<QPlainTextEdit>("MemoLog")->toPlainText().split('\n');
  EXPECT_EQ(lines.filter(QRegularExpression("^TX: ")).size(), replies);
  // Requests to a switched-off module are shown too, so the count is two per round plus the last
  // two: 2 x 8 + 2 = 18.
  EXPECT_EQ(lines.filter(QRegularExpression("^RX: ")).size(), 2 * kRounds + 2);
  std::lock_guard guard(station().Lock());
  EXPECT_EQ(station().Modules[0].Pumps[0].Nozzles[0].PricePerLitre, 4599u);
}

class DefaultsCommand : public MainWindowTest {
 protected:
  void Disturb() {
    // Takes the first, a middle and the last module. The model is set before the click because the
    // list is locked while a module is on.
    for (int n : {1, 9, 16}) {
      Child<QComboBox>("CmbBoxVAK" + QString::number(n))->setCurrentIndex(2);
      Child<QCheckBox>("ChBoxOffVAK" + QString::number(n))->setChecked(true);
      Child<QCheckBox>("ChBoxModoRapido" + QString::number(n))->setChecked(true);
      ClickPanel(n);
    }
    station().Modules[8].Pumps[3].Nozzles[2].Totalizer = 777;
    station().Modules[8].Pumps[3].Nozzles[2].PricePerLitre = 4599;
    // Changes the layout of VAK 9, whose window height is compared with 858 after the restore.
    station().LayoutPumps(8, 2);
    QApplication::processEvents();
  }
};

TEST_F(DefaultsCommand, YesPutsEveryPanelAndNozzleBack) {
  Disturb();
  asker.answers = {true};
  window->findChild<QAction*>("ConfiguraesPadro1")->trigger();
  ShowQueued();
  ASSERT_EQ(asker.dialogs.size(), 1u);
  EXPECT_EQ(asker.dialogs[0].text, "Tem certeza que deseja restaurar a configuração Padrão?");
  for (int n = 1; n <= kModuleCount; ++n) {
    const QString number = QString::number(n);
    SCOPED_TRACE(n);
    // The restore writes "4" on each panel, also on modules that were never switched on and showed
    // "0" since start-up.
    EXPECT_EQ(LabelText("LblNumBombasVAK" + number), "4");
    EXPECT_EQ(Child<QComboBox>("CmbBoxVAK" + number)->currentText(), "Gilbarco");
    EXPECT_FALSE(Child<QCheckBox>("ChBoxOffVAK" + number)->isChecked());
    EXPECT_FALSE(Child<QCheckBox>("ChBoxModoRapido" + number)->isChecked());
    EXPECT_EQ(Child<QPushButton>("BtnLigarVAK" + number)->text(), "Liga");
    EXPECT_EQ(LabelText("LblEstadoVAK" + number), "DESLIGADA");
    EXPECT_FALSE(station().Switches[n - 1].OffLine);
    EXPECT_FALSE(station().Switches[n - 1].Fast);
    EXPECT_EQ(station().Modules[n - 1].SwitchedOn, 0);
    for (const PumpRecord& pump : station().Modules[n - 1].Pumps) {
      for (const NozzleRecord& nozzle : pump.Nozzles) {
        EXPECT_EQ(nozzle.Totalizer, 0u);
        EXPECT_EQ(nozzle.PricePerLitre, 1000u);
      }
    }
  }
  ModuleWindow* vak = window->ModuleWindowAt(8);
  EXPECT_EQ(vak->height() + ModuleWindow::kFrameHeight, 858);
  EXPECT_EQ(Child<QLineEdit>("EdtPplBo4Bi3", vak)->text().remove(QRegularExpression("[.,]")), "1000");
  EXPECT_EQ(vak->windowTitle(), "VAK 9 - DESLIGADA");

  // Closing afterwards stores the defaults.
  window->close();
  {
    // Loads the file into a second station without any window, so the values come from the disk
    // and not from the running simulator.
    NullStationView nullView;
    Station reloaded(nullView);
    ASSERT_TRUE(LoadPumpData(reloaded, folder.File(kPumpDataFileName)));
    EXPECT_EQ(reloaded.Modules[8].Pumps[3].Nozzles[2].Totalizer, 0u);
    EXPECT_EQ(reloaded.Modules[8].Pumps[3].Nozzles[2].PricePerLitre, 1000u);
  }
}

TEST_F(DefaultsCommand, NoChangesNothing) {
  Disturb();
  asker.answers = {false};
  window->RestoreDefaultsFromMenu();
  ShowQueued();
  EXPECT_EQ(LabelText("LblEstadoVAK9"), "LIGADA");
  EXPECT_TRUE(Child<QCheckBox>("ChBoxOffVAK9")->isChecked());
  // Index 8 is VAK 9, the module disturbed most; its odd totalizer of 777 shows that the refused
  // restore wrote nothing there.
  EXPECT_EQ(station().Modules[8].Pumps[3].Nozzles[2].Totalizer, 777u);
  EXPECT_EQ(station().Modules[8].SwitchedOn, 1);
}

TEST_F(MainWindowTest, MenusCarryTheirObjectsAndCaptions) {
  const std::pair<const char*, const char*> items[] = {
      {"Sair1", "Sair"},
      {"ConfiguraesPadro1", "Restaurar Configuração Padrão"},
      {"Sobre1", "Sobre"},
      {"ManualdoSimuladordeBombasJex1", "Manual do Simulador de Bombas Jex"}};
  for (const auto& [object, caption] : items) {
    auto* action = window->findChild<QAction*>(object);
    ASSERT_NE(action, nullptr) << object;
    EXPECT_EQ(action->text(), caption);
  }
  EXPECT_EQ(window->menuBar()->objectName(), "MainMenu1");
  // Object names and captions do not match here: "Ferramentas1" is the menu titled "Arquivo". Look
  // menus up by object name, and do not rename one to suit its title.
  EXPECT_EQ(window->findChild<QMenu*>("Ferramentas1")->title(), "Arquivo");
  EXPECT_EQ(window->findChild<QMenu*>("Ferramentas2")->title(), "Ferramentas");
  EXPECT_EQ(window->findChild<QMenu*>("Ajuda1")->actions().size(), 2);
}

TEST_F(MainWindowTest, TheAutopilotDialogStartsAndStopsTheCustomersWithAShippedProfileAndASeed) {
  for (int m = 1; m <= 2; ++m) window->PressModuleSwitch(m);
  auto* item = window->menuBar()->findChild<QMenu*>("Ferramentas2")->findChild<QAction*>("PilotoAutomatico1");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "Piloto Automático...");
  item->trigger();
  AutopilotDialog* dialog = window->Autopilot();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), "Piloto Automático");
  auto* profile = dialog->findChild<QComboBox*>("CmbPerfil");
  auto* seed = dialog->findChild<QSpinBox*>("EdtSemente");
  auto* start = dialog->findChild<QPushButton*>("BtnIniciar");
  auto* stop = dialog->findChild<QPushButton*>("BtnParar");
  auto* status = dialog->findChild<QLabel*>("LblEstado");
  ASSERT_TRUE(profile && seed && start && stop && status);
  EXPECT_EQ(status->text(), "Parado");
  EXPECT_FALSE(stop->isEnabled());

  // Profile and seed are set before the click, because starting reads them from the dialog.
  profile->setCurrentText("busy");
  seed->setValue(42);
  start->click();
  Autopilot::Status s = simulator->AutopilotStatus();
  EXPECT_TRUE(s.Running);
  EXPECT_EQ(s.Profile, "busy");
  EXPECT_EQ(s.Seed, 42u);
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_TRUE(status->text().startsWith("Em execução (perfil busy, semente 42)")) << status->text().toStdString();

  // With the manual clock, time is pushed forward instead of waited for. Refresh() then brings the
  // dialog's texts and buttons in line with the new status.
  ASSERT_TRUE(simulator->AdvanceClock(3'600'000));
  dialog->Refresh();
  EXPECT_GT(simulator->AutopilotStatus().Arrived, 0u);
  EXPECT_TRUE(status->text().contains("Chegaram ")) << status->text().toStdString();

  // Stopping takes effect at once for Running and for the stop button. The start button returns
  // after the customers already at the pumps have finished, which is why the clock is advanced
  // once more.
  stop->click();
  EXPECT_FALSE(simulator->AutopilotStatus().Running);
  EXPECT_FALSE(stop->isEnabled());
  ASSERT_TRUE(simulator->AdvanceClock(600'000));
  dialog->Refresh();
  EXPECT_TRUE(start->isEnabled()) << "the customers at the pumps have finished";
  EXPECT_TRUE(status->text().startsWith("Parado")) << status->text().toStdString();
}

// Closing by the close box and by "Sair" run the same shutdown.
class Shutdown : public MainWindowTest, public testing::WithParamInterface<bool> {};

// Runs once for each way of closing. TearDown calls close() on the same window again afterwards,
// so closing must bear being repeated.
TEST_P(Shutdown, WritesThePumpDataAndEndsTheLog) {
  // Changes the first nozzle of the first module and the last nozzle of the last one, so a file
  // that is cut short or shifted would show.
  station().Modules[0].Pumps[0].Nozzles[0].Totalizer = 5000;
  station().Modules[15].Pumps[3].Nozzles[3].PricePerLitre = 4599;
  if (GetParam()) {
    window->findChild<QAction*>("Sair1")->trigger();
  } else {
    window->close();
  }
  // The module windows are gone after the shutdown, and asking for one gives null.
  EXPECT_EQ(window->ModuleWindowAt(0), nullptr);
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kLogStartLine);
  EXPECT_EQ(lines.back(), kLogEndLine);
  NullStationView nullView;
  Station reloaded(nullView);
  ASSERT_TRUE(LoadPumpData(reloaded, folder.File(kPumpDataFileName)));
  EXPECT_EQ(reloaded.Modules[0].Pumps[0].Nozzles[0].Totalizer, 5000u);
  EXPECT_EQ(reloaded.Modules[15].Pumps[3].Nozzles[3].PricePerLitre, 4599u);
}

INSTANTIATE_TEST_SUITE_P(CloseBoxAndSair, Shutdown, testing::Bool(),
                         [](const auto& i) { return i.param ? "Sair" : "CloseBox"; });

class Monitor : public MainWindowTest {
 protected:
  QPlainTextEdit* memo() { return Child<QPlainTextEdit>("MemoLog"); }
};

TEST_F(Monitor, ShowsWindows1252BytesInOrderAndSavesThemBack) {
  // The literals are split because a hex escape takes in every hex digit that follows: "\x021"
  // would be read as one number, not as byte 2 and the character 1.
  station().AddMonitorLine("RX: \x02" "1\xF6" "12\xF0" "30");
  station().AddMonitorLine("TX: \x80\x9F\xFF");
  station().AddMonitorLine("ERRO AO ENVIAR RESPOSTA");
  ShowQueued();
  // The view decodes the bytes as Windows-1252, so 0x80 becomes U+20AC and 0x9F becomes U+0178; a
  // Latin-1 reading would give control characters there.
  EXPECT_EQ(memo()->toPlainText(),
            QString::fromUtf8("RX: \x02" "1\u00F6" "12\u00F0" "30\nTX: \u20AC\u0178\u00FF\n"
                              "ERRO AO ENVIAR RESPOSTA"));

  Child<QPushButton>("BtnSalvaLog")->click();
  // The save turns the text back into the same single bytes and ends each line with CRLF, the last
  // one too. The monitor keeps its three lines.
  const std::string saved = ReadBytes(folder.File("LogSimuladorBomba_50102_030405.txt"));
  EXPECT_EQ(saved,
            "RX: \x02" "1\xF6" "12\xF0" "30\r\nTX: \x80\x9F\xFF\r\nERRO AO ENVIAR RESPOSTA\r\n");
  EXPECT_EQ(memo()->blockCount(), 3);
  EXPECT_TRUE(asker.dialogs.empty());
}

TEST_F(Monitor, FailedSaveShowsTheReasonAndKeepsTheMonitor) {
  station().AddMonitorLine("RX: 01");
  ShowQueued();
  // A directory already holding the file's name makes the save fail without depending on access
  // rights.
  std::filesystem::create_directory(folder.File("LogSimuladorBomba_50102_030405.txt"));
  window->SaveMonitorLines();
  ASSERT_EQ(asker.dialogs.size(), 1u);
  EXPECT_EQ(asker.dialogs[0].kind, AskedDialog::Message);
  EXPECT_EQ(asker.dialogs[0].title, "Simulador de Bombas");
  EXPECT_NE(asker.dialogs[0].text.find("LogSimuladorBomba_50102_030405.txt"), std::string::npos);
  EXPECT_EQ(memo()->toPlainText(), "RX: 01");
  EXPECT_EQ(station().Console.MemoLog.size(), 1u);
}

TEST_F(Monitor, ClearTouchesOnlyTheMonitor) {
  ClickPanel(3);
  station().Modules[2].Pumps[0].Nozzles[0].Totalizer = 42;
  station().AddMonitorLine("RX: 01");
  ShowQueued();
  // Taken after the switch-on, so that any difference later could come from nothing but the clear
  // or the new monitor line.
  const auto logBefore = LogLines();
  Child<QPushButton>("BtnLimpaLog")->click();
  // A line added after the clear shows that the monitor still works and that the old line does not
  // come back with the next refresh.
  station().AddMonitorLine("RX: 02");
  ShowQueued();
  EXPECT_EQ(memo()->toPlainText(), "RX: 02");
  EXPECT_EQ(station().Console.MemoLog, std::vector<std::string>{"RX: 02"});
  EXPECT_EQ(station().Modules[2].SwitchedOn, 1);
  EXPECT_EQ(station().Modules[2].Pumps[0].Nozzles[0].Totalizer, 42u);
  EXPECT_EQ(LogLines(), logBefore);
  EXPECT_EQ(LabelText("LblEstadoVAK3"), "LIGADA");
}

TEST_F(Monitor, ClearedPastAThousandLinesOnTheNextMainTick) {
  for (int i = 0; i < 1000; ++i) station().AddMonitorLine("RX: " + std::to_string(i));
  window->MainTick();
  ShowQueued();
  EXPECT_EQ(memo()->blockCount(), 1000);
  station().AddMonitorLine("RX: 1000");
  ShowQueued();
  EXPECT_EQ(memo()->blockCount(), 1001);
  window->MainTick();
  // Added after the tick and before the refresh, so the clear and the new line are shown together;
  // the line must not be lost to the clear.
  station().AddMonitorLine("RX: after");
  ShowQueued();
  EXPECT_EQ(memo()->toPlainText(), "RX: after");
}

TEST_F(Monitor, ShowMonitorRevealsTheMonitorAndItsButtons) {
  window->findChild<QAction*>("ExibirMonitor1")->trigger();
  // Revealing the monitor means making the window taller: its bottom must reach below the memo and
  // the button. After the close button it ends above the memo's top edge.
  const int client = window->centralWidget()->height();
  EXPECT_GE(client, Child<QPushButton>("EdtFechaLog")->geometry().bottom());
  EXPECT_GE(client, Child<QPlainTextEdit>("MemoLog")->geometry().bottom());
  Child<QPushButton>("EdtFechaLog")->click();
  EXPECT_LT(window->centralWidget()->height(), Child<QPlainTextEdit>("MemoLog")->y());
}

TEST_F(Monitor, CloseMonitorSetsTheHeightFromTheModuleCount) {
  // Sets a height that belongs to no module count. The button must work out 884 from the sixteen
  // modules instead of going back to the height before.
  window->SetWindowHeight(1000);
  Child<QPushButton>("EdtFechaLog")->click();
  EXPECT_EQ(window->centralWidget()->height() + MainWindow::kNonClientHeight, 884);
}

}  // namespace
}  // namespace vak
