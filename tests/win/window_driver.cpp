/*
 * Drives a windowed program from outside its process: starts it, finds its windows, reads their
 * texts, presses buttons and reads its list views. Program owns the process handle; the free
 * functions work on the window handles its wait methods return. Messages that need an answer go
 * through trySend with a time limit, so a hanging program leads to an error and not to a blocked
 * test, while clicks are posted and return at once. RemoteListView borrows the handle from Program
 * to share memory with the other process, so it has to be destroyed first.
 */
#include "tests/win/window_driver.h"

#include "base/utf16.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace arvelin::test::win {

namespace {

using base::utf8FromWide;
using base::wideFromUtf8;

// How long a message to another process's window may take. Its thread runs
// a message loop while the program works, so an answer takes milliseconds;
// none within this time means the program hangs.
constexpr UINT kAnswerLimitMs = 5000;

// Call it right after the failed call, because a later API call may overwrite the thread's error
// code.
std::string lastError(const char* call) {
    return std::string(call) + " failed, error " + std::to_string(GetLastError());
}

// The answer of a message sent to another process's window; nullopt when
// there was none in time (the program hangs, or has ended).
std::optional<LRESULT> trySend(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT limitMs = kAnswerLimitMs) {
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG gives up before the limit when the system already regards the receiving
    // thread as hung. The return value only says whether an answer came; the answer itself is in
    // result, so an answer of 0 is not taken for a failure.
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, limitMs, &result)) return std::nullopt;
    return static_cast<LRESULT>(result);
}

// For messages that have to be answered: throws where trySend returns nullopt.
LRESULT send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const char* what) {
    const auto answer = trySend(window, message, wParam, lParam);
    if (!answer)
        throw DriveFailure(std::string("the window did not answer ") + what + " within " +
                           std::to_string(kAnswerLimitMs / 1000) + " s (" + lastError("SendMessageTimeoutW") + ")");
    return *answer;
}

// The system copies the text of WM_GETTEXT between processes, so a local buffer works here, unlike
// with the list view messages further down.
std::optional<std::string> tryText(HWND window) {
    const auto length = trySend(window, WM_GETTEXTLENGTH, 0, 0);
    if (!length) return std::nullopt;
    // One unit more for the closing NUL: a length of 5 gives a buffer of 6, of which at most 5 are
    // kept. The text may change between the two messages, so the final size follows what was
    // copied.
    std::wstring text(static_cast<std::size_t>(*length) + 1, L'\0');
    const auto copied = trySend(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    if (!copied) return std::nullopt;
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(*copied), text.size() - 1));
    return utf8FromWide(text);
}

// Window class names ignore case, hence the comparison without it. If the window is gone the
// buffer stays empty and matches no name.
bool isClass(HWND window, const wchar_t* name) {
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return _wcsicmp(buffer, name) == 0;
}

// Turns "&Save" into "Save", so tests name a button as it appears on screen.
std::string withoutAmpersands(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    return text;
}

// The direct children, in their order.
std::vector<HWND> childrenOf(HWND parent) {
    std::vector<HWND> found;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) found.push_back(c);
    return found;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Does not throw when the window gives no answer, so error messages can be built with it.
std::string describe(HWND window) {
    const auto text = tryText(window);
    return className(window) + " " + (text ? quoted(*text) : "(no answer)");
}

}  // namespace

// --- Program -----------------------------------------------------------------

Program::Program(const std::filesystem::path& executable, const std::filesystem::path& folder)
    : name_(executable.filename().string()) {
    // A relative path is resolved against this process's folder, before the new process gets its
    // own working folder.
    const std::wstring application = std::filesystem::absolute(executable).make_preferred().wstring();
    const std::wstring directory = std::filesystem::absolute(folder).make_preferred().wstring();
    // The quotes keep a path with blanks together as the program's first argument.
    std::wstring line = L"\"" + application + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(),
                        &startup, &started))
        throw DriveFailure("cannot start " + utf8FromWide(application) + ": " + lastError("CreateProcessW"));
    // Only the process handle is needed later. While it stays open the system does not reuse the
    // process ID, which topLevelWindows relies on.
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    id_ = started.dwProcessId;
}

Program::~Program() {
    // Must come before CloseHandle, since ending the process needs the handle.
    kill();
    CloseHandle(process_);
}

// A wait of zero only asks: the handle is signalled once the process has ended.
bool Program::running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

void Program::kill() {
    if (!running()) return;
    TerminateProcess(process_, 99);
    // TerminateProcess returns before the process is gone. Waiting here lets the caller go on to
    // delete files the program had open.
    WaitForSingleObject(process_, 10000);
}

