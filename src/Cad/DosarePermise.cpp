#include "Cad/DosarePermise.h"

#include "Baza/Jurnal.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QLocale>
#include <QSettings>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DosarePermise {

namespace {

const QString cheie = QStringLiteral("DosarePermise");
const QString faraDosare = QStringLiteral("Nu e ales niciun dosar permis pe acest Mac.");
constexpr int limitaListare = 400;
constexpr int limitaCautare = 40;
constexpr qsizetype limitaHarta = 20'000;

// ---- the list -------------------------------------------------------------------------

// Symbolic links resolved, "." and ".." and a trailing slash removed.
QString canonic(const QString& cale) {
    const QFileInfo info(cale);
    const QString rezolvat = info.canonicalFilePath();
    return rezolvat.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : rezolvat;
}

QStringList citesteLista() {
    // INI keeps no types: a list of one folder reads back as a plain text.
    const QVariant valoare = QSettings().value(cheie);
    QStringList lista =
        valoare.typeId() == QMetaType::QString ? QStringList{valoare.toString()} : valoare.toStringList();
    lista.removeAll(QString());
    return lista;
}

void scrieLista(const QStringList& lista) {
    QSettings().setValue(cheie, lista);
}

bool sistem(const QString& p, const QString& casa) {
    static const QStringList exacte = {
        QStringLiteral("/"), QStringLiteral("/System"), QStringLiteral("/Library"),
        QStringLiteral("/Applications"), QStringLiteral("/private"), QStringLiteral("/usr"),
        QStringLiteral("/bin"), QStringLiteral("/sbin"), QStringLiteral("/etc"), QStringLiteral("/var"),
        QStringLiteral("/Users"),
        // Their Linux counterparts.
        QStringLiteral("/home"), QStringLiteral("/root"), QStringLiteral("/boot"), QStringLiteral("/proc"),
        QStringLiteral("/sys"), QStringLiteral("/dev"), QStringLiteral("/run"), QStringLiteral("/lib"),
        QStringLiteral("/lib64"), QStringLiteral("/opt"), QStringLiteral("/srv"), QStringLiteral("/mnt"),
        QStringLiteral("/media")};
    static const QStringList prefixe = {
        QStringLiteral("/System/"), QStringLiteral("/Library/"), QStringLiteral("/private/"),
        QStringLiteral("/etc/"),    QStringLiteral("/var/"),     QStringLiteral("/proc/"),
        QStringLiteral("/sys/"),    QStringLiteral("/dev/"),     QStringLiteral("/run/"),
        QStringLiteral("/boot/"),   QStringLiteral("/root/")};
    return p == casa || exacte.contains(p) ||
           std::any_of(prefixe.begin(), prefixe.end(), [&](const QString& x) { return p.startsWith(x); });
}

// ---- handles ----------------------------------------------------------------------------

std::mutex lacat;
QHash<QString, QString>& cai() {
    static QHash<QString, QString> harta;
    return harta;
}

QString id(const QString& cale, bool dosar) {
    const QByteArray rezumat = QCryptographicHash::hash(cale.toLower().toUtf8(), QCryptographicHash::Sha256);
    const QString handle = QLatin1Char(dosar ? 'd' : 'f') + QString::fromLatin1(rezumat.toHex().left(14));
    std::lock_guard blocare(lacat);
    if (cai().size() > limitaHarta)
        cai().clear();
    cai().insert(handle, cale);
    return handle;
}

std::optional<QString> caleDin(const QString& handle) {
    std::lock_guard blocare(lacat);
    const auto it = cai().constFind(handle);
    if (it == cai().constEnd())
        return std::nullopt;
    return *it;
}

// The allowed folder that holds `cale`, after its links are resolved.
std::optional<QString> radacinaPentru(const QString& cale) {
    const QString s = canonic(cale);
    for (const QString& r : radacini()) {
        if (s == r || s.startsWith(r.endsWith(u'/') ? r : r + u'/'))
            return r;
    }
    return std::nullopt;
}

// ---- entries ------------------------------------------------------------------------------

struct Element {
    QString cale;
    bool dosar = false;
    std::optional<qint64> dataMs; // none: properties could not be read
    qint64 marime = -1;           // -1: unknown
};

QString ultimaComponenta(const QString& cale) {
    return cale.mid(cale.lastIndexOf(u'/') + 1);
}

QString relativ(const QString& cale, const QString& radacina) {
    const QString n = ultimaComponenta(radacina);
    if (cale.size() > radacina.size()) {
        QString rest = cale.mid(radacina.size());
        while (rest.startsWith(u'/'))
            rest.remove(0, 1);
        while (rest.endsWith(u'/'))
            rest.chop(1);
        if (!rest.isEmpty())
            return n + u'/' + rest;
    }
    return n;
}

QString formatData(std::optional<qint64> ms) {
    // Properties that cannot be read date from the distant past.
    const QDateTime data =
        ms ? QDateTime::fromMSecsSinceEpoch(*ms) : QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return QLocale::c().toString(data.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

QJsonObject intrare(const Element& e, const QString& radacina) {
    QJsonObject o{{QStringLiteral("id"), id(e.cale, e.dosar)},
                  {QStringLiteral("nume"), ultimaComponenta(e.cale)},
                  {QStringLiteral("tip"), e.dosar ? QStringLiteral("dosar") : QStringLiteral("fisier")},
                  {QStringLiteral("dosar"), relativ(e.cale.left(e.cale.lastIndexOf(u'/')), radacina)},
                  {QStringLiteral("modificat"), formatData(e.dataMs)}};
    if (!e.dosar)
        o.insert(QStringLiteral("marime_kb"), qMax<qint64>(1, e.marime / 1024));
    return o;
}

QJsonObject esec(const QString& mesaj) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("mesaj"), mesaj}};
}

