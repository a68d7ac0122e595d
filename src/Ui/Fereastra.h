#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>

class ButonKolvi;
class Chat;
class EtichetaScurtata;
class QLabel;
class QMenu;
class QVBoxLayout;

// The main window's state: whether this computer is connected to an account, the status
// line above the chat and the progress of a pairing started from the window. Main thread
// only; every change is announced.
class StareAplicatie : public QObject {
    Q_OBJECT
public:
    static StareAplicatie& shared();

    bool conectat() const { return conectat_; }
    const QString& stare() const { return stare_; }
    int reincarca() const { return reincarca_; }
    const QString& mesajConectare() const { return mesajConectare_; }
    bool seConecteaza() const { return seConecteaza_; }

    // The state of the main window's process: a copy of the program's, taken whole from each
    // `valori()` of it; pairing and leaving the account are handed to the program as "conecteaza"
    // and "iesi".
    explicit StareAplicatie(std::function<void(const QString& actiune)> program);
    QJsonObject valori() const;
    void preia(const QJsonObject& valori);

    // Reads the token from the store and asks the service who this computer is.
    QCoro::Task<> verificaContul();
    // Pairs the computer through the browser; on success the chat loads again, the agent
    // starts and the add-on's account key is fetched.
    QCoro::Task<> conecteaza();
    // Tells the service this computer leaves the account, then forgets the token whatever
    // the answer and stops the agent. The add-on's key stays.
    QCoro::Task<> iesi();

signals:
    void schimbata();

private:
    StareAplicatie();
    template <typename T> void pune(T& camp, const T& valoare);
    // Not connected any more: the token is gone, so the agent has nothing to poll with.
    void deconectat();

    bool conectat_;
    QString stare_;
    int reincarca_ = 0;
    QString mesajConectare_;
    bool seConecteaza_ = false;
    std::function<void(const QString&)> program; // set in the copy only
    // Raised by every account check and disconnection: a check's late answer is dropped
    // once a newer check ran or the computer left the account meanwhile.
    int generatie = 0;
};

// The main window's view: a header with the status line and the buttons, and below it the
// chat while connected, otherwise the not-connected view. Follows `s`. `meniu`, when given,
// is the tray's menu, offered by the header's "Meniu" button too (a desktop may have no tray).
class FereastraPrincipala final : public QWidget {
    Q_OBJECT
public:
    FereastraPrincipala(StareAplicatie& s, std::function<void()> programe, QMenu* meniu = nullptr,
                        QWidget* parinte = nullptr);

    // The chat view, while connected and shown at least once.
    Chat* chat() const { return chat_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void actualizeaza();

    StareAplicatie& s;
    EtichetaScurtata* stare;
    ButonKolvi* iesi;
    QVBoxLayout* corp;
    Chat* chat_ = nullptr;
    QWidget* neconectat = nullptr;
};

// The view of a computer not connected to an account: what the program is, the button
// that pairs it, the pairing's message and where to make an account.
class Neconectat final : public QWidget {
    Q_OBJECT
public:
    explicit Neconectat(StareAplicatie& s, QWidget* parinte = nullptr);

private:
    void actualizeaza();

    StareAplicatie& s;
    ButonKolvi* conecteaza;
    QLabel* mesaj;
};
