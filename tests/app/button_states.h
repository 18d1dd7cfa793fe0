// The enabled states of the main window's four buttons, compared as one.
#pragma once

#include "app/Unit1.h"

#include <QPushButton>

namespace arvelin::test {

struct ButtonStates {
    bool quit, check, down, target;
    bool operator==(const ButtonStates&) const = default;
};

inline ButtonStates states(const app::TForm1& f) {
    return {f.ButtonQuit->isEnabled(), f.ButtonCheck->isEnabled(), f.ButtonDown1->isEnabled(),
            f.ButtonSol1->isEnabled()};
}

}  // namespace arvelin::test
