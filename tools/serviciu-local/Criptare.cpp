/*
 * Draws random bytes and computes SHA-256 digests through OpenSSL, then encodes them as text. The
 * two helpers work on raw bytes and throw std::runtime_error when OpenSSL fails, so callers never
 * get a partial result; the public functions only choose the encoding.
 */
#include "Criptare.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace Criptare {
namespace {

QByteArray octetiAleatori(int n) {
    QByteArray b(n, '\0');
    // A service that cannot draw secrets must not hand out guessable ones.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), n) != 1)
        throw std::runtime_error("RAND_bytes");
    return b;
}

QByteArray sha256(const QByteArray& date) {
    unsigned char rezumat[EVP_MAX_MD_SIZE];
    unsigned int lungime = 0;
    if (EVP_Digest(date.constData(), static_cast<size_t>(date.size()), rezumat, &lungime, EVP_sha256(),
                   nullptr) != 1)
        throw std::runtime_error("EVP_Digest");
    // `lungime` was set by EVP_Digest: 32 for SHA-256, less than the buffer's size.
    return QByteArray(reinterpret_cast<const char*>(rezumat), static_cast<int>(lungime));
}

} // namespace

// 32 bytes give 43 characters: base64 would make 44, the last one padding.
QString aleator(int octeti) {
    return QString::fromLatin1(
        octetiAleatori(octeti).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Two digits per byte, so 16 bytes give 32 characters.
QString aleatorHex(int octeti) {
    return QString::fromLatin1(octetiAleatori(octeti).toHex());
}

QString sha256Hex(const QByteArray& date) {
    return QString::fromLatin1(sha256(date).toHex());
}

// Encodes the 32 raw digest bytes, not their hexadecimal form, so the challenge has 43 characters.
QString provocareS256(const QString& verificator) {
    return QString::fromLatin1(sha256(verificator.toUtf8())
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace Criptare
