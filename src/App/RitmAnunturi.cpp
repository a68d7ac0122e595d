/*
 * Shows the first notice at once and gathers those that follow into groups, shown one per second.
 * While inPauza is set, anunta only queues; pauza empties the queue in order and ends after a
 * second with nothing waiting.
 */
#include "App/RitmAnunturi.h"

#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {
// A notification names this many notices; the rest are counted.
constexpr qsizetype numite = 5;
} // namespace

void RitmAnunturi::anunta(Anunt anunt) {
    if (stare->inPauza) {
        adauga(*stare, std::move(anunt));
        return;
    }
    stare->arata(anunt);
    auto sarcina = pauza(stare); // runs on by itself
}

void RitmAnunturi::adauga(Stare& s, Anunt anunt) {
    // Notices of one conversation share a group; those without a conversation are grouped by
    // title.
    const auto grup = std::find_if(s.asteapta.begin(), s.asteapta.end(), [&](const Grup& g) {
        return g.anunt.conversatie == anunt.conversatie &&
               (anunt.conversatie > 0 || g.anunt.titlu == anunt.titlu);
    });
    if (grup == s.asteapta.end()) {
        QStringList corpuri{anunt.corp};
        s.asteapta.push_back({std::move(anunt), std::move(corpuri), 0});
    } else if (anunt.conversatie > 0) {
        // For a conversation only the newest notice counts, but it keeps the group's place in the
        // queue.
        grup->anunt = std::move(anunt);
    } else if (grup->corpuri.size() < numite) {
        grup->corpuri.append(anunt.corp);
    } else {
        ++grup->inPlus;
    }
}

RitmAnunturi::Anunt RitmAnunturi::compune(const Grup& g) {
    if (g.anunt.conversatie > 0)
        return g.anunt;
    QString corp = g.corpuri.join(u'\n');
    // Seven waiting notices with one title give five lines and "… și încă 2".
    if (g.inPlus > 0)
        corp += QStringLiteral("\n… și încă ") + QString::number(g.inPlus);
    return {g.anunt.titlu, corp, 0};
}

// Holds the state by shared pointer, so it can outlive the object that started it.
QCoro::Task<> RitmAnunturi::pauza(std::shared_ptr<Stare> s) {
    s->inPauza = true;
    for (;;) {
        auto somn = Platforma::ceas().dormi(1s);
        co_await somn;
        if (s->asteapta.empty())
            break;
        const Grup grup = std::move(s->asteapta.front());
        s->asteapta.pop_front();
        s->arata(compune(grup));
    }
    s->inPauza = false;
}
