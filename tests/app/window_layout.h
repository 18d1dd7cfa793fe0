// Checks of a window's fixed layout, the same for both windows.
#pragma once

#include <QColor>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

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

// "Please, wait a Moment..." in bold red, at `at` in its designed size of
// 134 x 15, its caption fitted into it.
inline void expectWaitLabel(const QLabel& label, QPoint at) {
    EXPECT_EQ(label.text(), "Please, wait a Moment...");
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(label.font().bold());
    EXPECT_EQ(label.geometry(), QRect(at, QSize(134, 15)));
    EXPECT_LE(label.sizeHint().width(), 134);
    EXPECT_LE(label.sizeHint().height(), 15);
}

// A button's caption lies inside the button with room around it: its text at
// most the width less a pixel of frame and three of margin on each side, in a
// font of 7 pixels or more.
inline void expectCaptionFits(const QPushButton& button) {
    EXPECT_LE(QFontMetrics(button.font()).horizontalAdvance(button.text()), button.width() - 8)
        << button.text().toStdString();
    EXPECT_GE(QFontInfo(button.font()).pixelSize(), 7) << button.text().toStdString();
}

// The controls that Tab reaches from `first` on, in order, once round.
inline std::vector<QWidget*> tabOrder(QWidget* first) {
    std::vector<QWidget*> order;
    QWidget* w = first;
    do {
        if (w->focusPolicy() & Qt::TabFocus) order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != first);
    return order;
}

}  // namespace arvelin::test
