/*
 * Reads the desktop's recent-files index in one forward pass and keeps the local files under a
 * given folder that have a wanted extension, were used recently enough and still exist. A missing
 * index is an empty result without an error; one that cannot be opened or parsed gives an error
 * text and no files, not even those found before the bad spot.
 */
#include "Platforma/linux/FisiereRecenteXbel.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>

namespace Platforma::Linux {

namespace {

// An absent attribute and an unreadable date both come back invalid, which is what makes the
// caller try the next attribute.
QDateTime data(const QXmlStreamAttributes& a, QLatin1String nume) {
    const QString text = a.value(nume).toString();
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODateWithMs);
}

} // namespace

Folosite FisiereRecenteXbel::folosite(const QString& acasa, const QStringList& extensii,
                                      const QDateTime& deLa) {
    QFile index(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                QStringLiteral("/recently-used.xbel"));
    if (!index.exists())
        return {}; // the desktop has not used a file yet
    if (QFileInfo(index).isDir() || !index.open(QIODevice::ReadOnly))
        return {{},
                index.fileName() + QStringLiteral(": ") +
                    (QFileInfo(index).isDir() ? QStringLiteral("e un dosar") : index.errorString())};
    // The closing slash keeps sibling folders out: "/home/ab" alone would also match
    // "/home/abc/x.pdf".
    const QString sub = acasa.endsWith(u'/') ? acasa : acasa + u'/';
    QList<FisierFolosit> rezultat;
    QXmlStreamReader xml(&index);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("bookmark"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QUrl url(a.value(QLatin1String("href")).toString());
        if (!url.isLocalFile())
            continue;
        const QString cale = url.toLocalFile();
        QDateTime folosit = data(a, QLatin1String("visited"));
        if (!folosit.isValid())
            folosit = data(a, QLatin1String("modified"));
        if (!folosit.isValid() || folosit < deLa || !cale.startsWith(sub))
            continue;
        // The suffix is lowercased and has no dot, so `extensii` must hold entries like "jpg" to
        // match "Foto.JPG". The disk is asked last, only for entries that passed the other tests.
        if (!extensii.contains(QFileInfo(cale).suffix().toLower()) || !QFileInfo(cale).isFile())
            continue;
        rezultat.append({cale, folosit});
    }
    if (xml.hasError())
        return {{},
                index.fileName() + QStringLiteral(": ") + xml.errorString() + QStringLiteral(" (linia ") +
                    QString::number(xml.lineNumber()) + u')'};
    return {rezultat, {}};
}

} // namespace Platforma::Linux
