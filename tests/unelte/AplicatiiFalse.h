/*
 * Answers each Platforma::Aplicatii query from public fields that a test fills beforehand; an id
 * without an entry gives an empty list.
 */
#pragma once

#include "Platforma/Aplicatii.h"

#include <QHash>

// Installed applications and running processes as a test sets them.
class AplicatiiFalse final : public Platforma::Aplicatii {
public:
    QStringList pachete(const QString& id) override { return pacheteDupaId.value(id); }
    std::optional<QString> idPachet(const QString& cale) override {
        // Looks the entry up instead of using value(), so a path stored with an empty id still
        // differs from an unknown one, which gives nullopt.
        const auto it = idDupaCale.constFind(cale);
        return it == idDupaCale.cend() ? std::nullopt : std::optional(*it);
    }
    QList<Platforma::ProcesRulat> procese(const QString& id) override { return proceseDupaId.value(id); }
    QString radacina() override { return radacinaPrincipala; }
    QString documente() override { return dosarDocumente; }

    QHash<QString, QStringList> pacheteDupaId;
    QHash<QString, QString> idDupaCale;
    QHash<QString, QList<Platforma::ProcesRulat>> proceseDupaId;
    QString radacinaPrincipala = QStringLiteral("/Applications");
    QString dosarDocumente;
};
