#include "Unit1.h"

#include "Unit2.h"
#include "busy.h"
#include "workflow/ending.h"
#include "workflow/target_window.h"

#include <commctrl.h>

#include <csignal>
#include <utility>

namespace arvelin::win {

namespace {

constexpr UINT kFormShow = WM_APP + 1;

}  // namespace

// The window as the tool's front end: shows what the tool tells, asks its
// questions, and runs its long steps with the window live.
class TForm1::WindowFront : public workflow::FrontEnd {
public:
    explicit WindowFront(TForm1& form) : form_(form) {}

    void runLong(const std::function<void()>& work) override {
        runBusy(work, [this] { form_.showProgress(); });
    }
    void runOnDatabase(const std::function<void()>& work) override {
        form_.waitOnDatabase(work, [this] { form_.showProgress(); });
    }
    void setButtons(const workflow::Buttons& b) override {
        setEnabledNow(form_.ButtonQuit, b.quit);
        setEnabledNow(form_.ButtonCheck, b.check);
        setEnabledNow(form_.ButtonDown1, b.down);
        setEnabledNow(form_.ButtonSol1, b.target);
    }
    void showWaiting(bool shown) override { setVisibleNow(form_.LabelWait, shown); }
    void setLabel(workflow::Label label, const std::string& text) override {
        HWND shown = form_.LabelStart;
        switch (label) {
        case workflow::Label::Start: shown = form_.LabelStart; break;
        case workflow::Label::Stop: shown = form_.LabelStop; break;
        case workflow::Label::FirstCount: shown = form_.LabelVS1; break;
        case workflow::Label::SecondCount: shown = form_.LabelVS2; break;
        }
        setCaption(shown, text);
    }
    void showProgress(const workflow::Progress* progress) override {
        form_.progress_ = progress;
        if (progress) form_.showProgress();
        setVisibleNow(form_.LabelProgress, progress != nullptr);
    }
    void changeGrid(const std::function<void()>& change) override {
        // The list view holds no rows of its own: it asks for those it shows.
        change();
        form_.showGridRows();
    }
    void tell(const workflow::Message& message) override { form_.prompts_.message(message.text, message.detail); }
    bool ask(const std::string& caption, const std::string& text) override {
        return form_.prompts_.question(caption, text);
    }
    void showTarget(const workflow::TargetRows* rows) override { form_.form2_->showModal(rows); }
    std::string whatIsShown(workflow::TargetRowsOf rows) override { return workflow::whatTheTargetWindowShows(rows); }
    void requestEnd() override { form_.requestEnd(); }

private:
    TForm1& form_;
};

TForm1::TForm1(std::string outputFolder, std::string dsnPath)
    : tool_(std::move(dsnPath), outputFolder, workflow::germanStyleFormats()), outputFolder_(std::move(outputFolder)) {
    hwnd_ = makeFormWindow(*this, L"TForm1", L"MS Access - Arvelin", 289, 406, nullptr);
    prompts_.setOwner(hwnd_);
    makeControls();
    // The target data window exists, hidden, from the start.
    form2_ = std::make_unique<TForm2>(prompts_, outputFolder_, hwnd_);
}

TForm1::~TForm1() {
    form2_.reset();
    detachFormWindow(hwnd_);
    if (waitFont_) DeleteObject(waitFont_);
}

void TForm1::makeGrid() {
    StringGrid1 = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA |
                                      LVS_NOCOLUMNHEADER | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                                  88, 88, 192, 272, hwnd_, reinterpret_cast<HMENU>(kStringGrid1),
                                  GetModuleHandleW(nullptr), nullptr);
    SendMessageW(StringGrid1, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont()), FALSE);
    ListView_SetExtendedListViewStyle(StringGrid1, LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    for (int column = 0; column < 2; ++column) {
        LVCOLUMNW c{};
        c.mask = LVCF_WIDTH | LVCF_SUBITEM;
        c.cx = 78;
        c.iSubItem = column;
        ListView_InsertColumn(StringGrid1, column, &c);
    }
    showGridRows();
}

