#include "Cad/DosarePermise.h"

#include "Baza/Jurnal.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QLocale>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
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
const QString faraDosare = QStringLiteral("Nu e ales niciun dosar permis pe acest calculator.");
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

} // namespace

void Descriptor::inchide() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

namespace {

// ---- opening without links ----------------------------------------------------------------
//
// Every entry is reached from "/" one component at a time with O_NOFOLLOW, so no link is
// ever followed, and what was opened is checked through its descriptor (fstat) and read
// through it. A swap of any component for a link, between two steps or at any moment,
// makes the open fail instead of leading outside. O_NONBLOCK: opening a FIFO never waits.

std::function<void()>& pasProba() {
    static std::function<void()> pas;
    return pas;
}

void pas() {
    if (const auto& p = pasProba())
        p();
}

// Folders on the way are only passed through.
constexpr int prinDosar = O_PATH | O_DIRECTORY;
constexpr int dosarCitit = O_RDONLY | O_DIRECTORY | O_NONBLOCK;

// The components of an absolute path; none when one is "." or "..", which would make the
// text say something else than the walk does.
std::optional<std::vector<QByteArray>> componente(const QByteArray& cale) {
    std::vector<QByteArray> parti;
    for (const QByteArray& p : cale.split('/')) {
        if (p.isEmpty())
            continue;
        if (p == "." || p == "..")
            return std::nullopt;
        parti.push_back(p);
    }
    return parti;
}

Descriptor deschideComponenta(int in, const char* nume, int flags) {
    pas();
    return Descriptor(::openat(in, nume, flags | O_NOFOLLOW | O_CLOEXEC));
}

// Opens `cale` with `flags` (those of the last component) through `radacina`, both absolute
// and `cale` at or under `radacina`. No component of either is ever a link.
Descriptor deschideInauntru(const QByteArray& radacina, const QByteArray& cale, int flags) {
    const auto sus = componente(radacina);
    const auto jos = componente(cale.mid(radacina.size()));
    if (!sus || !jos)
        return Descriptor();
    Descriptor fd(::open("/", prinDosar | O_CLOEXEC));
    for (const QByteArray& p : *sus) {
        if (!fd)
            return fd;
        fd = deschideComponenta(fd.get(), p.constData(), prinDosar);
    }
    if (!fd)
        return fd;
    if (jos->empty())
        return deschideComponenta(fd.get(), ".", flags);
    for (size_t i = 0; i < jos->size() && fd; ++i)
        fd = deschideComponenta(fd.get(), (*jos)[i].constData(), i + 1 == jos->size() ? flags : prinDosar);
    return fd;
}

// The opened object is of kind `fel` (S_IFREG, S_IFDIR).
std::optional<struct stat> deFelul(const Descriptor& fd, mode_t fel) {
    pas();
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || (st.st_mode & S_IFMT) != fel)
        return std::nullopt;
    return st;
}

// The open could not be made because a component is a link now, or no longer a folder.
bool schimbat(int eroare) {
    return eroare == ELOOP || eroare == ENOTDIR;
}

// ---- handles ----------------------------------------------------------------------------

// Handle -> path as the walk met it (bytes: names need not be valid UTF-8).
std::mutex lacat;
QHash<QString, QByteArray>& cai() {
    static QHash<QString, QByteArray> harta;
    return harta;
}

QString text(const QByteArray& cale) {
    return QFile::decodeName(cale);
}

// Handles name paths by their bytes: a name that is not valid UTF-8 decodes to replacement
// characters that its look-alikes share, so its own bytes make its handle.
QString id(const QByteArray& cale, bool dosar) {
    const QString t = text(cale);
    const QByteArray deRezumat = QFile::encodeName(t) == cale ? t.toLower().toUtf8() : cale;
    const QByteArray rezumat = QCryptographicHash::hash(deRezumat, QCryptographicHash::Sha256);
    const QString handle = QLatin1Char(dosar ? 'd' : 'f') + QString::fromLatin1(rezumat.toHex().left(14));
    std::lock_guard blocare(lacat);
    if (cai().size() > limitaHarta)
        cai().clear();
    cai().insert(handle, cale);
    return handle;
}

