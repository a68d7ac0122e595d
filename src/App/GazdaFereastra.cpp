/*
 * Runs the main window in a child process and talks to it in JSON messages over a Canal. Calls
 * such as arata and primeste first go through porneste, which makes the channel, starts the other
 * side and sends the current state and menu. Replies and requests enter at primit and are sorted
 * by their "fel" field. The counter ascunderi ties a delayed release to one particular hiding, and
 * asteptari pairs each question's number with the promise its caller awaits. When the channel
 * closes, terminat resets the window flags and finishes the promises still open.
 */
#include "App/GazdaFereastra.h"

#include "App/Canal.h"
#include "Baza/Jurnal.h"
#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"
#include "Ui/Fereastra.h"
#include "Ui/PaginaChat.h"
#include "Ui/PunteChat.h"

#include <QAction>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QEvent>
#include <QJsonArray>
#include <QMenu>
#include <QProcess>

using namespace std::chrono_literals;

GazdaFereastra::Pornire GazdaFereastra::procesCopil(QString program) {
    return [program](qintptr capat, QObject* gazda) {
        auto* proces = new QProcess(gazda);
        proces->setProgram(program);
        proces->setArguments({QLatin1String(optiune)});
        // The child's output goes straight to this program's own streams, so nothing has to be
        // read from it here.
        proces->setProcessChannelMode(QProcess::ForwardedChannels);
        Platforma::daCanalul(*proces, capat);
        // QProcess emits finished only for a process that did start, so the failure branch below
        // has to delete the object itself.
        QObject::connect(proces, &QProcess::finished, proces, &QObject::deleteLater);
        proces->start();
        // Blocks until the launch has worked or failed, because porneste returns the outcome at
        // once.
        const bool pornit = proces->waitForStarted();
        // The child holds its copy now.
        Platforma::inchideCapat(capat);
        if (!pornit) {
            Jurnal::scrie(QStringLiteral("EROARE fereastra: procesul ferestrei nu a pornit: ") +
                          proces->errorString());
            proces->deleteLater();
        }
        return pornit;
    };
}

GazdaFereastra::GazdaFereastra(StareAplicatie& stare, Pornire p, QObject* parinte)
    : QObject(parinte), s(stare), pornire(std::move(p)) {
    // Changes made while no process runs are dropped by trimiteStarea; porneste makes up for them
    // by sending the state after each start.
    connect(&s, &StareAplicatie::schimbata, this, &GazdaFereastra::trimiteStarea);
}

void GazdaFereastra::puneMeniul(QMenu* m) {
    meniu = m;
    // Qt tells a menu about changes to its actions through events, and eventFilter turns those
    // into a resend.
    meniu->installEventFilter(this);
    trimiteMeniul();
}

GazdaFereastra::~GazdaFereastra() {
    // Asks first, then waits up to 5 seconds for each child process: an older one may still be
    // ending beside the current one.
    inchide();
    // The window's process gets the time to end on its own, keeping its frame.
    for (auto* proces : findChildren<QProcess*>())
        proces->waitForFinished(5000);
}

bool GazdaFereastra::ruleaza() const {
    // A process that was asked to end no longer counts as running even though its channel is still
    // open, so a showing in that time starts a new one.
    return canal && canal->deschis() && !laSfarsit;
}

bool GazdaFereastra::porneste() {
    if (ruleaza())
        return true;
    const auto capete = Platforma::perecheCanal();
    if (!capete) {
        Jurnal::scrie(QStringLiteral("EROARE fereastra: canalul catre fereastra nu s-a putut face"));
        return false;
    }
    // A process still ending goes its way alone.
    if (canal) {
        // Cut off first, so that the late closing of the old channel cannot reach terminat and
        // clear the new one.
        canal->disconnect(this);
        canal->deleteLater();
    }
    canal = new Canal(capete->first, this);
    connect(canal, &Canal::primit, this, &GazdaFereastra::primit);
    connect(canal, &Canal::inchis, this, &GazdaFereastra::terminat);
    if (!pornire(capete->second, this)) {
        // Deleting the channel also nulls the QPointer, so ruleaza stays false and the next call
        // tries again.
        delete canal;
        return false;
    }
    // Must come before the sends below: they ask ruleaza, which is false while this flag is set.
    laSfarsit = false;
    ++ascunderi;
    trimiteStarea();
    trimiteMeniul();
    // A conversation chosen while no process ran waits here. It is reset to 0 once taken, so a
    // later start does not open it again.
    if (const int id = PaginaChat::conversatieDeDeschis()) {
        PaginaChat::puneConversatieDeDeschis(0);
        canal->trimite(Canal::mesaj("conversatie", {{QStringLiteral("id"), id}}));
    }
    return true;
}

