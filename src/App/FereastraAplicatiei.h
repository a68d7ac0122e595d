#pragma once

#include "Ui/Fereastra.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <functional>
#include <map>
#include <memory>

class Canal;
class QJsonArray;
class QMenu;

// The main window's process: the window (its header, then the chat or the not-connected view)
// as the program's state says, the tray's menu as the program sends it, and the chat page's
// side of what the program hands it. Everything else is asked of the program over the channel.
// Ends when the program asks or the channel closes. Main thread only.
class FereastraAplicatiei final : public QObject {
    Q_OBJECT
public:
    // On its end `capat` of the channel; `laSfarsit` runs once it ended (the process exits).
    FereastraAplicatiei(qintptr capat, std::function<void()> laSfarsit, QObject* parinte = nullptr);
    ~FereastraAplicatiei() override;

    QWidget* fereastra() const { return fereastra_; }
    // A log line of this process, for the program's log.
    void jurnal(const QString& text);

    // Centred in the primary screen's available area.
    static void centreaza(QWidget* w);
    // Shown, not minimised, raised and active.
    static void aduceInFata(QWidget* w);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void primit(const QJsonObject& m);
    void puneMeniul(const QJsonArray& elemente);
    void spuneStarea();
    void inchisa();
    QCoro::Task<QString> jeton();
    QCoro::Task<> primeste(int nr, QJsonObject o);
    void salveazaCadrul() const;
    void sfarsit();

    Canal* canal;
    std::function<void()> laSfarsit;
    StareAplicatie stare;
    QMenu* meniu;
    QPointer<QWidget> fereastra_;
    bool stareDeSpus = false; // a change of the window is on its way to the program
    bool terminat = false;
    int urmatorul = 0; // numbers the token requests
    std::map<int, std::shared_ptr<QPromise<QString>>> jetoane;
};
