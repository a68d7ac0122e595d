/*
 * Keeps one process-wide service set, created on first use with the real clock and replaced whole
 * by instaleaza.
 */
#include "Platforma/Platforma.h"

#include "Platforma/Ceas.h"

namespace Platforma {

namespace {
Servicii& servicii() {
    static Servicii s{.ceas = ceasReal()};
    return s;
}
} // namespace

const Servicii& actuala() {
    return servicii();
}

void instaleaza(Servicii noi) {
    // ceas() dereferences this pointer unchecked, so it must never be null.
    if (!noi.ceas)
        noi.ceas = ceasReal();
    servicii() = std::move(noi);
}

Ceas& ceas() {
    return *servicii().ceas;
}

} // namespace Platforma
