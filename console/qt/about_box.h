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

class AboutBox : public QDialog {
  Q_OBJECT
 public:
  // Reads a file's fixed version as ReadFileVersion does; replaceable so the
  // box can be shown with and without a version record.
  using VersionReader =
      std::function<bool(const std::string&, int32_t&, int32_t&, int32_t&, int32_t&)>;

  explicit AboutBox(QWidget* parent = nullptr);
  explicit AboutBox(VersionReader readVersion, QWidget* parent = nullptr);

  QLabel* LblVersaoSimulador = nullptr;
  QLabel* LblVersaoSlave = nullptr;
  QPlainTextEdit* MemoDesc = nullptr;
  QPushButton* BtnOk = nullptr;

 private:
  void BuildControls();
  void ShowVersions(const VersionReader& readVersion);
  void CloseBox();
};

}  // namespace vak
