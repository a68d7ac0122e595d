#pragma once

#include "Platforma/Procese.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

// Processes as a test scripts them: which have a window, after how many checks each ends
// once asked to quit (-1: never, it asks the user something), and what was started.
class ProceseFalse final : public Platforma::Procese {
public:
    QString deschide(const QString& aplicatie, const QString& fisier) override {
        deschise.append({aplicatie, fisier});
        return refuz;
    }
    bool aLansat(qint64 pid) override { return cuFereastra.contains(pid); }
    void cereInchiderea(qint64 pid) override { cereri.append(pid); }
    bool sAIncheiat(qint64 pid) override {
        ++verificari[pid];
        if (!cereri.contains(pid))
            return false;
        const int dupa = seIncheieDupa.value(pid, 1);
        return dupa >= 0 && verificari[pid] >= dupa;
    }

    QSet<qint64> cuFereastra;
    QHash<qint64, int> seIncheieDupa;
    QString refuz;
    QList<QPair<QString, QString>> deschise;
    QList<qint64> cereri;
    QHash<qint64, int> verificari;
};
