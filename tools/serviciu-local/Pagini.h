#pragma once

#include <QString>

// The HTML pages of the portal double: device confirmation, chat, phone, index and errors.
namespace Pagini {

// Text made safe for HTML element content and attribute values.
QString html(const QString& text);

// The device page: who asks, and a "Confirmă" button that posts the four items back.
QString dispozitiv(const QString& provocare, const QString& stare, const QString& nume,
                   const QString& platforma);

// A short page with a title and one sentence.
QString mesaj(const QString& titlu, const QString& text);

// The chat page of "/asistent": uses window.KOLVI when the desktop bridge offers it and
// defines window.kolviPrimeste. `conversatie` 0 = a new conversation.
QString asistent(const QString& mod, int conversatie);

// The "phone": queues agent commands and shows answers, screenshots and files (control API).
QString telefon();

// Links to the other pages.
QString index();

} // namespace Pagini
