#pragma once

#include <memory>

namespace Platforma {

class Ceas;
class Notificari;
class Instanta;
class Seif;
class Browser;
class Procese;
class FisiereRecente;
class Arhive;
class Aplicatii;
class Ecran;
class Aspect;
class TastaGlobala;
class Tava;
class PornireSesiune;

// Which platform this build is, in the two forms the service and the user see.
#if defined(__APPLE__)
inline constexpr char nume[] = "macos";
inline constexpr char numeAfisat[] = "Mac";
#else
inline constexpr char nume[] = "linux";
inline constexpr char numeAfisat[] = "Linux";
#endif

// The platform services the program reaches through interfaces. `main` installs the
// real backends, each test installs what it needs. Installation happens before any
// second thread starts; afterwards the set is only read.
struct Servicii {
    std::shared_ptr<Ceas> ceas{}; // the real clock unless replaced
    std::shared_ptr<Notificari> notificari{};
    std::shared_ptr<Instanta> instanta{};
    std::shared_ptr<Seif> seif{};
    std::shared_ptr<Browser> browser{};
    std::shared_ptr<Procese> procese{};
    std::shared_ptr<FisiereRecente> recente{};
    std::shared_ptr<Arhive> arhive{};
    std::shared_ptr<Aplicatii> aplicatii{};
    std::shared_ptr<Ecran> ecran{};
    std::shared_ptr<Aspect> aspect{};
    std::shared_ptr<TastaGlobala> tasta{};
    std::shared_ptr<Tava> tava{};
    std::shared_ptr<PornireSesiune> pornire{};
};

const Servicii& actuala();
void instaleaza(Servicii servicii);

// Shorthand for the clock, which every timed wait goes through.
Ceas& ceas();

} // namespace Platforma
