// The operator's dialogs as a seam: the input dialog, the Yes/No questions
// and the message boxes. The windows use the toolkit's dialogs; tests answer
// from a script, so nothing ever waits on a person.
#pragma once

#include <string>

#include "simulation/station_view.h"

namespace vak {

class Asker {
 public:
  virtual ~Asker() = default;

  // An input dialog with OK and Cancel, pre-filled with `prefilled`. Returns
  // the text as entered, or `prefilled` when the operator cancels.
  virtual std::string AskText(const std::string& title, const std::string& prompt,
                              const std::string& prefilled) = 0;

  // A question with Yes and No, owned by no window. True only for Yes.
  virtual bool AskYesNo(const std::string& title, const std::string& text, MessageIcon icon) = 0;

  // A message with an OK button, owned by no window.
  virtual void ShowMessage(const std::string& title, const std::string& text,
                           MessageIcon icon) = 0;
};

}  // namespace vak
