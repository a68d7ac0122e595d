/*
 * Drives the program from launch to exit and ties its parts together. lanseaza builds the window
 * host, the quick question, the shortcut and the tray menu in an order that later steps rely on,
 * then starts the update and account work. Requests from the menu, the desktop or a notification
 * click arrive afterwards as signals or callbacks. Announcements of the agent pass through ritm_,
 * while the other notifications go straight to notificare. The hooks installed in Agent and
 * Actualizare hold a QPointer, so they do nothing to a delegate that is gone.
 */
#include "App/Delegat.h"

#include "App/Actualizare.h"
#include "App/BaraMeniu.h"
#include "App/FereastraAplicatiei.h"
#include "App/Scurtatura.h"

#include "Baza/Cheie.h"
#include "Baza/Conectare.h"
#include "Baza/Config.h"
#include "Baza/Jurnal.h"
#include "Cad/Agent.h"
#include "Platforma/Instanta.h"
#include "Platforma/Notificari.h"
#include "Platforma/Platforma.h"
#include "Platforma/Sistem.h"
#include "Ui/Fereastra.h"
#include "Ui/FereastraPrograme.h"
#include "Ui/Tema.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

// The launch steps in their order, for tests and for a developer
// (QT_LOGGING_RULES="kolvi.lansare.debug=true").
Q_LOGGING_CATEGORY(lansare, "kolvi.lansare", QtWarningMsg)

Delegat::Delegat(QStringList a, GazdaFereastra::Pornire fereastra, QObject* parinte)
    : QObject(parinte), argumente(std::move(a)), pornireFereastra(std::move(fereastra)) {}

// The programs window has no parent, so it must be deleted here. The host is a child and would go
// anyway; this only makes it go before the other children.
Delegat::~Delegat() {
    delete fereastra_;
    delete programe_;
}

void Delegat::lanseaza() {
    // A start with the window has its process start now, alongside the steps below; the window
    // shows at the last one.
    const bool ascuns = argumente.contains(QStringLiteral("--ascuns")) || Platforma::pornitLaLogin(argumente) ||
                        argumente.contains(QLatin1String(Platforma::optiuneIntrebareRapida));
    // Made for a hidden start too: puneMeniul below needs the host, and arata can then bring up
    // the window later.
    fereastra_ = new GazdaFereastra(StareAplicatie::shared(), pornireFereastra, this);
    connect(fereastra_, &GazdaFereastra::inchisa, this, &Delegat::inchideFereastra);
    connect(fereastra_, &GazdaFereastra::programeCerute, this, &Delegat::arataPrograme);
    if (!ascuns)
        fereastra_->porneste();

    Jurnal::scrie(QStringLiteral("pornire: Kolvi-ai ") + Config::versiune() + QStringLiteral(", ") +
                  QLatin1String(Platforma::numeAfisat) + u' ' + Platforma::versiuneSistem());
    qCDebug(lansare, "1 jurnal");

    // Notifications need no permission here; their clicks come over the session bus.
    const auto& platforma = Platforma::actuala();
    connect(platforma.notificari.get(), &Platforma::Notificari::apasata, this, &Delegat::raspunsNotificare);
    connect(platforma.instanta.get(), &Platforma::Instanta::redeschidere, this, &Delegat::arata);
    connect(platforma.instanta.get(), &Platforma::Instanta::adresa, this, &Delegat::adresa);
    // Connected before the quick question is built, and it may also be gone later, hence the check
    // inside.
    connect(platforma.instanta.get(), &Platforma::Instanta::intrebareRapida, this, [this] {
        if (rapida_)
            rapida_->arata();
    });
    qCDebug(lansare, "2-3 notificari");
    instaleazaAnunturile();
    qCDebug(lansare, "4 anunturi");
    rapida_ = new IntrebareRapida(
        [d = QPointer<Delegat>(this)] {
            if (d)
                d->arata();
        },
        [d = QPointer<Delegat>(this)](QJsonObject o) -> QCoro::Task<bool> {
            // With the delegate or its host gone, the caller gets false instead of a call through
            // a null pointer.
            if (!d || !d->fereastra_)
                co_return false;
            co_return co_await d->fereastra_->primeste(std::move(o));
        },
        this);
    qCDebug(lansare, "5 intrebare rapida");
    // The key outlives a delegate in tests: its action finds the delegate through a guard.
    const bool scurtatura = Scurtatura::inregistreaza([d = QPointer<Delegat>(this)] {
        if (!d || !d->rapida_)
            return;
        // The shortcut is a toggle: pressed while the quick question is visible, it hides it.
        if (d->rapida_->vizibil())
            d->rapida_->ascunde();
        else
            d->rapida_->arata();
    });
    qCDebug(lansare, "6 scurtatura");
    // Comes after the shortcut because the menu needs the outcome of the registration: the quick
    // question item reads differently when the keys are taken.
    bara_ = new BaraMeniu([this] { arata(); }, [this] { arataPrograme(); }, [this] { rapida_->arata(); },
                          scurtatura, [] { QCoreApplication::exit(0); }, this);
    connect(bara_, &BaraMeniu::actualizeazaCerut, this, [] { Actualizare::instaleaza(false); });
    fereastra_->puneMeniul(bara_->meniu());
    qCDebug(lansare, "7 bara");
    auto proba = rapida_->proba();
    qCDebug(lansare, "8 proba");
    // Passed as a function rather than a value, so the answer is that of the moment it is asked,
    // not of the launch.
    Actualizare::porneste([this] { return fereastraInFata(); });
    qCDebug(lansare, "9 actualizare");
    // The coroutine runs at once up to its first wait and goes on by itself after this local
    // handle is gone, so the window does not wait for the account check.
    auto verificare = verificaSiPornesteAgentul();
    qCDebug(lansare, "10 cont si agent");

    if (ascuns) {
        qCDebug(lansare, "11 ascuns");
        return;
    }
    arata();
    qCDebug(lansare, "11 fereastra");
}

