/*
 * Shows the program's main window and holds the connection state it is drawn from. StareAplicatie
 * changes its fields and emits schimbata(); the window and the not-connected view listen and
 * reread everything through their actualizeaza(), so no widget keeps a state of its own. The state
 * comes in two kinds: one talks to the service, the token store and the agent, the other is a copy
 * filled by preia() that hands its actions to a callback. The service calls are coroutines, and a
 * generation counter decides whether a late answer of the account check still counts.
 */
#include "Ui/Fereastra.h"

#include "Baza/Api.h"
#include "Baza/Cheie.h"
#include "Baza/Conectare.h"
#include "Baza/Config.h"
#include "Baza/Json.h"
#include "Baza/Jurnal.h"
#include "Cad/Agent.h"
#include "Ui/Chat.h"
#include "Ui/PaginaChat.h"
#include "Ui/PunteChat.h"
#include "Ui/Tema.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Only the presence of a token is tested here; whether the service still accepts it is found out
// by verificaContul().
bool areJeton() {
    return Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv).has_value();
}

const QString neconectat = QStringLiteral("Neconectat");

// The status line for an answer of the account check that leaves the computer connected.
QString stareDupaRaspuns(const Api::Raspuns& r) {
    // Codes 401 and -1 do not get here, because verificaContul() handles them first. Any code
    // other than 200 and 0, such as 500, keeps the computer connected, since it says nothing
    // against the token.
    switch (r.cod) {
    case 200: {
        const QJsonObject corp = QJsonDocument::fromJson(r.corp).object();
        // A body that is not JSON, or has no such object, becomes an empty object and gives the
        // line without a name. With {"dispozitiv": {"nume": "Birou"}} the line reads "Conectat ·
        // Birou".
        const auto nume = Json::text(Json::obiect(corp, QStringLiteral("dispozitiv")).value_or(QJsonObject()),
                                     QStringLiteral("nume"));
        return nume ? QStringLiteral("Conectat · ") + *nume : QStringLiteral("Conectat");
    }
    case 0:
        return QStringLiteral("Fără internet — chatul revine singur când se reface legătura");
    default:
        return QStringLiteral("Conectat");
    }
}

// The header's surface with its dividing line along the bottom edge.
class Antet final : public QWidget {
public:
    explicit Antet(QWidget* parinte) : QWidget(parinte) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The colours are read while painting, so a theme change needs nothing but a repaint.
        Tema::laSchimbare(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Tema::fundal());
        p.fillRect(QRect(0, height() - 1, width(), 1), Tema::linie());
    }
};

// A line of muted text that opens something when clicked; a button to the keyboard and to
// screen readers.
class Legatura final : public QAbstractButton {
public:
    Legatura(const QString& text, QWidget* parinte) : QAbstractButton(parinte) {
        setText(text);
        setFont(Tema::font(12.5));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        Tema::laSchimbare(this, [this] { update(); });
    }

    // With the fixed size policy this is the link's exact size, so the empty space beside the text
    // does not react to clicks.
    QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, text()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont f = font();
        // The underline marks both hover and keyboard focus. The enter and leave handlers below
        // ask for the repaint that makes it follow the pointer.
        f.setUnderline(underMouse() || hasFocus());
        p.setFont(f);
        p.setPen(Tema::stins());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

QLabel* textStins(const QString& text, qreal px, QWidget* parinte) {
    auto* l = new QLabel(text, parinte);
    l->setFont(Tema::font(px));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    Tema::stinge(l);
    return l;
}

} // namespace

StareAplicatie& StareAplicatie::shared() {
    static StareAplicatie s;
    return s;
}

// Listens from the start: a refusal heard while the program runs hidden must not leave a
// connected view for the first show.
StareAplicatie::StareAplicatie() : conectat_(areJeton()) {
    connect(&Api::vestitor(), &Api::Vestitor::kolviDeconectat, this, &StareAplicatie::deconectat);
}

