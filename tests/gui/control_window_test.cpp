// The control API and the windows on one station: what a program does
// through the API shows on the main window's panels and the module windows,
// and what the operator does at the windows shows through the API. The
// requests run on the server's threads and the windows update through
// queued calls, so each check runs the queued updates until the widget
// shows the value, for a bounded number of rounds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "console/qt/main_window.h"
#include "app/script_asker.h"
#include "control/control_server.h"
#include "console/qt/module_window.h"
#include "console/qt/qt_station_view.h"
#include "support/ready_seams.h"
#include "support/temp_folder.h"

namespace vak {
namespace {

using nlohmann::json;
using testing_support::ScriptAsker;
using testing_support::TempFolder;
using testing_support::WriteBytes;

[[maybe_unused]] void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

const LocalTime kNow{2024, 6, 7, 8, 9, 10, 11};
constexpr int kPollRounds = 2000;  // about two seconds at most

struct Answer {
  int status = 0;
  json body;
};

class ControlWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    StartupSeams seams = testing_support::ReadySeams(folder);
    seams.asker = &asker;
    seams.endProcess = [this] { ++ended; };
    seams.clock = [] { return kNow; };
    seams.manualClock = true;
    simulator = std::make_unique<Simulator>(view, seams);
    window = std::make_unique<MainWindow>(*simulator, view, asker);
    asker.texts = {"16"};
    ASSERT_TRUE(window->Start());
    QApplication::processEvents();

    control = std::make_unique<ControlServer>(*simulator, ControlSettings{});
    std::string error;
    ASSERT_TRUE(control->Start(0, &error)) << error;
    // As the program does: requests end before the shutdown starts.
    window->SetBeforeShutdown([this] { control->Stop(); });
    api = std::make_unique<httplib::Client>("127.0.0.1", control->Port());
    api->set_connection_timeout(2, 0);
    api->set_read_timeout(5, 0);
  }
  void TearDown() override {
    if (window) window->close();
    EXPECT_EQ(ended, 0);
  }

