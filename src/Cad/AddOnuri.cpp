/*
 * Keeps a published catalogue in memory and installs KOLVI.bundle beside one Archicad version. An
 * installation claims its program, picks the matching package, downloads it, compares its SHA-256,
 * unpacks it and copies the bundle into the Add-Ons folder; the first step that fails ends it with
 * a sentence for the user. The digest is compared before the archive is unpacked, so that order
 * has to stay. One mutex guards the cached catalogue and another the set of running installations;
 * neither is held across a co_await or while a signal is emitted.
 */
#include "Cad/AddOnuri.h"

#include "Baza/Api.h"
#include "Baza/Config.h"
#include "Baza/Dosare.h"
#include "Baza/Json.h"
#include "Baza/Jurnal.h"
#include "Platforma/Arhive.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>

#include <mutex>

namespace AddOnuri {

namespace {

// The cache; the agent's thread and the main thread both read it.
std::mutex blocare;
// Written together with catalogLa under `blocare`. A failed request leaves both as they were.
std::optional<QJsonObject> catalog;
QDateTime catalogLa;

struct Pachet {
    QString cale;
    QString sha256;
};

// Takes the first package that matches this platform and year and has both a path and a digest. An
// incomplete entry is passed over, so it cannot hide a complete one later in the list.
std::optional<Pachet> alege(const QJsonObject& c, const ProgramCad& program) {
    const auto programe = Json::obiect(c, QStringLiteral("programe"));
    const auto fel = programe ? Json::obiect(*programe, program.fel) : std::nullopt;
    if (!fel)
        return std::nullopt;
    for (const QJsonObject& p : Json::lista(*fel, QStringLiteral("pachete"))) {
        const auto cale = Json::text(p, QStringLiteral("cale"));
        const auto sha = Json::text(p, QStringLiteral("sha256"));
        // A missing field is an empty optional, which compares unequal to any value, so an entry
        // without a platform or year does not match.
        if (Json::text(p, QStringLiteral("platforma")) == QLatin1String(Platforma::nume) &&
            Json::int_(p, QStringLiteral("an")) == program.an && cale && sha)
            return Pachet{*cale, *sha};
    }
    return std::nullopt;
}

// The bundle is a folder; a file or a link of that name is not it.
std::optional<QString> gasesteBundle(const QString& dosar) {
    // Subdirectories are searched at any depth, but without FollowSymlinks the iterator does not
    // enter linked folders, which keeps the search inside `dosar`.
    QDirIterator it(dosar, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString cale = it.next();
        const QFileInfo info = it.fileInfo();
        if (it.fileName() == QLatin1String("KOLVI.bundle") && info.isDir() && !info.isSymLink())
            return cale;
    }
    return std::nullopt;
}

// The programs whose add-on is being installed: one installation at a time per program,
// as they share the download and the unpacking folder.
std::mutex blocareInstalari;
// Keys join the kind and the year, as in "archicad27". Guarded by blocareInstalari.
QSet<QString> inCurs;

// A claim on one program for as long as the object lives. The destructor gives the key back only
// if this object inserted it; otherwise a refused second attempt would release the installation
// still running. Copying is disabled because two copies would each release the same key.
class Instalare {
public:
    explicit Instalare(const ProgramCad& program) : cheie(program.fel + QString::number(program.an)) {
        {
            std::lock_guard b(blocareInstalari);
            primita = !inCurs.contains(cheie);
            if (primita)
                inCurs.insert(cheie);
        }
        // Emitted after the lock's scope has closed: a directly connected slot may call
        // Instalari::ruleaza, which takes the same non-recursive mutex and would deadlock.
        if (primita)
            emit Instalari::shared().schimbate();
    }
    Instalare(const Instalare&) = delete;
    Instalare& operator=(const Instalare&) = delete;
    ~Instalare() {
        if (!primita)
            return;
        {
            std::lock_guard b(blocareInstalari);
            inCurs.remove(cheie);
        }
        emit Instalari::shared().schimbate();
    }

