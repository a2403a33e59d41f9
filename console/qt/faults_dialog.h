// "Falhas...": the link faults of one module, set from its panel.
#pragma once

#include <QDialog>
#include <optional>

#include "link/faults.h"

class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace vak {

class FaultsDialog : public QDialog {
  Q_OBJECT
 public:
  // Shows `current` (none: every fault off) for module index `module`.
  FaultsDialog(int module, const std::optional<FaultSettings>& current, QWidget* parent = nullptr);

  // What the dialog ended with: settings to set, or nothing to clear them.
  std::optional<FaultSettings> Chosen() const { return chosen_; }

 private:
  void Accept();
  void ClearAll();

  QLineEdit* seed_ = nullptr;
  QDoubleSpinBox* drop_ = nullptr;
  QDoubleSpinBox* delay_ = nullptr;
  QSpinBox* delayMin_ = nullptr;
  QSpinBox* delayMax_ = nullptr;
  QDoubleSpinBox* badLrc_ = nullptr;
  QDoubleSpinBox* duplicate_ = nullptr;
  QDoubleSpinBox* truncate_ = nullptr;
  QDoubleSpinBox* wrongAddress_ = nullptr;
  QSpinBox* silent_ = nullptr;
  std::optional<FaultSettings> chosen_;
};

}  // namespace vak
