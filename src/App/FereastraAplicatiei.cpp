/*
 * Runs the main window in a process of its own and keeps it in step with the program over a Canal.
 * Messages from the program arrive in primit, which picks the action by "fel"; window changes,
 * menu choices, token requests and log lines go back the other way. Exchanges that need an answer
 * carry a number: jeton waits for the reply with its own, and primeste returns the one it was
 * given. Closing the window only hides it, while sfarsit ends this side, once.
 */
#include "App/FereastraAplicatiei.h"

#include "App/Canal.h"
#include "Baza/Jurnal.h"
#include "Ui/PaginaChat.h"
#include "Ui/PunteChat.h"
#include "Ui/Tema.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoro/QCoroFuture>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// The frame is stored under this key; with another name, frames saved earlier would no longer be
// found.
const QString cheieCadru = QStringLiteral("KolviAiFereastra");

// The main window is never closed: its close button only hides it, and the program decides
// what else happens.
class Cadru final : public QWidget {
public:
    explicit Cadru(std::function<void()> inchidere) : laInchidere(std::move(inchidere)) {}

protected:
    void closeEvent(QCloseEvent* e) override {
        // An ignored close event leaves the window as it is, so hiding it is up to the callback.
        e->ignore();
        laInchidere();
    }

private:
    std::function<void()> laInchidere;
};

} // namespace

// In an available area of 1920 by 1040 at the origin, a window of 1040 by 860 gets its top left
// corner at (440, 90). Without a screen it stays where it is.
void FereastraAplicatiei::centreaza(QWidget* w) {
    const QScreen* ecran = QGuiApplication::primaryScreen();
    if (!ecran)
        return;
    QRect cadru(QPoint(), w->size());
    cadru.moveCenter(ecran->availableGeometry().center());
    w->move(cadru.topLeft());
}

void FereastraAplicatiei::aduceInFata(QWidget* w) {
    // Clears the minimised bit alone, so a maximised window comes back maximised.
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}

// An action raised by `stare` goes out as a message whose kind is the action's own text.
FereastraAplicatiei::FereastraAplicatiei(qintptr capat, std::function<void()> sfarsitul, QObject* parinte)
    : QObject(parinte), canal(new Canal(capat, this)), laSfarsit(std::move(sfarsitul)),
      stare([this](const QString& actiune) { canal->trimite(Canal::mesaj(actiune.toLatin1().constData())); }),
      meniu(new QMenu) {
    connect(canal, &Canal::primit, this, &FereastraAplicatiei::primit);
    connect(canal, &Canal::inchis, this, &FereastraAplicatiei::sfarsit);
    PunteChat::sursaJeton = [this] { return jeton(); };

    auto* w = new Cadru([this] { inchisa(); });
    w->setWindowTitle(QStringLiteral("Kolvi-ai"));
    Tema::aplica(w);
    auto* continut = new QVBoxLayout(w);
    continut->setContentsMargins(0, 0, 0, 0);
    continut->addWidget(new FereastraPrincipala(
        stare, [this] { canal->trimite(Canal::mesaj("programe")); }, meniu));
    w->resize(1040, 860);
    // With nothing stored, as at a first run, restoring fails; the size set just above then stands
    // and the window is centred.
    if (!w->restoreGeometry(QSettings().value(cheieCadru).toByteArray()))
        centreaza(w);
    w->installEventFilter(this);
    fereastra_ = w;
    // Ended by a signal (the program gone), the process still keeps the window's frame.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { salveazaCadrul(); });
}

FereastraAplicatiei::~FereastraAplicatiei() {
    // The hook captures this object, so it must not outlive it.
    PunteChat::sursaJeton = nullptr;
    delete fereastra_;
    delete meniu;
}

void FereastraAplicatiei::primit(const QJsonObject& m) {
    const QString f = m.value(QStringLiteral("fel")).toString();
    if (f == QLatin1String("stare")) {
        stare.preia(m);
    } else if (f == QLatin1String("meniu")) {
        puneMeniul(m.value(QStringLiteral("elemente")).toArray());
    } else if (f == QLatin1String("arata")) {
        aduceInFata(fereastra_);
    } else if (f == QLatin1String("conversatie")) {
        PaginaChat::deschideConversatia(m.value(QStringLiteral("id")).toInt());
    } else if (f == QLatin1String("primeste")) {
        // The task goes on after this handle is dropped; primit returns without waiting and the
        // answer is sent when the page has one.
        auto sarcina =
            primeste(m.value(QStringLiteral("nr")).toInt(), m.value(QStringLiteral("mesaj")).toObject());
    } else if (f == QLatin1String("jeton")) {
        const auto j = jetoane.find(m.value(QStringLiteral("nr")).toInt());
        // A reply whose number is unknown or already answered is ignored.
        if (j == jetoane.end())
            return;
        // The text goes in before finish, because finish is what wakes jeton, which then looks for
        // a result.
        j->second->addResult(m.value(QStringLiteral("text")).toString());
        j->second->finish();
        jetoane.erase(j);
    } else if (f == QLatin1String("inchide")) {
        sfarsit();
    }
}

