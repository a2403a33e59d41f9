// "Piloto Automático": starts the autopilot's customers at every module with
// a shipped profile and a seed, stops them, and shows how they fare.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

namespace vak {

class Simulator;

class AutopilotDialog : public QDialog {
 public:
  explicit AutopilotDialog(Simulator& simulator, QWidget* parent = nullptr);

  // What the buttons do, callable by tests as the buttons call them.
  void StartCustomers();
  void StopCustomers();
  // The figures, as the status line shows them now.
  void Refresh();

 private:
  Simulator& simulator_;
  QComboBox* profile_ = nullptr;
  QSpinBox* seed_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* refresh_ = nullptr;
};

}  // namespace vak