// The copy starts as not connected and stays so until the first preia(). It does not listen to the
// service; a set `program` is what makes conecteaza() and iesi() hand over their action and
// return.
StareAplicatie::StareAplicatie(std::function<void(const QString&)> p) : conectat_(false), program(std::move(p)) {}

// The keys and types have to match those read in preia(). `generatie` and `program` stay out, as
// they mean something only inside their own object.
QJsonObject StareAplicatie::valori() const {
    return {{QStringLiteral("conectat"), conectat_},
            {QStringLiteral("stare"), stare_},
            {QStringLiteral("reincarca"), reincarca_},
            {QStringLiteral("mesajConectare"), mesajConectare_},
            {QStringLiteral("seConecteaza"), seConecteaza_}};
}

// A missing key reads as false, 0 or an empty string. The fields are all assigned before the
// single signal, so a listener never sees half of a new state.
void StareAplicatie::preia(const QJsonObject& v) {
    conectat_ = v.value(QStringLiteral("conectat")).toBool();
    stare_ = v.value(QStringLiteral("stare")).toString();
    reincarca_ = v.value(QStringLiteral("reincarca")).toInt();
    mesajConectare_ = v.value(QStringLiteral("mesajConectare")).toString();
    seConecteaza_ = v.value(QStringLiteral("seConecteaza")).toBool();
    emit schimbata();
}

// An unchanged value is not announced, which spares the views a useless refresh. Two calls in a
// row may send two signals, and a listener then sees the state between them; where that matters
// the fields are set directly and announced once.
template <typename T> void StareAplicatie::pune(T& camp, const T& valoare) {
    if (camp == valoare)
        return;
    camp = valoare;
    emit schimbata();
}

void StareAplicatie::deconectat() {
    // Raised first, so that an account check still waiting for its answer cannot put the connected
    // state back.
    ++generatie;
    Agent::shared().opreste();
    pune(conectat_, false);
    pune(stare_, neconectat);
}

QCoro::Task<> StareAplicatie::verificaContul() {
    // Each check keeps its own number. If one starts as 1 and another as 2 before the first answer
    // arrives, the first finds 1 != 2 after its wait and leaves the state alone.
    const int eu = ++generatie;
    pune(conectat_, areJeton());
    // Without a token there is nothing to ask the service, so no request is sent.
    if (!conectat_) {
        pune(stare_, neconectat);
        co_return;
    }
    pune(stare_, QStringLiteral("Se conectează…"));
    auto cerere = Api::cuJeton(QStringLiteral("GET"), QStringLiteral("/mobil/eu"), std::nullopt, 30);
    const Api::Raspuns r = co_await cerere;
    // A newer check or a disconnection (a 401 included) had the last word meanwhile.
    if (eu != generatie)
        co_return;
    if (r.cod == 401 || r.cod == -1) {
        pune(conectat_, false);
        pune(stare_, neconectat);
        co_return;
    }
    pune(stare_, stareDupaRaspuns(r));
}

QCoro::Task<> StareAplicatie::conecteaza() {
    if (program) {
        program(QStringLiteral("conecteaza"));
        co_return;
    }
    // The not-connected view disables its button while this is true, so a second pairing cannot be
    // started from it.
    pune(seConecteaza_, true);
    pune(mesajConectare_, QStringLiteral("Confirmă în browser, în contul Kolvi-ai. Te aștept aici."));
    auto pornire = Conectare::porneste();
    const QString r = co_await pornire;
    pune(seConecteaza_, false);
    // An empty result means success; anything else is the message for the user, and it stays on
    // screen next to the button, which can be used again.
    if (!r.isEmpty()) {
        pune(mesajConectare_, r);
        co_return;
    }
    // Set directly and announced once, so the window goes from pairing to the chat in one step.
    // The counter is raised before the signal: a chat created by it starts with the new number and
    // does not load its page twice.
    mesajConectare_.clear();
    conectat_ = true;
    ++reincarca_;
    emit schimbata();
    auto verificare = verificaContul();
    co_await verificare;
    Agent::shared().porneste();
    auto cheie = Conectare::iaCheiaAddon();
    const QString e = co_await cheie;
    // A failure here is only logged, because the computer is already paired; the programs window
    // can fetch the key separately.
    if (!e.isEmpty())
        Jurnal::scrie(QStringLiteral("cheie-addon dupa conectare: ") + e);
}

