/*
 * Lets the operator pick a profile and a seed, start and stop the simulated customers through the
 * Simulator, and watch their figures. The dialog keeps no run state of its own: a repeating timer
 * and both button handlers call Refresh, which takes one status reading and derives from it both
 * the text and which controls are enabled.
 */
#include "console/qt/autopilot_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "app/startup.h"

namespace vak {
namespace {

constexpr int kRefreshMs = 500;

QString Figures(const Autopilot::Status& s) {
  QString state = s.Running     ? QStringLiteral("Em execução")
                  : s.Finishing ? QStringLiteral("Parando: os clientes nas bombas terminam")
                                : QStringLiteral("Parado");
  // A stopped status with no arrivals shows the state alone; one that still counts arrivals keeps
  // its figures on show.
  if (s.Arrived == 0 && !s.Running && !s.Finishing) return state;
  // Waiting and Queued are added into one figure, so 2 and 3 read "aguardando 5". The volume goes
  // from millilitres to litres with three decimals: 12345 reads "12.345 litros".
  return state + QStringLiteral(" (perfil %1, semente %2)\n").arg(QString::fromStdString(s.Profile)).arg(s.Seed) +
         QStringLiteral("Chegaram %1, atendidos %2, aguardando %3, desistiram %4, sem abastecer %5, foram embora %6\n")
             .arg(s.Arrived)
             .arg(s.Served)
             .arg(s.Waiting + s.Queued)
             .arg(s.GaveUp)
             .arg(s.NoFuel)
             .arg(s.Left) +
         QStringLiteral("%1 litros").arg(QString::number(static_cast<double>(s.VolumeMl) / 1000.0, 'f', 3));
}

}  // namespace

AutopilotDialog::AutopilotDialog(Simulator& simulator, QWidget* parent) : QDialog(parent), simulator_(simulator) {
  setObjectName("PilotoAutomatico");
  setWindowTitle("Piloto Automático");
  auto* form = new QFormLayout;
  profile_ = new QComboBox(this);
  profile_->setObjectName("CmbPerfil");
  for (const char* name : kShippedProfiles) profile_->addItem(QString::fromLatin1(name));
  form->addRow("Perfil:", profile_);
  seed_ = new QSpinBox(this);
  seed_->setObjectName("EdtSemente");
  // The lower bound of 0 matters to StartCustomers, which casts the value to an unsigned 64-bit
  // seed.
  seed_->setRange(0, 999'999'999);
  seed_->setValue(1);
  form->addRow("Semente:", seed_);

  start_ = new QPushButton("Iniciar", this);
  start_->setObjectName("BtnIniciar");
  stop_ = new QPushButton("Parar", this);
  stop_->setObjectName("BtnParar");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addWidget(stop_);

  status_ = new QLabel(this);
  status_->setObjectName("LblEstado");
  status_->setMinimumWidth(460);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->addWidget(status_);

  connect(start_, &QPushButton::clicked, this, &AutopilotDialog::StartCustomers);
  connect(stop_, &QPushButton::clicked, this, &AutopilotDialog::StopCustomers);
  refresh_ = new QTimer(this);
  connect(refresh_, &QTimer::timeout, this, &AutopilotDialog::Refresh);
  refresh_->start(kRefreshMs);
  // Fills the label and sets the buttons at once, without waiting for the first timeout.
  Refresh();
}

void AutopilotDialog::StartCustomers() {
  std::string error;
  std::optional<AutopilotProfile> profile = simulator_.FindProfile(profile_->currentText().toStdString(), &error);
  if (profile && !simulator_.StartAutopilot(std::move(*profile), static_cast<uint64_t>(seed_->value()), {}, &error)) {
    // Moving from the profile leaves the optional engaged, so a refused start must empty it. An
    // empty profile then stands for both failures, the lookup's and the start's.
    profile.reset();
  }
  Refresh();
  // Must follow Refresh, which writes to the same label and would replace the message.
  if (!profile) status_->setText(QStringLiteral("Não foi possível iniciar: %1").arg(QString::fromStdString(error)));
}

void AutopilotDialog::StopCustomers() {
  simulator_.StopAutopilot();
  Refresh();
}

void AutopilotDialog::Refresh() {
  const Autopilot::Status s = simulator_.AutopilotStatus();
  status_->setText(Figures(s));
  // While the last customers finish, the run is neither idle nor running, so both buttons are
  // disabled and a new run has to wait.
  const bool idle = !s.Running && !s.Finishing;
  start_->setEnabled(idle);
  profile_->setEnabled(idle);
  seed_->setEnabled(idle);
  stop_->setEnabled(s.Running);
}

}  // namespace vak
