#include "Baza/Api.h"

#include "Baza/Cheie.h"
#include "Baza/Config.h"
#include "Baza/Jurnal.h"
#include "Platforma/Platforma.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPromise>
#include <QScopedPointer>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

namespace Api {

namespace {

constexpr int timpImplicit = 30;
const char* const proprietateAnulat = "kolviAnulat";
const char* const proprietateMotiv = "kolviMotiv";

// Cookies are neither stored nor sent.
class BorcanGol final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The client of the calling thread, created on its first request and gone with the thread.
QNetworkAccessManager& client() {
    static thread_local QNetworkAccessManager* c = nullptr;
    if (!c) {
        c = new QNetworkAccessManager;
        c->setCookieJar(new BorcanGol);
        QThread* fir = QThread::currentThread();
        if (QCoreApplication::instance() && fir == QCoreApplication::instance()->thread())
            c->setParent(QCoreApplication::instance());
        else
            QObject::connect(
                fir, &QThread::finished, c, [] { delete std::exchange(c, nullptr); }, Qt::DirectConnection);
    }
    return *c;
}

std::optional<QByteArray> codifica(const QJsonValue& v) {
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return std::nullopt;
}

// Network and proxy errors mean no trustworthy answer, even when a status line arrived
// (a connection dropped mid-body). Every other error that comes with an error status is Qt's
// name for that status (400 is "ProtocolInvalidOperation"), which is an answer; with a success
// status it is an answer cut short after its headers (a broken body, or one Qt refused to
// decompress), which is none.
bool faraRaspunsHttp(QNetworkReply* r) {
    const QNetworkReply::NetworkError e = r->error();
    if (e == QNetworkReply::NoError)
        return false;
    if (e < QNetworkReply::ContentAccessDenied)
        return true;
    const QVariant stare = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return !stare.isValid() || (stare.toInt() >= 200 && stare.toInt() <= 299);
}

QString descriere(QNetworkReply* r) {
    if (const QString motiv = r->property(proprietateMotiv).toString(); !motiv.isEmpty())
        return motiv;
    // Qt reports a transfer time-out as a cancellation; say what it was.
    if (r->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("The request timed out");
    return r->errorString();
}

// Stops a reply whose body reaches `limita` bytes (Qt keeps it in memory, or it fills the
// disk), with the reason its description gives. `primit` counts what arrived so far.
bool preaMare(QNetworkReply* r, qint64 primit, qint64 limita) {
    if (primit < limita)
        return false;
    r->setProperty(proprietateMotiv, QStringLiteral("raspunsul depaseste %1 MiB").arg(limita >> 20));
    r->abort();
    return true;
}

QNetworkRequest cerereDe(const QUrl& adresa, int timp) {
    QNetworkRequest cerere(adresa);
    cerere.setTransferTimeout(timp * 1000);
    cerere.setHeader(QNetworkRequest::UserAgentHeader, agent());
    return cerere;
}

QCoro::Task<> anuntaDeconectarea() {
    Vestitor* v = &vestitor();
    if (QThread::currentThread() == v->thread()) {
        emit v->kolviDeconectat();
        co_return;
    }
    auto gata = std::make_shared<QPromise<void>>();
    QFuture<void> anuntat = gata->future();
    gata->start();
    QMetaObject::invokeMethod(
        v,
        [v, gata] {
            emit v->kolviDeconectat();
            gata->finish();
        },
        Qt::QueuedConnection);
    co_await anuntat;
}

} // namespace

void Anulare::anuleaza() {
    anulat = true;
    emit ceruta();
}

Vestitor& vestitor() {
    static Vestitor* v = [] {
        auto* nou = new Vestitor;
        if (QCoreApplication::instance())
            nou->moveToThread(QCoreApplication::instance()->thread());
        return nou;
    }();
    return *v;
}

QString agent() {
    return QStringLiteral("KolviAi-") + QLatin1String(Platforma::numeAfisat) + u'/' + Config::versiune();
}

// The tasks are named before they are awaited: g++ 12 may destroy temporaries of an
// awaited full-expression twice.
QCoro::Task<Raspuns> faraJeton(QString metoda, QUrl adresa, std::optional<QJsonValue> json) {
    auto cerere = trimite(std::move(metoda), std::move(adresa), std::move(json), std::nullopt, timpImplicit,
                          std::nullopt, QMap<QString, QString>());
    co_return co_await cerere;
}

QCoro::Task<Raspuns> cuJeton(QString metoda, QString cale, std::optional<QJsonValue> json, int timp,
                             Anulare* anulare) {
    const auto jeton = Cheie::citeste(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
    if (!jeton)
        co_return Raspuns{-1, {}};
    const QUrl adresa(Config::mcp().toString() + cale);
    auto cerere = trimite(std::move(metoda), adresa, std::move(json), jeton, timp, std::nullopt,
                          QMap<QString, QString>(), anulare);
    Raspuns r = co_await cerere;
    if (r.cod == 401) {
        Jurnal::scrie(QStringLiteral("api: 401 pe ") + cale +
                      QStringLiteral(" — calculatorul nu mai e conectat"));
        Cheie::sterge(Cheie::serviciuDispozitiv, Cheie::contDispozitiv);
        auto anunt = anuntaDeconectarea();
        co_await anunt;
    }
    co_return r;
}

QCoro::Task<Raspuns> trimite(QString metoda, QUrl adresa, std::optional<QJsonValue> json,
                             std::optional<QString> jeton, int timp, std::optional<QByteArray> octeti,
                             QMap<QString, QString> antete, Anulare* anulare) {
    if (anulare && anulare->anulata())
        co_return Raspuns{};

    QNetworkRequest cerere = cerereDe(adresa, timp);
    if (jeton)
        cerere.setRawHeader("Authorization", "Bearer " + jeton->toUtf8());
    QByteArray corp;
    if (json) {
        cerere.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        corp = codifica(*json).value_or(QByteArray());
    } else if (octeti) {
        corp = *octeti;
    }
    for (auto it = antete.cbegin(); it != antete.cend(); ++it)
        cerere.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // Qt copies every header onto a redirected request: a token must never follow a
    // redirect to another host.
    if (cerere.hasRawHeader("Authorization"))
        cerere.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::SameOriginRedirectPolicy);

    // Deleted later: a reply must not be deleted inside its own finished() emission,
    // which is where the coroutine resumes (an abort is still running then).
    std::unique_ptr<QNetworkReply, QScopedPointerDeleteLater> r(
        client().sendCustomRequest(cerere, metoda.toUtf8(), corp));
    if (anulare)
        QObject::connect(anulare, &Anulare::ceruta, r.get(), [raspuns = r.get()] {
            raspuns->setProperty(proprietateAnulat, true);
            raspuns->abort();
        });
    // Qt keeps the body until it is read: what waits there is all that arrived.
    QObject::connect(r.get(), &QNetworkReply::readyRead, r.get(),
                     [raspuns = r.get()] { preaMare(raspuns, raspuns->bytesAvailable(), limitaRaspuns); });
    // The transfer time-out starts again with every byte, so an answer that drips would hold
    // the caller for ever. This deadline runs from when the body is sent (a large upload on a
    // slow line keeps the transfer time-out alone while it goes) to the answer's end.
    auto* termen = new QTimer(r.get());
    termen->setSingleShot(true);
    termen->setInterval(std::chrono::seconds(timp));
    QObject::connect(termen, &QTimer::timeout, r.get(), [raspuns = r.get()] {
        raspuns->setProperty(proprietateMotiv, QStringLiteral("The request timed out"));
        raspuns->abort();
    });
    const auto porneste = [termen] {
        if (!termen->isActive())
            termen->start();
    };
    if (corp.isEmpty())
        porneste();
    QObject::connect(r.get(), &QNetworkReply::uploadProgress, termen,
                     [porneste](qint64 trimis, qint64 total) {
                         if (trimis == total)
                             porneste();
                     });
    QObject::connect(r.get(), &QNetworkReply::metaDataChanged, termen, porneste);
    co_await r.get();

    const QVariant stare = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!preaMare(r.get(), r->bytesAvailable(), limitaRaspuns) && !faraRaspunsHttp(r.get()) &&
        !r->property(proprietateMotiv).isValid())
        co_return Raspuns{stare.isValid() ? stare.toInt() : 0, r->readAll()};
    if (!r->property(proprietateAnulat).toBool()) {
        const QString gazda = adresa.host().isEmpty() ? QStringLiteral("?") : adresa.host();
        Jurnal::scrie(QStringLiteral("api: fara retea spre ") + gazda + QStringLiteral(" (") +
                      descriere(r.get()) + u')');
    }
    co_return Raspuns{};
}

QCoro::Task<QString> descarca(QUrl sursa, QString destinatie, qint64 limita, Ritm ritm) {
    const QString nereusit = QStringLiteral("Pachetul nu s-a descărcat");
    // Next to the destination, so that putting it in place is a rename.
    QTemporaryFile temporar(QFileInfo(destinatie).absolutePath() + QStringLiteral("/.descarcare-XXXXXX"));
    if (!temporar.open())
        co_return nereusit + QStringLiteral(": ") + temporar.errorString();

    std::unique_ptr<QNetworkReply, QScopedPointerDeleteLater> r(client().get(cerereDe(sursa, timpImplicit)));
    // Qt stops reading the socket while this much waits: a fast endless answer cannot fill
    // the memory before the size limit is seen.
    r->setReadBufferSize(qint64(1) << 20);
    bool scris = true;
    qint64 primit = 0;
    const auto salveaza = [&, raspuns = r.get()] {
        if (!raspuns->isOpen())
            return; // stopped
        const QByteArray bucata = raspuns->readAll();
        primit += bucata.size();
        if (!preaMare(raspuns, primit, limita))
            scris = scris && temporar.write(bucata) == bucata.size();
    };
    QObject::connect(r.get(), &QNetworkReply::readyRead, r.get(), salveaza);
    QElapsedTimer ceas;
    ceas.start();
    auto* paza = new QTimer(r.get());
    QObject::connect(paza, &QTimer::timeout, r.get(), [&, raspuns = r.get()] {
        const qint64 dupaRagaz = ceas.elapsed() - ritm.ragaz.count();
        if (dupaRagaz > 0 && primit < dupaRagaz * ritm.octetiPeSecunda / 1000) {
            raspuns->setProperty(proprietateMotiv, QStringLiteral("The request timed out"));
            raspuns->abort();
        }
    });
    paza->start(std::min<std::chrono::milliseconds>(ritm.ragaz / 4 + std::chrono::milliseconds(1),
                                                    std::chrono::seconds(1)));
    co_await r.get();
    paza->stop();
    salveaza();

    if (primit >= limita)
        co_return nereusit + QStringLiteral(": e mai mare de ") + QString::number(limita >> 20) +
            QStringLiteral(" MiB.");
    if (faraRaspunsHttp(r.get()))
        co_return nereusit + QStringLiteral(": ") + descriere(r.get());
    const int cod = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (cod < 200 || cod > 299)
        co_return nereusit + QStringLiteral(" (") + QString::number(cod) + QStringLiteral(").");
    if (!scris || !temporar.flush())
        co_return nereusit + QStringLiteral(": ") + temporar.errorString();
    QFile::remove(destinatie);
    if (!temporar.rename(destinatie))
        co_return nereusit + QStringLiteral(": ") + temporar.errorString();
    temporar.setAutoRemove(false);
    co_return QString();
}

} // namespace Api
