#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// The one place where the program talks HTTP. Requests never throw: every outcome folds
// into a status code and a body. One client per thread, so connections are reused.
namespace Api {

// The most of an answer kept in memory, and of a downloaded package.
inline constexpr qint64 limitaRaspuns = 4 << 20;
inline constexpr qint64 limitaPachet = qint64(512) << 20;

struct Raspuns {
    int cod = 0;     // HTTP status; 0 no HTTP answer; -1 not sent for lack of a device token
    QByteArray corp; // the body as received
};

// Cancels the requests that were sent with it: they end with code 0 and no log line.
// Lives on the thread of those requests.
class Anulare : public QObject {
    Q_OBJECT
public:
    void anuleaza();
    bool anulata() const { return anulat; }

signals:
    void ceruta();

private:
    bool anulat = false;
};

// Broadcasts on the main thread.
class Vestitor : public QObject {
    Q_OBJECT
signals:
    // The service refused the device token, which has been deleted.
    void kolviDeconectat();
};
Vestitor& vestitor();

// The User-Agent of every request.
QString agent();

// An unauthenticated request with a 30-second time-out.
QCoro::Task<Raspuns> faraJeton(QString metoda, QUrl adresa, std::optional<QJsonValue> json);

// A request to the API host with the device token. `cale` begins with "/"; `timp` in
// seconds. A 401 deletes the token and broadcasts `kolviDeconectat` before returning.
QCoro::Task<Raspuns> cuJeton(QString metoda, QString cale, std::optional<QJsonValue> json, int timp,
                             Anulare* anulare = nullptr);

// The general request. JSON wins over `octeti`; `antete` are set last and override. `timp`
// bounds the whole request; an answer longer than `limitaRaspuns` is stopped. Either ends
// it as a request without an HTTP answer (code 0, logged).
QCoro::Task<Raspuns> trimite(QString metoda, QUrl adresa, std::optional<QJsonValue> json,
                             std::optional<QString> jeton, int timp, std::optional<QByteArray> octeti,
                             QMap<QString, QString> antete, Anulare* anulare = nullptr);

// The slowest a download may go: from `ragaz` after its start, at least `octetiPeSecunda`
// on average since then. A service that drips a byte now and then, which the transfer
// time-out never ends, is stopped so.
struct Ritm {
    std::chrono::milliseconds ragaz{std::chrono::seconds(60)};
    qint64 octetiPeSecunda = 16 << 10;
};

// Downloads `sursa` into a file beside `destinatie` as it arrives, and puts it at `destinatie`.
// Empty on success, otherwise a sentence for the user; a download past `limita` bytes or
// slower than `ritm` stops. At most 1 MiB waits in memory between network and disk.
QCoro::Task<QString> descarca(QUrl sursa, QString destinatie, qint64 limita = limitaPachet, Ritm ritm = {});

} // namespace Api
