#pragma once

#include "Cad/Comenzi.h"
#include "Cad/Programe.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The remote agent: long-polls the service with this computer's status, carries out the
// commands the chat queues for it and answers each one. It owns one thread (the shared
// agent) and every field below is touched only there: the loop and one coroutine per
// command run on that thread and interleave at their waits.
class Agent : public QObject {
    Q_OBJECT
public:
    // The program's agent, on its own thread, created on first use.
    static Agent& shared();
    // At quit: stops the shared agent's loop (if it was ever created) and ends its thread.
    static void incheie();

    // An agent living on the calling thread (tests drive it there).
    explicit Agent(QObject* parinte = nullptr);
    ~Agent() override;

    // Callable from any thread; the work runs on the agent's thread.
    // Starts the polling loop unless it runs already.
    void porneste();
    // Stops the loop: an outstanding poll is abandoned and a sleep cut short. Commands
    // already running finish normally; those still waiting are dropped.
    void opreste();
    // The next status snapshot detects the installed programs anew.
    void improspateaza();

    // The remote-commands switch, kept in the user settings; any thread.
    static bool permise();
    static void setPermise(bool permise);

    // Installed by the launch sequence before the agent starts. Both are called on the
    // agent's thread and must hand their work elsewhere and return at once.
    // One line telling the user what the agent does on the chat's behalf.
    static inline std::function<void(const QString& text)> anunta = [](const QString&) {};
    // An answer is ready in the chat's conversation `conversatie`.
    static inline std::function<void(const QString& titlu, const QString& text, int conversatie)>
        anuntaRaspuns = [](const QString&, const QString&, int) {};

    // The command objects of a poll answer; empty unless the body is an object whose
    // "comenzi" is an array of objects only.
    static QList<QJsonObject> comenzi(const QByteArray& corp);

    // At most this many commands run at once; the others wait their turn in arrival order.
    static constexpr int lucratoriMaxim = 8;

    // Carries out one command object and answers it to the service. The loop queues the
    // commands of each answer and does not wait for them.
    QCoro::Task<> executa(QJsonObject comanda);

    // A file name as the "x-nume-fisier" header carries it: Unicode letters, marks and
    // digits stay, every other character becomes %XX of its UTF-8 bytes.
    static QString numeInAntet(const QString& nume);

signals:
    // The loop ended after `opreste` ("agent: oprit" is written).
    void buclaIncheiata();

private:
    struct Bucla;

    QCoro::Task<> ruleaza(std::shared_ptr<Bucla> bucla);
    // Takes the waiting commands one after the other until none is left.
    QCoro::Task<> lucreaza();
    QJsonObject stare();
    QCoro::Task<> fisiere(QString id, QString fel, QJsonObject argumente);
    QCoro::Task<> iaFisier(QString id, QJsonObject argumente);
    std::optional<ProgramCad> programul(const QJsonObject& argumente) const;
    // The command `fel` on `program`: the result to answer, or none when it answered itself.
    QCoro::Task<std::optional<Comenzi::Rezultat>> cuProgramul(QString id, QString fel, ProgramCad program,
                                                              QJsonObject argumente);

    std::shared_ptr<Bucla> bucla;
    std::deque<QJsonObject> coada; // commands received and not yet started
    int lucratori = 0;
    QList<ProgramCad> programe;
    QDateTime programeLa; // invalid: never filled
    QList<Comenzi::Proiect> proiecte;
    QDateTime proiecteLa;
};