  Answer Post(const std::string& path, const json& body) {
    const auto res = api->Post((kControlPrefix + path).c_str(), body.dump(), "application/json");
    if (!res) return {};
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  Answer Get(const std::string& path) {
    const auto res = api->Get((kControlPrefix + path).c_str());
    if (!res) return {};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  // Runs the queued updates until `shown` holds.
  template <class Predicate>
  bool ShowsSoon(Predicate shown) {
    for (int round = 0; round < kPollRounds; ++round) {
      QApplication::processEvents();
      if (shown()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return shown();
  }

  template <class T>
  T* Child(const QString& name, QWidget* parent = nullptr) {
    T* child = (parent != nullptr ? parent : window.get())->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name.toStdString();
    return child;
  }
  void SelectMode(int item) {
    window->findChild<QGroupBox*>("RdoGroupMsgAbastecimento")
        ->findChildren<QRadioButton*>()[item]
        ->setChecked(true);
    QApplication::processEvents();
  }
  void SwitchModule2OnInCardModeWithWayne() {
    const Answer on = Post("/modules/2/switch", {{"on", true}, {"mode", "card"}, {"model", "wayne"}});
    ASSERT_EQ(on.status, 200) << on.body.dump();
    EXPECT_EQ(on.body["switched_on"], true);
    EXPECT_EQ(on.body["mode"], "card");
    EXPECT_EQ(on.body["model"], "wayne");
  }

  TempFolder folder;
  ScriptAsker asker;
  QtStationView view{asker};
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<ControlServer> control;
  std::unique_ptr<httplib::Client> api;
  int ended = 0;
};

TEST_F(ControlWindowTest, SwitchOnThroughTheApiShowsOnThePanel) {
  // The window's mode choice is another one: the request's mode must reach it.
  SelectMode(kModeItemAutomatic);
  ASSERT_NO_FATAL_FAILURE(SwitchModule2OnInCardModeWithWayne());

  auto* button = Child<QPushButton>("BtnLigarVAK2");
  ASSERT_TRUE(ShowsSoon([&] { return button->text() == "Desliga"; })) << button->text().toStdString();
  EXPECT_EQ(Child<QLabel>("LblEstadoVAK2")->text(), "LIGADA");
  auto* model = Child<QComboBox>("CmbBoxVAK2");
  EXPECT_EQ(model->currentText(), "Wayne");
  EXPECT_FALSE(model->isEnabled());
  ASSERT_TRUE(ShowsSoon([&] { return window->OperationModeItem() == kModeItemCard; }));
  EXPECT_EQ(Child<QLabel>("LblModoOpVAK2")->text(), "C");
  EXPECT_EQ(Child<QLabel>("LblNumBombasVAK2")->text(), "4");
  ASSERT_TRUE(ShowsSoon([&] { return window->ModuleWindowAt(1)->windowTitle() == "VAK 2 - LIGADA"; }));

  // The neighbours are untouched.
  EXPECT_EQ(Child<QPushButton>("BtnLigarVAK1")->text(), "Liga");
  EXPECT_EQ(Child<QPushButton>("BtnLigarVAK3")->text(), "Liga");
  EXPECT_TRUE(Child<QComboBox>("CmbBoxVAK3")->isEnabled());

  // Switched off through the API, the panel takes a model choice again.
  ASSERT_EQ(Post("/modules/2/switch", {{"on", false}}).status, 200);
  ASSERT_TRUE(ShowsSoon([&] { return button->text() == "Liga"; })) << button->text().toStdString();
  EXPECT_EQ(Child<QLabel>("LblEstadoVAK2")->text(), "DESLIGADA");
  EXPECT_TRUE(model->isEnabled());
  EXPECT_EQ(model->currentText(), "Wayne");
}

TEST_F(ControlWindowTest, LiftAndHangUpThroughTheApiShowOnTheModuleWindow) {
  ASSERT_NO_FATAL_FAILURE(SwitchModule2OnInCardModeWithWayne());
  const Answer lifted = Post("/modules/2/pumps/1/nozzles/3/lift", json::object());
  ASSERT_EQ(lifted.status, 200) << lifted.body.dump();

  ModuleWindow* vak = window->ModuleWindowAt(1);
  auto* nozzle = Child<QPushButton>("BtnLigaBo1Bi3", vak);
  ASSERT_TRUE(ShowsSoon([&] { return nozzle->text() == "Desl"; })) << nozzle->text().toStdString();
  auto* readAttendant = Child<QPushButton>("BtnLeFrentistaBo1", vak);
  auto* readCustomer = Child<QPushButton>("BtnLeClienteBo1", vak);
  EXPECT_TRUE(readAttendant->isEnabled());
  EXPECT_TRUE(readCustomer->isEnabled());
  // The pump's other nozzles wait for this one; the next pump is untouched.
  EXPECT_FALSE(Child<QPushButton>("BtnLigaBo1Bi1", vak)->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("BtnLigaBo2Bi3", vak)->isEnabled());
  EXPECT_EQ(Child<QPushButton>("BtnLigaBo2Bi3", vak)->text(), "Liga");
  EXPECT_FALSE(Child<QPushButton>("BtnLeFrentistaBo2", vak)->isEnabled());
  // The other module's window shows nothing of it.
  EXPECT_EQ(Child<QPushButton>("BtnLigaBo1Bi3", window->ModuleWindowAt(0))->text(), "Liga");

  ASSERT_EQ(Post("/modules/2/pumps/1/nozzles/3/hang-up", json::object()).status, 200);
  ASSERT_TRUE(ShowsSoon([&] { return nozzle->text() == "Liga"; })) << nozzle->text().toStdString();
  EXPECT_FALSE(readAttendant->isEnabled());
  EXPECT_FALSE(readCustomer->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("BtnLigaBo1Bi1", vak)->isEnabled());
}

TEST_F(ControlWindowTest, OffLineThroughTheApiChecksThePanelBox) {
  const Answer on = Post("/modules/2/offline", {{"on", true}});
  ASSERT_EQ(on.status, 200) << on.body.dump();
  EXPECT_EQ(on.body["offline_box"], true);

  auto* box = Child<QCheckBox>("ChBoxOffVAK2");
  ASSERT_TRUE(ShowsSoon([&] { return box->isChecked(); }));
  EXPECT_FALSE(Child<QCheckBox>("ChBoxOffVAK1")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>("ChBoxModoRapido2")->isChecked());
  // The box shows the station's switch; it must not change it again.
  EXPECT_TRUE(simulator->GetStation().Switches[1].OffLine);

  ASSERT_EQ(Post("/modules/2/offline", {{"on", false}}).status, 200);
  ASSERT_TRUE(ShowsSoon([&] { return !box->isChecked(); }));
  EXPECT_FALSE(Get("/modules/2").body["offline_box"].get<bool>());
}

TEST_F(ControlWindowTest, FastBoxCheckedAtTheWindowShowsThroughTheApi) {
  auto* box = Child<QCheckBox>("ChBoxModoRapido2");
  box->click();
  QApplication::processEvents();
  ASSERT_TRUE(box->isChecked());

  const Answer module2 = Get("/modules/2");
  ASSERT_EQ(module2.status, 200);
  EXPECT_EQ(module2.body["fast"], true);
  EXPECT_EQ(module2.body["offline_box"], false);
  EXPECT_EQ(Get("/modules/1").body["fast"], false);
  EXPECT_EQ(Get("/modules/3").body["fast"], false);

  box->click();
  QApplication::processEvents();
  EXPECT_EQ(Get("/modules/2").body["fast"], false);
}

}  // namespace
}  // namespace vak
