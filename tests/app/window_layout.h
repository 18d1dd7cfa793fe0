// Checks of a window's fixed layout, the same for both windows.
#pragma once

#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <initializer_list>

namespace arvelin::test {

// A dialog of one fixed size with no buttons or menu in its title bar: the
// windows end only through their own buttons.
inline void expectFixedDialog(const QWidget& window, QSize size) {
    EXPECT_EQ(window.size(), size);
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
}

// Where a control sits and, for a button, its caption.
struct Placed {
    QWidget* control;
    QRect geometry;
    QString caption;
};

inline void expectPlaced(std::initializer_list<Placed> controls) {
    for (const Placed& p : controls) {
        EXPECT_EQ(p.control->geometry(), p.geometry) << p.control->objectName().toStdString();
        if (auto* button = qobject_cast<QPushButton*>(p.control)) {
            EXPECT_EQ(button->text(), p.caption);
        }
    }
}

}  // namespace arvelin::test
