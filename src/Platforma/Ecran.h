#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <optional>

namespace Platforma {

// A top-level window as the capture service lists it.
struct FereastraCaptura {
    quint32 id = 0;
    qint64 pid = 0;           // the owning process, 0 when unknown
    bool stratNormal = false; // at the platform's normal window level
    bool peEcran = false;     // false when minimised or hidden
    QRect cadru{};            // in points

    bool operator==(const FereastraCaptura&) const = default;
};

// One display of the capture service.
struct Afisaj {
    quint32 id = 0;
    QSize marime{}; // in points

    bool operator==(const Afisaj&) const = default;
};

// What the user-interface thread tells about the screen under the pointer.
struct EcranSubCursor {
    std::optional<quint32> numar{}; // the display's id, when the platform has one
    QSizeF marime{};                // in points; 0 × 0 when there is no screen at all
    qreal scala = 2;                // pixels per point
};

// A value, or the platform's description of why it could not be had.
template <typename T> struct Incercare {
    std::optional<T> valoare{};
    QString eroare{};
};

// Pictures of windows and displays. Apart from `subCursor`, calls block, keep nothing
// between calls and may come from any thread at once.
class Ecran {
public:
    virtual ~Ecran() = default;

    // The session is one this service can capture at all.
    virtual bool disponibil() = 0;

    // A capture of a display asks nobody and hides nothing, so it may be taken ahead, while
    // the program's own windows show. False where the desktop takes the picture and this
    // program's windows have to be hidden for a moment.
    virtual bool capturaDiscreta() { return true; }

    // On the user-interface thread only.
    virtual EcranSubCursor subCursor() = 0;

    // Every top-level window, those not on screen included, desktop windows left out.
    virtual Incercare<QList<FereastraCaptura>> ferestre() = 0;

    virtual Incercare<QList<Afisaj>> afisaje() = 0;

    // The window's own pixels, whatever lies on top of it, scaled to `marime`; no pointer.
    virtual Incercare<QImage> fereastra(quint32 id, QSize marime) = 0;

    // The display without the windows of process `faraPid`, scaled to `marime`; no pointer.
    virtual Incercare<QImage> afisaj(quint32 id, qint64 faraPid, QSize marime) = 0;
};

} // namespace Platforma
