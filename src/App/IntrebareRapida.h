#pragma once

#include "Baza/Captura.h"
#include "Ui/PanouRapid.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

// The quick question: a small panel on the screen under the pointer where the user types a
// question, optionally adds that screen's picture, and sends both to the chat. One for the
// life of the program; its panel is made on the first showing and then only hidden.
class IntrebareRapida final : public QObject {
    Q_OBJECT
public:
    // `deschideFereastra` brings the main window forward when a question is sent; `inChat` hands
    // the question to the chat page and gives whether the page took it.
    using InChat = std::function<QCoro::Task<bool>(QJsonObject)>;
    IntrebareRapida(std::function<void()> deschideFereastra, InChat inChat, QObject* parinte = nullptr);
    ~IntrebareRapida() override;

    // A fresh showing: state emptied, the screen captured ahead when possible, the panel on
    // the pointer's screen one third down, in front and taking the keyboard.
    void arata();
    // Sends the question to the chat and hides the panel; a blank question does nothing.
    // The task ends once the chat page took the question or refused it.
    QCoro::Task<> trimite();
    // Turns the screen on or off; the first time on in a showing starts its capture.
    void comutaEcranul();
    // At start: with KOLVI_PROBA_INTREBARE set, asks that question itself (a check of the
    // whole path on a real desktop).
    QCoro::Task<> proba();

    StareRapida& stare() { return stare_; }
    // The panel, once it was first shown.
    PanouRapid* panou() const { return panou_; }
    bool vizibil() const;
    void ascunde();

    // The longest text handed to the chat, in characters as the user sees them.
    static constexpr qsizetype maximText = 20000;
    // The number of user-perceived characters (grapheme clusters) in `text`.
    static qsizetype caractere(const QString& text);
    // The first `n` of them.
    static QString primele(const QString& text, qsizetype n);

private:
    void porniCaptura();
    // The desktop takes the picture and the panel would have to hide for it (Wayland): the
    // screen is captured when the question leaves, not ahead.
    static bool capturaAmanata();
    // The capture's thumbnail or reason, into the state of showing `aratare` only.
    QCoro::Task<> arataCaptura(QFuture<Captura::Rezultat> viitor, int aratare);
    // The message for the chat page: the text cut to its maximum, the screen when it was
    // asked for and could be taken.
    static QCoro::Task<QJsonObject> mesaj(QString text, std::optional<QFuture<Captura::Rezultat>> ecran);

    StareRapida stare_;
    std::function<void()> deschideFereastra;
    InChat inChat;
    QPointer<PanouRapid> panou_;
    // The capture of the current showing, awaited by the thumbnail and by a send alike.
    std::optional<QFuture<Captura::Rezultat>> captura;
    // Counts showings: a capture started in an earlier one leaves the state alone.
    int aratari = 0;
};
