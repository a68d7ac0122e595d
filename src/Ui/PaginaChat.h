#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QUrl>

class PunteChat;
class VedereChat;

// The assistant's chat page as the rest of the program addresses it: its addresses, the
// one web view that shows it, a conversation to open at the next load, and handing a
// message to the page's own `window.kolviPrimeste`. Main thread only.
namespace PaginaChat {

// The chat web view, empty while none exists (it empties itself when the view dies), and
// the bridge that tells which document it shows.
VedereChat* web();
void puneWeb(VedereChat* vedere, PunteChat* punte);

// The conversation the next load opens; 0 = none.
int conversatieDeDeschis();
void puneConversatieDeDeschis(int id);

// portal + "/asistent?mod=desktop", and the same + "&conv=" + n.
QUrl adresa();
QUrl adresaConversatie(int n);

// Opens conversation `id` now when the view exists, else at its next load (< 1: nothing).
void deschideConversatia(int id);

// Waits up to 20 s for the page's `window.kolviPrimeste`, calls it once with `o` and gives
// its answer, however long the page takes while it stays: true exactly when it returned (or
// resolved to) true or a non-zero number. Only a portal document gets `o`, and only the one
// that was probed.
QCoro::Task<bool> primeste(QJsonObject o);

} // namespace PaginaChat
