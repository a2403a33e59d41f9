// ModuleWindow: the window of one module, its pumps as four group boxes with four
// nozzle rows and two tag rows each. It shows what the station tells it
// (ApplyState, SetNozzleFieldText) and hands every operator action to the
// station.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <functional>

#include "simulation/operator_desk.h"
#include "simulation/station_view.h"

class QCloseEvent;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace vak {

class Station;

class ModuleWindow : public QWidget {
  Q_OBJECT
 public:
  // Outer window heights for 1, 2, 3 and 4 pumps.
  static constexpr std::array<int, kPumpsPerModule> WindowHeights{240, 446, 652, 858};
  // What the window's frame and title bar take of those heights: the client
  // area of a four-pump window is 836 high.
  static constexpr int kFrameHeight = 22;
  static constexpr int kClientWidth = 274;

  // Asked when the operator closes the window; true lets it close.
  using CloseQuery = std::function<bool(int module)>;

  // Created hidden, placed by its module index and laid out for the
  // station's pump count of that module.
  ModuleWindow(Station& station, int moduleIndex, CloseQuery formCloseQuery = {},
       QWidget* parent = nullptr);

  int ModuleIndex() const { return moduleIndex_; }
  int InitialPumpCount() const { return initialPumpCount_; }

  // Places the window by module index, four to a row.
  void PlaceWindow();

  // The station's state of the window: caption, visibility, pump boxes,
  // nozzle buttons and tag rows. The pump timers are the station's.
  void ApplyState(const ModuleWindowState& state);

  // One display field, already formatted.
  void SetNozzleFieldText(int pump, int nozzle, NozzleField field, const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;  // ConfirmModuleWindowClose

 private:
  struct PumpWidgets {
    QGroupBox* box = nullptr;
    std::array<std::array<QLineEdit*, kNozzlesPerPump>, 4> fields{};  // [field - 1][nozzle - 1]
    std::array<QPushButton*, kNozzlesPerPump> nozzleButtons{};
    QLineEdit* attendantTag = nullptr;
    QLineEdit* customerTag = nullptr;
    QPushButton* readAttendant = nullptr;
    QPushButton* readCustomer = nullptr;
  };

  void BuildPump(int pumpIndex);
  void LayoutPumpBoxes(int count);
  void ApplyPump(int pumpIndex, const PumpControls& controls);
  void ReadAttendantClick(int pumpNumber);
  void ReadCustomerClick(int pumpNumber);

  Station& station_;
  OperatorDesk desk_{station_};  // the buttons' presses
  const int moduleIndex_;
  const int initialPumpCount_;
  CloseQuery formCloseQuery_;
  std::array<PumpWidgets, kPumpsPerModule> pumps_{};
  // The station's count of tag text settings last written to each field.
  std::array<uint32_t, kPumpsPerModule> appliedAttendantSets_{};
  std::array<uint32_t, kPumpsPerModule> appliedCustomerSets_{};
  int laidOutPumps_ = 0;
};

}  // namespace vak
