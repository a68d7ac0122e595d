/*
 * Generates one ZIP per pair of program version and platform, writes it to disk, reads it back and
 * describes it in a JSON catalog. continut() lays out the entries in memory, scrieZip() writes
 * them through libarchive, and construieste() hashes the bytes found on disk, so the fingerprint
 * belongs to the file itself. catalog() works only from the finished list and must run after
 * construieste(). Contents depend on nothing but version and platform.
 */
#include "Pachete.h"

#include "Criptare.h"

#include <QFile>
#include <QJsonArray>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace Pachete {
namespace {

// Two versions by three platforms make six packages, built in this order and listed in the catalog
// in the same order.
const int ani[] = {27, 28};
const char* const platforme[] = {"linux", "macos", "windows"};

// A fixed date keeps the archives (and so their fingerprints) the same from run to run.
constexpr time_t dataFixa = 1704067200; // 2024-01-01T00:00:00Z

// One archive member. The trailing "/" of `cale` is the sole mark of a folder: scrieZip() takes
// the entry type from it.
struct Intrare {
    QString cale;      // folders end with "/"
    QByteArray octeti; // empty for folders
    // The default suits plain files; folders and the executable pass 0755 themselves.
    int mod = 0644;
};

// Version 27 becomes "27.0" in the property list. Both values go in unescaped, which holds because
// they come from the fixed tables above.
QByteArray infoPlist(int an, const QString& platforma) {
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleName</key>
	<string>KOLVI</string>
	<key>CFBundleIdentifier</key>
	<string>example.kolvi-ai.addon</string>
	<key>CFBundleShortVersionString</key>
	<string>%1.0</string>
	<key>KolviPlatforma</key>
	<string>%2</string>
</dict>
</plist>
)")
        .arg(an)
        .arg(platforma)
        .toUtf8();
}

// A small binary that differs per version and platform, with bytes that text handling would spoil.
QByteArray binar(int an, const QString& platforma) {
    // The explicit length 8 is needed: without it the array would end at the NUL after "KOLVI" and
    // lose the last three bytes.
    QByteArray b("KOLVI\0\x01\xff", 8);
    b += platforma.toLatin1();
    // 31 is odd, so the low byte runs through all 256 values before repeating, and 512 steps cover
    // them twice. For 27 and "linux" the first is 189 + 5 = 194. "macos" has the same length and
    // so the same run; the name written before it tells the two apart.
    for (int i = 0; i < 512; ++i)
        b += static_cast<char>((i * 31 + an * 7 + platforma.size()) & 0xff);
    return b;
}

// Lists parents before their children, so a reader that unpacks in order finds each folder already
// made. The bundle of version 27 lies at KOLVI-27/Add-On/KOLVI.bundle/.
QList<Intrare> continut(int an, const QString& platforma) {
    const QString radacina = QStringLiteral("KOLVI-%1/").arg(an);
    const QString bundle = radacina + QStringLiteral("Add-On/KOLVI.bundle/");
    const QString executabil =
        platforma == QLatin1String("macos")
            ? QStringLiteral("MacOS/")
            : (platforma == QLatin1String("windows") ? QStringLiteral("Windows/") : QStringLiteral("Linux/"));
    return {
        {radacina, {}, 0755},
        {radacina + QStringLiteral("CITESTE.txt"),
         QStringLiteral("Add-on-ul Kolvi-ai pentru Archicad %1 (%2).\n").arg(an).arg(platforma).toUtf8()},
        {radacina + QStringLiteral("Add-On/"), {}, 0755},
        {bundle, {}, 0755},
        {bundle + QStringLiteral("Contents/"), {}, 0755},
        {bundle + QStringLiteral("Contents/Info.plist"), infoPlist(an, platforma)},
        {bundle + QStringLiteral("Contents/") + executabil, {}, 0755},
        {bundle + QStringLiteral("Contents/") + executabil + QStringLiteral("KOLVI"), binar(an, platforma),
         0755},
    };
}

