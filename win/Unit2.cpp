/*
 * Shows a set of target rows in a window that behaves modally and lets the user export them.
 * showModal loads the rows, disables the owner and runs its own message loop until closed_ is set;
 * the posted start message and the button clicks enter through onMessage. Each action builds a
 * WindowFront and hands it to window_, which drives the buttons, labels and grid through it. The
 * list view stores no cell text: it asks gridNotice for each cell, which reads rows_, so that
 * pointer must stay valid while the window is shown.
 */
#include "Unit2.h"

#include "busy.h"
#include "text_width.h"
#include "workflow/tool.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

namespace arvelin::win {

namespace {

constexpr UINT kFormShow = WM_APP + 1;

// Above this many cells the widths are measured off the window's thread,
// so the window keeps painting.
constexpr std::size_t kBusyCells = 200'000;

}  // namespace

// The window as the front end of its actions.
class TForm2::WindowFront : public workflow::TargetFrontEnd {
public:
    explicit WindowFront(TForm2& form) : form_(form) {}
    // showWritten is the progress callback, so the percentage can change while the work is still
    // running.
    void runLong(const std::function<void()>& work) override {
        runBusy(work, [this] { showWritten(); });
    }
    void setButtons(const workflow::TargetButtons& b) override {
        setEnabledNow(form_.ButtonClose, b.close);
        setEnabledNow(form_.ButtonExc1, b.transfer);
    }
    void showWaiting(bool shown) override { setVisibleNow(form_.LabelWait, shown); }
    void fitColumns() override { form_.FitGrid(form_.DBGrid1); }
    std::vector<std::size_t> columnOrder() const override { return form_.visibleColumnOrder(); }
    // A non-null counter starts the progress display and null ends it. The label is not shown here
    // at the start; showWritten does that once it has a figure.
    void showExport(const std::atomic<std::int64_t>* rowsWritten) override {
        form_.written_ = rowsWritten;
        if (rowsWritten) return;
        setVisibleNow(form_.LabelProgress, false);
        // The export walked every record: the data set now stands on its
        // last, and the grid marks that row as the current one.
        const int rows = form_.rows_ ? static_cast<int>(form_.rows_->rowCount()) : 0;
        if (rows > 0) {
            // Index -1 addresses every row, so the old selection is gone before the last row gets
            // focus and selection.
            ListView_SetItemState(form_.DBGrid1, -1, 0, LVIS_SELECTED);
            ListView_SetItemState(form_.DBGrid1, rows - 1, LVIS_FOCUSED | LVIS_SELECTED,
                                  LVIS_FOCUSED | LVIS_SELECTED);
            ListView_EnsureVisible(form_.DBGrid1, rows - 1, FALSE);
            // The focus change above may already have set this row through LVN_ITEMCHANGED;
            // setCurrentRow then returns at once.
            form_.setCurrentRow(rows - 1);
        }
    }
    void tell(const workflow::Message& message) override { form_.prompts_.message(message.text, message.detail); }
    // Only ends the loop in showModal; hiding the window and enabling the owner again happen
    // there.
    void close() override {
        form_.closed_ = true;
        PostMessageW(form_.hwnd_, WM_NULL, 0, 0);
    }

private:
    // The share written so far, beside the waiting text.
    void showWritten() {
        const std::size_t rows = form_.rows_ ? form_.rows_->rowCount() : 0;
        // Without a counter there is nothing to report, and zero rows would make the division
        // below divide by zero.
        if (!form_.written_ || rows == 0) return;
        // Multiplying first keeps the integer division useful: 50 of 200 rows give 5000 / 200 =
        // 25, and 199 of 200 give 99, as fractions are dropped.
        const auto share = form_.written_->load() * 100 / static_cast<std::int64_t>(rows);
        setCaption(form_.LabelProgress, std::to_string(share) + " %");
        setVisibleNow(form_.LabelProgress, true);
    }