void GazdaFereastra::arata() {
    if (!porneste())
        return;
    canal->trimite(Canal::mesaj("arata"));
}

void GazdaFereastra::deschideConversatia(int id) {
    if (id < 1)
        return;
    if (ruleaza())
        canal->trimite(Canal::mesaj("conversatie", {{QStringLiteral("id"), id}}));
    else
        PaginaChat::puneConversatieDeDeschis(id);
}

QCoro::Task<bool> GazdaFereastra::primeste(QJsonObject o) {
    if (!porneste())
        co_return false;
    const int nr = ++urmatorul;
    auto promisiune = std::make_shared<QPromise<bool>>();
    promisiune->start();
    QFuture<bool> raspuns = promisiune->future();
    // Stored before the message leaves, so that the answer finds its number.
    asteptari.emplace(nr, promisiune);
    canal->trimite(Canal::mesaj("primeste", {{QStringLiteral("nr"), nr}, {QStringLiteral("mesaj"), o}}));
    co_await raspuns;
    // A promise finished by terminat holds no result: the count is 0 and the answer is false,
    // without reading a result that is not there.
    co_return raspuns.resultCount() > 0 && raspuns.result();
}

void GazdaFereastra::inchide() {
    if (!ruleaza())
        return;
    vizibila_ = minimizata_ = activa_ = false;
    laSfarsit = true;
    canal->trimite(Canal::mesaj("inchide"));
}

void GazdaFereastra::primit(const QJsonObject& m) {
    // A missing or unknown "fel" matches no branch and is ignored. The tasks started below run on
    // after their handle is dropped, so this slot does not wait for them.
    const QString f = m.value(QStringLiteral("fel")).toString();
    if (f == QLatin1String("fereastra"))
        urmeaza(m);
    else if (f == QLatin1String("inchisa"))
        emit inchisa();
    else if (f == QLatin1String("programe"))
        emit programeCerute();
    else if (f == QLatin1String("conecteaza"))
        auto sarcina = s.conecteaza();
    else if (f == QLatin1String("iesi"))
        auto sarcina = s.iesi();
    else if (f == QLatin1String("meniu"))
        alege(m.value(QStringLiteral("index")).toInt(-1), m.value(QStringLiteral("text")).toString());
    else if (f == QLatin1String("jeton"))
        auto sarcina = raspundeJeton(m.value(QStringLiteral("nr")).toInt());
    else if (f == QLatin1String("primit"))
        raspuns(m.value(QStringLiteral("nr")).toInt(), m.value(QStringLiteral("ok")).toBool());
    else if (f == QLatin1String("jurnal"))
        Jurnal::scrie(m.value(QStringLiteral("text")).toString());
}

void GazdaFereastra::urmeaza(const QJsonObject& m) {
    const bool eraVizibila = vizibila_;
    vizibila_ = m.value(QStringLiteral("vizibila")).toBool();
    minimizata_ = m.value(QStringLiteral("minimizata")).toBool();
    activa_ = m.value(QStringLiteral("activa")).toBool();
    if (eraVizibila == vizibila_)
        return;
    // If a hiding makes the counter 5 and the next showing makes it 6, the release waiting for 5
    // sees the difference and gives up.
    ++ascunderi;
    if (!vizibila_)
        auto sarcina = elibereazaDupa(ascunderi);
}

