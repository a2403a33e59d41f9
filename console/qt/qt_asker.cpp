#include "console/qt/qt_asker.h"

#include <QInputDialog>
#include <QMessageBox>

namespace vak {

namespace {

QMessageBox::Icon IconOf(MessageIcon icon) {
  return icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Warning;
}

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

std::string QtAsker::AskText(const std::string& title, const std::string& prompt,
                             const std::string& prefilled) {
  bool ok = false;
  const QString text =
      QInputDialog::getText(nullptr, Q(title), Q(prompt), QLineEdit::Normal, Q(prefilled), &ok);
  return ok ? text.toStdString() : prefilled;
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
