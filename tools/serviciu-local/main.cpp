// serviciu-local: the assistant service double on one loopback port (portal, API and site).
#include "Serviciu.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace {

// Defaults are read from `implicite()`, so the help text shows this build's own values. The caller
// picks the stream: stdout for requested help, stderr after a bad argument.
void utilizare(std::FILE* f) {
    const OptiuniServiciu o = OptiuniServiciu::implicite();
    std::fprintf(f,
                 "utilizare: serviciu-local [--port N] [--asteptare-ms N] [--confirma-automat]\n"
                 "                          [--prefix-cheie P] [--schema S]\n"
                 "  --port N            port pe 127.0.0.1 (0, implicit: unul liber)\n"
                 "  --asteptare-ms N    cat tine deschisa o interogare a agentului fara comenzi (%d)\n"
                 "  --confirma-automat  pagina dispozitivului confirma singura\n"
                 "  --prefix-cheie P    prefixul cheii contului (%s)\n"
                 "  --schema S          schema adresei de intoarcere a aplicatiei (%s)\n"
                 "Prima linie pe iesire: \"port N\", cand serviciul asculta. SIGTERM/SIGINT il opresc.\n",
                 o.asteptareMs, qPrintable(o.prefixCheie), qPrintable(o.schema));
}

// Accepts only text that `strtol` consumes to its end: "80x" stops at the x and fails. The empty
// string needs its own test, since it would otherwise parse as 0. A number too large for `long` is
// clamped and then fails the range check. On failure `*rezultat` keeps its earlier value.
bool numar(const char* text, int minim, int maxim, int* rezultat) {
    char* sfarsit = nullptr;
    const long n = std::strtol(text, &sfarsit, 10);
    if (!*text || *sfarsit || n < minim || n > maxim)
        return false;
    *rezultat = static_cast<int>(n);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    OptiuniServiciu o = OptiuniServiciu::implicite();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option with a missing or rejected value matches no branch and ends in the final
        // `else`, so "--port 70000" is reported as an unsuitable "--port" with exit code 2.
        const bool areValoare = i + 1 < argc;
        if (a == "--confirma-automat") {
            o.confirmaAutomat = true;
        } else if (a == "--port" && areValoare && numar(argv[i + 1], 0, 65535, &o.port)) {
            ++i;
        } else if (a == "--asteptare-ms" && areValoare && numar(argv[i + 1], 0, 3600000, &o.asteptareMs)) {
            ++i;
        } else if (a == "--prefix-cheie" && areValoare && *argv[i + 1]) {
            o.prefixCheie = QString::fromUtf8(argv[++i]);
        } else if (a == "--schema" && areValoare && *argv[i + 1]) {
            o.schema = QString::fromUtf8(argv[++i]).toLower();
        } else if (a == "--help" || a == "--ajutor") {
            utilizare(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "serviciu-local: argument nepotrivit: %s\n", a.c_str());
            utilizare(stderr);
            return 2;
        }
    }

    // Every thread inherits the blocked stop signals; only sigwait below receives them.
    sigset_t oprire;
    sigemptyset(&oprire);
    sigaddset(&oprire, SIGTERM);
    sigaddset(&oprire, SIGINT);
    // This has to come before any thread is started: one created earlier would keep the signals
    // unblocked, and SIGTERM's default action would end the process without `opreste`.
    pthread_sigmask(SIG_BLOCK, &oprire, nullptr);
    // A client that leaves mid-answer must not end the service.
    std::signal(SIGPIPE, SIG_IGN);

    Serviciu serviciu(o);
    QString eroare;
    const int port = serviciu.pregateste(&eroare);
    if (port < 0) {
        std::fprintf(stderr, "serviciu-local: %s\n", qPrintable(eroare));
        return 1;
    }

    bool ascultat = true;
    std::thread server([&] {
        // On failure the process signals itself to wake the main thread. A blocked SIGTERM stays
        // pending, so it is not lost even if sent before `sigwait` is reached.
        ascultat = serviciu.asculta();
        if (!ascultat)
            kill(getpid(), SIGTERM);
    });
    std::printf("port %d\n", port);
    // Piped stdout is normally fully buffered, so without the flush a parent process waiting for
    // the port would see nothing.
    std::fflush(stdout);

    int semnal = 0;
    sigwait(&oprire, &semnal);
    // `asculta` blocks until this call, so joining first would hang.
    serviciu.opreste();
    server.join();
    // Reading `ascultat` needs no lock here, because `join` orders it after the server thread's
    // write.
    if (!ascultat) {
        std::fprintf(stderr, "serviciu-local: serverul s-a oprit singur\n");
        return 1;
    }
    return 0;
}
