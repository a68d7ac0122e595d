/*
 * Finds, verifies and installs newer versions of the running program. The schedule started by
 * `porneste` calls `verifica`, which takes the catalog entry through download, fingerprint,
 * unpacking and signature check and leaves the accepted folder in `pregatita`. `instaleaza` takes
 * that folder out and hands it to `pune`, which copies it beside the app folder, starts the
 * detached swap script and quits. `versiuneEsuata` is the memory between attempts: a failed copy
 * sets it in this run, a failed swap through a note on disk read at the next start. Hashing,
 * unpacking and copying run on worker threads, while the shared state is changed in the coroutines
 * that await them.
 */
#include "App/Actualizare.h"

#include "Baza/Api.h"
#include "Baza/Config.h"
#include "Baza/Dosare.h"
#include "Baza/Json.h"
#include "Baza/Jurnal.h"
#include "Baza/Manifest.h"
#include "Baza/Setari.h"
#include "Cad/AddOnuri.h"
#include "Platforma/Arhive.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <algorithm>
#include <cctype>

namespace Actualizare {

namespace {

// A piece of a version: a decimal integer with an optional sign, anything else 0.
qint64 numar(const QString& bucata) {
    // A number too large for 64 bits also fails the conversion and so counts as 0.
    bool ok = false;
    const qint64 n = bucata.toLongLong(&ok, 10);
    return ok ? n : 0;
}

// The 64 hex digits of the setting become 32 bytes. They are checked first because `fromHex` skips
// characters that are not hex, so a damaged setting would otherwise give a shorter key. An empty
// result makes `semnaturaGresita` refuse every folder.
QByteArray cheiePublica() {
    const QByteArray hex(Setari::cheiePublicaActualizari);
    if (hex.size() != 64 ||
        !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(uchar(c)); }))
        return {};
    return QByteArray::fromHex(hex);
}

