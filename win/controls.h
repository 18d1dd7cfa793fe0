// Windows, controls and text for both windows: the font every control uses,
// controls placed at fixed pixel positions, and UTF-8 texts shown through
// the wide calls.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace arvelin::win {

// Control IDs, for the window procedures and for whoever drives the windows
// from outside (tests, accessibility tools).
enum ControlId : int {
    kButtonQuit = 1001,
    kStringGrid1 = 1002,
    kButtonCheck = 1003,
    kButtonDown1 = 1004,
    kPanel1Main = 1005,
    kButtonSol1 = 1006,
    kLabelStartL = 1007,
    kLabelStart = 1008,
    kLabelStopL = 1009,
    kLabelStop = 1010,
    kLabel1 = 1011,
    kLabelVS1 = 1012,
    kLabelVS2 = 1013,
    kLabelWaitMain = 1014,
    kLabelProgressMain = 1015,

    kButtonClose = 2001,
    kDBGrid1 = 2002,
    kPanel1Target = 2003,
    kButtonExc1 = 2004,
    kLabelWaitTarget = 2005,
    kLabelProgressTarget = 2006,
};

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

// The system's message font, which every control of both windows uses.
HFONT uiFont();
// The same, bold, as large as fits `width` pixels for `text` (down to 7
// pixels high): the red "Please, wait a Moment..." keeps its designed size.
HFONT boldFontFitting(const wchar_t* text, int width);

// A form's fixed dialog window, hidden, with a client area of width x
// height: a caption, no system menu and so no close, minimise or maximise
// button, no resizing. Its messages go to `handler`, which lasts as long as
// the window.
class FormMessages {
public:
    virtual ~FormMessages() = default;
    virtual LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};
HWND makeFormWindow(FormMessages& handler, const wchar_t* className, const wchar_t* caption, int width, int height,
                    HWND owner);
// The window no longer hands its messages on (its handler is going away).
void detachFormWindow(HWND window);

// Colours for WM_CTLCOLORSTATIC: the label's text in `colour` on the
// window's background; the brush to return.
LRESULT labelColours(HDC dc, COLORREF colour);
// Moves a top-level window to the middle of the desktop's work area.
void centreOnDesktop(HWND window);

HWND makeButton(HWND parent, int id, const wchar_t* caption, int x, int y, int w, int h);
HWND makeLabel(HWND parent, int id, const wchar_t* caption, int x, int y, int w, int h, DWORD style = 0);
// The two-pixel line above a window's bottom buttons.
HWND makeLine(HWND parent, int id, int x, int y, int w);

// Takes the control's font down a pixel at a time, to 7 pixels at the
// least, until its caption fits `room` pixels: the layouts were made for a
// font of about 11 pixels, and a wider font would run a caption past its
// button or the window's edge.
void fitCaption(HWND control, int room);
// The same for a button, inside its frame and margins; the button keeps its size.
void fitButtonCaption(HWND button);

// Width and height of `text` in the control's font.
SIZE textSize(HWND control, std::wstring_view text);
// A label's caption; the label sizes itself to it and is repainted at once.
void setCaption(HWND label, const std::string& text);

void setEnabledNow(HWND control, bool enabled);
void setVisibleNow(HWND control, bool visible);

// Whether `window` is one of the tool's two windows.
bool isFormWindow(HWND window);
// Hands a message on as the windows' loops do: Tab moves between controls.
void dispatch(MSG& message);

}  // namespace arvelin::win