// Being active is not required: a window shown behind another one still counts. The reply
// announcements below use the stricter activa instead.
bool Delegat::fereastraInFata() const {
    return fereastra_ && fereastra_->vizibila() && !fereastra_->minimizata();
}

void Delegat::arata() {
    if (fereastra_)
        fereastra_->arata();
}

// The outer window is made once and kept, with the size and place the user gave it; only the view
// inside is replaced. Should the window be deleted, the QPointer turns null and the next call
// builds a new one.
void Delegat::arataPrograme() {
    if (!programe_) {
        auto* w = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                           Qt::WindowMaximizeButtonHint);
        w->setWindowTitle(QStringLiteral("Programe CAD — Kolvi-ai"));
        Tema::aplica(w);
        auto* continut = new QVBoxLayout(w);
        continut->setContentsMargins(0, 0, 0, 0);
        w->resize(620, 520);
        FereastraAplicatiei::centreaza(w);
        programe_ = w;
    }
    // The tray's menu reaches here even while a dialog of the view (the folder chooser) is
    // open: that view stays, with its dialog on top.
    const QList<QDialog*> dialoguri = programe_->findChildren<QDialog*>();
    // Only visible dialogs count: one that was closed but is still a child must not keep the old
    // view in place.
    const auto deschis =
        std::find_if(dialoguri.begin(), dialoguri.end(), [](QDialog* d) { return d->isVisible(); });
    if (deschis != dialoguri.end()) {
        FereastraAplicatiei::aduceInFata(programe_);
        FereastraAplicatiei::aduceInFata(*deschis);
        return;
    }
    // A fresh view at every opening: programs, key and folders are read anew.
    auto* continut = static_cast<QVBoxLayout*>(programe_->layout());
    // takeAt hands over the layout item but does not delete its widget, so both are deleted, the
    // widget first because it is reached through the item. At the first opening the layout is
    // empty and takeAt gives null.
    if (QLayoutItem* vechi = continut->takeAt(0)) {
        delete vechi->widget();
        delete vechi;
    }
    continut->addWidget(new FereastraPrograme);
    FereastraAplicatiei::aduceInFata(programe_);
}

void Delegat::adresa(const QString& text) {
    if (text.isEmpty())
        return;
    // Strict parsing refuses a malformed address, where the tolerant mode would try to repair it.
    // Such text is dropped before the log line, and the window does not come forward for it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return;
    Jurnal::scrie(QStringLiteral("conectare: adresa de intoarcere primita"));
    Conectare::adresaPrimita(url);
    arata();
}

// The log line comes last, so finding it in the log means that closing the window's side and
// ending the agent have both returned.
void Delegat::iesire() {
    if (fereastra_)
        fereastra_->inchide();
    Agent::incheie();
    Jurnal::scrie(QStringLiteral("iesire"));
}