    TForm2& form_;
};

TForm2::TForm2(Prompts& prompts, std::string outputFolder, HWND owner)
    : owner_(owner), prompts_(prompts), outputFolder_(std::move(outputFolder)) {
    hwnd_ = makeFormWindow(*this, L"TForm2", L"Show Target Data", 956, 446, owner);

    ButtonClose = makeButton(hwnd_, kButtonClose, L"Close", 873, 416, 75, 25);
    DBGrid1 = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS |
                                  LVS_SINGLESEL | LVS_NOSORTHEADER,
                              8, 8, 940, 392, hwnd_, reinterpret_cast<HMENU>(kDBGrid1), GetModuleHandleW(nullptr),
                              nullptr);
    SendMessageW(DBGrid1, WM_SETFONT, reinterpret_cast<WPARAM>(uiFont()), FALSE);
    // Columns can be moved by dragging their titles; the export's header
    // follows the order the user sees.
    ListView_SetExtendedListViewStyle(DBGrid1, LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_DOUBLEBUFFER);
    // The grid's background is the window's colour.
    ListView_SetBkColor(DBGrid1, GetSysColor(COLOR_BTNFACE));
    ListView_SetTextBkColor(DBGrid1, GetSysColor(COLOR_BTNFACE));
    Panel1 = makeLine(hwnd_, kPanel1Target, 0, 408, 1016);
    ButtonExc1 = makeButton(hwnd_, kButtonExc1, L"TXT-Transfer", 720, 416, 75, 25);
    // Stays off until the workflow enables it through setButtons.
    EnableWindow(ButtonExc1, FALSE);
    // The longest caption of the window: in a 12-pixel font it fills the button.
    for (HWND b : {ButtonClose, ButtonExc1}) fitButtonCaption(b);
    LabelWait = makeLabel(hwnd_, kLabelWaitTarget, L"Please, wait a Moment...", 8, 424, 134, 15);
    waitFont_ = boldFontFitting(L"Please, wait a Moment...", 134);
    SendMessageW(LabelWait, WM_SETFONT, reinterpret_cast<WPARAM>(waitFont_), FALSE);
    ShowWindow(LabelWait, SW_HIDE);
    LabelProgress = makeLabel(hwnd_, kLabelProgressTarget, L"", 150, 424, 60, 15);
    ShowWindow(LabelProgress, SW_HIDE);
}

TForm2::~TForm2() {
    detachFormWindow(hwnd_);
    if (waitFont_) DeleteObject(waitFont_);
}

// Rebuilds the grid for another set of rows, or empties it for null. The rows are borrowed, not
// copied.
void TForm2::setData(const workflow::TargetRows* rows) {
    rows_ = rows;
    currentRow_ = -1;
    HWND header = ListView_GetHeader(DBGrid1);
    // Deleting column 0 moves the others down by one, so repeating it as often as there were
    // columns removes them all.
    for (int columns = Header_GetItemCount(header); columns > 0; --columns) ListView_DeleteColumn(DBGrid1, 0);
    ListView_SetItemCountEx(DBGrid1, 0, 0);
    if (!rows) return;
    // The indicator column: narrow, marks the current row.
    LVCOLUMNW indicator{};
    indicator.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    // Wide enough for the marker glyph plus 12 pixels.
    indicator.cx = textSize(DBGrid1, L"\u25B6").cx + 12;
    indicator.pszText = const_cast<wchar_t*>(L"");
    indicator.iSubItem = 0;
    ListView_InsertColumn(DBGrid1, 0, &indicator);
    for (std::size_t c = 0; c < rows->columnCount(); ++c) {
        std::wstring title = wide(rows->columnName(c));
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM | LVCF_FMT;
        column.fmt = LVCFMT_LEFT;
        column.cx = 64;
        column.pszText = title.data();
        // Grid column 0 is the indicator, so field c sits in column c + 1. gridNotice and
        // visibleColumnOrder subtract the one again.
        column.iSubItem = static_cast<int>(c + 1);
        ListView_InsertColumn(DBGrid1, static_cast<int>(c + 1), &column);
    }
    const int count = static_cast<int>(rows->rowCount());
    ListView_SetItemCountEx(DBGrid1, count, 0);
    if (count > 0 && rows->columnCount() > 0) {
        ListView_SetItemState(DBGrid1, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
        setCurrentRow(0);
    }
}

void TForm2::setCurrentRow(int row) {
    if (row == currentRow_) return;
    // currentRow_ changes before the redraws, because gridNotice compares against it: the old row
    // then draws without the marker and the new one with it.
    const int old = std::exchange(currentRow_, row);
    if (old >= 0) ListView_RedrawItems(DBGrid1, old, old);
    if (row >= 0) ListView_RedrawItems(DBGrid1, row, row);
}

// Returns only after the window has closed or the message loop has ended. The prompts' owner is
// switched to this window meanwhile and restored afterwards.
void TForm2::showModal(const workflow::TargetRows* rows) {
    setData(rows);
    const HWND ownerBefore = prompts_.owner();
    prompts_.setOwner(hwnd_);
    closed_ = false;
    // A disabled owner takes no mouse or keyboard input, which is what makes this window modal.
    EnableWindow(owner_, FALSE);
    centreOnDesktop(hwnd_);
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    SetFocus(ButtonClose);
    UpdateWindow(hwnd_);
    // Posted rather than called, so that FormShow runs from the loop below, with the window
    // already on screen.
    PostMessageW(hwnd_, kFormShow, 0, 0);
    MSG message;
    while (!closed_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // The end of the tool was asked for: the main loop gets it once this showing has ended.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (got < 0) break;
        dispatch(message);
    }
    // Also covers the two breaks above. From here closeNow does nothing, and a start message still
    // in the queue is ignored.
    closed_ = true;
    // The owner first, so that it becomes the active window again.
    EnableWindow(owner_, TRUE);
    ShowWindow(hwnd_, SW_HIDE);
    SetActiveWindow(owner_);
    prompts_.setOwner(ownerBefore);
    // Drops the borrowed pointer, so a later paint or notification cannot read rows the caller may
    // have released.
    setData(nullptr);
}

void TForm2::closeNow() {
    if (closed_) return;
    closed_ = true;
    // GetMessageW blocks while the queue is empty. This empty message wakes it, so the loop tests
    // closed_ again.
    PostMessageW(hwnd_, WM_NULL, 0, 0);
}

LRESULT TForm2::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kFormShow:
        if (!closed_) FormShow();
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            if (LOWORD(wParam) == kButtonClose && IsWindowEnabled(ButtonClose)) ButtonCloseClick();
            if (LOWORD(wParam) == kButtonExc1 && IsWindowEnabled(ButtonExc1)) ButtonExc1Click();
        }
        return 0;
    case WM_NOTIFY: {
        auto* notice = reinterpret_cast<NMHDR*>(lParam);
        if (notice->hwndFrom == DBGrid1) return gridNotice(notice);
        break;
    }
    case WM_CTLCOLORSTATIC: {
        auto dc = reinterpret_cast<HDC>(wParam);
        auto control = reinterpret_cast<HWND>(lParam);
        COLORREF colour = GetSysColor(COLOR_WINDOWTEXT);
        if (control == LabelWait) colour = RGB(255, 0, 0);
        if (control == LabelProgress) colour = RGB(128, 128, 128);
        return labelColours(dc, colour);
    }
    // "Close" is the only way out; Escape and a close from outside do nothing.
    case WM_CLOSE: return 0;
    default: break;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT TForm2::gridNotice(NMHDR* notice) {
    switch (notice->code) {
    case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(notice);
        // The list view may ask for other item data than text; only a text request with a usable
        // buffer is answered.
        if (!(info->item.mask & LVIF_TEXT) || !info->item.pszText || info->item.cchTextMax <= 0) return 0;
        const int row = info->item.iItem;
        const int column = info->item.iSubItem;
        if (column == 0) {
            // The marker is worked out on each request, so moving it takes only a redraw of the
            // two rows concerned.
            cellText_ = row == currentRow_ ? L"\u25B6" : L"";
        } else if (rows_ && row >= 0 && static_cast<std::size_t>(row) < rows_->rowCount() &&
                   static_cast<std::size_t>(column) <= rows_->columnCount()) {
            cellText_ = wide(rows_->text(static_cast<std::size_t>(row), static_cast<std::size_t>(column - 1)));
        } else {
            cellText_.clear();
        }
        // Copies at most cchTextMax characters including the terminator, so longer text is cut to
        // the buffer.
        lstrcpynW(info->item.pszText, cellText_.c_str(), info->item.cchTextMax);
        return 0;
    }
    case LVN_ITEMCHANGED: {
        auto* change = reinterpret_cast<NMLISTVIEW*>(notice);
        // Reacts only when a row gains focus. Index -1, which stands for a change to all rows, is
        // skipped.
        if (change->iItem >= 0 && (change->uNewState & LVIS_FOCUSED) && !(change->uOldState & LVIS_FOCUSED))
            setCurrentRow(change->iItem);
        return 0;
    }
    case LVN_ODFINDITEMW: return -1;
    default: return 0;
    }
}

