/*
 * Lists the CAD programs found on this computer, installs their add-on, and manages the account
 * key and the folders the assistant may read. The view works from a few fields (programs, folders,
 * key present, message): each action updates the fields it concerns and then calls actualizeaza(),
 * which throws away the rows and builds them again. The program search, the installation and the
 * key request are coroutines that may end after the window is gone, so they hold a QPointer to it
 * and test it before touching a member. The search starts with the first showing, not with the
 * construction.
 */
#include "Ui/FereastraPrograme.h"

#include "Baza/Cheie.h"
#include "Baza/Conectare.h"
#include "Baza/Config.h"
#include "Baza/Setari.h"
#include "Cad/AddOnuri.h"
#include "Cad/Agent.h"
#include "Cad/DosarePermise.h"
#include "Ui/Tema.h"

#include <QBoxLayout>
#include <QCoro/QCoroFuture>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QtConcurrent>

namespace {

const QString prefix = QString::fromUtf8(Setari::prefixCheie);

// An entry that exists but is empty counts as no key.
bool areCheia() {
    const auto cheie = Cheie::citeste(Cheie::numeAddon(), Cheie::contAddon);
    return cheie && !cheie->isEmpty();
}

// Names, paths and the service's messages are shown as they are, never as markup.
QLabel* eticheta(const QString& text, qreal px, QFont::Weight greutate = QFont::Normal) {
    // Made without a parent: the layout the label is added to gives it one, and with it an owner.
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFont(Tema::font(px, greutate));
    return l;
}

QLabel* stinsa(const QString& text, qreal px = 12.5) {
    QLabel* l = eticheta(text, px);
    l->setWordWrap(true);
    Tema::stinge(l);
    return l;
}

// Changes this widget's copy of the palette only. The colour is fixed at the time of the call, so
// a theme change needs another call.
void coloreaza(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

// A row's background: a rounded rectangle in the outline colour at 0.35.
class Cutie final : public QWidget {
public:
    explicit Cutie(int raza) : raza(raza) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = Tema::linie();
        c.setAlphaF(0.35);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), raza, raza);
    }

private:
    int raza;
};

} // namespace

// The key's presence and the folders are cached here, and each action of this view that changes
// them refreshes the copy. actualizeaza() can therefore run often, for instance on every
// installation change, without reading the stores.
FereastraPrograme::FereastraPrograme(QWidget* parinte)
    : QWidget(parinte), areCheie(areCheia()), dosare(DosarePermise::radacini()) {
    setMinimumSize(560, 440);
    Tema::aplica(this);
    auto* stiva = new QVBoxLayout(this);
    stiva->setSpacing(12);
    stiva->setContentsMargins(20, 20, 20, 20);

    stiva->addWidget(eticheta(QStringLiteral("Programele CAD de pe acest calculator"), 16, QFont::DemiBold));
    stiva->addWidget(stinsa(QStringLiteral(
        "Cu add-on-ul Kolvi-ai instalat și conectat, asistentul din fereastra principală citește, "
        "verifică și (cu acordul tău) modifică proiectul deschis. Pe Linux, add-on-ul există pentru "
        "versiunile din catalogul Kolvi-ai.")));

    auto* derulare = new QScrollArea;
    derulare->setWidgetResizable(true);
    derulare->setFrameShape(QFrame::NoFrame);
    derulare->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* continut = new QWidget;
    continut->setAutoFillBackground(false);
    derulare->viewport()->setAutoFillBackground(false);
    lista = new QVBoxLayout(continut);
    lista->setSpacing(8);
    lista->setContentsMargins(0, 0, 0, 0);
    derulare->setWidget(continut);
    // The only part with a stretch: extra height goes to the list, and the key controls stay at
    // the bottom.
    stiva->addWidget(derulare, 1);

    mesajEticheta = eticheta(QString(), 12.5);
    mesajEticheta->setWordWrap(true);
    mesajEticheta->hide();
    stiva->addWidget(mesajEticheta);

    // No frame shape: a shaped line is drawn in the style's shades, not the theme's.
    auto* linie = new QWidget;
    linie->setFixedHeight(1);
    linie->setAutoFillBackground(true);
    stiva->addWidget(linie);

    auto* randCheie = new QHBoxLayout;
    cheieText = eticheta(QString(), 12.5);
    cheieText->setWordWrap(true);
    randCheie->addWidget(cheieText, 1);
    auto* iaCheie = new ButonKolvi(QStringLiteral("Ia cheia din cont"));
    connect(iaCheie, &QPushButton::clicked, this, [this] { auto t = iaCheia(); });
    randCheie->addWidget(iaCheie, 0, Qt::AlignVCenter);
    stiva->addLayout(randCheie);

    auto* randLipire = new QHBoxLayout;
    cheieLipita = new QLineEdit;
    cheieLipita->setFont(Tema::font(12.5));
    cheieLipita->setPlaceholderText(QStringLiteral("sau lipește cheia (") + prefix +
                                    QStringLiteral("…) din ") + Config::portal().host() +
                                    QStringLiteral(" › Conectare"));
    cheieLipita->setAccessibleName(cheieLipita->placeholderText());
    randLipire->addWidget(cheieLipita, 1);
    salveaza = new ButonKolvi(QStringLiteral("Salvează"));
    // The field starts empty and sends no textChanged for that, so the button's first state is set
    // by hand.
    salveaza->setEnabled(false);
    connect(cheieLipita, &QLineEdit::textChanged, this,
            [this](const QString& t) { salveaza->setEnabled(!t.isEmpty()); });
    connect(salveaza, &QPushButton::clicked, this, &FereastraPrograme::salveazaCheia);
    randLipire->addWidget(salveaza, 0, Qt::AlignVCenter);
    stiva->addLayout(randLipire);

    // The divider is its own background, in the outline colour.
    const auto culori = [this, linie] {
        // Palettes hold plain colours, so they are set again at each theme change. The rows and
        // the key line get theirs through the rebuild in actualizeaza().
        QPalette p = linie->palette();
        p.setColor(QPalette::Window, Tema::linie());
        linie->setPalette(p);
        actualizeaza();
    };
    Tema::laSchimbare(this, culori);
    connect(&AddOnuri::Instalari::shared(), &AddOnuri::Instalari::schimbate, this,
            &FereastraPrograme::actualizeaza);
    // Last, because actualizeaza() uses the list, the message label and the key label, which must
    // all exist by now.
    culori();
}

