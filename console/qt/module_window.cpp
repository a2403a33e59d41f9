/*
 * Builds one module's window and keeps it showing what the station reports. The constructor
 * creates the widgets of all the pumps once; after that only texts, titles, enabled states and the
 * window's size change. State arrives through ApplyState, and single display values through
 * SetNozzleFieldText, both of which only write to widgets. In the other direction button clicks go
 * to the desk, which acts on the station, so a click changes nothing on screen by itself.
 */
#include "console/qt/module_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "simulation/station.h"

namespace vak {

namespace {

constexpr int kWindowsPerRow = 4;
constexpr int kRowStep = 250;     // pixels between rows of module windows
constexpr int kColumnStep = 300;  // pixels between columns

constexpr int kFontPoints = 8;
// Tahoma where it is installed; otherwise sans-serif faces of similar width.
const QStringList kFontFamilies = {"Tahoma", "Liberation Sans", "Arial", "Nimbus Sans"};
const char* const kSwitchedOffCaption = "VAK - DESLIGADA";

// Pump boxes, in the window's client area.
constexpr QPoint kBoxPositions[kPumpsPerModule] = {{8, 8}, {9, 214}, {8, 420}, {8, 626}};
// Boxes are about 206 pixels apart, the same step as between the entries of WindowHeights, so each
// further pump adds one box and its gap to the window.
constexpr QSize kBoxSize{257, 200};

// Inside a pump box.
constexpr int kCaptionRows[kNozzlesPerPump] = {17, 48, 80, 112};
// Each edit row lies 13 pixels below its caption row, so the two arrays have to be changed
// together.
constexpr int kEditRows[kNozzlesPerPump] = {30, 61, 93, 125};
constexpr int kEditHeight = 21;
struct Column {
  const char* caption;
  const char* namePrefix;
  int x;
  int width;
};
// In NozzleField order: FieldValor, FieldVolume, FieldPpl, FieldTot.
constexpr Column kColumns[] = {{"Valor", "EdtValorBo", 7, 50},
                               {"Volume", "EdtVolumeBo", 60, 50},
                               {"Ppl", "EdtPplBo", 113, 40},
                               {"Tot", "EdtTotBo", 156, 60}};
constexpr QRect kNozzleButton{219, 0, 33, 20};  // y taken from the edit row

constexpr QPoint kAttendantCaption{7, 155};
constexpr QRect kAttendantTag{60, 152, 114, 21};
constexpr QRect kReadAttendant{187, 151, 65, 20};
constexpr QPoint kCustomerCaption{7, 179};
constexpr QRect kCustomerTag{60, 175, 114, 21};
constexpr QRect kReadCustomer{187, 175, 65, 20};

// Sixteen positions, each a letter or a digit and none required; empty
// positions show as blanks.
const char* const kTagMask = "nnnnnnnnnnnnnnnn; ";

QString Numbered(const char* prefix, int pump) { return prefix + QString::number(pump); }
// Pump 2, nozzle 3 with prefix "EdtValorBo" gives "EdtValorBo2Bi3".
QString Numbered(const char* prefix, int pump, int nozzle) {
  return prefix + QString::number(pump) + "Bi" + QString::number(nozzle);
}

QLabel* AddLabel(QWidget* parent, const QString& text, QPoint at) {
  auto* label = new QLabel(text, parent);
  label->move(at);
  label->adjustSize();
  return label;
}

QPushButton* AddButton(QWidget* parent, const QString& name, const QString& caption,
                       const QRect& geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  return button;
}

// The field starts blank and disabled; ApplyPump enables it when the station's state says so. The
// mask is set before the text so that the blanks are laid into its positions.
QLineEdit* AddTagField(QWidget* parent, const QString& name, const QRect& geometry) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(geometry);
  edit->setInputMask(kTagMask);
  edit->setText(QString(kTagLength, ' '));
  edit->setEnabled(false);
  return edit;
}

}  // namespace

