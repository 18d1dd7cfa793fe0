/*
 * Steers the target data window through its front end: which buttons can be clicked, the export to
 * a file and closing. The last button state is kept in buttons_, so that a later step can change
 * one button and leave the other alone.
 */
#include "workflow/target_window.h"

#include "workflow/target_rows.h"
#include "workflow/tool.h"

namespace arvelin::workflow {

std::string whatTheTargetWindowShows(TargetRowsOf rows) {
    switch (rows) {
    case TargetRowsOf::EarlierContent: return "The window shows that earlier content.";
    case TargetRowsOf::UnknownContent: return "The window shows what DIFF_VKONTO holds now.";
    // Rows of the keys just stored need no remark, and with NotRead there are no rows to describe.
    case TargetRowsOf::StoredKeys:
    case TargetRowsOf::NotRead: break;
    }
    return {};
}

void TargetWindow::setButtons(TargetFrontEnd& front, TargetButtons buttons) {
    buttons_ = buttons;
    front.setButtons(buttons_);
}

void TargetWindow::shown(TargetFrontEnd& front, const TargetRows* rows) {
    setButtons(front, {.close = true, .transfer = false});
    front.showWaiting(false);
    try {
        front.fitColumns();
    } catch (...) {
        // The default widths are still usable; nothing to tell the user.
    }
    // Transfer is offered only now, after the widths are fitted, and only if there is at least one
    // row; a null or empty table leaves just Close.
    if (rows && rows->rowCount() >= 1) setButtons(front, {.close = true, .transfer = true});
}

void TargetWindow::transfer(TargetFrontEnd& front, const std::string& folder, const TargetRows* rows) {
    front.showWaiting(true);
    setButtons(front, {.close = false, .transfer = false});
    // Read before the long work starts, so the file follows the column order at the time of the
    // click.
    const std::vector<std::size_t> order = front.columnOrder();
    std::atomic<std::int64_t> written{0};
    front.showExport(&written);
    Message result;
    front.runLong([&] { result = exportTargetData(folder, rows, order, &written); });
    // The front end was given the address of a local counter, so it must let go of it before this
    // method returns.
    front.showExport(nullptr);
    front.showWaiting(false);
    front.tell(result);
    setButtons(front, {.close = true, .transfer = false});
}

void TargetWindow::close(TargetFrontEnd& front) {
    // Close goes off before the front end is told to close, while Transfer keeps the state it had.
    setButtons(front, {.close = false, .transfer = buttons_.transfer});
    front.close();
}

}  // namespace arvelin::workflow