// Conversation 12 gets the identifier "raspuns-12" each time, so its newer reply takes the place
// of the older one. With 0 the identifier is a fresh UUID and no conversation is attached, so such
// notifications stand side by side.
void Delegat::notificare(const QString& titlu, const QString& corp, int conversatie) {
    Platforma::Notificare n{.identificator = {}, .titlu = titlu, .corp = corp, .conversatie = std::nullopt};
    if (conversatie > 0) {
        n.identificator = QStringLiteral("raspuns-") + QString::number(conversatie);
        n.conversatie = conversatie;
    } else {
        n.identificator = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    Platforma::actuala().notificari->posteaza(n);
}

void Delegat::instaleazaAnunturile() {
    // The hook may be called from another thread. Going through qApp moves the work to the main
    // thread, and the guard is tested there, right before the delegate is used, not when the hook
    // was called.
    Agent::anunta = [d = QPointer<Delegat>(this)](const QString& text) {
        QMetaObject::invokeMethod(qApp, [d, text] {
            if (d)
                d->ritm_.anunta({QStringLiteral("Kolvi-ai"), text, 0});
        });
    };
    Agent::anuntaRaspuns = [d = QPointer<Delegat>(this)](const QString& titlu, const QString& text,
                                                         int conversatie) {
        QMetaObject::invokeMethod(qApp, [d, titlu, text, conversatie] {
            // The user is looking at the chat already.
            if (d && d->fereastra_ && d->fereastra_->activa())
                return;
            if (d)
                d->ritm_.anunta({titlu.isEmpty() ? QStringLiteral("Răspunsul e gata") : titlu,
                                 text.isEmpty() ? QStringLiteral("Atinge ca să-l citești.") : text,
                                 conversatie});
        });
    };
    // Only the menu item needs the delegate; notificare is static, so the notification is posted
    // even without a menu to extend.
    Actualizare::anunta = [d = QPointer<Delegat>(this)](const QString& versiune) {
        if (d && d->bara_)
            d->bara_->anuntaActualizarea(versiune);
        notificare(QStringLiteral("Kolvi-ai ") + versiune + QStringLiteral(" e gata"),
                   QStringLiteral("Se pune singur când închizi fereastra, sau acum din meniul iconiței."), 0);
    };
    Actualizare::retrasa = [d = QPointer<Delegat>(this)] {
        if (d && d->bara_)
            d->bara_->retrageActualizarea();
    };
}

QCoro::Task<> Delegat::verificaSiPornesteAgentul() {
    auto verificare = StareAplicatie::shared().verificaContul();
    co_await verificare;
    // Without a connected account neither the agent nor the key request is started here. The key
    // is asked for only when none is stored, so an ordinary start keeps the one it has.
    if (!StareAplicatie::shared().conectat())
        co_return;
    Agent::shared().porneste();
    if (!Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon)) {
        auto cheie = Conectare::iaCheiaAddon();
        co_await cheie;
    }
}

void Delegat::raspunsNotificare(int conversatie) {
    if (fereastra_)
        fereastra_->deschideConversatia(conversatie);
    arata();
}

void Delegat::inchideFereastra() {
    // A logout closes windows while the session is saved: no notification, no update swap.
    if (qGuiApp->isSavingSession())
        return;
    // The flag is kept in the tray menu object, so without one nothing is said; a prepared update
    // is still installed below.
    if (bara_ && !bara_->anuntat) {
        bara_->anuntat = true;
        // Without a tray there is no icon to point at: the sentence says where the menu is.
        notificare(
            QStringLiteral("Kolvi-ai rămâne pornit"),
            bara_->element()
                ? QStringLiteral("E în zona de notificare: primește actualizările și comenzile tale din chat "
                                 "(pornește / închide Archicad). Ieși de tot din meniul iconiței.")
                : QStringLiteral("Rulează în continuare: primește actualizările și comenzile tale din chat "
                                 "(pornește / închide Archicad). Pornește-l din nou ca să-i vezi "
                                 "fereastra; ieși de tot din butonul „Meniu” al ferestrei."),
            0);
    }
    if (Actualizare::pregatita)
        Actualizare::instaleaza(true);
    // The rest (the Dock's activation policy) has no counterpart on a Linux desktop.
}
