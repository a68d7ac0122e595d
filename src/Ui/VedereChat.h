#pragma once

#include <QColor>
#include <QFuture>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>

// What the chat library (libkolvi-chat, the web engine) and the program tell each other.
// Header only and virtual only: the library links nothing of the program's, so loading it
// on first show is the only cost of the web engine.

// The program's side, handed to the library with each view. All calls on the main thread.
class GazdaChat {
public:
    virtual ~GazdaChat() = default;

    // The script injected at document creation into the main frame, in the page's world: the
    // whole bridge, holding the secret of the next main-frame document.
    virtual QString scriptPunte() const = 0;
    // A message of the injected script: {"valoare": text} or {"eroare": text}. `pagina` is the
    // page's address, `document` that of the last document committed in the main frame (they
    // may differ while a load is under way).
    virtual QFuture<QJsonObject> mesaj(const QString& secret, const QVariant& corp, const QUrl& pagina,
                                       const QUrl& document) = 0;
    // Whether a navigation stays in the view (else it may go to the default browser).
    virtual bool navigare(const QUrl& adresa, bool cadruPrincipal) = 0;
    // The main frame's document may be replaced from now on: the bridge makes the secret of the
    // next document, and the library puts the new `scriptPunte()` in place before that document
    // exists. Called before every load the program starts and for every main-frame navigation
    // the policy lets through.
    virtual void documentNou() = 0;
    // A page asked for a new window.
    virtual void fereastraNoua(const QUrl& adresa) = 0;
    // Whether the page gets the microphone (`doarMicrofon`: nothing else was asked for).
    virtual bool microfon(const QUrl& origine, bool doarMicrofon) = 0;
    // A load of the main frame started, made progress, finished (`statusHttp` above 0: with a
    // page of that HTTP error status), failed (`descriere` says why) or was stopped.
    virtual void pornita() = 0;
    virtual void progres() = 0;
    virtual void incarcata(int statusHttp) = 0;
    virtual void neincarcata(const QString& descriere) = 0;
    virtual void oprita() = 0;
    // The colour under the page, and its changes with the appearance.
    virtual QColor fundal() const = 0;
    virtual void laSchimbareaTemei(QObject* context, std::function<void()> f) = 0;
    // Web developer tools allowed.
    virtual bool inspectabil() const = 0;
    // Where the page's cookies and storage are kept across runs.
    virtual QString dosarProfil() const = 0;
};

// The library's side: the chat web view.
class VedereChat : public QWidget {
public:
    using QWidget::QWidget;

    virtual void incarca(const QUrl& adresa) = 0;
    virtual void opreste() = 0;
    // The page's address, and that of the last document committed in the main frame.
    virtual QUrl adresa() const = 0;
    virtual QUrl adresaDocumentului() const = 0;
    // A main-frame load is under way.
    virtual bool seIncarca() const = 0;
    // The value `script` evaluates to in the page's main world and main frame; invalid when
    // it threw or the page went away. Never finishes inside the page's destructor.
    virtual QFuture<QVariant> evalueaza(const QString& script) = 0;
};

// The library's one entry point: a view whose page answers to `gazda` (which outlives it).
using CreeazaVedereChat = VedereChat* (*)(GazdaChat* gazda, QWidget* parinte);
inline constexpr char numeCreeazaVedereChat[] = "kolvi_chat_creeaza";

