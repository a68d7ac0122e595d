/*
 * Defines recv() for the whole program, copies what each call delivers into a per-thread buffer,
 * and cuts request heads out of that buffer on demand. recv() feeds adauga(), which starts afresh
 * when the descriptor changes and passes over body bytes still owed. iaCerereaCurenta() then finds
 * the head, parses it and notes how much of the body is yet to come. Both must run on the same
 * thread, since the buffer is not shared.
 */
#include "AnteteBrute.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Captura {
    // -1 matches no open descriptor, so the first bytes read on a thread start a new capture.
    int fd = -1;
    std::string octeti;
    size_t sari = 0; // body bytes still to come, which are not kept
};

thread_local Captura captura;

// A head is at most httplib's 8 KiB; a body sent without a length must not pile up.
constexpr size_t pastratMaxim = 1024 * 1024;

void adauga(int fd, const char* date, size_t n) {
    Captura& c = captura;
    if (fd != c.fd)
        c = Captura{fd, {}, 0};
    // With 100 body bytes owed and 130 arriving, the first 100 are dropped and the last 30, the
    // start of the next request, are kept.
    const size_t sarite = std::min(c.sari, n);
    c.sari -= sarite;
    c.octeti.append(date + sarite, n - sarite);
    // Cuts from the front, because the head still to be taken is among the newest bytes.
    if (c.octeti.size() > pastratMaxim)
        c.octeti.erase(0, c.octeti.size() - 64 * 1024);
}

std::string litereMici(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
}

std::string faraSpatii(const std::string& s) {
    const auto inceput = s.find_first_not_of(" \t");
    if (inceput == std::string::npos)
        return {};
    return s.substr(inceput, s.find_last_not_of(" \t") - inceput + 1);
}

} // namespace

extern "C" ssize_t recv(int fd, void* buf, size_t n, int flags) {
    // Goes straight to the kernel: a call to recv() here would come back to this function.
    const ssize_t r = syscall(SYS_recvfrom, fd, buf, n, flags, nullptr, nullptr);
    // Peeked bytes stay in the socket and are delivered again by a later read, so keeping them
    // here would store them twice.
    if (r > 0 && !(flags & MSG_PEEK))
        adauga(fd, static_cast<const char*>(buf), static_cast<size_t>(r));
    return r;
}

namespace AnteteBrute {

std::optional<std::map<std::string, std::string>> iaCerereaCurenta(const std::string& metoda,
                                                                   const std::string& tinta) {
    Captura& c = captura;
    const std::string linie = metoda + " " + tinta + " HTTP/1.";
    size_t p = c.octeti.find(linie);
    // The request line counts only at the start of the buffer or of a line; the same text inside a
    // header value is passed over.
    while (p != std::string::npos && p > 0 && c.octeti[p - 1] != '\n')
        p = c.octeti.find(linie, p + 1);
    const size_t sfarsit = p == std::string::npos ? p : c.octeti.find("\r\n\r\n", p);
    if (sfarsit == std::string::npos)
        return std::nullopt;

    std::map<std::string, std::string> antete;
    size_t i = c.octeti.find("\r\n", p) + 2;
    // `sfarsit` is where the last header's own line break begins, so + 2 lets that header in and
    // stops before the blank line.
    while (i < sfarsit + 2) {
        const size_t capat = c.octeti.find("\r\n", i);
        const std::string rand = c.octeti.substr(i, capat - i);
        i = capat + 2;
        const size_t doua = rand.find(':');
        if (doua == std::string::npos)
            continue;
        const std::string nume = litereMici(faraSpatii(rand.substr(0, doua)));
        const std::string valoare = faraSpatii(rand.substr(doua + 1));
        const auto [it, nou] = antete.emplace(nume, valoare);
        if (!nou)
            it->second += ", " + valoare;
    }

    // What follows the head: its body (dropped) and perhaps the next request (kept).
    c.octeti.erase(0, sfarsit + 4);
    const auto lungime = antete.find("content-length");
    const size_t corp = lungime == antete.end() ? 0 : std::strtoull(lungime->second.c_str(), nullptr, 10);
    // With a length of 1000 and 300 body bytes already here, 300 are erased and 700 are left for
    // adauga() to skip.
    const size_t aici = std::min(corp, c.octeti.size());
    c.octeti.erase(0, aici);
    c.sari = corp - aici;
    return antete;
}

} // namespace AnteteBrute