// A regular file, not a link, read whole; none otherwise.
std::optional<QByteArray> citesteFisier(const QString& cale) {
    const QFileInfo i(cale);
    QFile f(cale);
    if (i.isSymLink() || !i.isFile() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// The shared refusal for contents that do not match what was signed: something beside the app
// folder in the archive, an unexpected entry beside the manifest, or an inventory that differs.
const QString gatekeeper = QStringLiteral("Gatekeeper n-o accepta (nenotarizata)");

// The schedule's stop: a flag and the wake-up of its sleep (main thread).
bool oprit = false;
Platforma::Trezire& trezire() {
    // Built on first use and never deleted, so the address handed to a sleep stays valid until the
    // process ends.
    static auto* t = new Platforma::Trezire;
    return *t;
}

// A version from the catalog names files and a menu item: one with a path separator, a
// control character, or "." or "..", counts as missing.
bool versiuneSigura(const QString& v) {
    return !v.isEmpty() && v != QLatin1String(".") && v != QLatin1String("..") &&
           std::none_of(v.begin(), v.end(), [](QChar c) {
               // A line break matters too: the swap script writes the version as one line, and
               // `citesteEsecul` reads it back.
               return c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f;
           });
}

// The update entry of the catalog: version, path on the site, fingerprint.
struct Intrare {
    QString versiune, cale, sha256;
};

// All three texts must be there and not empty. Anything less gives none, which `verifica` treats
// like a catalog without an update.
std::optional<Intrare> intrare(const QJsonObject& catalog) {
    const auto aplicatii = Json::obiect(catalog, QStringLiteral("aplicatii"));
    const auto a = aplicatii ? Json::obiect(*aplicatii, QString::fromLatin1(Platforma::nume)) : std::nullopt;
    if (!a)
        return std::nullopt;
    const auto v = Json::text(*a, QStringLiteral("versiune"));
    const auto c = Json::text(*a, QStringLiteral("cale"));
    const auto s = Json::text(*a, QStringLiteral("sha256"));
    if (!v || !c || !s || v->isEmpty() || c->isEmpty() || s->isEmpty() || !versiuneSigura(*v))
        return std::nullopt;
    return Intrare{*v, *c, *s};
}

void golesteDosarul(const QString& dosar) {
    const QDir d(dosar);
    for (const QFileInfo& i :
         d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // `isDir` follows links, so a link to a folder is sorted out here and only the link is
        // removed, not what it points to.
        if (i.isDir() && !i.isSymLink())
            QDir(i.filePath()).removeRecursively();
        else
            QFile::remove(i.filePath());
    }
}

// The signature over `aplicatie`, and the signed version against the catalog's, which is
// not signed and must not offer an older signed release under a newer number.
std::optional<QString> semnataPentru(const QString& aplicatie, const QString& versiune) {
    // The signature comes first: the version in the manifest means something only once the
    // manifest is known to be the publisher's.
    if (auto motiv = semnaturaGresita(aplicatie))
        return motiv;
    QFile f(aplicatie + u'/' + Manifest::fisierManifest);
    const auto c = f.open(QIODevice::ReadOnly) ? Manifest::citeste(f.readAll()) : std::nullopt;
    // Compared as text, stricter than `maiNoua`: a catalog that says "1.2" for a manifest signed
    // as "1.2.0" is refused. With "1.10" in the catalog over a folder signed as "1.9", this is the
    // line that stops it.
    if (!c || c->versiune != versiune)
        return QStringLiteral("versiunea semnata (") + (c ? c->versiune : QString()) +
               QStringLiteral(") nu e cea din catalog (") + versiune + u')';
    return std::nullopt;
}

// The verification, off the main thread: none, or the reason to log.
std::optional<QString> verificare(const QString& zip, const QString& sha256, const QString& nou,
                                  const QString& aplicatie, const QString& versiune) {
    // Checked before unpacking, so the unpacker is given only an archive whose bytes match the
    // catalog. The case of the hex digits does not matter.
    const auto amprenta = Json::amprenta(zip);
    if (!amprenta || amprenta->toLower() != sha256.toLower()) {
        QFile::remove(zip);
        return QStringLiteral("amprenta gresita, arhiva stearsa");
    }
    if (!Platforma::actuala().arhive || !Platforma::actuala().arhive->dezarhiveaza(zip, nou))
        return QStringLiteral("arhiva nu s-a desfacut");
    // What is verified is what gets installed: the app folder alone, nothing beside it.
    const QStringList despachetat =
        QDir(nou).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The list must be exactly one name, the last part of `aplicatie`. A second entry, even a
    // hidden one, refuses the archive before the signature is looked at.
    auto motiv = despachetat == QStringList{QFileInfo(aplicatie).fileName()}
                     ? semnataPentru(aplicatie, versiune)
                     : std::optional(gatekeeper);
    if (motiv) {
        QDir(nou).removeRecursively();
        return QStringLiteral("REFUZATA, ") + *motiv;
    }
    return std::nullopt;
}

// Copies, starts the swap and quits; a failure leaves this run as it was.
QCoro::Task<> pune(QString aplicatie, QString noua, QString versiune, bool ascuns) {
    // The worker gets its own copies of the paths, and the coroutine holds its parameters by
    // value, so both outlive the call in `instaleaza` that started them.
    QFuture<Copie> lucru = QtConcurrent::run([=] { return copiazaLanga(aplicatie, noua, versiune); });
    const Copie copie = co_await lucru;
    if (!copie.motiv.isEmpty()) {
        Jurnal::scrie(QStringLiteral("EROARE actualizare.instaleaza: ") + copie.motiv + QStringLiteral("; ") +
                      versiune + QStringLiteral(" nu mai e incercata pana la repornire"));
        // `instaleaza` has already emptied `pregatita`, so later checks go on looking; this mark
        // makes them pass over the version that failed and still accept another.
        versiuneEsuata = versiune;
        if (retrasa)
            retrasa();
        co_return;
    }
    QProcess sh;
    sh.setProgram(QStringLiteral("/bin/sh"));
    sh.setArguments({QStringLiteral("-c"), script(aplicatie, copie.cale, QCoreApplication::applicationPid(),
                                                  ascuns, versiune, fisierEsec())});
    // The relaunched program must not inherit a working folder inside the old copy.
    sh.setWorkingDirectory(QStringLiteral("/"));
    if (!sh.startDetached()) {
        Jurnal::scrie(QStringLiteral("EROARE actualizare.instaleaza: ") + sh.errorString());
        // The folder around the copy goes, not just the copy. With `pregatita` put back and
        // `versiuneEsuata` untouched, a later `instaleaza` can try again without a new download.
        QDir(QFileInfo(copie.cale).path()).removeRecursively();
        pregatita = noua;
        co_return;
    }
    // The swap waits for this process to end: nothing may keep it.
    QCoreApplication::exit(0);
}

// A swap that failed before this run started: logged once, and that version left alone.
void citesteEsecul() {
    QFile f(fisierEsec());
    if (!f.open(QIODevice::ReadOnly))
        return;
    // `trimmed` drops the line break that the script's `printf` adds.
    const QString v = QString::fromUtf8(f.read(256)).trimmed();
    f.close();
    // Removed before its text is judged, so a malformed note does not linger and a good one holds
    // the version back for this run only.
    f.remove();
    if (!versiuneSigura(v))
        return;
    versiuneEsuata = v;
    Jurnal::scrie(QStringLiteral("actualizare: ") + v + QStringLiteral(" nu s-a putut pune; raman la ") +
                  Config::versiune() + QStringLiteral(" pana la repornire"));
}

} // namespace

QCoro::Task<> programeaza(std::function<bool()> fereastraVizibila) {
    using namespace std::chrono_literals;
    // Cleared here so that the schedule can be started again after `opreste`.
    oprit = false;
    auto somn = Platforma::ceas().dormi(60s, &trezire());
    co_await somn;
    // Tested after the sleep, so a stop during the first minute ends the schedule before any check
    // is made.
    while (!oprit) {
        auto v = verifica();
        co_await v;
        // With the window visible the prepared version simply waits: `verifica` returns at once
        // while `pregatita` is set, and the visibility is asked again in the next round.
        if (pregatita && !fereastraVizibila())
            instaleaza(true);
        auto urmatorul = Platforma::ceas().dormi(std::chrono::hours(6), &trezire());
        co_await urmatorul;
    }
}

void opreste() {
    // The flag is set before the wake-up, because the woken schedule tests it as soon as it
    // resumes.
    oprit = true;
    trezire().trezeste();
}

bool maiNoua(const QString& a, const QString& decit) {
    // Pieces are compared as numbers from the left, and the first difference decides: for "1.10"
    // against "1.9", 1 equals 1, then 10 > 9 gives true. Past the end of the shorter list `value`
    // returns an empty text, which counts as 0, so "1.2" and "1.2.0" tie and the answer is false.
    const QStringList x = a.split(u'.', Qt::SkipEmptyParts);
    const QStringList y = decit.split(u'.', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 p = numar(x.value(i)), q = numar(y.value(i));
        if (p != q)
            return p > q;
    }
    return false;
}

std::optional<QString> dosarAplicatie(QString* motiv) {
    // From /opt/x/bin this gives /opt/x. The first obstacle found is the one reported. The parent
    // must be writable because the copy is made there and the renames happen there. On success
    // `motiv` is set to an empty text.
    const QString a = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    QString de;
    if (Platforma::instalatDeSistem(a))
        de = QStringLiteral("programul e instalat de sistem (") + a +
             QStringLiteral("); actualizarile vin prin pachete");
    else if (!QFileInfo(a + u'/' + Manifest::fisierManifest).isFile())
        de = QStringLiteral("programul nu ruleaza dintr-un dosar de aplicatie semnat (") + a + u')';
    else if (!QFileInfo(QFileInfo(a).path()).isWritable())
        de = QStringLiteral("dosarul ") + QFileInfo(a).path() + QStringLiteral(" nu se poate scrie");
    if (motiv)
        *motiv = de;
    return de.isEmpty() ? std::optional(a) : std::nullopt;
}

QString forma() {
    const QString a = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    // The first match wins, so a system package is named as such even if it carries a manifest. A
    // CMakeCache.txt marks a CMake build folder.
    const QString fel = Platforma::instalatDeSistem(a) ? QStringLiteral("pachet al sistemului")
                        : QFileInfo(a + u'/' + Manifest::fisierManifest).isFile()
                            ? QStringLiteral("dosar de aplicatie")
                        : QFileInfo(a + QStringLiteral("/CMakeCache.txt")).isFile()
                            ? QStringLiteral("compilare de dezvoltare")
                            : QStringLiteral("copie fara manifest");
    const QString qt =
        Platforma::qtPropriu() ? QStringLiteral("din dosar") : QStringLiteral("din ") + Platforma::dosarQt();
    return fel + QStringLiteral(" (") + a + QStringLiteral("), Qt ") + QLatin1String(qVersion()) + u' ' + qt;
}

void porneste(std::function<bool()> fereastraVizibila) {
    // Must come before the schedule starts: the note lies in the folder that `verifica` empties,
    // and the version it names must be known before the first check.
    citesteEsecul();
    QString motiv;
    if (!dosarAplicatie(&motiv)) {
        Jurnal::scrie(QStringLiteral("actualizare: oprita, ") + motiv);
        return;
    }
    // Only a warning in the log; the schedule starts all the same.
    if (Setari::cheieGenerata)
        Jurnal::scrie(QStringLiteral("actualizare: cheia de verificare e una de proba, facuta la compilare; "
                                     "accept doar versiuni semnate de aceasta compilare, nu de editor"));
    // The task object is dropped on return, but the coroutine runs on and keeps the callback in
    // its own frame.
    auto sarcina = programeaza(std::move(fereastraVizibila));
}

QCoro::Task<> verifica() {
    if (pregatita)
        co_return;
    auto citire = AddOnuri::catalogul();
    const AddOnuri::Catalog catalog = co_await citire;
    const auto e = catalog.obiect ? intrare(*catalog.obiect) : std::nullopt;
    // Running 1.9 with 1.10 in the catalog goes on; the same 1.10 after a failed installation
    // stops here until the program is restarted.
    if (!e || !maiNoua(e->versiune, Config::versiune()) || e->versiune == versiuneEsuata)
        co_return;
    const QString d = Dosare::sub(QStringLiteral("actualizare"));
    // Remains of an earlier attempt in `nou` would count as extra entries beside the app folder
    // and get a good archive refused.
    golesteDosarul(d);
    const QString zip = d + QStringLiteral("/Kolvi-ai-") + e->versiune + QStringLiteral(".zip");
    Jurnal::scrie(QStringLiteral("actualizare: descarc ") + e->versiune);
    const auto sursa = Config::peSite(e->cale);
    if (!sursa)
        co_return;
    // An empty message means the download succeeded; otherwise it is the reason to log.
    auto descarcare = Api::descarca(*sursa, zip);
    const QString mesaj = co_await descarcare;
    if (!mesaj.isEmpty()) {
        Jurnal::scrie(QStringLiteral("actualizare: ") + mesaj);
        co_return;
    }
    const QString nou = d + QStringLiteral("/nou");
    const QString aplicatie = nou + QStringLiteral("/Kolvi-ai");
    // Everything is captured by copy, so the worker shares no data with the coroutine, and the
    // event loop keeps running meanwhile.
    QFuture<std::optional<QString>> lucru = QtConcurrent::run(
        [=, sha = e->sha256, v = e->versiune] { return verificare(zip, sha, nou, aplicatie, v); });
    const std::optional<QString> motiv = co_await lucru;
    if (motiv) {
        Jurnal::scrie(QStringLiteral("actualizare: ") + *motiv);
        co_return;
    }
    // Reached only after every check has passed. Both values are set before `anunta`, so the
    // callback may call `instaleaza` straight away.
    pregatita = aplicatie;
    versiunePregatita = e->versiune;
    Jurnal::scrie(QStringLiteral("actualizare: ") + e->versiune + QStringLiteral(" verificata, gata de pus"));
    if (anunta)
        anunta(e->versiune);
}

QString fisierEsec() {
    return Dosare::sub(QStringLiteral("actualizare")) + QStringLiteral("/nepusa");
}

// For /opt/Kolvi-ai the copy becomes /opt/.Kolvi-ai.nou-XXXXXX/Kolvi-ai, with the six X replaced
// by random characters. Being under the same parent as the app folder lets the swap be a rename
// instead of a second copy.
Copie copiazaLanga(const QString& aplicatie, const QString& noua, const QString& versiune) {
    // Private to this user (0700), so that what is checked here is what the swap renames.
    QTemporaryDir loc(QFileInfo(aplicatie).path() + QStringLiteral("/.") + QFileInfo(aplicatie).fileName() +
                      QStringLiteral(".nou-XXXXXX"));
    if (!loc.isValid())
        return {{},
                QStringLiteral("nu pot face un dosar langa ") + aplicatie + QStringLiteral(" (") +
                    loc.errorString() + u')'};
    const QString copie = loc.path() + QStringLiteral("/Kolvi-ai");
    if (!Platforma::actuala().arhive || !Platforma::actuala().arhive->copiaza(noua, copie))
        return {{}, QStringLiteral("noua versiune nu s-a putut copia langa ") + aplicatie};
    // The prepared folder may have waited for hours since `verifica`, so the copy is put through
    // the signature and version checks again, and it is the copy that gets installed.
    if (const auto motiv = semnataPentru(copie, versiune))
        return {{}, QStringLiteral("noua versiune nu mai e cea verificata (") + *motiv + u')'};
    // Up to here every return deletes the temporary folder. From now on it belongs to the caller:
    // the script removes it, or `pune` does when the script cannot start.
    loc.setAutoRemove(false);
    return {copie, {}};
}

// The lines run in order: wait until `kill -0`, which sends no signal, no longer finds the
// process; clear an old `.vechi`; rename the app folder to `.vechi` and the copy into its place.
// If the second rename fails, the first is undone. The `true` after the last `rm` keeps a failed
// clean-up from counting as a failed swap and setting off that undo. `mv -T` takes the target as
// the final name, so a folder is never moved inside an existing one.
QString script(const QString& a, const QString& copie, qint64 pid, bool ascuns, const QString& versiune,
               const QString& esec) {
    // Each path is quoted as a shell word, so spaces or quotes in a folder name cannot split or
    // end a command.
    const QString vechi = Dosare::cuvantShell(a + QStringLiteral(".vechi"));
    const QString q = Dosare::cuvantShell(a);
    const QString c = Dosare::cuvantShell(copie);
    // The leading space separates it from the program path, since it is glued to the end of both
    // `exec` lines.
    const QString argument = ascuns ? QStringLiteral(" --ascuns") : QString();
    // Renames only: at every moment one whole folder is in place or beside it. A copy still
    // there afterwards means the swap failed; an old folder that could not go back is started
    // from where it lies.
    return QStringList{
        QStringLiteral("while kill -0 ") + QString::number(pid) +
            QStringLiteral(" 2>/dev/null; do /bin/sleep 0.5; done"),
        QStringLiteral("/bin/rm -rf ") + vechi,
        QStringLiteral("/bin/mv -T ") + q + u' ' + vechi + QStringLiteral(" && { /bin/mv -T ") + c + u' ' +
            q + QStringLiteral(" && { /bin/rm -rf ") + vechi + QStringLiteral("; true; } || /bin/mv -T ") +
            vechi + u' ' + q + QStringLiteral("; }"),
        QStringLiteral("[ -e ") + c + QStringLiteral(" ] && printf '%s\\n' ") +
            Dosare::cuvantShell(versiune) + QStringLiteral(" > ") + Dosare::cuvantShell(esec),
        QStringLiteral("/bin/rm -rf ") + Dosare::cuvantShell(QFileInfo(copie).path()),
        QStringLiteral("[ -d ") + q + QStringLiteral(" ] || exec ") +
            Dosare::cuvantShell(a + QStringLiteral(".vechi/bin/kolvi-ai")) + argument,
        QStringLiteral("exec ") + Dosare::cuvantShell(a + QStringLiteral("/bin/kolvi-ai")) + argument}
        .join(u'\n');
}

void instaleaza(bool ascuns) {
    if (!pregatita || !QFileInfo::exists(*pregatita))
        return;
    Jurnal::scrie(QStringLiteral("actualizare: pun ") + versiunePregatita +
                  (ascuns ? QStringLiteral(" (in zona de notificare)") : QString()));
    QString motiv;
    // Asked again because the folder or its rights may have changed since `porneste`. On refusal
    // `pregatita` is left as it was, so a later call can still install.
    const auto aplicatie = dosarAplicatie(&motiv);
    if (!aplicatie) {
        Jurnal::scrie(QStringLiteral("EROARE actualizare.instaleaza: ") + motiv);
        return;
    }
    // Taken at once: a second call while the copy is made does nothing.
    const QString noua = *std::exchange(pregatita, std::nullopt);
    auto sarcina = pune(*aplicatie, noua, versiunePregatita, ascuns);
}

QString echipa() {
    return QString::fromLatin1(QByteArray(Setari::cheiePublicaActualizari).left(10).toUpper());
}

std::optional<QString> semnaturaGresita(const QString& aplicatie) {
    // A link in its place would be verified at one place and installed as a link elsewhere.
    if (const QFileInfo i(aplicatie); i.isSymLink() || !i.isDir())
        return QStringLiteral("nu e o aplicatie semnata");
    const auto manifest = citesteFisier(aplicatie + u'/' + Manifest::fisierManifest);
    const auto semnatura = citesteFisier(aplicatie + u'/' + Manifest::fisierSemnatura);
    // Strict decoding: a stray character fails instead of being skipped, while white space around
    // the text is allowed. A missing file decodes to nothing and is refused below.
    const QByteArray::FromBase64Result sig = QByteArray::fromBase64Encoding(
        semnatura.value_or(QByteArray()).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!manifest || !semnatura || !sig || sig.decoded.size() != 64)
        return QStringLiteral("nu e o aplicatie semnata");

    const QByteArray cheie = cheiePublica();
    // Without a usable key and id there is nothing to check against, so the answer is a refusal,
    // not a pass.
    if (cheie.isEmpty() || QByteArray(Setari::idAplicatie).isEmpty())
        return QStringLiteral("cerinta de cod invalida");
    const QString refuz = QStringLiteral("semnatura nu e a echipei ") + echipa();
    // The signature covers the raw bytes read above, and the same bytes are parsed next, so a file
    // changed on disk in between has no effect. The -1 and -2 tell the two refusals apart in the
    // log.
    if (!Manifest::verifica(*manifest, sig.decoded, cheie))
        return refuz + QStringLiteral(" (-1)");
    const auto continut = Manifest::citeste(*manifest);
    // A manifest signed with the same key but for another program is refused here.
    if (!continut || continut->id != QLatin1String(Setari::idAplicatie))
        return refuz + QStringLiteral(" (-2)");

    // Nothing may ride along beside the manifest and its signature.
    const QFileInfo dosarSemnatura(aplicatie + u'/' + Manifest::dosarSemnatura);
    // Sorted by name so that the comparison with the fixed pair holds; hidden entries are listed
    // too, so they count as extra.
    const QStringList acolo =
        QDir(dosarSemnatura.filePath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (dosarSemnatura.isSymLink() ||
        acolo != QStringList{QStringLiteral("manifest.json"), QStringLiteral("manifest.sig")})
        return gatekeeper;
    // Both inventories are compared whole, so a missing entry refuses the folder just as an added
    // one does. A folder that cannot be inventoried is refused as well.
    const auto inventar = Manifest::inventar(aplicatie);
    if (!inventar || *inventar != continut->inventar)
        return gatekeeper;
    return std::nullopt;
}

} // namespace Actualizare
