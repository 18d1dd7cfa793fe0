// Memory for a window and the rows its grid shows. The window toolkit takes
// memory of its own to draw a window (an image of it, and a copy on its way
// to the screen) and for an entry per row in a grid's row header, and ends
// the program when it cannot get it. Before a grid is given rows, or the
// target window is shown, the window asks whether that much is left, with
// room for the entries' list to grow.
#pragma once

#include "base/memory.h"

#include <cstddef>

namespace arvelin::app {

inline bool viewsHaveRoomFor(std::size_t rows) {
    constexpr std::size_t kBytesPerRow = 32;
    constexpr std::size_t kWindowBytes = std::size_t{8} << 20;   // the target window's images, 1.7 MB each
    return base::memoryToSpare(kWindowBytes + rows * kBytesPerRow);
}

}  // namespace arvelin::app
