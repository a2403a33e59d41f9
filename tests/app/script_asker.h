// An Asker that answers from a script and records every dialog, so tests
// drive the operator's questions without a modal loop.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "app/asker.h"

namespace vak::testing_support {

struct AskedDialog {
  enum Kind { Text, YesNo, Message } kind;
  std::string title;
  std::string text;
  MessageIcon icon = MessageIcon::Warning;
};

class ScriptAsker : public Asker {
 public:
  std::string AskText(const std::string& title, const std::string& prompt,
                      const std::string& prefilled) override {
    dialogs.push_back({AskedDialog::Text, title, prompt});
    if (texts.empty()) return prefilled;  // out of answers: Cancel
    std::string answer = texts.front();
    texts.pop_front();
    return answer;
  }
  bool AskYesNo(const std::string& title, const std::string& text, MessageIcon icon) override {
    dialogs.push_back({AskedDialog::YesNo, title, text, icon});
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  void ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) override {
    dialogs.push_back({AskedDialog::Message, title, text, icon});
  }

  // The dialogs as "T:", "Q:" or "M:" followed by their text, for comparing
  // whole sequences.
  std::vector<std::string> Transcript() const {
    std::vector<std::string> out;
    for (const AskedDialog& d : dialogs) {
      const char* tag = d.kind == AskedDialog::Text ? "T:" : d.kind == AskedDialog::YesNo ? "Q:" : "M:";
      out.push_back(tag + d.text);
    }
    return out;
  }

  std::deque<std::string> texts;  // answers of the input dialog; "" is an empty OK
  std::deque<bool> answers;       // answers of the Yes/No questions
  std::vector<AskedDialog> dialogs;
};

}  // namespace vak::testing_support