QCoro::Task<> StareAplicatie::iesi() {
    if (program) {
        program(QStringLiteral("iesi"));
        co_return;
    }
    auto cerere =
        Api::cuJeton(QStringLiteral("POST"), QStringLiteral("/mobil/deconectare"), QJsonObject(), 30);
    // The request goes out while the token is still stored, and its answer is ignored: leaving the
    // account works without a network too.
    co_await cerere;
    Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    // After the token is erased, so views refreshed by these signals find the store and the state
    // in agreement.
    deconectat();
    Jurnal::scrie(QStringLiteral("conectare: calculatorul a iesit din cont"));
}

// Both the state and the menu are kept by reference or plain pointer and must outlive the window.
// `programe` is called without a test, so it has to hold a function.
FereastraPrincipala::FereastraPrincipala(StareAplicatie& stareAplicatie, std::function<void()> programe,
                                         QMenu* meniu, QWidget* parinte)
    : QWidget(parinte), s(stareAplicatie) {
    Tema::aplica(this);
    setMinimumSize(420, 480);
    auto* asezare = new QVBoxLayout(this);
    asezare->setContentsMargins(0, 0, 0, 0);
    asezare->setSpacing(0);

    auto* antet = new Antet(this);
    auto* rand = new QHBoxLayout(antet);
    // The extra pixel at the bottom is the dividing line that Antet paints.
    rand->setContentsMargins(16, 8, 16, 8 + 1);
    rand->setSpacing(10);
    stare = new EtichetaScurtata(Qt::ElideRight, antet);
    stare->setFont(Tema::font(12.5));
    Tema::stinge(stare);
    rand->addWidget(stare, 1);
    auto* deschidePrograme = new ButonKolvi(QStringLiteral("Programe CAD"), false, antet);
    connect(deschidePrograme, &QAbstractButton::clicked, this,
            [programe = std::move(programe)] { programe(); });
    rand->addWidget(deschidePrograme);
    iesi = new ButonKolvi(QStringLiteral("Ieși din cont"), false, antet);
    // The task object is dropped at once; a QCoro coroutine goes on without it, and it works on
    // the state, not on this window.
    connect(iesi, &QAbstractButton::clicked, this, [this] { auto sarcina = s.iesi(); });
    rand->addWidget(iesi);
    if (meniu) {
        auto* deschideMeniul = new ButonKolvi(QStringLiteral("Meniu"), false, antet);
        connect(deschideMeniul, &QAbstractButton::clicked, this, [meniu, deschideMeniul] {
            meniu->popup(deschideMeniul->mapToGlobal(QPoint(0, deschideMeniul->height())));
        });
        rand->addWidget(deschideMeniul);
    }
    asezare->addWidget(antet);

    corp = new QVBoxLayout;
    corp->setContentsMargins(0, 0, 0, 0);
    asezare->addLayout(corp, 1);

    connect(&s, &StareAplicatie::schimbata, this, &FereastraPrincipala::actualizeaza);
    // Signals sent before the connection above are not repeated, so the first state is read by
    // hand. The window is not visible yet, so this call does not create a chat.
    actualizeaza();
}

void FereastraPrincipala::showEvent(QShowEvent* e) {
    // Qt already reports the widget as visible during its show event, so the visibility test in
    // actualizeaza() lets the chat through.
    if (s.conectat() && !chat_)
        actualizeaza(); // connected while hidden: the chat comes with the showing
    QWidget::showEvent(e);
}

