/*
 * Takes a question typed in a small panel, with an optional picture of the screen, and passes it
 * to the chat as one JSON message. Each showing empties the state and raises aratari, so a capture
 * from an earlier showing cannot write into the new one. The capture is a shared future that both
 * the thumbnail and the send can await. Sending copies what it needs before its first wait,
 * because a new showing may replace the state meanwhile.
 */
#include "App/IntrebareRapida.h"

#include "App/Delegat.h"
#include "Baza/Jurnal.h"
#include "Platforma/Ceas.h"
#include "Platforma/Ecran.h"
#include "Platforma/Platforma.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QCursor>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonArray>
#include <QPromise>
#include <QScreen>
#include <QTextBoundaryFinder>

using namespace std::chrono_literals;

namespace {

// The screen under the pointer as a shared result, which any number of callers may await.
QFuture<Captura::Rezultat> capturaEcranului() {
    auto promisiune = std::make_shared<QPromise<Captura::Rezultat>>();
    promisiune->start();
    QFuture<Captura::Rezultat> viitor = promisiune->future();
    // The promise comes in as a parameter, not a capture: parameters are copied into the
    // coroutine's frame, while captures would die with this temporary lambda at its first
    // suspension.
    [](std::shared_ptr<QPromise<Captura::Rezultat>> p) -> QCoro::Task<> {
        auto sarcina = Captura::ecranulDeSubCursor();
        const Captura::Rezultat r = co_await sarcina;
        p->addResult(r);
        p->finish();
    }(promisiune);
    return viitor;
}

// The picture at twice the thumbnail's height: a JPEG decodes much faster scaled down.
QImage miniaturaDin(const QByteArray& jpeg) {
    QBuffer octeti;
    octeti.setData(jpeg);
    QImageReader cititor(&octeti, "JPEG");
    // The size is read from the header without decoding the picture, so the scale can be set
    // before read.
    const QSize marime = cititor.size();
    // Only the height limits the result: 1920 x 1080 becomes 120 x 68, and a picture at most 68
    // high keeps its size.
    if (marime.height() > 68)
        cititor.setScaledSize(marime.scaled(marime.width(), 68, Qt::KeepAspectRatio));
    return cititor.read();
}

QString daNu(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

IntrebareRapida::IntrebareRapida(std::function<void()> deschide, InChat chat, QObject* parinte)
    : QObject(parinte), deschideFereastra(std::move(deschide)), inChat(std::move(chat)) {}

IntrebareRapida::~IntrebareRapida() {
    // The panel is created without a parent, so it is deleted here; if it was never made the
    // pointer is null and this does nothing.
    delete panou_;
}

void IntrebareRapida::arata() {
    captura.reset();
    // Raised before a new capture starts, as porniCaptura passes the number on to tell its own
    // showing from earlier ones.
    ++aratari;
    stare_.reset();
    // Any X11 session can be captured; there is no permission to ask for first.
    stare_.puneCapturaPosibila(true);
    const auto& ecran = Platforma::actuala().ecran;
    if (stare_.capturaPosibila() && ecran && ecran->disponibil() && ecran->capturaDiscreta())
        porniCaptura();

    // Made once and kept. The view refers to stare_ itself, so emptying that state also serves the
    // existing panel.
    if (!panou_) {
        auto* vedere = new VedereRapida(
            stare_, QPixmap(QStringLiteral(":/bara-44.png")), [this] { auto t = trimite(); },
            [this] { ascunde(); }, [this] { comutaEcranul(); });
        panou_ = new PanouRapid(vedere);
    }

    // There is no screen at the pointer when it lies in a gap between monitors; the primary one is
    // used then, and with no screen at all the panel is not moved.
    QScreen* tinta = QGuiApplication::screenAt(QCursor::pos());
    if (!tinta)
        tinta = QGuiApplication::primaryScreen();
    if (tinta) {
        const QRect v = tinta->availableGeometry();
        const int h = panou_->height();
        // Centres the panel's height on the line one third down. In a 1920 x 1080 area at 0,0 with
        // a panel 100 high, x is 960 - 320 = 640 and y is 360 - 50 = 310.
        panou_->move(qRound(v.x() + v.width() / 2.0 - 320), qRound(v.y() + v.height() / 3.0 - h / 2.0));
    }
    panou_->show();
    panou_->raise();
    panou_->activateWindow();
    stare_.cereFocus();
    Jurnal::scrie(QStringLiteral("intrebare-rapida: deschisa"));
}

void IntrebareRapida::porniCaptura() {
    stare_.puneSeCaptureaza(true);
    captura = capturaEcranului();
    auto t = arataCaptura(*captura, aratari);
}

QCoro::Task<> IntrebareRapida::arataCaptura(QFuture<Captura::Rezultat> viitor, int aratare) {
    // The object may be deleted during the wait, so this pointer is checked before any member is
    // touched.
    QPointer<IntrebareRapida> eu(this);
    const Captura::Rezultat r = co_await viitor;
    if (!eu || aratare != aratari)
        co_return;
    stare_.puneSeCaptureaza(false);
    if (r.jpeg) {
        stare_.puneMiniatura(miniaturaDin(*r.jpeg));
        // The thumbnail and the reason exclude each other: a success clears the old reason, a
        // failure removes the old thumbnail.
        stare_.puneMotivCaptura(QString());
    } else {
        stare_.puneMiniatura(std::nullopt);
        stare_.puneMotivCaptura(r.mesaj);
    }
}

void IntrebareRapida::comutaEcranul() {
    // Turning the screen off keeps the capture, so turning it on again in the same showing uses
    // the same picture.
    stare_.puneCuEcran(!stare_.cuEcran());
    // Where the desktop takes the picture, the panel would have to hide for it: it is taken
    // when the question leaves.
    if (stare_.cuEcran() && !captura && !capturaAmanata())
        porniCaptura();
}

bool IntrebareRapida::capturaAmanata() {
    const auto& ecran = Platforma::actuala().ecran;
    return ecran && ecran->disponibil() && !ecran->capturaDiscreta();
}

QCoro::Task<> IntrebareRapida::trimite() {
    // Read before the panel hides and before any wait, so later changes to the state cannot alter
    // what is sent.
    const QString t = stare_.text().trimmed();
    if (t.isEmpty())
        co_return;
    std::optional<QFuture<Captura::Rezultat>> ecran;
    if (stare_.cuEcran())
        ecran = captura;
    ascunde();
    // Copied into the coroutine's frame, since it is called after waits that this object may not
    // outlive.
    const InChat chat = inChat;
    // Where the desktop takes the picture, it is taken now, with the panel gone, and the
    // window comes forward after it, so that neither is in it.
    if (stare_.cuEcran() && !ecran && capturaAmanata()) {
        ecran = capturaEcranului();
        // Copied for the same reason: it is called only after the picture is ready.
        const auto deschide = deschideFereastra;
        QFuture<Captura::Rezultat> viitor = *ecran;
        co_await viitor;
        if (deschide)
            deschide();
    } else if (deschideFereastra) {
        deschideFereastra();
    }

    // From here on nothing of this object is used: a new showing may start meanwhile.
    auto facut = mesaj(t, ecran);
    const QJsonObject o = co_await facut;
    Jurnal::scrie(
        QStringLiteral("intrebare-rapida: trimisa (") + QString::number(caractere(t)) +
        QStringLiteral(" caractere") +
        (o.contains(QStringLiteral("fisiere")) ? QStringLiteral(", cu ecranul)") : QStringLiteral(")")));
    auto primire = chat(o);
    // False means the page did not take the question. The panel is already hidden, so a
    // notification tells the user.
    if (!co_await primire)
        Delegat::notificare(
            QStringLiteral("Întrebarea n-a ajuns în chat"),
            QStringLiteral("Deschide Kolvi-ai și verifică dacă calculatorul e conectat; apoi încearcă din nou."),
            0);
}

QCoro::Task<QJsonObject> IntrebareRapida::mesaj(QString text,
                                                std::optional<QFuture<Captura::Rezultat>> ecran) {
    QJsonObject o{{QStringLiteral("noua"), true},
                  {QStringLiteral("text"), primele(text, maximText)},
                  {QStringLiteral("trimite"), true}};
    // The message then goes without the "fisiere" key, which trimite also reads to choose the
    // wording of its log line.
    if (!ecran)
        co_return o;
    QFuture<Captura::Rezultat> viitor = *ecran;
    const Captura::Rezultat r = co_await viitor;
    // A capture that failed is left out; its reason was on the panel.
    if (r.jpeg)
        o.insert(
            QStringLiteral("fisiere"),
            QJsonArray{QJsonObject{{QStringLiteral("nume"), Captura::nume(Platforma::ceas().acum())},
                                   {QStringLiteral("tip"), QStringLiteral("image/jpeg")},
                                   {QStringLiteral("base64"), QString::fromLatin1(r.jpeg->toBase64())}}});
    co_return o;
}

QCoro::Task<> IntrebareRapida::proba() {
    const QString intrebare = qEnvironmentVariable("KOLVI_PROBA_INTREBARE");
    if (intrebare.isEmpty())
        co_return;
    QPointer<IntrebareRapida> eu(this);
    auto asteptare = Platforma::ceas().dormi(5s);
    co_await asteptare;
    if (!eu)
        co_return;
    arata();
    stare_.puneText(intrebare);
    if (qEnvironmentVariable("KOLVI_PROBA_ECRAN") == QLatin1String("1"))
        comutaEcranul();
    // Gives the capture time to arrive before the log line reports whether there is a thumbnail.
    auto inca = Platforma::ceas().dormi(3s);
    co_await inca;
    if (!eu)
        co_return;
    Jurnal::scrie(QStringLiteral("proba: panou vizibil=") + daNu(vizibil()) + QStringLiteral(", cuEcran=") +
                  daNu(stare_.cuEcran()) + QStringLiteral(", miniatura=") +
                  daNu(stare_.miniatura().has_value()));
    auto trimitere = trimite();
    co_await trimitere;
}

bool IntrebareRapida::vizibil() const {
    return panou_ && panou_->isVisible();
}

void IntrebareRapida::ascunde() {
    if (panou_)
        panou_->hide();
}

qsizetype IntrebareRapida::caractere(const QString& text) {
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    // Gives -1 at the end of the text, which stops the loop. A letter followed by a combining
    // accent has one boundary, at 2, and counts as 1; an empty text counts as 0.
    while (f.toNextBoundary() > 0)
        ++n;
    return n;
}

QString IntrebareRapida::primele(const QString& text, qsizetype n) {
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    qsizetype pozitie = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype urmatoarea = f.toNextBoundary();
        // The text ran out before n characters, so it is returned whole. For "abc", n = 2 stops at
        // position 2 and gives "ab", while n = 5 ends here.
        if (urmatoarea < 0)
            return text;
        pozitie = urmatoarea;
    }
    return text.left(pozitie);
}
