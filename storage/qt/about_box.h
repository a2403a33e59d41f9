// The About box, "Sobre o Simulador de Bomba".
#pragma once

#include <QDialog>

class QLabel;

namespace vak {

class TFrmSobre : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmSobre(QWidget* parent = nullptr);
};

}  // namespace vak
