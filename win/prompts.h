// Message boxes and questions of both windows. A message that carries the
// cause of a failure shows it behind "Show Details…", as a task dialog.
#pragma once

#include "controls.h"

#include <string>

namespace arvelin::win {

class Prompts {
public:
    // The window the boxes belong to (disabled while one is open).
    void setOwner(HWND owner) { owner_ = owner; }
    HWND owner() const { return owner_; }
    // A modal message with an OK button; `detail` carries the cause of a failure.
    void message(const std::string& text, const std::string& detail = {});
    // A modal Yes/No question; true for Yes.
    bool question(const std::string& caption, const std::string& text);
    // The tool is ending: nothing more is shown, every question is answered
    // No, and a box that is open closes as if so answered.
    void silence();

private:
    bool silent() const;

    HWND owner_ = nullptr;
    bool silent_ = false;
};

}  // namespace arvelin::win