std::optional<QByteArray> caleDin(const QString& handle) {
    std::lock_guard blocare(lacat);
    const auto it = cai().constFind(handle);
    if (it == cai().constEnd())
        return std::nullopt;
    return *it;
}

// The allowed folder whose tree holds `cale`. A recorded path comes from a walk that
// followed no link and has no "." or "..", so the test is on the text; whether the entry
// still lies there is for the opening to find out. A stored folder that is not in clean
// form holds nothing.
std::optional<QString> radacinaPentru(const QByteArray& cale) {
    for (const QString& r : radacini()) {
        if (!r.startsWith(u'/') || QDir::cleanPath(r) != r)
            continue;
        const QByteArray b = QFile::encodeName(r);
        if (cale == b || cale.startsWith(b.endsWith('/') ? b : b + '/'))
            return r;
    }
    return std::nullopt;
}

// ---- entries ------------------------------------------------------------------------------

struct Element {
    QByteArray cale;
    bool dosar = false;
    std::optional<qint64> dataMs; // none: properties could not be read
    qint64 marime = -1;           // -1: unknown
};

QByteArray ultimaComponenta(const QByteArray& cale) {
    return cale.mid(cale.lastIndexOf('/') + 1);
}

QString relativ(const QString& cale, const QString& radacina) {
    const QString n = radacina.mid(radacina.lastIndexOf(u'/') + 1);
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
                  {QStringLiteral("nume"), text(ultimaComponenta(e.cale))},
                  {QStringLiteral("tip"), e.dosar ? QStringLiteral("dosar") : QStringLiteral("fisier")},
                  {QStringLiteral("dosar"), relativ(text(e.cale.left(e.cale.lastIndexOf('/'))), radacina)},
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

struct Lovitura {
    Element element;
    QString radacina;
    qint64 ordine; // walk order
};

// Files before folders, the newest first, then in walk order.
bool inainte(bool dosarA, qint64 dataA, qint64 ordineA, bool dosarB, qint64 dataB, qint64 ordineB) {
    if (dosarA != dosarB)
        return !dosarA;
    if (dataA != dataB)
        return dataA > dataB;
    return ordineA < ordineB;
}

// The best hits of a search, at most `limitaCautare` of them, in reply order, and how many
// there were. Only the kept ones hold a path, so memory does not grow with the hits.
class Lovituri {
public:
    qint64 numar = 0;
    std::vector<Lovitura> pastrate;

    // Whether a hit of this kind, date and walk order would be kept.
    bool intra(bool dosar, qint64 data, qint64 ordine) const {
        if (pastrate.size() < size_t(limitaCautare))
            return true;
        const Lovitura& ultima = pastrate.back();
        return inainte(dosar, data, ordine, ultima.element.dosar, cheie(ultima), ultima.ordine);
    }

    void adauga(Lovitura l) {
        const auto loc =
            std::upper_bound(pastrate.begin(), pastrate.end(), l, [](const auto& a, const auto& b) {
                return inainte(a.element.dosar, cheie(a), a.ordine, b.element.dosar, cheie(b), b.ordine);
            });
        pastrate.insert(loc, std::move(l));
        if (pastrate.size() > size_t(limitaCautare))
            pastrate.pop_back();
    }

private:
    static qint64 cheie(const Lovitura& l) { return l.element.dataMs.value_or(LLONG_MIN); }
};

// Errors that say the walk could not go on for lack of resources, not that a folder is
// closed to us or gone.
bool lipsaResurse(int eroare) {
    return eroare != EACCES && eroare != EPERM && eroare != ENOENT && !schimbat(eroare);
}

// Walks one allowed folder depth-first, without recursion and never following a link.
// A folder's entries are read at once; its descriptor is kept only while subfolders of
// it wait their turn, at most `deschiseMaxim` of them at a time: a folder whose descriptor
// was let go is opened again from its nearest open ancestor and must be the same folder.
// The current path is one string, so memory follows the entries waiting, not the depth
// squared.
class Plimbare {
public:
    Plimbare(const QStringList& cuv, const std::vector<std::string>& ext, const Plafoane& p, qint64 inceput)
        : potrivire(cuv), extensii(ext), plafoane(p), start(inceput) {}

    qint64 cautate = 0;
    bool complet = true;
    Lovituri lovituri;

    // Once a ceiling is reached, each further allowed folder is still opened and its first
    // entry counted.
    void plimba(const QString& r) {
        oprit = false;
        radacina = r;
        cale = QFile::encodeName(r).toStdString();
        Descriptor fd = deschideInauntru(QFile::encodeName(r), QFile::encodeName(r), dosarCitit);
        if (!fd) {
            if (lipsaResurse(errno))
                complet = false;
            return; // an allowed folder that cannot be opened: the next one
        }
        citesteDosarul(std::move(fd));
        while (!stiva.empty() && !oprit)
            pasulUrmator();
        stiva.clear();
        deschise.clear();
    }

private:
    static constexpr size_t deschiseMaxim = 64;

    struct Nivel {
        Descriptor fd;      // invalid once let go or no longer needed
        size_t lungime = 0; // of `cale` at this folder
        dev_t dev = 0;      // to know the folder again when reopened
        ino_t ino = 0;
        std::vector<std::string> subdosare; // still to enter, the next last
    };

    bool pestePlafon() {
        const qint64 trecut = (Platforma::ceas().monoton().count()) - start;
        return trecut > plafoane.timp.count() || cautate > plafoane.intrari;
    }

    void pasulUrmator() {
        const size_t i = stiva.size() - 1;
        if (stiva[i].subdosare.empty()) {
            lasa(i);
            stiva.pop_back();
            return;
        }
        const std::string nume = std::move(stiva[i].subdosare.back());
        stiva[i].subdosare.pop_back();
        if (!stiva[i].fd && !redeschide(i)) {
            stiva[i].subdosare.clear();
            complet = false;
            return;
        }
        Descriptor sub = deschideComponenta(stiva[i].fd.get(), nume.c_str(), dosarCitit);
        const int eroare = errno;
        if (stiva[i].subdosare.empty())
            lasa(i);
        if (!sub) {
            if (lipsaResurse(eroare))
                complet = false;
            return; // an unreadable subfolder is skipped
        }
        cale.resize(stiva[i].lungime);
        cale += '/';
        cale += nume;
        citesteDosarul(std::move(sub));
    }

    // Reads the entries of the folder at `cale`, then keeps its descriptor when it has
    // subfolders to enter.
    void citesteDosarul(Descriptor fd) {
        DIR* dosar = ::fdopendir(fd.get());
        if (!dosar) {
            if (lipsaResurse(errno))
                complet = false;
            return;
        }
        fd.elibereaza();
        Nivel nivel;
        nivel.lungime = cale.size();
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(dosar);
            if (!e) {
                if (errno != 0 && lipsaResurse(errno))
                    complet = false;
                break;
            }
            if (!examineaza(::dirfd(dosar), e, nivel))
                break;
        }
        if (!nivel.subdosare.empty()) {
            std::reverse(nivel.subdosare.begin(), nivel.subdosare.end());
            nivel.fd = Descriptor(::fcntl(::dirfd(dosar), F_DUPFD_CLOEXEC, 0));
            if (!nivel.fd)
                complet = false;
        }
        ::closedir(dosar);
        if (nivel.subdosare.empty() || !nivel.fd)
            return;
        stiva.push_back(std::move(nivel));
        deschise.push_back(stiva.size() - 1);
        if (deschise.size() > deschiseMaxim)
            lasaPeCelMaiDeSus();
    }

    // One entry of the folder at `cale`; false once a ceiling is reached.
    bool examineaza(int dosarFd, const dirent* e, Nivel& nivel) {
        const char* nume = e->d_name;
        if (ascuns(nume))
            return true; // also "." and ".."
        ++cautate;
        if (pestePlafon()) {
            complet = false;
            oprit = true;
            return false;
        }
        if (blocare(nume) || e->d_type == DT_LNK)
            return true;
        bool esteDosar = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dosarFd, nume, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode))
                    return true;
                esteDosar = S_ISDIR(st.st_mode);
            }
        }
        if (esteDosar && !pachet(nume))
            nivel.subdosare.emplace_back(nume);
        if (!esteDosar && !extensii.empty() &&
            std::find(extensii.begin(), extensii.end(), extensie(nume)) == extensii.end())
            return true;
        if (potrivire.potriveste(nume))
            gasit(dosarFd, nume);
        return true;
    }

    void gasit(int dosarFd, const char* nume) {
        Element el;
        if (!citesteElement(dosarFd, nume, el))
            return;
        const qint64 ordine = lovituri.numar++;
        if (!lovituri.intra(el.dosar, el.dataMs.value_or(LLONG_MIN), ordine))
            return;
        el.cale = QByteArray::fromStdString(cale) + '/' + nume;
        lovituri.adauga({std::move(el), radacina, ordine});
    }

    // Level `i` needs its descriptor no more. The allowed folder's own is kept for the whole
    // walk: every other level can be opened again from it.
    void lasa(size_t i) {
        if (i == 0 || !stiva[i].fd)
            return;
        stiva[i].fd = Descriptor();
        if (!deschise.empty() && deschise.back() == i)
            deschise.pop_back();
    }

    // Too many held: the shallowest one goes, the allowed folder itself stays.
    void lasaPeCelMaiDeSus() {
        const auto loc = std::find_if(deschise.begin(), deschise.end(), [](size_t i) { return i > 0; });
        if (loc == deschise.end())
            return;
        Nivel& n = stiva[*loc];
        struct stat st {};
        if (::fstat(n.fd.get(), &st) == 0) {
            n.dev = st.st_dev;
            n.ino = st.st_ino;
        }
        n.fd = Descriptor();
        deschise.erase(loc);
    }

    // Opens level `i` again from its nearest open ancestor, component by component.
    bool redeschide(size_t i) {
        size_t j = i;
        while (j > 0 && !stiva[j - 1].fd)
            --j;
        if (j == 0)
            return false; // the allowed folder itself is always held
        Descriptor fd;
        int din = stiva[j - 1].fd.get();
        for (size_t k = j; k <= i; ++k) {
            const size_t de = stiva[k - 1].lungime + 1;
            const std::string nume = cale.substr(de, stiva[k].lungime - de);
            fd = deschideComponenta(din, nume.c_str(), prinDosar);
            if (!fd)
                return false;
            din = fd.get();
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_dev != stiva[i].dev || st.st_ino != stiva[i].ino)
            return false;
        stiva[i].fd = std::move(fd);
        deschise.push_back(i);
        return true;
    }

    Potrivire potrivire;
    const std::vector<std::string>& extensii;
    const Plafoane& plafoane;
    const qint64 start;
    bool oprit = false;
    QString radacina;
    std::string cale;
    std::vector<Nivel> stiva;
    std::deque<size_t> deschise; // levels holding a descriptor, shallowest first, in depth order
};

