/*
 * Reads, writes and deletes the secrets through the platform's secure store, which seif() looks up
 * anew for each call, so nothing is cached here. Text goes out as UTF-8 and comes back checked and
 * trimmed, so a reader gets a usable secret or none.
 */
#include "Baza/Cheie.h"

#include "Baza/Config.h"
#include "Baza/Jurnal.h"
#include "Platforma/Platforma.h"
#include "Platforma/Seif.h"

#include <QStringDecoder>

namespace Cheie {

namespace {

bool deTaiat(QChar c) {
    return c.isSpace() || c == QChar(u'\0');
}

// Trims the ends only: " a b\n" becomes "a b", and a text of nothing but spaces ends with inceput
// == sfarsit and comes out empty.
QString curatat(const QString& text) {
    qsizetype inceput = 0, sfarsit = text.size();
    while (inceput < sfarsit && deTaiat(text[inceput]))
        ++inceput;
    while (sfarsit > inceput && deTaiat(text[sfarsit - 1]))
        --sfarsit;
    return text.mid(inceput, sfarsit - inceput);
}

Platforma::Seif& seif() {
    return *Platforma::actuala().seif;
}

} // namespace

QString numeAddon() {
    return QStringLiteral("KOLVI/") + Config::gazdaSite();
}

std::optional<QString> citeste(const QString& serviciu, const QString& cont) {
    const auto octeti = seif().citeste(serviciu, cont);
    if (!octeti)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work when its result turns into a QString, so the type is spelled out:
    // with auto, hasError would be asked before a byte was decoded.
    const QString text = utf8(*octeti);
    if (utf8.hasError())
        return std::nullopt;
    QString rezultat = curatat(text);
    if (rezultat.isEmpty())
        return std::nullopt;
    return rezultat;
}

void sterge(const QString& serviciu, const QString& cont) {
    seif().sterge(serviciu, cont);
}

bool scrieDispozitiv(const QString& jeton) {
    return seif().scrie(serviciuDispozitiv, contDispozitiv,
                        QStringLiteral("Kolvi-ai — conectarea calculatorului"), jeton.toUtf8(), nullptr);
}

bool scrieAddon(const QString& cheie) {
    int stare = 0;
    const bool bun = seif().scrie(numeAddon(), contAddon, numeAddon(), cheie.toUtf8(), &stare);
    if (!bun)
        Jurnal::scrie(QStringLiteral("cheie: SecItemAdd pentru add-on a dat ") + QString::number(stare));
    return bun;
}

} // namespace Cheie