qint64 ms(const struct timespec& t) {
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// The properties of one entry of an open folder, without following a link.
// Returns false for a link (left out everywhere).
bool citesteElement(int dosarFd, const char* nume, Element& e) {
    struct stat st {};
    if (::fstatat(dosarFd, nume, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return true; // unreadable: a non-folder without a date
    if (S_ISLNK(st.st_mode))
        return false;
    e.dosar = S_ISDIR(st.st_mode);
    e.dataMs = ms(st.st_mtim);
    e.marime = st.st_size;
    return true;
}

bool ascuns(const char* nume) {
    return nume[0] == '.';
}
bool blocare(const char* nume) {
    return nume[0] == '~' && nume[1] == '$';
}

// Names compared as Unicode text: code points after canonical composition.
std::vector<uint> cheieSortare(const QString& nume) {
    const QList<uint> puncte = nume.toLower().normalized(QString::NormalizationForm_C).toUcs4();
    return {puncte.begin(), puncte.end()};
}

// ---- search -------------------------------------------------------------------------------

// Case- and diacritic-insensitive form of a text (ă, â, î, ș, ş, ț, ţ… lose their marks).
QString pliaza(const QString& text) {
    const QString descompus = text.normalized(QString::NormalizationForm_D);
    QString fara;
    fara.reserve(descompus.size());
    for (QChar c : descompus)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing &&
            c.category() != QChar::Mark_SpacingCombining)
            fara.append(c);
    return fara.toCaseFolded().toLower();
}

bool separator(QChar c) {
    return c == u' ' || c == u'\t' || c == u'-' || c == u'_' || c == u'.' || c == u',';
}

QStringList cuvinte(const QString& text) {
    QStringList rezultat;
    QString curent;
    for (QChar c : pliaza(text)) {
        if (separator(c)) {
            if (!curent.isEmpty())
                rezultat.append(std::exchange(curent, QString()));
        } else {
            curent.append(c);
        }
    }
    if (!curent.isEmpty())
        rezultat.append(curent);
    return rezultat;
}

// Horizontal white space only: line breaks stay.
bool spatiuOrizontal(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString taieOrizontal(QString text) {
    while (!text.isEmpty() && spatiuOrizontal(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && spatiuOrizontal(text.back()))
        text.chop(1);
    return text;
}

// Folders the desktop shows as single documents: the walk does not enter them.
bool pachet(const char* nume) {
    static const char* const sufixe[] = {".app", ".bundle", ".framework", ".plugin", ".pkg"};
    const size_t n = std::strlen(nume);
    for (const char* s : sufixe) {
        const size_t m = std::strlen(s);
        if (n > m && ::strcasecmp(nume + n - m, s) == 0)
            return true;
    }
    return false;
}

struct Lovitura {
    Element element;
    QString radacina;
};

// The name test on a name's UTF-8 bytes; ASCII names skip the Unicode folding.
class Potrivire {
public:
    explicit Potrivire(const QStringList& cuvinte) {
        for (const QString& c : cuvinte)
            cautate.push_back(c.toStdString());
    }

    bool potriveste(const char* nume) {
        bool ascii = true;
        pliat.clear();
        for (const char* p = nume; *p; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c >= 0x80) {
                ascii = false;
                break;
            }
            pliat.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        }
        if (!ascii)
            pliat = pliaza(QString::fromUtf8(nume)).toStdString();
        return std::all_of(cautate.begin(), cautate.end(),
                           [&](const std::string& c) { return pliat.find(c) != std::string::npos; });
    }

private:
    std::vector<std::string> cautate;
    std::string pliat;
};

std::string extensie(const char* nume) {
    const char* punct = std::strrchr(nume, '.');
    if (!punct || punct == nume)
        return {};
    std::string e(punct + 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
    return e;
}

// Walks one allowed folder depth-first, one open directory per level, never following a link.
class Plimbare {
public:
    Plimbare(const QStringList& cuv, const std::vector<std::string>& ext, const Plafoane& p, qint64 inceput)
        : potrivire(cuv), extensii(ext), plafoane(p), start(inceput) {}

    qint64 cautate = 0;
    bool complet = true;
    std::vector<Lovitura> lovituri;

    void plimba(const QString& radacina) {
        const int fd = ::open(QFile::encodeName(radacina).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        oprit = false;
        intra(fd, QFile::encodeName(radacina).toStdString(), radacina);
    }

private:
    bool pestePlafon() {
        const qint64 trecut = (Platforma::ceas().monoton().count()) - start;
        return trecut > plafoane.timp.count() || cautate > plafoane.intrari;
    }

    // Takes ownership of `fd`.
    void intra(int fd, const std::string& cale, const QString& radacina) {
        DIR* dosar = ::fdopendir(fd);
        if (!dosar) {
            ::close(fd);
            return;
        }
        while (!oprit) {
            const dirent* e = ::readdir(dosar);
            if (!e)
                break;
            const char* nume = e->d_name;
            if (ascuns(nume))
                continue; // also "." and ".."
            ++cautate;
            if (pestePlafon()) {
                complet = false;
                oprit = true;
                break;
            }
            if (blocare(nume))
                continue;
            bool esteDosar = e->d_type == DT_DIR;
            if (e->d_type == DT_LNK)
                continue;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dosar), nume, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    if (S_ISLNK(st.st_mode))
                        continue;
                    esteDosar = S_ISDIR(st.st_mode);
                }
            }
            if (!esteDosar && !extensii.empty() &&
                std::find(extensii.begin(), extensii.end(), extensie(nume)) == extensii.end()) {
                continue;
            }
            if (potrivire.potriveste(nume)) {
                Element el;
                el.cale = QFile::decodeName(QByteArray::fromStdString(cale + '/' + nume));
                if (citesteElement(::dirfd(dosar), nume, el))
                    lovituri.push_back({std::move(el), radacina});
            }
            if (esteDosar && !pachet(nume)) {
                const int sub =
                    ::openat(::dirfd(dosar), nume, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0)
                    intra(sub, cale + '/' + nume, radacina); // an unreadable subfolder is skipped
            }
        }
        ::closedir(dosar);
    }

    Potrivire potrivire;
    const std::vector<std::string>& extensii;
    const Plafoane& plafoane;
    const qint64 start;
    bool oprit = false;
};

QJsonObject listareRadacini(const QStringList& r) {
    QJsonArray intrari;
    for (const QString& cale : r)
        intrari.append(QJsonObject{{QStringLiteral("id"), id(cale, true)},
                                   {QStringLiteral("nume"), cale},
                                   {QStringLiteral("tip"), QStringLiteral("dosar")}});
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("dosar"), QString()},
            {QStringLiteral("intrari"), intrari}};
}

} // namespace