void FereastraPrograme::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The flag is set before the search starts, so hiding and showing the window again does not
    // repeat it. Later searches come from instaleaza().
    if (!incarcat) {
        incarcat = true;
        auto t = incarca();
    }
}

QCoro::Task<> FereastraPrograme::incarca() {
    // The window may be destroyed while the search runs. The pointer is then null, and the
    // coroutine ends without using `this`.
    QPointer<FereastraPrograme> eu(this);
    // Runs on a thread of the pool, so the window keeps responding. The result goes into
    // `programe` only after the wait, back in the coroutine.
    QFuture<QList<ProgramCad>> cautare = QtConcurrent::run([] { return Programe::gaseste(); });
    const QList<ProgramCad> gasite = co_await cautare;
    if (!eu)
        co_return;
    programe = gasite;
    actualizeaza();
}

// `program` is taken by value: the button that was clicked and the list entry it came from may
// both be replaced while the installation is under way.
QCoro::Task<> FereastraPrograme::instaleaza(ProgramCad program) {
    QPointer<FereastraPrograme> eu(this);
    puneMesaj(QStringLiteral("Descarc add-on-ul pentru ") + program.nume + QStringLiteral("…"));
    auto instalare = AddOnuri::instaleaza(program);
    const auto [reusit, text] = co_await instalare;
    // Success and failure take the same path: the text tells the user which it was, and the new
    // search shows what is really installed.
    Q_UNUSED(reusit);
    // The agent's next report looks for the programs again, whether this view is still there or not.
    Agent::shared().improspateaza();
    if (!eu)
        co_return;
    // Stays visible through the reload below, because the rebuild reads it from `mesaj` and does
    // not clear it.
    puneMesaj(text);
    auto reincarcare = incarca();
    co_await reincarcare;
}

// Finds the key inside a longer pasted text. For "cheia: " followed by the prefix and "ab-12,
// gata" it returns the prefix with "ab-12", as the comma ends the key. Without the prefix the
// trimmed text comes back whole, and the caller has to check for it.
QString FereastraPrograme::cheieDin(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype inceput = t.indexOf(prefix);
    if (inceput < 0)
        return t;
    // By code point: a letter outside the Basic Multilingual Plane is two UTF-16 units.
    qsizetype sfarsit = inceput;
    // The scan starts at the prefix itself and not after it, so the prefix too may consist only of
    // letters, digits, "_" and "-"; any other character in it would cut the key short.
    while (sfarsit < t.size()) {
        const bool pereche =
            t[sfarsit].isHighSurrogate() && sfarsit + 1 < t.size() && t[sfarsit + 1].isLowSurrogate();
        // Half of a surrogate pair on its own is neither a letter nor a number, so it ends the key
        // like any other foreign character.
        const char32_t c =
            pereche ? QChar::surrogateToUcs4(t[sfarsit], t[sfarsit + 1]) : t[sfarsit].unicode();
        if (!QChar::isLetterOrNumber(c) && c != U'_' && c != U'-')
            break;
        sfarsit += pereche ? 2 : 1;
    }
    return t.mid(inceput, sfarsit - inceput);
}

