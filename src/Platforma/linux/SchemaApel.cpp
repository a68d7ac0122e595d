#include "Platforma/linux/SchemaApel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace Platforma::Linux {

namespace {

// Exec= quoting of the desktop entry format: a path with reserved characters goes in
// double quotes, with ", `, $ and \ escaped.
QString argumentExec(QString cale) {
    // "%" starts a field code: a literal one is written twice, quoted or not.
    cale.replace(QLatin1String("%"), QLatin1String("%%"));
    static const QString rezervate = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    if (std::none_of(cale.begin(), cale.end(), [](QChar c) { return rezervate.contains(c); }))
        return cale;
    QString citat = cale;
    for (const char* c : {"\\", "\"", "`", "$"})
        citat.replace(QLatin1String(c), QLatin1Char('\\') + QLatin1String(c));
    // The entry's own string escaping doubles every backslash once more.
    citat.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return u'"' + citat + u'"';
}

QByteArray continut(const QString& schema, const QString& executabil) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kolvi-ai\n"
                          "Comment=Asistentul Kolvi-ai pe calculator\n"
                          "Exec=%1 %u\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "MimeType=x-scheme-handler/%2;\n")
        .arg(argumentExec(executabil), schema)
        .toUtf8();
}

} // namespace

QString fisierDesktop() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications/kolvi-ai.desktop");
}

void inregistreazaSchema(const QString& schema, const QString& executabil) {
    const QByteArray dorit = continut(schema, executabil);
    QFile f(fisierDesktop());
    if (f.open(QIODevice::ReadOnly) && f.readAll() == dorit)
        return;
    f.close();
    QDir().mkpath(QFileInfo(f).path());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write(dorit);
    f.close();
    QProcess::startDetached(QStringLiteral("xdg-mime"),
                            {QStringLiteral("default"), QStringLiteral("kolvi-ai.desktop"),
                             QStringLiteral("x-scheme-handler/") + schema});
}

} // namespace Platforma::Linux