QStringList radacini() {
    const QString proba = qEnvironmentVariable("KOLVI_DOSARE_PROBA");
    if (proba.isEmpty())
        return citesteLista();
    QStringList rezultat;
    for (const QString& bucata : proba.split(u':', Qt::SkipEmptyParts))
        rezultat.append(canonic(bucata));
    return rezultat;
}

QString verifica(const QString& cale) {
    const QString p = canonic(cale);
    if (!QFileInfo(p).isDir())
        return QStringLiteral("Dosarul nu există sau nu se poate citi.");
    const QString casa = canonic(QDir::homePath());
    if (sistem(p, casa))
        return QStringLiteral(
            "Dosarul acesta conține fișierele sistemului sau ale contului tău (chei, parole). "
            "Alege dosarul cu proiectele, de pildă Documents.");
    if (p.startsWith(casa + QStringLiteral("/Library")) || p.startsWith(casa + QStringLiteral("/.")))
        return QStringLiteral(
            "Dosarul acesta conține setările programelor (chei, parole). Alege dosarul cu proiectele.");
    return {};
}

QString adauga(const QString& cale) {
    const QString p = canonic(cale);
    if (QString refuz = verifica(p); !refuz.isEmpty())
        return refuz;
    QStringList lista = radacini();
    if (lista.contains(p))
        return QStringLiteral("Dosarul e deja în listă.");
    lista.append(p);
    scrieLista(lista);
    Jurnal::scrie(QStringLiteral("dosare permise: adaugat ") + p);
    return {};
}