// The pump count is read in the initializer list because the member is const, and the station's
// lock is held for that read only. It is free again when the body calls LayoutPumps. Boxes must be
// built before LayoutPumpBoxes, which uses their pointers.
ModuleWindow::ModuleWindow(Station& station, int moduleIndex, CloseQuery formCloseQuery, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      station_(station),
      moduleIndex_(moduleIndex),
      initialPumpCount_([&] {
        std::lock_guard guard(station.Lock());
        return station.Modules[moduleIndex].PumpCount;
      }()),
      formCloseQuery_(std::move(formCloseQuery)) {
  setObjectName("FormVAK" + QString::number(moduleIndex + 1));
  QFont font;
  font.setFamilies(kFontFamilies);
  font.setPointSize(kFontPoints);
  // Set before any child exists: the labels inherit this font and take their size from it once, in
  // AddLabel.
  setFont(font);
  setWindowTitle(kSwitchedOffCaption);
  for (int i = 0; i < kPumpsPerModule; ++i) BuildPump(i);
  PlaceWindow();
  LayoutPumpBoxes(initialPumpCount_);
  // The fields come from the station, like every later refresh.
  station_.LayoutPumps(moduleIndex_, initialPumpCount_);
}

// Index i is zero-based, while p, used in names and titles, counts from one. The box is a child of
// the window and the other widgets are children of the box, so Qt deletes them; PumpWidgets only
// points at them.
void ModuleWindow::BuildPump(int i) {
  const int p = i + 1;
  PumpWidgets& w = pumps_[i];
  w.box = new QGroupBox("Bomba " + QString::number(p), this);
  w.box->setObjectName(Numbered("BoxBomba", p));
  w.box->setGeometry(QRect(kBoxPositions[i], kBoxSize));

  for (int n = 1; n <= kNozzlesPerPump; ++n) {
    for (int f = 0; f < 4; ++f) {
      const Column& column = kColumns[f];
      AddLabel(w.box, column.caption, QPoint(column.x, kCaptionRows[n - 1]));
      auto* edit = new QLineEdit(w.box);
      edit->setObjectName(Numbered(column.namePrefix, p, n));
      edit->setGeometry(column.x, kEditRows[n - 1], column.width, kEditHeight);
      edit->setReadOnly(true);
      edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // f is the field's number less one, the index SetNozzleFieldText uses, so the order of
      // kColumns decides which value appears in which column.
      w.fields[f][n - 1] = edit;
    }
    QPushButton* button =
        AddButton(w.box, Numbered("BtnLigaBo", p, n), "Liga",
                  kNozzleButton.translated(0, kEditRows[n - 1]));
    // The desk takes the pump from zero but the nozzle from one.
    connect(button, &QPushButton::clicked, this,
            [this, p, n] { desk_.PressNozzle(moduleIndex_, p - 1, n); });
    w.nozzleButtons[n - 1] = button;
  }

  AddLabel(w.box, "Frentista:", kAttendantCaption);
  w.attendantTag = AddTagField(w.box, Numbered("MEdtTagFrentista", p), kAttendantTag);
  w.readAttendant = AddButton(w.box, Numbered("BtnLeFrentistaBo", p), "Ler", kReadAttendant);
  w.readAttendant->setEnabled(false);
  connect(w.readAttendant, &QPushButton::clicked, this, [this, p] { ReadAttendantClick(p); });

  AddLabel(w.box, "Cliente:", kCustomerCaption);
  w.customerTag = AddTagField(w.box, Numbered("MEdtTagCliente", p), kCustomerTag);
  w.readCustomer = AddButton(w.box, Numbered("BtnLeClienteBo", p), "Ler", kReadCustomer);
  w.readCustomer->setEnabled(false);
  connect(w.readCustomer, &QPushButton::clicked, this, [this, p] { ReadCustomerClick(p); });
}

void ModuleWindow::PlaceWindow() {
  // Module index 5 is column 1 of row 1, so its window goes to (300, 250). Windows of two or more
  // pumps are taller than the row step and overlap the row below.
  move(kColumnStep * (moduleIndex_ % kWindowsPerRow), kRowStep * (moduleIndex_ / kWindowsPerRow));
}

// The count is held between one and the number of boxes, so 0 lays out one pump. laidOutPumps_
// starts at 0, which no held count equals, so the first call does the layout; later refreshes with
// the same count return at once.
void ModuleWindow::LayoutPumpBoxes(int count) {
  const int pumps = std::clamp(count, 1, kPumpsPerModule);
  if (pumps == laidOutPumps_) return;
  laidOutPumps_ = pumps;
  // setFixedSize takes the size without the frame: for three pumps the height is 652 - 22 = 630.
  setFixedSize(kClientWidth, WindowHeights[pumps - 1] - kFrameHeight);
  for (int j = 1; j <= kPumpsPerModule; ++j) {
    QGroupBox* box = pumps_[j - 1].box;
    const bool inUse = j <= pumps;
    box->setEnabled(inUse);
    box->setTitle("Bomba " + QString::number(j) + (inUse ? "" : " - DESABILITADA"));
  }
}

// Everything is applied before the window is shown, so it appears with its final size and
// contents. It is shown or hidden only when its visibility differs from the state's.
void ModuleWindow::ApplyState(const ModuleWindowState& state) {
  const QString caption = QString::fromStdString(state.Caption);
  if (windowTitle() != caption) setWindowTitle(caption);
  LayoutPumpBoxes(state.LaidOutPumps);
  for (int i = 0; i < kPumpsPerModule; ++i) ApplyPump(i, state.Pumps[i]);
  if (state.Visible && !isVisible()) {
    show();
  } else if (!state.Visible && isVisible()) {
    // hide() sends no close event, so the operator is not asked when the station takes the window
    // away.
    hide();
  }
}

void ModuleWindow::ApplyPump(int i, const PumpControls& controls) {
  PumpWidgets& w = pumps_[i];
  for (int k = 0; k < kNozzlesPerPump; ++k) {
    w.nozzleButtons[k]->setEnabled(controls.NozzleEnabled[k]);
    w.nozzleButtons[k]->setText(controls.NozzleUp[k] ? "Desl" : "Liga");
  }
  w.attendantTag->setEnabled(controls.TagFieldsEnabled);
  w.customerTag->setEnabled(controls.TagFieldsEnabled);
  // The count of settings is compared, not the text. While the count stands still, a refresh
  // leaves alone what the operator has typed; once it changes, the station's text is written, even
  // if it is the same as the last one.
  if (controls.AttendantTextSets != appliedAttendantSets_[i]) {
    appliedAttendantSets_[i] = controls.AttendantTextSets;
    w.attendantTag->setText(QString::fromStdString(controls.AttendantText));
  }
  if (controls.CustomerTextSets != appliedCustomerSets_[i]) {
    appliedCustomerSets_[i] = controls.CustomerTextSets;
    w.customerTag->setText(QString::fromStdString(controls.CustomerText));
  }
  w.readAttendant->setEnabled(controls.ReadAttendantEnabled);
  w.readCustomer->setEnabled(controls.ReadCustomerEnabled);
}

// Pump counts from zero, nozzle and field from one. Anything out of range is ignored, which keeps
// the array indexes below valid.
void ModuleWindow::SetNozzleFieldText(int pump, int nozzle, NozzleField field, const QString& text) {
  if (pump < 0 || pump >= kPumpsPerModule || nozzle < 1 || nozzle > kNozzlesPerPump ||
      field < FieldValor || field > FieldTot) {
    return;
  }
  pumps_[pump].fields[field - 1][nozzle - 1]->setText(text);
}

void ModuleWindow::ReadAttendantClick(int p) {
  // displayText() keeps empty mask positions as blanks, where text() would drop them, so every
  // character stays in its position in the tag.
  desk_.PressReadTag(moduleIndex_, p - 1, false, pumps_[p - 1].attendantTag->displayText().toStdString());
}

void ModuleWindow::ReadCustomerClick(int p) {
  desk_.PressReadTag(moduleIndex_, p - 1, true, pumps_[p - 1].customerTag->displayText().toStdString());
}

void ModuleWindow::closeEvent(QCloseEvent* event) {
  // Without a query the window simply closes. A refusal ignores the event, which keeps the window
  // open.
  if (formCloseQuery_ && !formCloseQuery_(moduleIndex_)) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace vak