// Rebuilds the list from the fields. The rows keep no state of their own, so whatever has to
// survive a refresh must be stored in a member first.
void FereastraPrograme::actualizeaza() {
    // A button of the old rows may be the one whose click got here: removed later.
    while (QLayoutItem* element = lista->takeAt(0)) {
        if (QWidget* w = element->widget()) {
            // Deletion waits for the event loop; without hiding, the old rows would stay visible
            // among the new ones until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over the layout item, which is separate from the widget it holds. The
        // stretch at the end is such an item with no widget.
        delete element;
    }
    if (programe.isEmpty()) {
        lista->addWidget(
            stinsa(QStringLiteral(
                       "N-am găsit Archicad instalat. Chatul merge oricum: legea, normativele, dosarele."),
                   13));
    }
    for (const ProgramCad& p : std::as_const(programe))
        lista->addWidget(rand(p));
    lista->addWidget(dosarePermise());
    // Keeps the rows together at the top when the list is taller than they are.
    lista->addStretch(1);

    mesajEticheta->setText(mesaj);
    mesajEticheta->setVisible(!mesaj.isEmpty());
    cheieText->setText(
        areCheie ? QStringLiteral("Cheia contului e pe calculator: add-on-urile se conectează singure.")
                 : QStringLiteral("Add-on-urile au nevoie de cheia contului: apasă „Ia cheia din cont”."));
    coloreaza(cheieText, areCheie ? Tema::verde() : Tema::stins());
}

// A row has one of three states: unsupported version, add-on installed, add-on missing. Only the
// last gets a button; only the second gets the green text.
QWidget* FereastraPrograme::rand(const ProgramCad& program) {
    auto* cutie = new Cutie(10);
    auto* r = new QHBoxLayout(cutie);
    r->setSpacing(10);
    r->setContentsMargins(10, 10, 10, 10);
    auto* texte = new QVBoxLayout;
    texte->setSpacing(2);
    texte->addWidget(eticheta(program.nume, 13.5, QFont::Medium));
    QLabel* stare =
        eticheta(!program.suportat    ? QStringLiteral("Pe Linux, versiunea asta nu are add-on Kolvi-ai.")
                 : program.addonGasit ? QStringLiteral("Add-on-ul Kolvi-ai e instalat.")
                                      : QStringLiteral("Add-on-ul Kolvi-ai lipsește."),
                 12);
    coloreaza(stare, program.suportat && program.addonGasit ? Tema::verde() : Tema::stins());
    texte->addWidget(stare);
    r->addLayout(texte);
    r->addStretch(1);
    if (program.suportat && !program.addonGasit) {
        // Tells whether the CAD program itself is running, which blocks the installation;
        // Instalari::ruleaza() below is about an installation under way for it. Both are read when
        // the row is built.
        const bool ruleaza = !Programe::procese(program).isEmpty();
        auto* buton =
            new ButonKolvi(AddOnuri::Instalari::ruleaza(program.id()) ? QStringLiteral("Instalez…")
                                                                      : QStringLiteral("Instalează"),
                           true);
        // One installation at a time: while the first of two programs is being served, its button
        // reads "Instalez…" and the other still "Instalează", but both are disabled.
        buton->setEnabled(!AddOnuri::Instalari::oricare() && !ruleaza);
        buton->setToolTip(ruleaza ? QStringLiteral("Închide întâi ") + program.nume + u'.' : QString());
        // Captures a copy of the program, since incarca() replaces the list the reference points
        // into.
        connect(buton, &QPushButton::clicked, this, [this, program] { auto t = instaleaza(program); });
        r->addWidget(buton, 0, Qt::AlignVCenter);
    }
    return cutie;
}

QWidget* FereastraPrograme::dosarePermise() {
    auto* sectiune = new QWidget;
    auto* v = new QVBoxLayout(sectiune);
    v->setSpacing(8);
    v->setContentsMargins(0, 12, 0, 0);
    v->addWidget(eticheta(QStringLiteral("Dosare pe care Kolvi-ai le poate citi"), 15, QFont::DemiBold));
    v->addWidget(stinsa(QStringLiteral(
        "Din chat, și de pe telefon: „caută proiectul Casa Pop”, „ia memoriul tehnic din dosarul "
        "Casa Pop”, „deschide Casa Pop.pln în Archicad”. Kolvi-ai doar citește: nu scrie, nu mută și nu "
        "șterge nimic, iar fiecare fișier luat îl vezi aici, ca notificare. Alege dosarul cu proiectele, "
        "de pe calculator sau de pe server.")));
    if (dosare.isEmpty())
        v->addWidget(
            stinsa(QStringLiteral("Niciun dosar ales: Kolvi-ai nu vede fișierele de pe acest calculator.")));
    for (const QString& cale : std::as_const(dosare)) {
        auto* cutie = new Cutie(8);
        auto* r = new QHBoxLayout(cutie);
        r->setContentsMargins(8, 8, 8, 8);
        // Shortened in the middle, so that the start of the path and the folder's own name both
        // stay readable.
        auto* text = new EtichetaScurtata(Qt::ElideMiddle);
        text->setFont(Tema::font(12.5));
        text->puneText(cale);
        r->addWidget(text, 1);
        auto* scoate = new ButonKolvi(QStringLiteral("Scoate"));
        // The buttons all carry the same word; the description tells a screen reader which folder
        // each one removes.
        scoate->setAccessibleDescription(cale);
        // The path is copied into the handler. scoateDosar() takes it by reference and replaces
        // `dosare` before it builds its message, so a reference into that list would no longer be
        // valid there.
        connect(scoate, &QPushButton::clicked, this, [this, cale] { scoateDosar(cale); });
        r->addWidget(scoate, 0, Qt::AlignVCenter);
        v->addWidget(cutie);
    }
    auto* adauga = new ButonKolvi(QStringLiteral("Adaugă dosar…"));
    connect(adauga, &QPushButton::clicked, this, &FereastraPrograme::adaugaDosar);
    v->addWidget(adauga, 0, Qt::AlignLeft);
    return sectiune;
}

QCoro::Task<> FereastraPrograme::iaCheia() {
    QPointer<FereastraPrograme> eu(this);
    puneMesaj(QStringLiteral("Iau cheia din cont…"));
    auto cerere = Conectare::iaCheiaAddon();
    const QString r = co_await cerere;
    if (!eu)
        co_return;
    // Read from the store again whatever the answer was: after a failed request, a key saved
    // earlier still counts as present.
    areCheie = areCheia();
    puneMesaj(r.isEmpty() ? QStringLiteral("Cheia contului e pe calculator.") : r);
}

void FereastraPrograme::salveazaCheia() {
    const QString k = cheieDin(cheieLipita->text());
    // cheieDin() returns the whole text when it finds no prefix, so the prefix is tested first and
    // text without it is not written to the store.
    if (k.startsWith(prefix) && Cheie::scrieAddon(k)) {
        areCheie = true;
        // Emptying the field also disables the save button, through its textChanged handler.
        cheieLipita->clear();
        puneMesaj(QStringLiteral("Cheia e salvată."));
        return;
    }
    puneMesaj(QStringLiteral("Nu văd o cheie Kolvi-ai (începe cu ") + prefix +
              QStringLiteral(") în textul lipit."));
}

void FereastraPrograme::adaugaDosar() {
    // Qt's own chooser: it has no message line, so the sentence is its title. It belongs to the
    // view and runs no event loop of its own, so whichever goes first, each is freed once.
    auto* alegere = new QFileDialog(
        this,
        QStringLiteral("Alege dosarul pe care Kolvi-ai îl poate citi (de pildă dosarul cu proiectele, și "
                       "de pe server)."));
    alegere->setAttribute(Qt::WA_DeleteOnClose);
    alegere->setFileMode(QFileDialog::Directory);
    alegere->setOption(QFileDialog::ShowDirsOnly);
    alegere->setOption(QFileDialog::DontUseNativeDialog);
    alegere->setLabelText(QFileDialog::Accept, QStringLiteral("Permite"));
    connect(alegere, &QFileDialog::fileSelected, this, [this](const QString& cale) {
        // An empty answer means the folder was accepted; otherwise it is the reason to show. The
        // list is read back in both cases, so the view shows what is really allowed.
        const QString r = DosarePermise::adauga(cale);
        dosare = DosarePermise::radacini();
        puneMesaj(r.isEmpty() ? QStringLiteral("Kolvi-ai poate citi acum din ") + cale + u'.' : r);
    });
    alegere->open();
}

void FereastraPrograme::scoateDosar(const QString& cale) {
    DosarePermise::scoate(cale);
    dosare = DosarePermise::radacini();
    puneMesaj(QStringLiteral("Kolvi-ai nu mai citește din ") + cale + u'.');
}

// The single way to show a message. It stays through later rebuilds until another replaces it, and
// an empty one hides the label.
void FereastraPrograme::puneMesaj(const QString& text) {
    mesaj = text;
    actualizeaza();
}
