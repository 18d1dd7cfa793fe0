#include "app/prompts.h"

#include <QMessageBox>
#include <QPointer>

namespace arvelin::app {

int MessageBoxPrompts::show(QMessageBox& box) {
    // A box may open while another is open (a message from a handler that
    // a box's own event loop runs): the outer one is the open one again
    // once this one is closed.
    const QPointer<QDialog> outer = open_;
    open_ = &box;
    const int answer = box.exec();
    open_ = outer;
    return answer;
}

void MessageBoxPrompts::message(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Arvelin"), text, QMessageBox::Ok, parent_);
    if (!detail.isEmpty()) box.setDetailedText(detail);
    show(box);
}

bool MessageBoxPrompts::question(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent_);
    box.setDefaultButton(QMessageBox::Yes);
    return show(box) == QMessageBox::Yes;
}

void MessageBoxPrompts::dismiss() {
    if (open_) open_->done(QDialog::Rejected);
}

}  // namespace arvelin::app