void FereastraPrincipala::actualizeaza() {
    stare->puneText(s.stare());
    iesi->setVisible(s.conectat());
    if (s.conectat()) {
        delete std::exchange(neconectat, nullptr);
        if (chat_) {
            // Runs for each announced change, also for a new status line; Chat compares the
            // counter with its last one and reloads only when it differs.
            chat_->actualizeaza(s.reincarca());
            return;
        }
        // Hidden, the chat waits for the next showing.
        if (!isVisible())
            return;
        chat_ = new Chat(s.reincarca(), this);
        corp->addWidget(chat_);
        chat_->show();
        return;
    }
    // The chat may be the one whose request brought the refusal: let that call unwind first.
    if (chat_) {
        // Hidden and taken out of the layout now, so the not-connected view gets the space at once
        // although the deletion waits for the event loop. Clearing `chat_` makes the next
        // connection build a new chat.
        chat_->hide();
        corp->removeWidget(chat_);
        std::exchange(chat_, nullptr)->deleteLater();
    }
    if (!neconectat) {
        neconectat = new Neconectat(s, this);
        corp->addWidget(neconectat);
        neconectat->show();
    }
}

Neconectat::Neconectat(StareAplicatie& stareAplicatie, QWidget* parinte)
    : QWidget(parinte), s(stareAplicatie) {
    auto* stiva = new QWidget(this);
    stiva->setMaximumWidth(460);
    stiva->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* coloana = new QVBoxLayout(stiva);
    coloana->setContentsMargins(0, 0, 0, 0);
    coloana->setSpacing(14);

    auto* titlu = new QLabel(QStringLiteral("Kolvi-ai pe Linux"), stiva);
    titlu->setFont(Tema::fontSerif(30));
    coloana->addWidget(titlu);
    coloana->addWidget(textStins(
        QStringLiteral("Asistentul Kolvi-ai lângă Archicad. Conectezi calculatorul o singură dată: confirmi "
                       "în browser, în contul tău, fără să scrii parola aici. Apoi chatul, add-on-ul "
                       "Archicad și comenzile de pe telefon merg pe același cont."),
        14, stiva));
    conecteaza = new ButonKolvi(QString(), true, stiva);
    connect(conecteaza, &QAbstractButton::clicked, this, [this] { auto sarcina = s.conecteaza(); });
    coloana->addWidget(conecteaza, 0, Qt::AlignLeft);
    mesaj = textStins(QString(), 13, stiva);
    coloana->addWidget(mesaj);
    auto* site = new Legatura(QStringLiteral("Nu ai cont? Îl faci pe ") + Config::gazdaSite() + u'.', stiva);
    connect(site, &QAbstractButton::clicked, this,
            [] { PunteChat::deschideAfara(Config::site().toString()); });
    coloana->addWidget(site, 0, Qt::AlignLeft);

    // Centred in the space there is, at most 460 wide with 32 all around.
    auto* orizontal = new QHBoxLayout;
    orizontal->addStretch(1);
    // The large stretch gives the column nearly all the width until its maximum stops it. In a
    // window 420 wide, 356 remain inside the margins and the column takes almost all of them; at
    // 864 wide, 800 remain, the column stops at 460 and each side gets 170.
    orizontal->addWidget(stiva, 1000);
    orizontal->addStretch(1);
    auto* vertical = new QVBoxLayout(this);
    vertical->setContentsMargins(32, 32, 32, 32);
    vertical->addStretch(1);
    vertical->addLayout(orizontal);
    vertical->addStretch(1);

    connect(&s, &StareAplicatie::schimbata, this, &Neconectat::actualizeaza);
    actualizeaza();
}

// Text and enabled state depend on `seConecteaza` alone, so the button recovers by itself after a
// failed pairing. An empty message is hidden and leaves no gap in the column.
void Neconectat::actualizeaza() {
    conecteaza->setText(s.seConecteaza() ? QStringLiteral("Aștept confirmarea…")
                                         : QStringLiteral("Conectează calculatorul"));
    conecteaza->setEnabled(!s.seConecteaza());
    mesaj->setText(s.mesajConectare());
    mesaj->setVisible(!s.mesajConectare().isEmpty());
}