void GazdaFereastra::alege(qsizetype index, const QString& text) {
    // Only the item the window showed: the menu may have changed since.
    const QList<QAction*> elemente = meniu ? meniu->actions() : QList<QAction*>();
    // Stops both the -1 of a message without an index and an index past the end of a menu that has
    // shrunk.
    if (index < 0 || index >= elemente.size())
        return;
    QAction* a = elemente[index];
    if (a->text() == text && a->isEnabled() && !a->isSeparator())
        a->trigger();
}

void GazdaFereastra::raspuns(int nr, bool ok) {
    const auto a = asteptari.find(nr);
    if (a == asteptari.end())
        return;
    // The result goes in before finish, since a finished promise takes no more.
    a->second->addResult(ok);
    a->second->finish();
    asteptari.erase(a);
}

QCoro::Task<> GazdaFereastra::raspundeJeton(int nr) {
    // Remembers the channel that asked: by the time the text is ready, canal may be null or belong
    // to a newer process.
    const QPointer<Canal> c(canal);
    auto cerere = PunteChat::textJeton();
    const QString text = co_await cerere;
    if (c)
        c->trimite(Canal::mesaj("jeton", {{QStringLiteral("nr"), nr}, {QStringLiteral("text"), text}}));
}

void GazdaFereastra::terminat() {
    if (!laSfarsit)
        Jurnal::scrie(QStringLiteral("EROARE fereastra: procesul ferestrei s-a oprit singur"));
    // Deleted later, not now, because this runs inside the channel's own signal.
    canal->deleteLater();
    canal = nullptr;
    vizibila_ = minimizata_ = activa_ = false;
    ++ascunderi;
    // The map is emptied first and the loop walks what was taken out, so questions asked from now
    // on are kept apart.
    for (auto& [nr, promisiune] : std::exchange(asteptari, {}))
        promisiune->finish();
}

void GazdaFereastra::trimiteStarea() {
    if (ruleaza())
        canal->trimite(Canal::mesaj("stare", s.valori()));
}

void GazdaFereastra::trimiteMeniul() {
    // Cleared before the early return; otherwise a change made while no process runs would block
    // every later resend.
    meniuDeTrimis = false;
    if (!ruleaza() || !meniu)
        return;
    QJsonArray elemente;
    for (const QAction* a : meniu->actions()) {
        // Separators and hidden items are sent too, so an item's place in the array is the index
        // that alege looks up.
        if (a->isSeparator())
            elemente.append(QJsonObject{{QStringLiteral("separator"), true}});
        else
            elemente.append(QJsonObject{{QStringLiteral("text"), a->text()},
                                        {QStringLiteral("bifabil"), a->isCheckable()},
                                        {QStringLiteral("bifat"), a->isChecked()},
                                        {QStringLiteral("activ"), a->isEnabled()},
                                        {QStringLiteral("vizibil"), a->isVisible()}});
    }
    canal->trimite(Canal::mesaj("meniu", {{QStringLiteral("elemente"), elemente}}));
}

bool GazdaFereastra::eventFilter(QObject* o, QEvent* e) {
    const auto t = e->type();
    // One message for a run of changes.
    if ((t == QEvent::ActionAdded || t == QEvent::ActionChanged || t == QEvent::ActionRemoved) &&
        !meniuDeTrimis) {
        meniuDeTrimis = true;
        // Queued, so it runs once control is back in the event loop: ten items added in a row give
        // one message.
        QMetaObject::invokeMethod(this, &GazdaFereastra::trimiteMeniul, Qt::QueuedConnection);
    }
    return QObject::eventFilter(o, e);
}

QCoro::Task<> GazdaFereastra::elibereazaDupa(quint64 ascundere) {
    const QPointer<GazdaFereastra> g(this);
    co_await Platforma::ceas().dormi(ascunsPanaLaEliberare);
    // A question on its way to the page keeps the page.
    while (g && g->ascunderi == ascundere && !g->asteptari.empty())
        co_await Platforma::ceas().dormi(20s);
    // Checked again after the waits, during which the object may have gone, the window may have
    // been shown or the process may have ended.
    if (!g || g->ascunderi != ascundere || !g->ruleaza())
        co_return;
    g->inchide();
    Jurnal::scrie(QStringLiteral("chat: eliberat dupa 30 de minute cu fereastra ascunsa"));
}