void scoate(const QString& cale) {
    QStringList lista = radacini();
    lista.removeAll(cale);
    scrieLista(lista);
    Jurnal::scrie(QStringLiteral("dosare permise: scos ") + cale);
}

QJsonObject listeaza(const QString& handle) {
    const QStringList r = radacini();
    if (r.isEmpty())
        return esec(faraDosare);
    if (handle.isEmpty())
        return listareRadacini(r);

    const auto cale = handle.startsWith(u'd') ? caleDin(handle) : std::nullopt;
    const auto radacina = cale ? radacinaPentru(*cale) : std::nullopt;
    if (!radacina)
        return esec(QStringLiteral("Dosarul nu mai e printre cele permise; listează din nou dosarele."));

    // O_NOFOLLOW: the recorded path must still be the folder that was listed, not a link.
    const int fd =
        ::open(QFile::encodeName(*cale).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dosar = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dosar) {
        if (fd >= 0)
            ::close(fd);
        return esec(QStringLiteral("Dosarul nu se poate citi."));
    }
    std::vector<std::pair<std::vector<uint>, Element>> elemente;
    while (const dirent* e = ::readdir(dosar)) {
        if (ascuns(e->d_name) || blocare(e->d_name))
            continue;
        Element el;
        el.cale = *cale + u'/' + QFile::decodeName(e->d_name);
        if (!citesteElement(::dirfd(dosar), e->d_name, el))
            continue;
        elemente.emplace_back(cheieSortare(QFile::decodeName(e->d_name)), std::move(el));
    }
    ::closedir(dosar);

    std::stable_sort(elemente.begin(), elemente.end(), [](const auto& a, const auto& b) {
        if (a.second.dosar != b.second.dosar)
            return a.second.dosar;
        return a.first < b.first;
    });
    QJsonArray intrari;
    for (size_t i = 0; i < elemente.size() && i < size_t(limitaListare); ++i)
        intrari.append(intrare(elemente[i].second, *radacina));
    QJsonObject raspuns{{QStringLiteral("ok"), true},
                        {QStringLiteral("dosar"), relativ(*cale, *radacina)},
                        {QStringLiteral("intrari"), intrari}};
    if (elemente.size() > size_t(limitaListare))
        raspuns.insert(QStringLiteral("mesaj"),
                       QStringLiteral("Primele %1 din %2; caută după nume pentru restul.")
                           .arg(limitaListare)
                           .arg(elemente.size()));
    return raspuns;
}

