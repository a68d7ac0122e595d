#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

// The main window's state: whether this computer is connected to an account and the
// status line above the chat. Main thread only; every change is announced.
class StareAplicatie : public QObject {
    Q_OBJECT
public:
    static StareAplicatie& shared();

    bool conectat() const { return conectat_; }
    const QString& stare() const { return stare_; }
    int reincarca() const { return reincarca_; }
    const QString& mesajConectare() const { return mesajConectare_; }
    bool seConecteaza() const { return seConecteaza_; }

    // Reads the token from the store and asks the service who this computer is.
    QCoro::Task<> verificaContul();

signals:
    void schimbata();

private:
    StareAplicatie();
    void pune(bool conectat, const QString& stare);

    bool conectat_;
    QString stare_;
    int reincarca_ = 0;
    QString mesajConectare_;
    bool seConecteaza_ = false;
};
