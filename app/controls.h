// Controls placed at fixed pixel positions, as both windows lay them out.
#pragma once

#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace arvelin::app {

inline QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, int x, int y, int w,
                               int h) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, y, w, h);
    b->setAutoDefault(false);
    return b;
}

inline void setTextColour(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

inline QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(x, y, w, h);
    l->setFocusPolicy(Qt::NoFocus);
    return l;
}

// Takes a label's font down a pixel at a time, to 7 pixels at the least,
// until its caption fits width x height. The layouts were made for a font of
// about 11 pixels; a wider font would run captions into their neighbours.
inline void fitCaption(QLabel* label, int width, int height = QWIDGETSIZE_MAX) {
    for (QFont f = label->font(); QFontInfo(f).pixelSize() > 7;) {
        const QSize needed = label->sizeHint();
        if (needed.width() <= width && needed.height() <= height) break;
        f.setPixelSize(QFontInfo(f).pixelSize() - 1);
        label->setFont(f);
    }
}

// The same for a button's caption, which must fit inside the button's frame
// with the style's margin beside it; the button keeps its size.
inline void fitCaption(QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QStyle* style = button->style();
    const int room = style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width() -
                     style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
    for (QFont f = button->font(); QFontInfo(f).pixelSize() > 7;) {
        if (QFontMetrics(f).horizontalAdvance(button->text()) <= room) break;
        f.setPixelSize(QFontInfo(f).pixelSize() - 1);
        button->setFont(f);
    }
}

// The red, bold "Please, wait a Moment..." shown while work runs; hidden.
// It keeps its designed size, 134 x 15, its caption fitted into it.
inline QLabel* makeWaitLabel(QWidget* parent, int x, int y) {
    QLabel* l = makeLabel(parent, "LabelWait", QStringLiteral("Please, wait a Moment..."), x, y, 134, 15);
    setTextColour(l, Qt::red);
    QFont bold = l->font();
    bold.setBold(true);
    l->setFont(bold);
    fitCaption(l, l->width(), l->height());
    l->hide();
    return l;
}

// The two-pixel line above a window's bottom buttons.
inline QFrame* makeLine(QWidget* parent, int x, int y, int w) {
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("Panel1"));
    f->setGeometry(x, y, w, 2);
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

}  // namespace arvelin::app