// Does not end the program when the time is up; it throws through fail(), whose message lists the
// windows still open.
DWORD Program::waitForExit(Millis limit) const {
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        fail("still running " + seconds(limit) + " after it was to end");
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

std::vector<HWND> Program::topLevelWindows() const {
    struct Search {
        DWORD id;
        std::vector<HWND> found;
    } search{id_, {}};
    // EnumWindows takes a plain function, so the lambda captures nothing and gets the search
    // through its LPARAM.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->id && IsWindowVisible(window)) s->found.push_back(window);
            // TRUE goes on to the next window; FALSE would stop the enumeration.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The title has to match in full; an empty class name accepts any class.
HWND Program::waitForWindow(const std::string& title, const std::string& wantedClass, Millis limit) const {
    HWND found = nullptr;
    waitFor(
        "a window titled " + quoted(title) + (wantedClass.empty() ? "" : " of class " + wantedClass),
        [&] {
            for (HWND w : topLevelWindows()) {
                // A window that closes or hangs during the search gives nullopt and is passed over
                // instead of ending the wait.
                const auto text = tryText(w);
                if (text && *text == title && (wantedClass.empty() || className(w) == wantedClass)) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

HWND Program::waitForDialog(Millis limit) const {
    HWND found = nullptr;
    waitFor(
        "a message box",
        [&] {
            for (HWND w : topLevelWindows()) {
                // This is the system's class for dialogs. Message boxes have it, but so do other
                // standard dialogs, so the first visible one of either kind is returned.
                if (isClass(w, L"#32770")) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

void Program::waitUntilGone(HWND window, Millis limit) const {
    // Taken before the loop, because a window that has closed can no longer give its title.
    const std::string what = describe(window);
    const auto end = std::chrono::steady_clock::now() + limit;
    // A window that is merely hidden counts as gone too.
    while (IsWindow(window) && IsWindowVisible(window)) {
        if (std::chrono::steady_clock::now() >= end) fail("waited " + seconds(limit) + " for " + what + " to close");
        Sleep(20);
    }
}

// Feeds fail(), so it uses tryText and leaves out children that do not answer, where windowText
// would throw and hide the real error.
std::string Program::describeWindows() const {
    std::string text = "Its windows:";
    const auto windows = topLevelWindows();
    if (windows.empty()) text += " none";
    for (HWND w : windows) {
        text += "\n  " + describe(w) + (IsWindowEnabled(w) ? "" : " (disabled)");
        for (HWND c : childrenOf(w)) {
            if (!IsWindowVisible(c)) continue;
            const auto t = tryText(c);
            if (!t || t->empty()) continue;
            text += "\n    " + className(c) + " " + std::to_string(GetDlgCtrlID(c)) + " " + quoted(*t) +
                    (IsWindowEnabled(c) ? "" : " (disabled)");
        }
    }
    return text;
}

// Always throws. A running program is described by its windows, one that has ended by its exit
// code.
void Program::fail(const std::string& what) const {
    std::string text = name_ + ": " + what + ".";
    if (running()) {
        text += "\n" + describeWindows();
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        text += " It has ended with exit code " + std::to_string(code) + ".";
    }
    throw DriveFailure(text);
}

// 1500 ms becomes "1.5 s".
std::string Program::seconds(Millis limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(limit.count()) / 1000.0);
    return text;
}

// --- Windows and their children ----------------------------------------------

std::string windowText(HWND window) {
    const auto text = tryText(window);
    if (!text) throw DriveFailure("the window " + className(window) + " did not give its text");
    return *text;
}

// Gives a placeholder instead of throwing, so messages about a window that has vanished can still
// be built.
std::string className(HWND window) {
    wchar_t buffer[256] = {};
    if (!GetClassNameW(window, buffer, 256)) return "(no window)";
    return utf8FromWide(buffer);
}

// GetDlgItem looks only at direct children, so a control nested in another window needs that
// window as parent.
HWND child(HWND parent, int controlId) {
    HWND found = GetDlgItem(parent, controlId);
    if (!found) {
        const auto title = tryText(parent);
        throw DriveFailure("no control with ID " + std::to_string(controlId) + " in the window " +
                           quoted(title.value_or("?")));
    }
    return found;
}

std::string childText(HWND parent, int controlId) { return windowText(child(parent, controlId)); }

bool childEnabled(HWND parent, int controlId) { return IsWindowEnabled(child(parent, controlId)) != FALSE; }

// Also false when the control itself is shown but its parent is hidden.
bool childVisible(HWND parent, int controlId) { return IsWindowVisible(child(parent, controlId)) != FALSE; }

SIZE clientSize(HWND window) {
    RECT r{};
    if (!GetClientRect(window, &r)) throw DriveFailure(lastError("GetClientRect"));
    return {r.right - r.left, r.bottom - r.top};
}

RECT childRect(HWND parent, int controlId) {
    RECT r{};
    if (!GetWindowRect(child(parent, controlId), &r)) throw DriveFailure(lastError("GetWindowRect"));
    // A RECT is laid out as two points, hence the 2. It turns screen coordinates into those of the
    // parent's client area: a left edge at 110 with the client area starting at 100 becomes 10.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::vector<std::string> staticTexts(HWND dialog) {
    std::vector<std::string> texts;
    for (HWND c : childrenOf(dialog)) {
        if (!IsWindowVisible(c) || !isClass(c, L"Static")) continue;
        std::string text = windowText(c);
        // Statics without text are left out, so positions in the result count only those with
        // text.
        if (!text.empty()) texts.push_back(std::move(text));
    }
    return texts;
}

// Check boxes, radio buttons and group boxes are of class Button too and are listed as well.
std::vector<std::string> buttonCaptions(HWND dialog) {
    std::vector<std::string> captions;
    for (HWND c : childrenOf(dialog))
        if (IsWindowVisible(c) && isClass(c, L"Button")) captions.push_back(withoutAmpersands(windowText(c)));
    return captions;
}

void click(HWND parent, int controlId) {
    HWND button = child(parent, controlId);
    if (!IsWindowEnabled(button))
        throw DriveFailure("the button " + quoted(windowText(button)) + " (ID " + std::to_string(controlId) +
                           ") is disabled");
    // Posted, not sent: a sent click returns only when its handler is done, and a handler that
    // opens a modal dialog would hold the test until the dialog closes. The caller therefore has
    // to wait for the effect.
    if (!PostMessageW(button, BM_CLICK, 0, 0)) throw DriveFailure(lastError("PostMessageW"));
}

// For dialogs whose control IDs the test does not know. The caption is given without ampersands,
// and the first visible button that has it is pressed.
void pressButton(HWND dialog, const std::string& caption) {
    std::string seen;
    for (HWND c : childrenOf(dialog)) {
        if (!IsWindowVisible(c) || !isClass(c, L"Button")) continue;
        const std::string text = withoutAmpersands(windowText(c));
        if (text != caption) {
            // Collects the captions passed over, so the error can show what there was to choose
            // from.
            seen.append(" ").append(quoted(text));
            continue;
        }
        if (!IsWindowEnabled(c)) throw DriveFailure("the button " + quoted(caption) + " is disabled");
        if (!PostMessageW(c, BM_CLICK, 0, 0)) throw DriveFailure(lastError("PostMessageW"));
        return;
    }
    throw DriveFailure("no button " + quoted(caption) + " in " + describe(dialog) + "; its buttons:" +
                       (seen.empty() ? " none" : seen));
}

// --- Ending the session --------------------------------------------------------

LRESULT queryEndSession(HWND window) {
    // An answer of 0 means that the program objects to ending the session.
    return send(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, "WM_QUERYENDSESSION");
}

// The second step after queryEndSession. With ending false the program learns that the session
// goes on after all. The limit is 20 s in place of the usual 5.
void endSession(HWND window, bool ending) {
    // The system gives a program a few seconds here before it ends it; the
    // answer does not matter, and there is none when the program ends
    // within the call.
    trySend(window, WM_ENDSESSION, ending ? TRUE : FALSE, ENDSESSION_LOGOFF, 20000);
}

// --- List views in another process ---------------------------------------------

namespace {

// The structure first, the text behind it.
constexpr std::size_t kTextOffset = 256;
constexpr std::size_t kTextUnits = 32768;
// 256 bytes for the structure and 32768 units of 2 bytes make 65792.
constexpr std::size_t kBlockSize = kTextOffset + kTextUnits * sizeof(wchar_t);
// A structure longer than the offset would overlap the text behind it.
static_assert(sizeof(LVITEMW) <= kTextOffset && sizeof(HDITEMW) <= kTextOffset);

}  // namespace

// The system does not translate pointers in list view messages between processes, so the structure
// and its text have to lie in the other process's memory. One block serves all reads and each
// overwrites it, so an object must not be used by two threads at once.
RemoteListView::RemoteListView(const Program& program, HWND listView)
    : process_(program.handle()), listView_(listView) {
    // Another class would take the same message numbers to mean something else.
    if (!isClass(listView, WC_LISTVIEWW)) throw DriveFailure("not a list view: " + className(listView));
    // May be null; only the methods that need the header then throw.
    header_ = reinterpret_cast<HWND>(send(listView_, LVM_GETHEADER, 0, 0));
    remote_ = VirtualAllocEx(process_, nullptr, kBlockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote_) throw DriveFailure(lastError("VirtualAllocEx"));
}

RemoteListView::~RemoteListView() {
    // MEM_RELEASE frees the whole block and requires a size of 0.
    if (remote_) VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
}

LRESULT RemoteListView::send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) const {
    // The qualifier is needed, as the member's own name hides the free function.
    return win::send(window, message, wParam, lParam, "a list view message");
}

int RemoteListView::itemCount() const { return static_cast<int>(send(listView_, LVM_GETITEMCOUNT, 0, 0)); }

int RemoteListView::columnCount() const {
    if (!header_) throw DriveFailure("the list view has no header control");
    return static_cast<int>(send(header_, HDM_GETITEMCOUNT, 0, 0));
}

int RemoteListView::columnWidth(int column) const {
    return static_cast<int>(send(listView_, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

std::string RemoteListView::readText(std::size_t units) const {
    std::wstring text(std::min(units, kTextUnits), L'\0');
    SIZE_T read = 0;
    if (!ReadProcessMemory(process_, static_cast<char*>(remote_) + kTextOffset, text.data(),
                           text.size() * sizeof(wchar_t), &read))
        throw DriveFailure(lastError("ReadProcessMemory"));
    // Cuts at the first NUL. Without one, find gives the largest possible number and the whole
    // text stays.
    text.resize(std::min(text.size(), text.find(L'\0')));
    return utf8FromWide(text);
}

std::string RemoteListView::columnTitle(int column) const {
    if (!header_) throw DriveFailure("the list view has no header control");
    HDITEMW item{};
    item.mask = HDI_TEXT;
    // An address in the other process: it may be handed over and compared, but not read through
    // here.
    item.pszText = reinterpret_cast<LPWSTR>(static_cast<char*>(remote_) + kTextOffset);
    item.cchTextMax = static_cast<int>(kTextUnits);
    // Clears the text first, so what an earlier read left in the block cannot pass for this title.
    const wchar_t none = L'\0';
    SIZE_T written = 0;
    if (!WriteProcessMemory(process_, remote_, &item, sizeof item, &written) ||
        !WriteProcessMemory(process_, item.pszText, &none, sizeof none, &written))
        throw DriveFailure(lastError("WriteProcessMemory"));
    if (!send(header_, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(remote_)))
        throw DriveFailure("the header has no column " + std::to_string(column));
    // The header may point the structure at a text of its own instead.
    HDITEMW answered{};
    SIZE_T read = 0;
    if (!ReadProcessMemory(process_, remote_, &answered, sizeof answered, &read))
        throw DriveFailure(lastError("ReadProcessMemory"));
    // readText reads only from the shared block, so a title placed elsewhere would come back as
    // wrong text.
    if (answered.pszText != item.pszText) throw DriveFailure("the header gave its title elsewhere");
    return readText(kTextUnits);
}

// The row goes in the message itself and the column in the structure; the answer is the number of
// units copied.
std::string RemoteListView::itemText(int item, int column) const {
    LVITEMW request{};
    request.iSubItem = column;
    request.pszText = reinterpret_cast<LPWSTR>(static_cast<char*>(remote_) + kTextOffset);
    request.cchTextMax = static_cast<int>(kTextUnits);
    SIZE_T written = 0;
    if (!WriteProcessMemory(process_, remote_, &request, sizeof request, &written))
        throw DriveFailure(lastError("WriteProcessMemory"));
    const auto units = static_cast<std::size_t>(
        send(listView_, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(remote_)));
    // The buffer has room for 32767 units and the NUL. A text that fills it may have been cut, so
    // it is refused.
    if (units >= kTextUnits - 1)
        throw DriveFailure("the text of item " + std::to_string(item) + ", column " + std::to_string(column) +
                           " is longer than " + std::to_string(kTextUnits - 1) + " characters");
    return readText(units);
}

std::vector<std::string> RemoteListView::row(int item) const {
    std::vector<std::string> texts;
    // Needs the header, which gives the number of columns. The texts come in order of column
    // index, which can differ from the order on screen once columns have been moved.
    const int columns = columnCount();
    for (int c = 0; c < columns; ++c) texts.push_back(itemText(item, c));
    return texts;
}

}  // namespace arvelin::test::win