    bool primita = false;

private:
    QString cheie;
};

// A program removed since it was found: its folder is not made again for the add-on.
std::optional<QString> programDisparut(const ProgramCad& program) {
    if (QFileInfo::exists(program.aplicatie))
        return std::nullopt;
    Jurnal::scrie(QStringLiteral("addon: ") + program.nume + QStringLiteral(" nu mai e la ") +
                  program.aplicatie);
    return program.nume + QStringLiteral(" nu mai e pe calculator.");
}

// True when nothing is left at the path, including when nothing was there. exists() follows links
// and is false for a dangling one, hence the extra isSymLink() test. A link is removed itself, and
// its target stays untouched.
bool sterge(const QString& cale) {
    const QFileInfo info(cale);
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.isDir() && !info.isSymLink() ? QDir(cale).removeRecursively() : QFile::remove(cale);
}

// Tries with the user's own rights first and asks for an administrator only when creating the
// folder, removing the old bundle or copying the new one fails.
std::pair<bool, QString> pune(const QString& bundle, const ProgramCad& program) {
    // Checked again here because the download and unpacking took time since the check in
    // instaleaza.
    if (const auto disparut = programDisparut(program))
        return {false, *disparut};
    // For an application at "/opt/AC27/Archicad" this gives "/opt/AC27/Add-Ons/KOLVI".
    const QString d = QFileInfo(program.aplicatie).path() + QStringLiteral("/Add-Ons/KOLVI");
    const QString t = d + QStringLiteral("/KOLVI.bundle");
    auto& arhive = *Platforma::actuala().arhive;
    if (!(QDir().mkpath(d) && sterge(t) && arhive.copiaza(bundle, t))) {
        Jurnal::scrie(QStringLiteral("addon: fara drept de scriere in ") + d +
                      QStringLiteral(", cer administratorul"));
        // Repeats all three steps, as the first attempt may have stopped after any of them. The
        // removal must precede the copy: `cp -a` onto an existing folder would place the bundle
        // inside it, as KOLVI.bundle/KOLVI.bundle. With && a failed step stops the rest.
        const QString comanda = QStringLiteral("/bin/mkdir -p ") + Dosare::cuvantShell(d) +
                                QStringLiteral(" && /bin/rm -rf ") + Dosare::cuvantShell(t) +
                                QStringLiteral(" && /bin/cp -a ") + Dosare::cuvantShell(bundle) + u' ' +
                                Dosare::cuvantShell(t);
        if (const auto esec = arhive.caAdministrator(comanda)) {
            Jurnal::scrie(QStringLiteral("addon: administratorul a refuzat sau copierea a picat (") +
                          (esec->numar ? QString::number(*esec->numar) : QStringLiteral("?")) + u')');
            return {false,
                    QStringLiteral(
                        "Fără parola de administrator nu pot pune add-on-ul în dosarul lui Archicad ") +
                        QString::number(program.an) + u'.'};
        }
    }
    Jurnal::scrie(QStringLiteral("addon: KOLVI.bundle pus in ") + d);
    return {true, QStringLiteral("KOLVI e instalat pentru Archicad ") + QString::number(program.an) +
                      QStringLiteral(". La pornire, Archicad îl încarcă singur (Options › KOLVI).")};
}

// The archive's local name: the last component of its site path, when it names a file.
std::optional<QString> numeArhiva(const QString& cale) {
    // Without a slash lastIndexOf gives -1 and the whole text is kept. "/desktop/a/x.zip" gives
    // "x.zip", while "/desktop/a/" gives an empty name and is refused. "." and ".." are refused
    // because they name folders.
    const QString nume = cale.mid(cale.lastIndexOf(u'/') + 1);
    if (nume.isEmpty() || nume == QLatin1String(".") || nume == QLatin1String(".."))
        return std::nullopt;
    return nume;
}

} // namespace

QCoro::Task<Catalog> catalogul() {
    {
        std::lock_guard b(blocare);
        // At 599 seconds the cached copy is served; at 600 a new request is made.
        if (catalog && catalogLa.isValid() && catalogLa.secsTo(Platforma::ceas().acum()) < 600)
            co_return Catalog{catalog, {}};
    }
    auto cerere = Api::faraJeton(QStringLiteral("GET"),
                                 QUrl(Config::site().toString() + QStringLiteral("/desktop/catalog.json")),
                                 std::nullopt);
    // The lock is already released here, so two callers that both find the cache too old may both
    // ask the site; the later answer replaces the earlier one.
    const Api::Raspuns r = co_await cerere;
    if (r.cod == 200) {
        const QJsonObject citit = QJsonDocument::fromJson(r.corp).object();
        std::lock_guard b(blocare);
        catalog = citit;
        catalogLa = Platforma::ceas().acum();
        co_return Catalog{citit, {}};
    }
    if (r.cod == 0)
        co_return Catalog{std::nullopt, QStringLiteral("Nu ajung la ") + Config::gazdaSite() + u'.'};
    co_return Catalog{std::nullopt, QStringLiteral("Catalogul add-on-urilor nu e disponibil acum (") +
                                        QString::number(r.cod) + QStringLiteral(").")};
}

// The object carries only the signal. What is running is held in inCurs, which the static methods
// read under its mutex.
Instalari& Instalari::shared() {
    static Instalari i;
    return i;
}

bool Instalari::ruleaza(const QString& id) {
    std::lock_guard b(blocareInstalari);
    return inCurs.contains(id);
}

bool Instalari::oricare() {
    std::lock_guard b(blocareInstalari);
    return !inCurs.isEmpty();
}

// `program` is taken by value so that the coroutine owns it across its suspensions. The refusals
// that need no network come before the claim.
QCoro::Task<std::pair<bool, QString>> instaleaza(ProgramCad program) {
    if (program.fel != QLatin1String("archicad"))
        co_return std::pair{false, QStringLiteral("Pentru ") + program.nume +
                                       QStringLiteral(" nu există add-on Kolvi-ai pe Linux.")};
    if (!Programe::procese(program).isEmpty())
        co_return std::pair{false, QStringLiteral("Închide întâi ") + program.nume +
                                       QStringLiteral(", apoi cere din nou instalarea add-on-ului.")};
    if (const auto disparut = programDisparut(program))
        co_return std::pair{false, *disparut};
    // Must be a named local: it holds the claim until the coroutine ends, by whichever co_return.
    // A temporary would release it at once.
    const Instalare instalare(program);
    if (!instalare.primita)
        co_return std::pair{false,
                            QStringLiteral("Add-on-ul Kolvi-ai pentru ") + program.nume +
                                QStringLiteral(" se instalează deja; cere din nou după ce se termină.")};

    auto citire = catalogul();
    const Catalog c = co_await citire;
    if (!c.obiect)
        co_return std::pair{false, c.mesaj};
    const auto pachet = alege(*c.obiect, program);
    if (!pachet)
        co_return std::pair{false, QStringLiteral("Pentru ") + program.nume +
                                       QStringLiteral(" pe Linux nu e încă publicat un add-on Kolvi-ai.")};

    // The path comes from the catalogue, so both the full address and the local file name are
    // checked before anything is downloaded.
    const auto sursa = Config::peSite(pachet->cale);
    const auto nume = numeArhiva(pachet->cale);
    if (!sursa || !nume)
        co_return std::pair{false,
                            QStringLiteral("Pachetul nu s-a descărcat: adresa lui din catalog nu e validă.")};
    const QString pachete = Dosare::sub(QStringLiteral("pachete"));
    const QString z = pachete + u'/' + *nume;
    auto descarcare = Api::descarca(*sursa, z);
    const QString eroare = co_await descarcare;
    if (!eroare.isEmpty())
        co_return std::pair{false, eroare};

    // A file whose digest cannot be computed counts as a mismatch. Both sides are lowered because
    // hex digests may differ in case alone.
    const auto amprenta = Json::amprenta(z);
    if (!amprenta || amprenta->toLower() != pachet->sha256.toLower()) {
        QFile::remove(z);
        Jurnal::scrie(QStringLiteral("addon: amprenta gresita la ") + *nume);
        co_return std::pair{false,
                            QStringLiteral("Pachetul descărcat nu e cel publicat de Kolvi-ai (amprenta nu se "
                                           "potrivește). Nu l-am instalat.")};
    }
    Jurnal::scrie(QStringLiteral("addon: descarcat si verificat ") + *nume + QStringLiteral(" pentru ") +
                  program.nume);

    // Emptied first, so a bundle left from an earlier archive never stands in for this one.
    const QString u = pachete + QStringLiteral("/archicad-") + QString::number(program.an);
    sterge(u);
    // The folder is searched only if unpacking succeeded; a failed unpacking and an archive
    // without the bundle end in the same message.
    const auto bundle = Platforma::actuala().arhive->dezarhiveaza(z, u) ? gasesteBundle(u) : std::nullopt;
    if (!bundle) {
        sterge(u); // a refused archive may have been unpacked in part
        co_return std::pair{false, QStringLiteral("Pachetul nu conține KOLVI.bundle.")};
    }
    co_return pune(*bundle, program);
}

// A tool that crashes also gives -1, since its exit code would mean nothing.
int ruleaza(const QString& unealta, const QStringList& argumente) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(unealta, argumente);
    if (!p.waitForStarted(-1))
        return -1;
    // The -1 removes QProcess's default limit of 30 seconds, after which a slow tool would be
    // reported while still running.
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace AddOnuri
