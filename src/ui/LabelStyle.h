#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>

// How the window's labels look. Header-only, so the benchmark's bare window
// shows its texts exactly as the window does without linking the window.

// An 8-point sans-serif dialog font narrow enough for each caption to fit on
// one line of its label, as the layout was drawn for.
inline QFont labelFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Nimbus Sans Narrow"),
                      QStringLiteral("Liberation Sans Narrow"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

// Plain text in `colour` on black, top left, wrapped.
inline void styleLabel(QLabel* label, const QColor& colour) {
    label->setTextFormat(Qt::PlainText); // versions with & or < show as they are
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setFont(labelFont());
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, Qt::black);
        palette.setColor(group, QPalette::WindowText, colour);
    }
    label->setPalette(palette);
}
