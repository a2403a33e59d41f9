/*
 * Builds a small fixed-size Qt dialog that shows product details and two version numbers. The
 * constructor sets up the window, has BuildControls create the widgets, and then has ShowVersions
 * fill in the version labels through the reader it was given. That order matters, because the
 * label pointers are null until BuildControls has run. The widgets belong to the dialog or its
 * panel through Qt's parent ownership, so nothing here deletes them.
 */
#include "console/qt/about_box.h"

#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QPalette>
#include <QTextDocument>
#include <iterator>

#include "platform/file_version.h"

namespace vak {
namespace {

// The file whose version the box shows as the simulator's.
constexpr char kSimulatorFile[] = "SimuladorBombasJex";
// Shown as written here, unlike the simulator's version, which is read from a file.
constexpr char kSlaveVersion[] = "1.0.0";

constexpr int kClientWidth = 336;
constexpr int kClientHeight = 230;
constexpr int kFormFontPixels = 11;
constexpr int kTextFontPixels = 13;
// Relative to the dialog, as is kOkButton; the column and row positions below are relative to this
// panel.
constexpr QRect kPanel{8, 8, 321, 177};
constexpr int kLeftColumnX = 16;
constexpr int kRightColumnX = 104;
constexpr int kFirstRowY = 16;
constexpr int kRowStep = 20;
constexpr int kLabelHeight = 16;
constexpr int kRightColumnWidth = 209;
constexpr int kLeftColumnWidth = kRightColumnX - kLeftColumnX;
constexpr int kMemoHeight = 65;
constexpr QRect kOkButton{248, 191, 82, 33};

// Sized in pixels rather than points, so the text keeps its proportion to the fixed pixel layout.
QFont Tahoma(int pixels) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

AboutBox::AboutBox(QWidget* parent) : AboutBox(VersionReader(ReadFileVersion), parent) {}

AboutBox::AboutBox(VersionReader readVersion, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FrmSobre"));
  setWindowTitle(QStringLiteral("Sobre o Simulador de Bomba"));
  setFont(Tahoma(kFormFontPixels));
  setFixedSize(kClientWidth, kClientHeight);
  setModal(false);
  BuildControls();
  // Centred on the primary screen's available area, not on the parent. The size must already be
  // fixed, since rect() supplies the half-size to subtract; without a screen the box is not moved.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  ShowVersions(readVersion);
}

void AboutBox::BuildControls() {
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  panel->setGeometry(kPanel);

  const QFont text = Tahoma(kTextFontPixels);
  // Places a caption on a row of the panel's grid: row 2 lands at y = 16 + 2 * 20 = 56.
  auto label = [&](const QString& caption, int x, int row, int width) {
    auto* l = new QLabel(caption, panel);
    l->setFont(text);
    l->setGeometry(x, kFirstRowY + row * kRowStep, width, kLabelHeight);
    return l;
  };
  // The order must match the rows of the right column, where the memo takes row 4.
  const char* const left[] = {"Produto:", "Empresa:", "v. Simulador:", "v. Slave:", "Descrição:"};
  for (int row = 0; row < static_cast<int>(std::size(left)); ++row)
    label(QString::fromUtf8(left[row]), kLeftColumnX, row, kLeftColumnWidth);

  label(QStringLiteral("Simulador de Bomba"), kRightColumnX, 0, kRightColumnWidth);
  label(QStringLiteral("Tavrel Technology"), kRightColumnX, 1, kRightColumnWidth);
  LblVersaoSimulador = label(QStringLiteral("-"), kRightColumnX, 2, kRightColumnWidth);
  LblVersaoSimulador->setObjectName(QStringLiteral("LblVersaoSimulador"));
  LblVersaoSlave = label(QStringLiteral("-"), kRightColumnX, 3, kRightColumnWidth);
  LblVersaoSlave->setObjectName(QStringLiteral("LblVersaoSlave"));

  // Reads as plain text: no border, the window's own background. It stays
  // editable; what is typed is never kept beyond this run.
  MemoDesc = new QPlainTextEdit(panel);
  MemoDesc->setObjectName(QStringLiteral("MemoDesc"));
  MemoDesc->setFont(text);
  MemoDesc->setFrameShape(QFrame::NoFrame);
  MemoDesc->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemoDesc->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemoDesc->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoDesc->setBackgroundVisible(false);
  QPalette palette = MemoDesc->palette();
  // A text edit paints its background with the Base role, so that role takes the window's colour.
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  MemoDesc->setPalette(palette);
  // Qt's default document margin would indent the text from the labels above it.
  MemoDesc->document()->setDocumentMargin(0);
  MemoDesc->setGeometry(kRightColumnX, kFirstRowY + 4 * kRowStep, kRightColumnWidth, kMemoHeight);
  MemoDesc->setPlainText(QString::fromUtf8(
      "Simula o funcionamento da\nautomação JEX\npara gerenciamento de bombas\nGilbarco e Wayne"));

  BtnOk = new QPushButton(QStringLiteral("&OK"), this);
  BtnOk->setObjectName(QStringLiteral("BtnOk"));
  BtnOk->setGeometry(kOkButton);
  BtnOk->setDefault(true);
  connect(BtnOk, &QPushButton::clicked, this, &AboutBox::CloseBox);
}

// Runs once, when the box is created at program start; showing the box again
// shows the same texts without reading the file again.
void AboutBox::ShowVersions(const VersionReader& readVersion) {
  // Set before the early return below, so it appears even when the file's version can't be read.
  LblVersaoSlave->setText(QString::fromLatin1(kSlaveVersion));
  int32_t major = 0, minor = 0, release = 0, build = 0;
  // An empty reader is tested first because calling it would throw; on either failure the label
  // keeps its "-".
  if (!readVersion || !readVersion(kSimulatorFile, major, minor, release, build)) return;
  // Values 1, 2, 3 and 45 give "1.2.3 (build 45)".
  LblVersaoSimulador->setText(
      QStringLiteral("%1.%2.%3 (build %4)").arg(major).arg(minor).arg(release).arg(build));
}

void AboutBox::CloseBox() { close(); }

}  // namespace vak
