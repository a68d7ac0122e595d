#pragma once

#include "Baza/Jurnal.h"
#include "MediuProba.h"

// Everything logged so far, once the writer has caught up.
inline QString jurnalScris() {
    Jurnal::goleste();
    return citesteText(Jurnal::fisier());
}
