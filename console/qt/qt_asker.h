// The operator's dialogs on screen: the toolkit's input dialog and message
// boxes, owned by no window.
#pragma once

#include "app/asker.h"

class QWidget;

namespace vak {

// What a window's title bar takes beside its title: the window menu's icon,
// the minimise, maximise and close buttons and the margins between them.
inline constexpr int kTitleBarControlsWidth = 112;

// The width a window needs for its whole title to show on its title bar,
// the title measured in the bold face of the window's font.
int TitleBarWidthFor(const QWidget& window);

class QtAsker : public Asker {
 public:
  std::string AskText(const std::string& title, const std::string& prompt,
                      const std::string& prefilled) override;
  bool AskYesNo(const std::string& title, const std::string& text, MessageIcon icon) override;
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override;
};

}  // namespace vak