QJsonObject cauta(const QString& text, const QStringList& extensii, const Plafoane& plafoane) {
    const QStringList r = radacini();
    if (r.isEmpty())
        return esec(faraDosare);
    const QStringList cuv = cuvinte(text);
    if (cuv.isEmpty())
        return listareRadacini(r);

    std::vector<std::string> ext;
    for (QString e : extensii) {
        e = e.toLower();
        while (e.startsWith(u'.'))
            e.remove(0, 1);
        while (e.endsWith(u'.'))
            e.chop(1);
        if (std::find(ext.begin(), ext.end(), e.toStdString()) == ext.end())
            ext.push_back(e.toStdString());
    }

    Plimbare plimbare(cuv, ext, plafoane, Platforma::ceas().monoton().count());
    for (const QString& radacina : r) {
        // A stored folder that no longer names itself (a link now, or ".." in it) would
        // lead the walk somewhere else: it is not searched.
        if (canonic(radacina) == radacina)
            plimbare.plimba(radacina);
    }

    auto& lovituri = plimbare.lovituri;
    std::stable_sort(lovituri.begin(), lovituri.end(), [](const Lovitura& a, const Lovitura& b) {
        if (a.element.dosar != b.element.dosar)
            return !a.element.dosar;
        return a.element.dataMs.value_or(LLONG_MIN) > b.element.dataMs.value_or(LLONG_MIN);
    });

    const qsizetype n = qsizetype(lovituri.size());
    QString mesaj;
    if (n == 0)
        mesaj = QStringLiteral("N-am găsit nimic cu „") + text + QStringLiteral("” în dosarele permise.");
    else if (n > limitaCautare)
        mesaj = QStringLiteral("Primele %1 din %2.").arg(limitaCautare).arg(n);
    if (!plimbare.complet)
        mesaj += QStringLiteral(" Căutarea s-a oprit la plafon (dosare foarte mari); poate mai sunt.");

    QJsonArray fisiere;
    for (qsizetype i = 0; i < n && i < limitaCautare; ++i)
        fisiere.append(intrare(lovituri[size_t(i)].element, lovituri[size_t(i)].radacina));
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("complet"), plimbare.complet},
            {QStringLiteral("cautate"), plimbare.cautate},
            {QStringLiteral("mesaj"), taieOrizontal(mesaj)},
            {QStringLiteral("fisiere"), fisiere}};
}

std::optional<QString> caleFisier(const QString& handle) {
    if (!handle.startsWith(u'f'))
        return std::nullopt;
    const auto cale = caleDin(handle);
    if (!cale || !radacinaPentru(*cale))
        return std::nullopt;
    const QFileInfo info(*cale);
    if (!info.exists() || info.isDir())
        return std::nullopt;
    return info.canonicalFilePath();
}

} // namespace DosarePermise