QJsonObject listareRadacini(const QStringList& r) {
    QJsonArray intrari;
    for (const QString& cale : r)
        intrari.append(QJsonObject{{QStringLiteral("id"), id(QFile::encodeName(cale), true)},
                                   {QStringLiteral("nume"), cale},
                                   {QStringLiteral("tip"), QStringLiteral("dosar")}});
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("dosar"), QString()},
            {QStringLiteral("intrari"), intrari}};
}

// The regular file a handle names, opened with `flags` (its type checked on the descriptor).
struct Deschis {
    Descriptor fd;
    QByteArray cale;
    qint64 marime;
};

std::optional<Deschis> deschideDupaId(const QString& handle, int flags) {
    const auto cale = handle.startsWith(u'f') ? caleDin(handle) : std::nullopt;
    const auto radacina = cale ? radacinaPentru(*cale) : std::nullopt;
    if (!radacina)
        return std::nullopt;
    Descriptor fd = deschideInauntru(QFile::encodeName(*radacina), *cale, flags | O_NONBLOCK | O_NOCTTY);
    const auto st = deFelul(fd, S_IFREG);
    if (!st)
        return std::nullopt;
    return Deschis{std::move(fd), *cale, qint64(st->st_size)};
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

    const QString stale = QStringLiteral("Dosarul nu mai e printre cele permise; listează din nou dosarele.");
    const auto cale = handle.startsWith(u'd') ? caleDin(handle) : std::nullopt;
    const auto radacina = cale ? radacinaPentru(*cale) : std::nullopt;
    if (!radacina)
        return esec(stale);

    Descriptor fd = deschideInauntru(QFile::encodeName(*radacina), *cale, dosarCitit);
    const int eroare = errno;
    if (!fd)
        return esec(schimbat(eroare) ? stale : QStringLiteral("Dosarul nu se poate citi."));
    if (!deFelul(fd, S_IFDIR))
        return esec(stale);
    DIR* dosar = ::fdopendir(fd.get());
    if (!dosar)
        return esec(QStringLiteral("Dosarul nu se poate citi."));
    fd.elibereaza();
    std::vector<std::pair<std::vector<uint>, Element>> elemente;
    while (const dirent* e = ::readdir(dosar)) {
        if (ascuns(e->d_name) || blocare(e->d_name))
            continue;
        Element el;
        el.cale = *cale + '/' + e->d_name;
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
                        {QStringLiteral("dosar"), relativ(text(*cale), *radacina)},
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
    for (const QString& radacina : r)
        plimbare.plimba(radacina);

    const qint64 n = plimbare.lovituri.numar;
    QString mesaj;
    if (n == 0)
        mesaj = QStringLiteral("N-am găsit nimic cu „") + text + QStringLiteral("” în dosarele permise.");
    else if (n > limitaCautare)
        mesaj = QStringLiteral("Primele %1 din %2.").arg(limitaCautare).arg(n);
    if (!plimbare.complet)
        mesaj += QStringLiteral(" Căutarea s-a oprit la plafon (dosare foarte mari); poate mai sunt.");

    QJsonArray fisiere;
    for (const Lovitura& l : plimbare.lovituri.pastrate)
        fisiere.append(intrare(l.element, l.radacina));
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("complet"), plimbare.complet},
            {QStringLiteral("cautate"), plimbare.cautate},
            {QStringLiteral("mesaj"), taieOrizontal(mesaj)},
            {QStringLiteral("fisiere"), fisiere}};
}

