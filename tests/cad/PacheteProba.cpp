/*
 * Writes Mac-style application bundles to disk and prepares the surroundings in which detection
 * finds them. The helpers for Archicad and AutoCAD only work out a path and an identifier; creeaza
 * then writes the property list in the chosen form and puts an executable beside it. The fixture's
 * constructor makes the two roots, names them in the environment and installs the Linux
 * application service. Its destructor takes back the service and the variable, since both are
 * global to the test process and would reach the next test.
 */
#include "PacheteProba.h"

#include "MediuProba.h"

#include "Platforma/Platforma.h"
#include "Platforma/linux/AplicatiiLinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace PacheteProba {

namespace {

// Appends the lowest `octeti` bytes of the value, highest byte first, as the binary format
// requires: 0x0123 in two bytes gives 01 23. Bits above that width are dropped.
void adaugaIntreg(QByteArray& b, quint64 valoare, int octeti) {
    for (int i = octeti - 1; i >= 0; --i)
        b.append(static_cast<char>((valoare >> (8 * i)) & 0xff));
}

} // namespace

QByteArray plistXml(const QList<QPair<QString, QString>>& intrari) {
    QByteArray x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\">\n<dict>\n";
    // Keys and values are escaped, so that a character such as & or < does not break the XML.
    for (const auto& [cheie, valoare] : intrari)
        x += "\t<key>" + cheie.toHtmlEscaped().toUtf8() + "</key>\n\t<string>" +
             valoare.toHtmlEscaped().toUtf8() + "</string>\n";
    return x + "</dict>\n</plist>\n";
}

// "bplist00" with ASCII strings only: objects are the dictionary, its keys, then its
// values; one-byte references, two-byte offsets.
QByteArray plistBinar(const QList<QPair<QString, QString>>& intrari) {
    const auto n = intrari.size();
    // The count shares one byte with the dictionary marker, and the low half set to 15 would mean
    // that a longer count follows, which this writer does not produce.
    Q_ASSERT(n < 15);
    QList<QByteArray> texte;
    for (const auto& i : intrari)
        texte.append(i.first.toLatin1());
    for (const auto& i : intrari)
        texte.append(i.second.toLatin1());

    QByteArray b = "bplist00";
    QList<quint64> deplasari{static_cast<quint64>(b.size())};
    b.append(static_cast<char>(0xD0 | n));
    // References to the keys come first, then those to the values. With three entries the keys are
    // objects 1 to 3 and the values 4 to 6, which matches the order of `texte`.
    for (qsizetype i = 1; i <= 2 * n; ++i)
        b.append(static_cast<char>(i));
    for (const QByteArray& t : texte) {
        Q_ASSERT(t.size() < 256);
        deplasari.append(static_cast<quint64>(b.size()));
        // Lengths up to 14 fit in the marker byte. Longer strings use 5F, then 10 for a one-byte
        // integer, then the length: "CFBundleIdentifier" has 18 characters and starts with 5F 10
        // 12.
        if (t.size() < 15) {
            b.append(static_cast<char>(0x50 | t.size()));
        } else {
            b.append(static_cast<char>(0x5F));
            b.append(static_cast<char>(0x10));
            b.append(static_cast<char>(t.size()));
        }
        b.append(t);
    }
    const auto tabel = static_cast<quint64>(b.size());
    // Two bytes per offset are enough: 14 entries of at most 255 characters a string stay below 8
    // KB.
    for (const quint64 d : deplasari)
        adaugaIntreg(b, d, 2);
    // The trailer starts here and must be exactly 32 bytes, as readers find it by counting from
    // the end: 6 unused, 2 sizes and three 8-byte numbers.
    b.append(QByteArray(6, '\0'));
    b.append(static_cast<char>(2)); // offset size
    b.append(static_cast<char>(1)); // reference size
    adaugaIntreg(b, static_cast<quint64>(deplasari.size()), 8);
    adaugaIntreg(b, 0, 8); // the root is object 0
    adaugaIntreg(b, tabel, 8);
    return b;
}

QString creeaza(const QString& cale, const Pachet& pachet) {
    const QString nume = QFileInfo(cale).completeBaseName();
    QList<QPair<QString, QString>> intrari{{QStringLiteral("CFBundleExecutable"), nume},
                                           {QStringLiteral("CFBundleName"), nume}};
    if (!pachet.idPachet.isEmpty())
        intrari.prepend({QStringLiteral("CFBundleIdentifier"), pachet.idPachet});
    const QString info = cale + QStringLiteral("/Contents/Info.plist");
    switch (pachet.forma) {
    case Forma::Xml:
        scrieFisier(info, plistXml(intrari));
        break;
    case Forma::Binar:
        scrieFisier(info, plistBinar(intrari));
        break;
    case Forma::Stricat:
        scrieFisier(info, "nu e o lista de proprietati");
        break;
    }

    const QString executabil = cale + QStringLiteral("/Contents/MacOS/") + nume;
    // QFile::copy does not create missing folders, and it fails if the target already exists, so a
    // bundle with a real program can be built only once at the same path.
    QDir().mkpath(QFileInfo(executabil).path());
    if (pachet.program.isEmpty())
        scrieFisier(executabil, "#!/bin/sh\nexit 0\n");
    else
        EXPECT_TRUE(QFile::copy(pachet.program, executabil)) << executabil.toStdString();
    // A copied program brings its own permissions, and the script is written without the right to
    // run, so both are set to the same known state.
    QFile::setPermissions(executabil, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup);
    return executabil;
}

QString archicad(const QString& dosar, int an, const QString& program) {
    const QString n = QString::number(an);
    return creeaza(dosar + QStringLiteral("/Archicad ") + n + QStringLiteral(".app"),
                   {.idPachet = QStringLiteral("com.graphisoft.archicad") + n, .program = program});
}

QString autocad(const QString& radacina, int an) {
    const QString nume = QStringLiteral("AutoCAD ") + QString::number(an);
    return creeaza(radacina + QStringLiteral("/Autodesk/") + nume + QLatin1Char('/') + nume +
                       QStringLiteral(".app"),
                   {.idPachet = QStringLiteral("com.autodesk.AutoCAD") + QString::number(an)});
}

void addon(const QString& cale) {
    ASSERT_TRUE(QDir().mkpath(cale + QStringLiteral("/Contents")));
}

} // namespace PacheteProba

RadaciniProba::RadaciniProba() {
    QDir().mkpath(prima);
    QDir().mkpath(adoua);
    // The order matters: the first root in the list is the one detection prefers.
    qputenv("KOLVI_APLICATII", (prima + QLatin1Char(':') + adoua).toUtf8());
    Platforma::instaleaza({.aplicatii = std::make_shared<Platforma::Linux::AplicatiiLinux>()});
}

RadaciniProba::~RadaciniProba() {
    Platforma::instaleaza({});
    qunsetenv("KOLVI_APLICATII");
}
