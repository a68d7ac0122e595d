#include "App/RitmAnunturi.h"

#include "Platforma/Ceas.h"
#include "Platforma/Platforma.h"

#include <chrono>

using namespace std::chrono_literals;

void RitmAnunturi::anunta(Anunt anunt) {
    if (stare->inPauza) {
        stare->asteapta = std::move(anunt);
        return;
    }
    stare->arata(anunt);
    auto sarcina = pauza(stare); // runs on by itself
}

QCoro::Task<> RitmAnunturi::pauza(std::shared_ptr<Stare> s) {
    s->inPauza = true;
    for (;;) {
        auto somn = Platforma::ceas().dormi(1s);
        co_await somn;
        if (!s->asteapta)
            break;
        s->arata(*std::exchange(s->asteapta, std::nullopt));
    }
    s->inPauza = false;
}
