/*
 * Reads values leniently out of JSON objects, hashes files and makes the PKCE texts. The readers
 * answer none, or an empty list, for a missing or unsuitable value, so callers have one result to
 * check. text and int_ share intregNumar, which keeps large integers exact. amprenta opens a file
 * by its path and leaves the hashing to amprentaDescriptor, which also serves callers that already
 * hold a descriptor.
 */
#include "Baza/Json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <cmath>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace Json {

namespace {

// 2^63: the first double above the range of qint64.
constexpr double limitaInt64 = 9223372036854775808.0;

// A finite number whose value lies inside qint64 once truncated toward zero.
std::optional<qint64> trunchiat(double d) {
    if (!std::isfinite(d))
        return std::nullopt;
    const double t = std::trunc(d);
    // The upper bound is excluded because 2^63 itself does not fit, while -2^63 does; outside this
    // range the cast below would be undefined.
    if (t < -limitaInt64 || t >= limitaInt64)
        return std::nullopt;
    return static_cast<qint64>(t);
}

// Numbers keep their exact integer value when the parser stored one.
std::optional<qint64> intregNumar(const QJsonValue& v) {
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    const QVariant variant = v.toVariant();
    // A double holds every integer exactly only up to 2^53: 9007199254740993 taken through a
    // double would come back as 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    return trunchiat(v.toDouble());
}

QString textNumar(const QJsonValue& v) {
    if (v.isBool())
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    const double d = v.toDouble();
    // 42.0 prints as "42"; 1.5 truncates to 1, which differs, so it takes the shortest form below,
    // as does 1e300, which has no qint64.
    if (const auto i = intregNumar(v); i && static_cast<double>(*i) == d)
        return QString::number(*i);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

bool intregText(const QString& t) {
    qsizetype i = (t.startsWith(u'+') || t.startsWith(u'-')) ? 1 : 0;
    if (i == t.size())
        return false;
    // Compares with the ASCII digits; QChar::isDigit would also let in the digits of other
    // scripts.
    for (; i < t.size(); ++i)
        if (t[i] < u'0' || t[i] > u'9')
            return false;
    return true;
}

} // namespace

std::optional<QJsonObject> obiect(const QJsonObject& o, const QString& cheie) {
    const QJsonValue v = o.value(cheie);
    if (!v.isObject())
        return std::nullopt;
    return v.toObject();
}

std::optional<QString> text(const QJsonObject& o, const QString& cheie) {
    const QJsonValue v = o.value(cheie);
    if (v.isString()) {
        QString t = v.toString();
        if (t.isEmpty())
            return std::nullopt;
        return t;
    }
    if (v.isDouble() || v.isBool())
        return textNumar(v);
    return std::nullopt;
}

QList<QJsonObject> lista(const QJsonObject& o, const QString& cheie) {
    const QJsonValue v = o.value(cheie);
    if (!v.isArray())
        return {};
    QList<QJsonObject> rezultat;
    const QJsonArray a = v.toArray();
    rezultat.reserve(a.size());
    for (const QJsonValue& element : a) {
        // One element of another kind voids the whole list, so a caller does not work on part of
        // it unknowingly.
        if (!element.isObject())
            return {};
        rezultat.append(element.toObject());
    }
    return rezultat;
}

std::optional<qint64> int_(const QJsonObject& o, const QString& cheie) {
    const QJsonValue v = o.value(cheie);
    if (v.isDouble() || v.isBool())
        return intregNumar(v);
    // Numbers have returned already, so only a string can succeed here: "-7" gives -7, while
    // "7.5", "" and digits past the range of qint64 give none.
    const auto t = text(o, cheie);
    if (!t || !intregText(*t))
        return std::nullopt;
    bool bun = false;
    const qint64 n = t->toLongLong(&bun, 10);
    if (!bun)
        return std::nullopt;
    return n;
}

std::optional<QString> amprenta(const QString& cale) {
    const int fd = ::open(QFile::encodeName(cale).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QString rezultat = amprentaDescriptor(fd);
    ::close(fd);
    return rezultat;
}

// Hashes from the descriptor's current position and leaves it open: closing it is the caller's
// part. SHA-256 gives 32 bytes, written as 64 digits.
QString amprentaDescriptor(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr size_t bucata = 1'048'576;
    std::vector<unsigned char> tampon(bucata);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    for (;;) {
        const ssize_t n = ::read(fd, tampon.data(), bucata);
        if (n <= 0)
            break; // end of file, or a read error: the digest covers what was read
        EVP_DigestUpdate(ctx.get(), tampon.data(), static_cast<size_t>(n));
    }

    unsigned char rezumat[EVP_MAX_MD_SIZE];
    unsigned int lungime = 0;
    EVP_DigestFinal_ex(ctx.get(), rezumat, &lungime);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(rezumat), lungime).toHex());
}

} // namespace Json

namespace JsonText {

QString eroare(const QString& cod, const QString& mesaj) {
    const QJsonObject o{{QStringLiteral("eroare"), cod}, {QStringLiteral("mesaj"), mesaj}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace JsonText

namespace PKCE {

namespace {
QString base64url(const QByteArray& octeti) {
    return QString::fromLatin1(
        octeti.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
} // namespace

QString aleator(int octeti) {
    const qsizetype n = qMax(octeti, 0);
    // Whole 32-bit words are drawn and the surplus dropped: 5 bytes take (5 + 3) / 4 = 2 words,
    // and 5 of their 8 bytes are kept. A negative count gives an empty text.
    std::vector<quint32> cuvinte((n + 3) / 4);
    QRandomGenerator::system()->fillRange(cuvinte.data(), static_cast<qsizetype>(cuvinte.size()));
    return base64url(QByteArray(reinterpret_cast<const char*>(cuvinte.data()), n));
}

// Hashes the verifier's characters, not the random bytes they encode; the 32-byte digest makes the
// 43 characters.
QString provocare(const QString& pentru) {
    return base64url(QCryptographicHash::hash(pentru.toUtf8(), QCryptographicHash::Sha256));
}

} // namespace PKCE