void TForm1::makeControls() {
    ButtonQuit = makeButton(hwnd_, kButtonQuit, L"Quit", 205, 376, 75, 25);
    makeGrid();
    ButtonCheck = makeButton(hwnd_, kButtonCheck, L"Check", 8, 88, 75, 25);
    ButtonDown1 = makeButton(hwnd_, kButtonDown1, L"Down", 152, 376, 40, 25);
    Panel1 = makeLine(hwnd_, kPanel1Main, -8, 368, 396);
    ButtonSol1 = makeButton(hwnd_, kButtonSol1, L"Target", 240, 16, 40, 25);
    LabelStartL = makeLabel(hwnd_, kLabelStartL, L"Start:", 8, 8, 27, 15);
    LabelStart = makeLabel(hwnd_, kLabelStart, L"LabelStart", 49, 8, 52, 15);
    LabelStopL = makeLabel(hwnd_, kLabelStopL, L"Stop:", 8, 32, 27, 15);
    LabelStop = makeLabel(hwnd_, kLabelStop, L"LabelStop", 48, 32, 52, 15);
    Label1 = makeLabel(hwnd_, kLabel1, L"Diff EVER_FKKVPK_BUT000  to  ERDK", 88, 64, 189, 15);
    LabelVS1 = makeLabel(hwnd_, kLabelVS1, L"LabelVS1", 11, 291, 47, 15);
    LabelVS2 = makeLabel(hwnd_, kLabelVS2, L"LabelVS2", 11, 312, 47, 15);
    LabelWait = makeLabel(hwnd_, kLabelWaitMain, L"Please, wait a Moment...", 8, 376, 134, 15);
    waitFont_ = boldFontFitting(L"Please, wait a Moment...", 134);
    SendMessageW(LabelWait, WM_SETFONT, reinterpret_cast<WPARAM>(waitFont_), FALSE);
    ShowWindow(LabelWait, SW_HIDE);
    // The title above the grid ends inside the window, whatever the font.
    fitCaption(Label1, 289 - 88);
    for (HWND b : {ButtonQuit, ButtonCheck, ButtonDown1, ButtonSol1}) fitButtonCaption(b);
    for (HWND label : {LabelStartL, LabelStopL, Label1}) {
        wchar_t text[64] = {};
        GetWindowTextW(label, text, 64);
        const SIZE size = textSize(label, text);
        SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The free space between "Check" and the list sizes shows a run's progress.
    LabelProgress = makeLabel(hwnd_, kLabelProgressMain, L"", 8, 120, 76, 160);
    ShowWindow(LabelProgress, SW_HIDE);
}

void TForm1::show() {
    centreOnDesktop(hwnd_);
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    // Start-up runs once the window is on screen, inside the message loop.
    PostMessageW(hwnd_, kFormShow, 0, 0);
}

LRESULT TForm1::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kFormShow: FormShow(); return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            switch (LOWORD(wParam)) {
            case kButtonQuit: ButtonQuitClick(); return 0;
            case kButtonCheck: ButtonCheckClick(); return 0;
            case kButtonDown1: ButtonDown1Click(); return 0;
            case kButtonSol1: ButtonSol1Click(); return 0;
            default: break;
            }
        }
        return 0;
    case WM_NOTIFY: {
        auto* notice = reinterpret_cast<NMHDR*>(lParam);
        if (notice->hwndFrom == StringGrid1) return gridNotice(notice);
        break;
    }
    case WM_CTLCOLORSTATIC: {
        auto dc = reinterpret_cast<HDC>(wParam);
        auto control = reinterpret_cast<HWND>(lParam);
        COLORREF colour = GetSysColor(COLOR_WINDOWTEXT);
        if (control == LabelVS1 || control == LabelVS2) colour = RGB(160, 160, 164);
        if (control == LabelProgress) colour = RGB(128, 128, 128);
        if (control == LabelWait) colour = RGB(255, 0, 0);
        return labelColours(dc, colour);
    }
    case WM_CLOSE: closeRequested(); return 0;
    // Logging off or shutting down: the session may end; the work is
    // stopped and rolled back when it does.
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
        if (wParam) endSession();
        return 0;
    default: break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT TForm1::gridNotice(NMHDR* notice) {
    switch (notice->code) {
    case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(notice);
        if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
            std::string scratch;
            const auto& grid = tool_.grid();
            const auto row = static_cast<std::size_t>(info->item.iItem);
            const auto column = static_cast<std::size_t>(info->item.iSubItem);
            cellText_ = row < grid.rowCount() && column < grid.columnCount() ? wide(grid.cell(row, column, scratch))
                                                                              : std::wstring();
            lstrcpynW(info->item.pszText, cellText_.c_str(), info->item.cchTextMax);
        }
        return 0;
    }
    case LVN_ODFINDITEMW: return -1;   // no typing to find a row
    default: return 0;
    }
}

