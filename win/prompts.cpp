/*
 * Shows modal boxes over the owner window and returns the answers, or shows nothing once the tool
 * is ending. A message with a detail goes to a task dialog where the system has one, and otherwise
 * to a plain message box. Prompts::silence sets the flag that later calls check, then closes boxes
 * already open.
 */
#include "prompts.h"

#include "workflow/ending.h"

#include <commctrl.h>

namespace arvelin::win {

namespace {

// TaskDialogIndirect is in the common controls of version 6, which the
// program's manifest asks for; looked up so that the program still starts
// where they are missing, and then shows the cause below the text.
using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

TaskDialogIndirectFn taskDialog() {
    HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    // The library is not freed again, so the address returned stays valid.
    if (!controls) controls = LoadLibraryW(L"comctl32.dll");
    return controls ? reinterpret_cast<TaskDialogIndirectFn>(
                          reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")))
                    : nullptr;
}

// IDNO makes an open question return false, while message() ignores the result. Returning TRUE
// keeps the enumeration going.
BOOL CALLBACK closeBox(HWND window, LPARAM) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    // Message boxes and task dialogs are dialogs of the system's dialog class.
    if (wcscmp(name, L"#32770") == 0 && IsWindowVisible(window)) EndDialog(window, IDNO);
    return TRUE;
}

}  // namespace

bool Prompts::silent() const { return silent_ || workflow::endingBySignal(); }

void Prompts::message(const std::string& text, const std::string& detail) {
    if (silent()) return;
    const std::wstring shown = wide(text);
    if (!detail.empty()) {
        if (const TaskDialogIndirectFn show = taskDialog()) {
            const std::wstring cause = wide(detail);
            TASKDIALOGCONFIG config{};
            config.cbSize = sizeof config;
            config.hwndParent = owner_;
            config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
            config.dwCommonButtons = TDCBF_OK_BUTTON;
            config.pszWindowTitle = L"Arvelin";
            config.pszContent = shown.c_str();
            config.pszExpandedInformation = cause.c_str();
            config.pszCollapsedControlText = L"Show Details\u2026";
            config.pszExpandedControlText = L"Hide Details\u2026";
            int button = 0;
            // Only a failed call goes on to the plain box, so the text is not shown twice.
            if (SUCCEEDED(show(&config, &button, nullptr, nullptr))) return;
        }
        const std::wstring both = shown + L"\n\n" + wide(detail);
        MessageBoxW(owner_, both.c_str(), L"Arvelin", MB_OK);
        return;
    }
    MessageBoxW(owner_, shown.c_str(), L"Arvelin", MB_OK);
}

bool Prompts::question(const std::string& caption, const std::string& text) {
    if (silent()) return false;
    const std::wstring title = wide(caption);
    const std::wstring shown = wide(text);
    // Any result but Yes counts as No, including the 0 of a box that could not be opened.
    return MessageBoxW(owner_, shown.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) == IDYES;
}

void Prompts::silence() {
    // Set before the boxes close, so code that resumes after one cannot open another. Only the
    // calling thread's windows are enumerated, so this must run on the thread that shows the
    // boxes.
    silent_ = true;
    EnumThreadWindows(GetCurrentThreadId(), closeBox, 0);
}

}  // namespace arvelin::win
