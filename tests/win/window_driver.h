// Drives a Win32 program from outside its process, through window messages,
// the way a user's assistive tool or a tester does: starts it, finds its
// windows and message boxes, reads what its controls show (list views
// included, through memory in the other process), presses its buttons and
// tells it that the session ends. Every wait is bounded: when what is waited
// for does not come, the call throws DriveFailure with what the program
// showed instead, so a test fails with that message rather than hanging.
// Text is UTF-8 here and UTF-16 towards the windows.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace arvelin::test::win {

using Millis = std::chrono::milliseconds;

// Long enough for a program under Wine on a busy machine to come up or to
// finish a small piece of work.
inline constexpr Millis kWaitLimit{30000};

struct DriveFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A program started by the test. Ends it (TerminateProcess) when it is
// still running as the object goes.
class Program {
public:
    // Starts `executable` without arguments, in `folder` as its working
    // folder.
    Program(const std::filesystem::path& executable, const std::filesystem::path& folder);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    HANDLE handle() const { return process_; }
    DWORD id() const { return id_; }
    bool running() const;

    // Its exit code once it has ended within `limit`.
    DWORD waitForExit(Millis limit = kWaitLimit) const;

    // Its visible top-level window with this title (and class, when given).
    HWND waitForWindow(const std::string& title, const std::string& className = {},
                       Millis limit = kWaitLimit) const;
    // Its visible message box or task dialog (class "#32770").
    HWND waitForDialog(Millis limit = kWaitLimit) const;
    // Until `window` is destroyed or hidden.
    void waitUntilGone(HWND window, Millis limit = kWaitLimit) const;
    // Polls `condition` until it holds; `what` names it in the failure.
    template <typename Condition>
    void waitFor(const std::string& what, Condition condition, Millis limit = kWaitLimit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (condition()) return;
            if (std::chrono::steady_clock::now() >= end) fail("waited " + seconds(limit) + " for " + what);
            if (!running()) fail("the program ended while waiting for " + what);
            Sleep(20);
        }
    }

    // Its visible top-level windows, one line each: class, title and the
    // texts of their children; for failure messages.
    std::string describeWindows() const;

    // Ends it at once.
    void kill();

private:
    std::vector<HWND> topLevelWindows() const;
    [[noreturn]] void fail(const std::string& what) const;
    static std::string seconds(Millis limit);

    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    std::string name_;
};

// --- Windows and their children --------------------------------------------

std::string windowText(HWND window);
std::string className(HWND window);
// The child with this control ID; throws when there is none.
HWND child(HWND parent, int controlId);
std::string childText(HWND parent, int controlId);
bool childEnabled(HWND parent, int controlId);
bool childVisible(HWND parent, int controlId);
SIZE clientSize(HWND window);
// The child's rectangle in its parent's client coordinates.
RECT childRect(HWND parent, int controlId);
// The texts of the visible "Static" children, in their order.
std::vector<std::string> staticTexts(HWND dialog);
// The captions of the visible buttons, '&' left out.
std::vector<std::string> buttonCaptions(HWND dialog);

// Clicks an enabled button by control ID. Posted, as a click is: the click's
// handler may show a modal box, and a sent message would wait for it.
void click(HWND parent, int controlId);
// Presses the visible, enabled button whose caption, '&' left out, is
// `caption`; throws when there is none.
void pressButton(HWND dialog, const std::string& caption);

// --- Ending the session ----------------------------------------------------

// WM_QUERYENDSESSION as the system sends it at logoff: the window's answer
// (TRUE: it may end).
LRESULT queryEndSession(HWND window);
// WM_ENDSESSION: the session ends (`ending` TRUE) or goes on. The program
// may end within the call; that is no failure.
void endSession(HWND window, bool ending);

// --- List views in another process -----------------------------------------

// Reads a list view of `program` through messages whose data lie in memory
// allocated in that process, as a list view takes its pointers from there.
class RemoteListView {
public:
    RemoteListView(const Program& program, HWND listView);
    ~RemoteListView();
    RemoteListView(const RemoteListView&) = delete;
    RemoteListView& operator=(const RemoteListView&) = delete;

    int itemCount() const;
    // The columns, counted by its header control (also there, hidden, when
    // the list view shows no header).
    int columnCount() const;
    int columnWidth(int column) const;
    std::string columnTitle(int column) const;
    std::string itemText(int item, int column) const;
    // The texts of one item, every column.
    std::vector<std::string> row(int item) const;

private:
    LRESULT send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) const;
    std::string readText(std::size_t units) const;

    HANDLE process_;
    HWND listView_;
    HWND header_ = nullptr;
    void* remote_ = nullptr;   // a block in the other process: the item or header structure, then the text
};

}  // namespace arvelin::test::win
