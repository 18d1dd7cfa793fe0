#include "app/prompts.h"

#include <QMessageBox>
#include <QPointer>

namespace arvelin::app {

void MessageBoxPrompts::message(const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Arvelin"), text, QMessageBox::Ok, parent_);
    if (!detail.isEmpty()) box.setDetailedText(detail);
    const QPointer<QDialog> outer = open_;
    open_ = &box;
    box.exec();
    open_ = outer;
}

bool MessageBoxPrompts::question(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent_);
    box.setDefaultButton(QMessageBox::Yes);
    const QPointer<QDialog> outer = open_;
    open_ = &box;
    const bool yes = box.exec() == QMessageBox::Yes;
    open_ = outer;
    return yes;
}

void MessageBoxPrompts::dismiss() {
    if (open_) open_->done(QDialog::Rejected);
}

}  // namespace arvelin::app
