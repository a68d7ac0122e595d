#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Lenient readers over decoded JSON objects, the SHA-256 file fingerprint, the error text
// for the chat page and the two PKCE functions. Pure: no logging, no state.
namespace Json {

// The value if it is an object.
std::optional<QJsonObject> obiect(const QJsonObject& o, const QString& cheie);

// A non-empty text, or a number in its decimal form (42 -> "42", true -> "1").
std::optional<QString> text(const QJsonObject& o, const QString& cheie);

// The value if it is an array of objects only; otherwise empty.
QList<QJsonObject> lista(const QJsonObject& o, const QString& cheie);

// A number truncated toward zero (booleans 1/0), or a text of the form [+-]digits.
// Out of range or not finite: none.
std::optional<qint64> int_(const QJsonObject& o, const QString& cheie);

// SHA-256 of the file as 64 lower-case hexadecimal digits; none when it cannot be opened.
std::optional<QString> amprenta(const QString& cale);
// The same of what is left to read from an open file.
QString amprentaDescriptor(int fd);

} // namespace Json

namespace JsonText {

// {"eroare": cod, "mesaj": mesaj} as compact JSON.
QString eroare(const QString& cod, const QString& mesaj);

} // namespace JsonText

namespace PKCE {

// `octeti` bytes from the system's secure random source, as unpadded base64url.
QString aleator(int octeti);

// The S256 code challenge of a verifier (43 characters).
QString provocare(const QString& pentru);

} // namespace PKCE
