#pragma once

#include <QByteArray>
#include <QString>

// The service's own hashing and randomness (OpenSSL), independent of the program it serves.
namespace Criptare {

// `octeti` bytes from OpenSSL's secure random source, as unpadded base64url.
QString aleator(int octeti);

// `octeti` random bytes as lower-case hexadecimal.
QString aleatorHex(int octeti);

// SHA-256 as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray& date);

// The PKCE S256 challenge of a verifier: base64url without padding of SHA-256(verifier).
QString provocareS256(const QString& verificator);

} // namespace Criptare
