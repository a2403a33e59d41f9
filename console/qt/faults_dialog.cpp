/*
 * Edits the fault settings of one module. The constructor fills a field for each setting, and
 * Accept reads them all back into a new FaultSettings, checks it and keeps it in chosen_. Nothing
 * is applied to a link here: the caller reads Chosen() once the dialog has ended. Since chosen_ is
 * empty both after a cancel and after a clearing, the dialog's result code is what tells the two
 * apart.
 */
#include "console/qt/faults_dialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vak {
namespace {

QDoubleSpinBox* Probability(QWidget* parent, double value, const char* name) {
  auto* box = new QDoubleSpinBox(parent);
  box->setObjectName(name);
  box->setRange(0.0, 1.0);
  // Set before the value, because the box rounds to the precision it has at that moment: with the
  // default two decimals, 0.126 would become 0.13.
  box->setDecimals(3);
  box->setSingleStep(0.01);
  box->setValue(value);
  return box;
}

QSpinBox* Whole(QWidget* parent, int most, int value, const char* name) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(name);
  // Set before the value, because a new spin box stops at 99 and would cut 250 down to that.
  box->setRange(0, most);
  box->setValue(value);
  return box;
}

}  // namespace

FaultsDialog::FaultsDialog(int module, const std::optional<FaultSettings>& current, QWidget* parent)
    : QDialog(parent) {
  setObjectName("FrmFalhas");
  // The index counts from 0 and the title from 1: index 0 is "VAK 1".
  setWindowTitle("Falhas - VAK " + QString::number(module + 1));
  const FaultSettings f = current.value_or(FaultSettings{});

  auto* form = new QFormLayout;
  // A text field, since the seed is read back as an unsigned 64-bit number and a QSpinBox holds
  // only an int.
  seed_ = new QLineEdit(QString::number(f.Seed), this);
  seed_->setObjectName("EdtSemente");
  form->addRow("Semente:", seed_);
  drop_ = Probability(this, f.Drop, "SpnDescartar");
  form->addRow("Descartar resposta:", drop_);
  delay_ = Probability(this, f.Delay, "SpnAtrasar");
  form->addRow("Atrasar resposta:", delay_);
  delayMin_ = Whole(this, kLongestFaultDelayMs, f.DelayMinMs, "SpnAtrasoMin");
  delayMax_ = Whole(this, kLongestFaultDelayMs, f.DelayMaxMs, "SpnAtrasoMax");
  form->addRow("Atraso mínimo (ms):", delayMin_);
  form->addRow("Atraso máximo (ms):", delayMax_);
  badLrc_ = Probability(this, f.BadLrc, "SpnLrcErrado");
  form->addRow("LRC errado:", badLrc_);
  duplicate_ = Probability(this, f.Duplicate, "SpnDuplicar");
  form->addRow("Duplicar resposta:", duplicate_);
  truncate_ = Probability(this, f.Truncate, "SpnCortar");
  form->addRow("Cortar resposta:", truncate_);
  wrongAddress_ = Probability(this, f.WrongAddress, "SpnEnderecoErrado");
  form->addRow("Endereço de outro VAK:", wrongAddress_);
  silent_ = Whole(this, kLongestSilenceSeconds, f.SilentSeconds, "SpnSilencio");
  form->addRow("Silêncio (s):", silent_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // A button with the reset role triggers neither accepted nor rejected, so it needs its own
  // connection below.
  QPushButton* clear = buttons->addButton("Limpar Falhas", QDialogButtonBox::ResetRole);
  clear->setObjectName("BtnLimparFalhas");
  connect(buttons, &QDialogButtonBox::accepted, this, &FaultsDialog::Accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(clear, &QPushButton::clicked, this, &FaultsDialog::ClearAll);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void FaultsDialog::Accept() {
  bool ok = false;
  FaultSettings f;
  // Blanks around the number are dropped. Empty text, letters, a minus sign or a number too large
  // for 64 bits leave ok false.
  f.Seed = seed_->text().trimmed().toULongLong(&ok);
  f.Drop = drop_->value();
  f.Delay = delay_->value();
  f.DelayMinMs = delayMin_->value();
  f.DelayMaxMs = delayMax_->value();
  f.BadLrc = badLrc_->value();
  f.Duplicate = duplicate_->value();
  f.Truncate = truncate_->value();
  f.WrongAddress = wrongAddress_->value();
  f.SilentSeconds = silent_->value();
  // The boxes keep every value in its range; what is left to refuse is a
  // seed that is not a number and a reversed delay range.
  std::string problem;
  // Only the first problem found is reported. Equal delays pass, while a minimum of 200 with a
  // maximum of 100 is refused.
  if (!ok) problem = "A semente deve ser um número inteiro não negativo.";
  else if (f.DelayMinMs > f.DelayMaxMs) problem = "O atraso mínimo passa do máximo.";
  else problem = FaultSettingsProblem(f);
  if (!problem.empty()) {
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(problem));
    // The dialog stays open with the entries as typed, and chosen_ is untouched.
    return;
  }
  chosen_ = f;
  accept();
}

void FaultsDialog::ClearAll() {
  // The fields are neither read nor checked, so clearing works even with an invalid seed typed in.
  chosen_.reset();
  accept();
}

}  // namespace vak
