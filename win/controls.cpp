/*
 * Builds the form windows and their controls, fits fonts and captions to pixel widths, and hands
 * messages from the loop to the forms. makeFormWindow stores a form's handler in the window's user
 * data, formProc reads it back for each message, and detachFormWindow clears it before destroying
 * the window. Controls are made through makeChild, which gives them the shared font kept by
 * uiFont. Code that measures selects a font into a device context and puts the old one back before
 * releasing it.
 */
#include "controls.h"

#include "base/utf16.h"

#include <commctrl.h>

#include <algorithm>
#include <map>

namespace arvelin::win {

std::wstring wide(std::string_view text) { return base::wideFromUtf8(text); }
std::string utf8(std::wstring_view text) { return base::utf8FromWide(text); }

namespace {

LOGFONTW messageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        LOGFONTW font{};
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
        return font;
    }
    return metrics.lfMessageFont;
}

int textWidth(HFONT font, const wchar_t* text) {
    HDC dc = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size.cx;
}

}  // namespace

HFONT uiFont() {
    // One font for the process's life; the system frees it at the end.
    static const HFONT font = [] {
        const LOGFONTW logical = messageFont();
        return CreateFontIndirectW(&logical);
    }();
    return font;
}

// Goes down one pixel a round and deletes each font that is too wide, so only the returned one is
// left, for the caller to own. With a width of 200, if 12 pixels measure 210 and 11 measure 195,
// the 12-pixel font is deleted and the 11-pixel one returned. At 7 pixels the font is returned
// even if the text is still too wide.
HFONT boldFontFitting(const wchar_t* text, int width) {
    LOGFONTW logical = messageFont();
    logical.lfWeight = FW_BOLD;
    // Heights in pixels: negative lfHeight is the character height.
    if (logical.lfHeight == 0) logical.lfHeight = -11;
    int height = std::abs(static_cast<int>(logical.lfHeight));
    for (;; --height) {
        logical.lfHeight = -height;
        HFONT font = CreateFontIndirectW(&logical);
        if (height <= 7 || textWidth(font, text) <= width) return font;
        DeleteObject(font);
    }
}

