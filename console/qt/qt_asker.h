// The operator's dialogs on screen: the toolkit's input dialog and message
// boxes, owned by no window.
#pragma once

#include "console/asker.h"

namespace vak {

class QtAsker : public Asker {
 public:
  std::string AskText(const std::string& title, const std::string& prompt,
                      const std::string& prefilled) override;
  bool AskYesNo(const std::string& title, const std::string& text, MessageIcon icon) override;
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override;
};

}  // namespace vak
