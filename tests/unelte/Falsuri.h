#pragma once

#include "Platforma/Instanta.h"
#include "Platforma/Notificari.h"

#include <QList>

// Stand-ins for platform services in tests of the program's own logic.

class NotificariInregistrate final : public Platforma::Notificari {
public:
    void posteaza(const Platforma::Notificare& n) override { postate.append(n); }
    void apasa(int conversatie) { emit apasata(conversatie); }
    QList<Platforma::Notificare> postate;
};

class InstantaFalsa final : public Platforma::Instanta {
public:
    bool preia(const QStringList&) override { return true; }
    void redeschide() { emit redeschidere(); }
    void deschideAdresa(const QString& text) { emit adresa(text); }
};