// The same items as the tray's menu; choosing one has the program do it.
void FereastraAplicatiei::puneMeniul(const QJsonArray& elemente) {
    meniu->clear();
    for (qsizetype i = 0; i < elemente.size(); ++i) {
        const QJsonObject e = elemente[i].toObject();
        if (e.value(QStringLiteral("separator")).toBool()) {
            meniu->addSeparator();
            continue;
        }
        const QString text = e.value(QStringLiteral("text")).toString();
        QAction* a = meniu->addAction(text);
        a->setCheckable(e.value(QStringLiteral("bifabil")).toBool());
        a->setChecked(e.value(QStringLiteral("bifat")).toBool());
        a->setEnabled(e.value(QStringLiteral("activ")).toBool());
        a->setVisible(e.value(QStringLiteral("vizibil")).toBool());
        // The index is the position in the received array, separators included: for an item, a
        // separator and a second item, the second item sends 2.
        connect(a, &QAction::triggered, this, [this, i, text] {
            // Chosen by a screen reader's action, the menu would stay open, holding the keyboard
            // from the window the item opens in the program.
            meniu->hide();
            canal->trimite(Canal::mesaj("meniu", {{QStringLiteral("index"), i}, {QStringLiteral("text"), text}}));
        });
    }
}

bool FereastraAplicatiei::eventFilter(QObject* o, QEvent* e) {
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::ActivationChange:
        // One message for a run of changes.
        if (!stareDeSpus) {
            stareDeSpus = true;
            QMetaObject::invokeMethod(this, &FereastraAplicatiei::spuneStarea, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(o, e);
}

void FereastraAplicatiei::spuneStarea() {
    // Cleared before the state is read, so a later change queues a new message. What is sent is
    // the state at this moment, after the whole run of changes.
    stareDeSpus = false;
    if (!fereastra_)
        return;
    canal->trimite(Canal::mesaj("fereastra", {{QStringLiteral("vizibila"), fereastra_->isVisible()},
                                     {QStringLiteral("minimizata"), fereastra_->isMinimized()},
                                     {QStringLiteral("activa"), fereastra_->isActiveWindow()}}));
}

void FereastraAplicatiei::inchisa() {
    // The program hears "inchisa" before the "fereastra" message that reports the window hidden,
    // since that one is queued by the event filter.
    salveazaCadrul();
    fereastra_->hide();
    canal->trimite(Canal::mesaj("inchisa"));
}

QCoro::Task<QString> FereastraAplicatiei::jeton() {
    const int nr = ++urmatorul;
    auto promisiune = std::make_shared<QPromise<QString>>();
    promisiune->start();
    QFuture<QString> text = promisiune->future();
    // Stored before the request leaves, so the reply finds it. The coroutine shares ownership of
    // the promise, which therefore survives being erased from the map while the wait is on.
    jetoane.emplace(nr, promisiune);
    canal->trimite(Canal::mesaj("jeton", {{QStringLiteral("nr"), nr}}));
    co_await text;
    // Without the program there is no token: the page hears it is not connected.
    co_return text.resultCount() > 0 ? text.result() : PunteChat::raspunsJeton({.cod = -1, .corp = {}});
}

QCoro::Task<> FereastraAplicatiei::primeste(int nr, QJsonObject o) {
    // The channel may be deleted while the page is working. After the wait only this guard and the
    // coroutine's own copies are used, not the object's members.
    const QPointer<Canal> c(canal);
    auto primire = PaginaChat::primeste(std::move(o));
    const bool ok = co_await primire;
    if (c)
        c->trimite(Canal::mesaj("primit", {{QStringLiteral("nr"), nr}, {QStringLiteral("ok"), ok}}));
}

void FereastraAplicatiei::jurnal(const QString& text) {
    canal->trimite(Canal::mesaj("jurnal", {{QStringLiteral("text"), text}}));
}

void FereastraAplicatiei::salveazaCadrul() const {
    if (fereastra_)
        QSettings().setValue(cheieCadru, fereastra_->saveGeometry());
}

// Reached by the program's "inchide" message and by the channel closing; the flag lets only the
// first through.
void FereastraAplicatiei::sfarsit() {
    if (terminat)
        return;
    terminat = true;
    salveazaCadrul();
    // The map is emptied before the promises finish, so nothing changes it during the loop.
    // Finished without a result, they make the waiting jeton calls return the not connected
    // answer.
    for (auto& [nr, promisiune] : std::exchange(jetoane, {}))
        promisiune->finish();
    fereastra_->hide();
    // Deferred, because this can run inside a signal of the channel, which is a child of this
    // object.
    deleteLater();
    laSfarsit();
}
