#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "App/BaraMeniu.h"
#include "App/GazdaFereastra.h"
#include "App/IntrebareRapida.h"
#include "App/RitmAnunturi.h"

// The program's spine: owns the CAD programs window and the main window's host, runs the
// launch sequence, shows the windows on request, posts notifications and writes the first
// and last log lines. The program lives in the tray: it keeps running with no window.
class Delegat : public QObject {
    Q_OBJECT
public:
    // `fereastra` starts the main window's side (the program: its own process).
    Delegat(QStringList argumente, GazdaFereastra::Pornire fereastra, QObject* parinte = nullptr);
    ~Delegat() override;

    // The launch sequence, once the application object and the platform services exist.
    void lanseaza();

    // Shows the main window (starting its process when none runs) and brings it forward.
    void arata();

    // The same for the CAD programs window.
    void arataPrograme();

    // An address of the program's own scheme, handed over by the desktop.
    void adresa(const QString& text);

    // The application is quitting.
    void iesire();

    // Posts a desktop notification at once. A conversation above 0 rides along as the
    // click's payload and replaces the earlier notification of that conversation.
    static void notificare(const QString& titlu, const QString& corp, int conversatie);

    // The main window is one the user is looking at: shown and not minimised. A prepared
    // update waits while it is.
    bool fereastraInFata() const;

    GazdaFereastra* fereastra() const { return fereastra_; }
    QWidget* programe() const { return programe_; }
    BaraMeniu* bara() const { return bara_; }
    IntrebareRapida* rapida() const { return rapida_; }

private:
    // A notification was clicked: its conversation (above 0) opens in the chat, the window
    // comes forward.
    void raspunsNotificare(int conversatie);
    // The main window's close button hid the window; the program keeps running: said once
    // per run, and a prepared update installs now.
    void inchideFereastra();
    // The agent's two announcement hooks become notifications.
    void instaleazaAnunturile();
    // The first account check, then the agent and a missing add-on key.
    QCoro::Task<> verificaSiPornesteAgentul();

    QStringList argumente;
    GazdaFereastra::Pornire pornireFereastra;
    QPointer<GazdaFereastra> fereastra_;
    QPointer<QWidget> programe_;
    QPointer<BaraMeniu> bara_;
    QPointer<IntrebareRapida> rapida_;
    // The agent's announcements, paced.
    RitmAnunturi ritm_{[](const RitmAnunturi::Anunt& a) { notificare(a.titlu, a.corp, a.conversatie); }};
};
