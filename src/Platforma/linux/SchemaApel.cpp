/*
 * Keeps the user's desktop entry for the scheme in step with the running executable. The wanted
 * text is built in full and compared with the file, so an unchanged registration costs one read
 * and starts no process. An executable under `/usr` takes another path, which removes the user's
 * entry rather than writing it.
 */
#include "Platforma/linux/SchemaApel.h"

#include "Platforma/Instanta.h"
#include "Platforma/Sistem.h"
#include "Platforma/linux/IntrareDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace Platforma::Linux {

namespace {

QByteArray continut(const QString& schema, const QString& executabil) {
    // All three values are filled in by a single `arg` call, so a `%1` inside the path is not
    // replaced again. `%u` is no placeholder for Qt and stays for the desktop to put the address
    // in.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kolvi-ai\n"
                          "Comment=Asistentul Kolvi-ai pe calculator\n"
                          "Exec=%1 %u\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "MimeType=x-scheme-handler/%2;\n"
                          "Actions=intrebare-rapida;\n"
                          "\n"
                          "[Desktop Action intrebare-rapida]\n"
                          "Name=Întrebare rapidă\n"
                          "Exec=%1 %3\n")
        .arg(IntrareDesktop::exec(executabil), schema, QLatin1String(optiuneIntrebareRapida))
        .toUtf8();
}

void faImplicit(const QString& schema) {
    QProcess::startDetached(QStringLiteral("xdg-mime"),
                            {QStringLiteral("default"), QStringLiteral("kolvi-ai.desktop"),
                             QStringLiteral("x-scheme-handler/") + schema});
}

} // namespace

QString fisierDesktop() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications/kolvi-ai.desktop");
}

void inregistreazaSchema(const QString& schema, const QString& executabil) {
    // Decided by path alone: `/usr/bin/x` counts as installed, `/opt/x` does not.
    if (instalatDeSistem(executabil)) {
        // Installed by the system: the package's own entry of the same name carries the scheme,
        // and one left here by an app folder would hide it from the menu (NoDisplay) and point
        // the callback elsewhere.
        QFile::remove(fisierDesktop());
        faImplicit(schema);
        return;
    }
    const QByteArray dorit = continut(schema, executabil);
    QFile f(fisierDesktop());
    if (f.open(QIODevice::ReadOnly) && f.readAll() == dorit)
        return;
    // An open file cannot be opened again in another mode.
    f.close();
    QDir().mkpath(QFileInfo(f).path());
    // Without a written entry the default handler is left as it was.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write(dorit);
    // Closing flushes the text to the file before `xdg-mime` is started.
    f.close();
    faImplicit(schema);
}

} // namespace Platforma::Linux