// Returns an empty string on success, otherwise a message for the user. The smart pointers free
// the archive and the entry on every return path.
QString scrieZip(const QString& fisier, const QList<Intrare>& intrari) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    if (!a || archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
        archive_write_open_filename(a.get(), QFile::encodeName(fisier).constData()) != ARCHIVE_OK)
        return QStringLiteral("nu pot scrie %1: %2")
            .arg(fisier, QString::fromLocal8Bit(a ? archive_error_string(a.get()) : "?"));
    for (const Intrare& i : intrari) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                        archive_entry_free);
        // A folder is written as a header alone, with size 0; a file needs its true size in the
        // header before its data follows.
        const bool dosar = i.cale.endsWith(QLatin1Char('/'));
        archive_entry_set_pathname_utf8(e.get(), i.cale.toUtf8().constData());
        archive_entry_set_filetype(e.get(), dosar ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e.get(), static_cast<mode_t>(i.mod));
        archive_entry_set_size(e.get(), dosar ? 0 : i.octeti.size());
        archive_entry_set_mtime(e.get(), dataFixa, 0);
        // archive_write_data returns the number of bytes taken, so a short write counts as a
        // failure just like an error code.
        if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK ||
            (!dosar && archive_write_data(a.get(), i.octeti.constData(),
                                          static_cast<size_t>(i.octeti.size())) != i.octeti.size()))
            return QStringLiteral("nu pot scrie %1 in %2: %3")
                .arg(i.cale, fisier, QString::fromLocal8Bit(archive_error_string(a.get())));
    }
    // The ZIP's central directory is written at close, so an error here means an incomplete
    // archive even if each entry went well. It also has to happen before construieste() reads the
    // file.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        return QStringLiteral("nu pot inchide %1: %2")
            .arg(fisier, QString::fromLocal8Bit(archive_error_string(a.get())));
    return {};
}

} // namespace

// Stops at the first failure and returns no packages, though archives written before it stay in
// `dosar`. `eroare` may be null, and it is left untouched on success.
QList<Pachet> construieste(const QString& dosar, QString* eroare) {
    QList<Pachet> pachete;
    for (int an : ani)
        for (const char* p : platforme) {
            Pachet pachet;
            pachet.fel = QStringLiteral("archicad");
            pachet.an = an;
            pachet.platforma = QString::fromLatin1(p);
            // For 27 and "linux" this gives KOLVI-archicad-27-linux.zip, served at
            // /desktop/pachete/KOLVI-archicad-27-linux.zip.
            pachet.nume = QStringLiteral("KOLVI-archicad-%1-%2.zip").arg(an).arg(pachet.platforma);
            pachet.cale = QLatin1String(prefixCale) + pachet.nume;
            const QString fisier = dosar + QLatin1Char('/') + pachet.nume;
            QString e = scrieZip(fisier, continut(an, pachet.platforma));
            QFile f(fisier);
            // Opens the file only if writing succeeded, so the writer's message is not replaced by
            // a less exact one.
            if (e.isEmpty() && !f.open(QIODevice::ReadOnly))
                e = QStringLiteral("nu pot citi %1").arg(fisier);
            if (!e.isEmpty()) {
                if (eroare)
                    *eroare = e;
                return {};
            }
            pachet.octeti = f.readAll();
            pachet.sha256 = Criptare::sha256Hex(pachet.octeti);
            pachete.append(pachet);
        }
    return pachete;
}

// Groups the packages by `fel`, keeping their order within each group. An empty list gives an
// empty "programe" object.
QJsonObject catalog(const QList<Pachet>& pachete) {
    QJsonObject programe;
    for (const Pachet& p : pachete) {
        // value() and toObject() return copies, so the grown list must be put back into `fel`, and
        // `fel` into `programe`. For a kind not met before, both start out empty.
        QJsonObject fel = programe.value(p.fel).toObject();
        QJsonArray lista = fel.value(QStringLiteral("pachete")).toArray();
        lista.append(QJsonObject{{QStringLiteral("platforma"), p.platforma},
                                 {QStringLiteral("an"), p.an},
                                 {QStringLiteral("cale"), p.cale},
                                 {QStringLiteral("sha256"), p.sha256}});
        fel.insert(QStringLiteral("pachete"), lista);
        programe.insert(p.fel, fel);
    }
    // The application's own update entries go under "aplicatii", one object per platform
    // ({"versiune", "cale", "sha256"}): published through the control API.
    return QJsonObject{{QStringLiteral("programe"), programe}, {QStringLiteral("aplicatii"), QJsonObject{}}};
}

} // namespace Pachete
