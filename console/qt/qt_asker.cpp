#include "console/qt/qt_asker.h"

#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>

namespace vak {

namespace {

QMessageBox::Icon IconOf(MessageIcon icon) {
  return icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Warning;
}

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

int TitleBarWidthFor(const QWidget& window) {
  QFont font = window.font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + kTitleBarControlsWidth;
}

std::string QtAsker::AskText(const std::string& title, const std::string& prompt,
                             const std::string& prefilled) {
  // The toolkit's text input dialog, as QInputDialog::getText makes it, at
  // least as wide as its title needs on the window's title bar.
  QInputDialog dialog;
  dialog.setWindowTitle(Q(title));
  dialog.setLabelText(Q(prompt));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(QLineEdit::Normal);
  dialog.setTextValue(Q(prefilled));
  // Its layout keeps the dialog to the size of its contents: the text above
  // the field is given the width instead.
  const int needed = TitleBarWidthFor(dialog);
  if (dialog.minimumSizeHint().width() < needed && dialog.layout() != nullptr) {
    if (auto* label = dialog.findChild<QLabel*>()) {
      const QMargins margins = dialog.layout()->contentsMargins();
      label->setMinimumWidth(needed - margins.left() - margins.right());
    }
  }
  if (dialog.exec() != QDialog::Accepted) return prefilled;
  return dialog.textValue().toStdString();
}

bool QtAsker::AskYesNo(const std::string& title, const std::string& text, MessageIcon icon) {
  QMessageBox box(IconOf(icon), Q(title), Q(text), QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void QtAsker::ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) {
  QMessageBox box(IconOf(icon), Q(title), Q(text), QMessageBox::Ok);
  box.exec();
}

}  // namespace vak