namespace {

LRESULT CALLBACK formProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The user data is still zero while CreateWindowExW runs, so messages sent during creation get
    // the default handling.
    auto* handler = reinterpret_cast<FormMessages*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return handler ? handler->onMessage(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HWND makeFormWindow(FormMessages& handler, const wchar_t* className, const wchar_t* caption, int width, int height,
                    HWND owner) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    // A class name can be registered only once in the process, so a later window of the same class
    // uses the existing registration.
    if (!GetClassInfoExW(GetModuleHandleW(nullptr), className, &cls)) {
        cls = {};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = formProc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        cls.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        cls.lpszClassName = className;
        RegisterClassExW(&cls);
    }
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    // The main window, owned by nobody, stands in the taskbar.
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | (owner ? 0 : WS_EX_APPWINDOW);
    RECT r{0, 0, width, height};
    // Turns the wanted client area into the outer rectangle. Left and top become negative, so the
    // outer size is taken as a difference of edges.
    AdjustWindowRectEx(&r, kStyle, FALSE, exStyle);
    HWND window = CreateWindowExW(exStyle, className, caption, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  r.right - r.left, r.bottom - r.top, owner, nullptr, GetModuleHandleW(nullptr),
                                  nullptr);
    // The handler is attached only after creation, so it never sees WM_CREATE and cannot rely on
    // that message for its set-up.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&handler));
    return window;
}

void detachFormWindow(HWND window) {
    if (!window) return;
    // Cleared first, because DestroyWindow sends WM_DESTROY before it returns and the handler may
    // already be going away.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

LRESULT labelColours(HDC dc, COLORREF colour) {
    SetTextColor(dc, colour);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void centreOnDesktop(HWND window) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    // A window 400 pixels wide in a work area from 0 to 1920 goes to x = 760.
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

HWND makeChild(HWND parent, int id, const wchar_t* cls, const wchar_t* caption, DWORD style, int x, int y, int w,
               int h, DWORD exStyle = 0) {
    HWND control = CreateWindowExW(exStyle, cls, caption, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                   nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont()), FALSE);
    return control;
}

}  // namespace

HWND makeButton(HWND parent, int id, const wchar_t* caption, int x, int y, int w, int h) {
    return makeChild(parent, id, L"BUTTON", caption, WS_TABSTOP | BS_PUSHBUTTON, x, y, w, h);
}

HWND makeLabel(HWND parent, int id, const wchar_t* caption, int x, int y, int w, int h, DWORD style) {
    return makeChild(parent, id, L"STATIC", caption, SS_LEFT | SS_NOPREFIX | style, x, y, w, h);
}

HWND makeLine(HWND parent, int id, int x, int y, int w) {
    return makeChild(parent, id, L"STATIC", L"", SS_ETCHEDHORZ, x, y, w, 2);
}

namespace {

// Fonts made smaller than the message font, by their height in pixels;
// they last as long as the process.
HFONT messageFontOfHeight(int height) {
    static std::map<int, HFONT> made;
    HFONT& font = made[height];
    if (!font) {
        LOGFONTW logical = messageFont();
        logical.lfHeight = -height;
        font = CreateFontIndirectW(&logical);
    }
    return font;
}

// A negative lfHeight is already the character height; otherwise it is the cell height less the
// internal leading, such as 16 - 3 = 13.
int fontHeight(HFONT font) {
    LOGFONTW logical{};
    GetObjectW(font, sizeof logical, &logical);
    if (logical.lfHeight < 0) return -logical.lfHeight;
    HDC dc = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return metrics.tmHeight - metrics.tmInternalLeading;
}

std::wstring windowText(HWND window) {
    // One more than the length, for the terminator GetWindowTextW writes; the count it returns
    // leaves that out, so the resize cuts it off.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

void fitCaption(HWND control, int room) {
    const std::wstring caption = windowText(control);
    // The height is lowered before each font is made, so 8 leads to a last try at 7, and the loop
    // then ends even if the caption is still too wide.
    for (int height = fontHeight(uiFont()); textSize(control, caption).cx > room && height > 7;) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(messageFontOfHeight(--height)), FALSE);
    }
}

void fitButtonCaption(HWND button) {
    RECT r{};
    GetClientRect(button, &r);
    // The frame and the focus rectangle take about three pixels a side.
    fitCaption(button, r.right - r.left - 8);
}

SIZE textSize(HWND control, std::wstring_view text) {
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    // An empty text measures zero high; the font's line height is used instead, so an emptied
    // label keeps its height.
    if (text.empty()) {
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        size.cy = metrics.tmHeight;
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size;
}

void setCaption(HWND label, const std::string& text) {
    const std::wstring shown = wide(text);
    SetWindowTextW(label, shown.c_str());
    const SIZE size = textSize(label, shown);
    SetWindowPos(label, nullptr, 0, 0, std::max<LONG>(size.cx, 1), size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // What the label covered before is the parent's to paint.
    RECT r{};
    GetWindowRect(label, &r);
    MapWindowPoints(nullptr, GetParent(label), reinterpret_cast<POINT*>(&r), 2);
    // The label already has its new size, so a longer old text reached further right; the extra
    // 200 pixels have that strip repainted too.
    r.right += 200;
    InvalidateRect(GetParent(label), &r, TRUE);
    UpdateWindow(GetParent(label));
    UpdateWindow(label);
}

// Paints at once instead of at the next turn of the message loop, so the change shows even if the
// caller goes straight on working.
void setEnabledNow(HWND control, bool enabled) {
    EnableWindow(control, enabled ? TRUE : FALSE);
    UpdateWindow(control);
}

void setVisibleNow(HWND control, bool visible) {
    // SW_SHOWNA shows the control without activating it. The parent is updated as well, since
    // hiding the control uncovers its background.
    ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
    UpdateWindow(control);
    UpdateWindow(GetParent(control));
}

// Goes by the class name, so a window made by makeFormWindow under another name gets no Tab
// handling in dispatch.
bool isFormWindow(HWND window) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    return wcscmp(name, L"TForm1") == 0 || wcscmp(name, L"TForm2") == 0;
}

void dispatch(MSG& message) {
    HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    // IsDialogMessageW has already dispatched a message for which it returns true; going on would
    // deliver it twice.
    if (root && isFormWindow(root) && IsDialogMessageW(root, &message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

}  // namespace arvelin::win