void TForm1::showGridRows() {
    ListView_SetItemCountEx(StringGrid1, static_cast<int>(tool_.grid().rowCount()), LVSICF_NOSCROLL);
    InvalidateRect(StringGrid1, nullptr, TRUE);
    UpdateWindow(StringGrid1);
}

void TForm1::showProgress() {
    if (!progress_) return;
    const std::wstring text = wide(workflow::progressText(*progress_));
    SetWindowTextW(LabelProgress, text.c_str());
}

void TForm1::requestEnd() {
    endRequested_ = true;
    if (!busy_) PostQuitMessage(0);
}

void TForm1::waitOnDatabase(const std::function<void()>& work, const std::function<void()>& tick) {
    struct Waiting {
        TForm1& form;
        explicit Waiting(TForm1& f) : form(f) {
            form.waitingOnDatabase_ = true;
            setEnabledNow(form.ButtonQuit, !form.ending_);
        }
        ~Waiting() {
            form.waitingOnDatabase_ = false;
            EnableWindow(form.ButtonQuit, FALSE);
        }
    } waiting(*this);
    runBusy(work, tick);
}

void TForm1::askToStop() {
    if (ending_) return;
    if (prompts_.question("Quit:", "Work on the database is still running. Do you want to stop it and quit?"))
        stopWork(0);
}

void TForm1::stopWork(int signal) {
    if (ending_) return;
    ending_ = true;
    prompts_.silence();
    endWatch_ = std::make_unique<workflow::EndWatch>(kStopGrace, signal);
    tool_.stop();
    for (HWND b : {ButtonQuit, ButtonCheck, ButtonDown1, ButtonSol1}) EnableWindow(b, FALSE);
    // A target data window that is open closes; "Target" then goes on to its end.
    form2_->closeNow();
    if (!busy_) requestEnd();
}

void TForm1::endSession() {
    // The system ends the process as soon as this message has been
    // answered: everything is done here. The write that runs removes its
    // temporary file, the work on the database is cancelled and rolled back,
    // and should that not return in time (a driver waiting for a server
    // that does not answer) the process ends without it, the database
    // undoing what was not committed when the connection drops.
    workflow::stopForEnd();
    ending_ = true;
    const workflow::EndWatch watch(kSessionEndGrace + std::chrono::milliseconds(500), SIGTERM);
    tool_.stop();
    waitForBusyWork(static_cast<unsigned long>(kSessionEndGrace.count()));
    tool_.closeSession();
    workflow::endProcess(SIGTERM);
}

void TForm1::closeRequested() {
    // The window has no close button; a close from outside (the taskbar)
    // while work runs would pull the window away under it. A wait on the
    // database may be stopped instead, and the tool ends once it has been.
    if (busy_) {
        if (waitingOnDatabase_) askToStop();
        return;
    }
    tool_.closeSession();
    requestEnd();
}

void TForm1::act(void (workflow::Tool::*action)(workflow::FrontEnd&)) {
    WindowFront front(*this);
    {
        // Busy while the action runs, however it ends.
        struct Busy {
            bool& flag;
            explicit Busy(bool& f) : flag(f) { flag = true; }
            ~Busy() { flag = false; }
        } const busy(busy_);
        (tool_.*action)(front);
    }
    if (endRequested_ || ending_) requestEnd();
}

void TForm1::FormShow() { act(&workflow::Tool::startUp); }

void TForm1::ButtonQuitClick() {
    // "Quit" is the way out of a wait on the database.
    if (waitingOnDatabase_) {
        askToStop();
        return;
    }
    if (ending_ || busy_) return;
    act(&workflow::Tool::quit);
}

void TForm1::ButtonCheckClick() {
    if (!busy_ && !ending_) act(&workflow::Tool::check);
}

void TForm1::ButtonDown1Click() {
    if (!busy_ && !ending_) act(&workflow::Tool::down);
}

void TForm1::ButtonSol1Click() {
    if (!busy_ && !ending_) act(&workflow::Tool::target);
}

}  // namespace arvelin::win
