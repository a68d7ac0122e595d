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
    Platforma::Preluare preia(const QStringList&) override { return Platforma::Preluare::Singura; }
    void redeschide() { emit redeschidere(); }
    void deschideAdresa(const QString& text) { emit adresa(text); }
};

#include "Platforma/Seif.h"

#include <QHash>

// A secure store in memory that can be told to refuse writes.
class SeifInMemorie final : public Platforma::Seif {
public:
    std::optional<QByteArray> citeste(const QString& s, const QString& c) override {
        const auto it = iteme.find({s, c});
        return it == iteme.end() ? std::nullopt : std::optional(*it);
    }
    void sterge(const QString& s, const QString& c) override { iteme.remove({s, c}); }
    bool scrie(const QString& s, const QString& c, const QString&, const QByteArray& secret,
               int* stare) override {
        if (refuza) {
            if (stare)
                *stare = -25308;
            return false;
        }
        iteme.insert({s, c}, secret);
        return true;
    }
    QHash<QPair<QString, QString>, QByteArray> iteme;
    bool refuza = false;
};

#include "Platforma/Tava.h"

// A tray host that appears when the test says so.
class TavaFalsa final : public Platforma::Tava {
public:
    bool gazdaPrezenta() const override { return prezenta; }
    void apare() {
        prezenta = true;
        emit gazdaAparuta();
    }
    bool prezenta = false;
};

#include "Platforma/Browser.h"

// Records the addresses it was asked to open.
class BrowserInregistrat final : public Platforma::Browser {
public:
    void deschide(const QUrl& adresa) override { deschise.append(adresa); }
    QList<QUrl> deschise;
};