void TForm2::FormShow() {
    WindowFront front(*this);
    window_.shown(front, rows_);
}

// Sets each data column to its widest measured text plus 20 pixels; the indicator keeps its width.
void TForm2::FitGrid(HWND grid) {
    if (!rows_) return;
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(grid, WM_GETFONT, 0, 0));
    std::vector<int> widest;
    // 20,000 rows of 10 columns make 200,000 cells and go through runBusy; 19,999 rows make
    // 199,990 and are measured directly. The lambda fills a local by reference, so runBusy has to
    // finish the work before it returns.
    if (rows_->rowCount() * rows_->columnCount() >= kBusyCells)
        runBusy([&] { widest = widestTexts(*rows_, font); });
    else
        widest = widestTexts(*rows_, font);
    for (std::size_t c = 0; c < widest.size(); ++c)
        ListView_SetColumnWidth(grid, static_cast<int>(c + 1), widest[c] + 20);
}

// Returns field indexes from left to right as displayed. With three fields and a displayed column
// order of 0, 3, 1, 2 the result is 2, 0, 1.
std::vector<std::size_t> TForm2::visibleColumnOrder() const {
    const int count = Header_GetItemCount(ListView_GetHeader(DBGrid1));
    std::vector<int> order(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0) ListView_GetColumnOrderArray(DBGrid1, count, order.data());
    std::vector<std::size_t> fields;
    for (int column : order) {
        // The indicator can be dragged too, so it is recognised by its index 0, not by its
        // position.
        if (column > 0) fields.push_back(static_cast<std::size_t>(column - 1));   // not the indicator
    }
    return fields;
}

void TForm2::ButtonExc1Click() {
    WindowFront front(*this);
    // Progress, button states and messages come back through front while the transfer runs.
    window_.transfer(front, outputFolder_, rows_);
}

void TForm2::ButtonCloseClick() {
    WindowFront front(*this);
    window_.close(front);
}

}  // namespace arvelin::win