std::optional<QString> caleFisier(const QString& handle) {
    const auto deschis = deschideDupaId(handle, O_PATH);
    if (!deschis)
        return std::nullopt;
    return text(deschis->cale);
}

Fisier::Fisier(Descriptor f, QString nume, qint64 marime)
    : fd(std::move(f)), nume_(std::move(nume)), marime_(marime) {}

std::optional<QByteArray> Fisier::citeste(qint64 limita) const {
    pas();
    QByteArray octeti;
    octeti.resize(qMin(marime_, limita) + 1);
    qint64 citit = 0;
    for (;;) {
        if (citit == octeti.size()) {
            if (citit > limita)
                break;
            octeti.resize(qMin(2 * octeti.size(), limita + 1));
        }
        const ssize_t n =
            ::pread(fd.get(), octeti.data() + citit, size_t(octeti.size() - citit), off_t(citit));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        citit += n;
    }
    octeti.truncate(citit);
    return octeti;
}

std::optional<Fisier> deschideFisier(const QString& handle) {
    auto deschis = deschideDupaId(handle, O_RDONLY);
    if (!deschis)
        return std::nullopt;
    return Fisier(std::move(deschis->fd), text(ultimaComponenta(deschis->cale)), deschis->marime);
}

void laFiecarePas(std::function<void()> p) {
    pasProba() = std::move(p);
}

} // namespace DosarePermise
