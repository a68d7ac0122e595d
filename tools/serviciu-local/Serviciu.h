#pragma once

#include <QString>

#include <memory>

// Options of the local service (command line of serviciu-local).
struct OptiuniServiciu {
    int port = 0;                 // 0 = any free port
    int asteptareMs = 25000;      // how long an agent poll is held without commands
    bool confirmaAutomat = false; // the device page redirects at once, without a click
    QString prefixCheie;          // prefix of the account key handed to the add-on
    QString schema;               // the application's callback scheme

    // This build's deployment: its key prefix and callback scheme.
    static OptiuniServiciu implicite();
};

// A local double of the assistant service: portal, API and site paths on one loopback port,
// plus a control API under "/control/" for tests. Handlers run on the server's own threads.
class Serviciu {
public:
    explicit Serviciu(const OptiuniServiciu& optiuni);
    ~Serviciu();
    Serviciu(const Serviciu&) = delete;
    Serviciu& operator=(const Serviciu&) = delete;

    // Builds the add-on packages and binds 127.0.0.1. The port, or -1 with the reason in `eroare`.
    int pregateste(QString* eroare);

    // Serves until `opreste`; blocks. False when serving could not start.
    bool asculta();

    // From any thread: releases held polls and delayed answers and ends `asculta`.
    void opreste();

private:
    struct Date;
    std::unique_ptr<Date> d;
};
