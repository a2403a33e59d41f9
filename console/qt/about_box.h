// The About box, "Sobre o Simulador de Bomba".
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vak {

class TFrmSobre : public QDialog {
  Q_OBJECT
 public:
  // Reads a file's fixed version as ReadFileVersion does; replaceable so the
  // box can be shown with and without a version record.
  using VersionReader =
      std::function<bool(const std::string&, int32_t&, int32_t&, int32_t&, int32_t&)>;

  explicit TFrmSobre(QWidget* parent = nullptr);
  explicit TFrmSobre(VersionReader readVersion, QWidget* parent = nullptr);

  QLabel* LblVersaoSimulador = nullptr;
  QLabel* LblVersaoSlave = nullptr;
  QPlainTextEdit* MemoDesc = nullptr;
  QPushButton* BtnOk = nullptr;

 private:
  void BuildControls();
  void FormCreate(const VersionReader& readVersion);
  void BtnOkClick();
};

}  // namespace vak
