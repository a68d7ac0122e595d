#pragma once

#include "Platforma/Ecran.h"

#include <QColor>
#include <QThread>

#include <functional>

// A capture service whose windows, displays, pictures and failures a test sets, and which
// records what it was asked and on which thread.
class EcranFals final : public Platforma::Ecran {
public:
    template <typename T> using Incercare = Platforma::Incercare<T>;

    struct CerereImagine {
        quint32 id = 0;
        qint64 faraPid = 0; // 0 for a window
        QSize marime{};
        bool operator==(const CerereImagine&) const = default;
    };

    bool disponibil() override { return sesiune; }

    Platforma::EcranSubCursor subCursor() override {
        firSubCursor = QThread::currentThread();
        return fapte;
    }

    Incercare<QList<Platforma::FereastraCaptura>> ferestre() override {
        fireLucru.append(QThread::currentThread());
        return listaFerestre;
    }

    Incercare<QList<Platforma::Afisaj>> afisaje() override {
        fireLucru.append(QThread::currentThread());
        return listaAfisaje;
    }

    Incercare<QImage> fereastra(quint32 id, QSize marime) override { return imagine({id, 0, marime}); }

    Incercare<QImage> afisaj(quint32 id, qint64 faraPid, QSize marime) override {
        return imagine({id, faraPid, marime});
    }

    bool sesiune = true;
    Platforma::EcranSubCursor fapte{};
    Incercare<QList<Platforma::FereastraCaptura>> listaFerestre{.valoare =
                                                                    QList<Platforma::FereastraCaptura>{}};
    Incercare<QList<Platforma::Afisaj>> listaAfisaje{.valoare = QList<Platforma::Afisaj>{}};
    QString eroareImagine{};  // set: the picture fails with this description
    bool imagineNula = false; // the picture "succeeds" with no pixels
    // Runs on the worker thread as a picture is asked for, before it is made: a test holds
    // a capture there.
    std::function<void()> inainteDeImagine;

    QList<CerereImagine> cereri;
    QThread* firSubCursor = nullptr;
    QList<QThread*> fireLucru;

private:
    Incercare<QImage> imagine(const CerereImagine& c) {
        fireLucru.append(QThread::currentThread());
        cereri.append(c);
        if (inainteDeImagine)
            inainteDeImagine();
        if (!eroareImagine.isEmpty())
            return {.valoare = std::nullopt, .eroare = eroareImagine};
        if (imagineNula)
            return {.valoare = QImage()};
        QImage i(c.marime, QImage::Format_RGB32);
        i.fill(QColor(40, 70, 220));
        return {.valoare = i};
    }
};
