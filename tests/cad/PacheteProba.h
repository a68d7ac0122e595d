#pragma once

#include "MediuProba.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

// Mac-style application bundles built on disk for one test.
namespace PacheteProba {

enum class Forma { Xml, Binar, Stricat };

struct Pachet {
    QString idPachet{};       // empty: an Info.plist without CFBundleIdentifier
    Forma forma = Forma::Xml; // how Info.plist is written
    QString program = {};     // a real program copied in as the executable; default a tiny script
};

// Builds the bundle at `cale` (".../Name.app"): Contents/Info.plist naming the identifier
// and the executable "Name", and Contents/MacOS/Name. Returns the executable's path.
QString creeaza(const QString& cale, const Pachet& pachet);

// "<dosar>/Archicad <an>.app" with the identifier "com.graphisoft.archicad<an>".
QString archicad(const QString& dosar, int an, const QString& program = {});

// "<radacina>/Autodesk/AutoCAD <an>/AutoCAD <an>.app".
QString autocad(const QString& radacina, int an);

// An add-on bundle at `cale` (".../KOLVI.bundle").
void addon(const QString& cale);

// A property list whose root is a dictionary of these text entries.
QByteArray plistXml(const QList<QPair<QString, QString>>& intrari);
QByteArray plistBinar(const QList<QPair<QString, QString>>& intrari);

} // namespace PacheteProba

// A fresh home and two application roots, "Applications" first and "descarcari" second
// (KOLVI_APLICATII), with the Linux backend installed.
class RadaciniProba : public ::testing::Test {
protected:
    RadaciniProba();
    ~RadaciniProba() override;

    MediuProba mediu;
    const QString prima = mediu.radacina() + QStringLiteral("/Applications");
    const QString adoua = mediu.radacina() + QStringLiteral("/descarcari");
    const QString documente = mediu.casa() + QStringLiteral("/Documents");
};
