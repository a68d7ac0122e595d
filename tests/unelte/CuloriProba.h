#pragma once

#include <QColor>
#include <QList>

#include <cstdlib>

// The solid colours the fixture CAD program fills its windows with, window by window,
// so a capture can be told apart from anything else on the screen.
namespace CuloriProba {

inline QColor fereastra(qsizetype i) {
    static const QList<QColor> culori{QColor(220, 40, 40),  QColor(40, 170, 60),  QColor(40, 70, 220),
                                      QColor(230, 200, 30), QColor(170, 40, 190), QColor(30, 190, 200)};
    return culori[i % culori.size()];
}

// True when `a` is `b` give or take what JPEG and scaling change.
inline bool apropiate(const QColor& a, const QColor& b, int toleranta = 40) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <=
           toleranta;
}

} // namespace CuloriProba
