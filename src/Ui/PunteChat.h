#pragma once

#include "Baza/Api.h"
#include "Ui/VedereChat.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

// The chat page's bridge to the program and the chat view's delegate, one per chat view.
// The page gets exactly two services through `window.KOLVI`: an assistant token fetched
// on its behalf (`Jeton()`) and opening a web address in the default browser
// (`Deschide(u)`). Only a portal document in the main frame is answered, and only messages
// that carry the secret its injected script holds: every main-frame document gets a secret
// of its own, and the one it replaced is refused from then on. Main thread only.
class PunteChat final : public QObject, public GazdaChat {
    Q_OBJECT
public:
    explicit PunteChat(QObject* parinte = nullptr);

    // The reload counter value the page was last loaded for (the Chat view's).
    int ultima = 0;
    // The view this bridge answers for; a load of it that makes no progress for 60 s is
    // stopped and logged as failed.
    QPointer<VedereChat> vedere;

    // Opens `text` in the default browser when it is an http(s) address (scheme in any
    // case); true when accepted for opening.
    static bool deschideAfara(const QString& text);
    // Whether a page at `adresa` is the assistant's: the portal's scheme and host (the port
    // is not compared).
    static bool dePePortal(const QUrl& adresa);
    // The reply text for the page from the answer to "/mobil/jeton-asistent".
    static QString raspunsJeton(const Api::Raspuns& r);
    // Asks the service for an assistant token: the reply text for the page.
    static QCoro::Task<QString> textJeton();
    // Where the bridge gets that text from, when not from `textJeton` in this process: the main
    // window's process asks the program, which holds the device token.
    static inline std::function<QCoro::Task<QString>()> sursaJeton;
    // A script expression, true exactly in a document of the portal (its scheme and host).
    static QString inPortal();

    // Counts the main-frame documents that may have followed one another in the view: an
    // unchanged value means the document is still the one seen before.
    quint64 document() const { return document_; }
    // Whether the main frame shows a document of the portal and none other is on its way.
    bool documentulPortalului() const;

    // GazdaChat: what the chat library asks.
    QString scriptPunte() const override;
    QFuture<QJsonObject> mesaj(const QString& secret, const QVariant& corp, const QUrl& pagina,
                               const QUrl& document) override;
    bool navigare(const QUrl& adresa, bool cadruPrincipal) override;
    void documentNou() override;
    void fereastraNoua(const QUrl& adresa) override;
    bool microfon(const QUrl& origine, bool doarMicrofon) override;
    void pornita() override;
    void progres() override;
    void incarcata(int statusHttp) override;
    void neincarcata(const QString& descriere) override;
    void oprita() override;
    QColor fundal() const override;
    void laSchimbareaTemei(QObject* context, std::function<void()> f) override;
    bool inspectabil() const override;
    QString dosarProfil() const override;

private:
    QCoro::Task<> paza(int incarcarea);
    QCoro::Task<> jeton(std::shared_ptr<QPromise<QJsonObject>> promisiune);
    bool recunoaste(const QString& secret);
    void incheiata();
    bool deschideDinPagina(const QString& text);

    QString secretDocument; // of the document the main frame shows, once it used it
    QStringList urmatoare;  // given to documents that may come next, newest last
    bool schimbare = false; // the document may be replaced: its secret is refused meanwhile
    quint64 document_ = 0;
    std::deque<std::chrono::milliseconds> deschideri; // the page's recent openings
    int incarcare = 0;                                // the current load
    bool inCurs = false;
    int activitate = 0; // progress seen
};
