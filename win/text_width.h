// The widest text of each column of the target rows in pixels, as the
// system draws it with `font`: what fitting the target grid's columns needs.
#pragma once

#include "controls.h"
#include "workflow/target_rows.h"

#include <vector>

namespace arvelin::win {

std::vector<int> widestTexts(const workflow::TargetRows& rows, HFONT font);

}  // namespace arvelin::win
