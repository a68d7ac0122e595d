#pragma once

#include "Platforma/Aplicatii.h"

namespace Platforma::Linux {

// What a bundle's Contents/Info.plist tells.
struct InfoPachet {
    QString idPachet;   // CFBundleIdentifier
    QString executabil; // CFBundleExecutable: the program under Contents/MacOS
};

// Mac-style application bundles ("Name.app/Contents/Info.plist", XML or binary) kept in
// application roots: the colon-separated KOLVI_APLICATII when set, else /Applications
// and ~/Applications. A root is searched three levels deep, never inside a bundle, so
// "GRAPHISOFT/Archicad 27/Archicad 27.app" is found. A process belongs to the bundle
// whose folder holds its executable, as /proc tells.
class AplicatiiLinux final : public Aplicatii {
public:
    QStringList pachete(const QString& idPachet) override;
    std::optional<QString> idPachet(const QString& cale) override;
    QList<ProcesRulat> procese(const QString& idPachet) override;
    QString radacina() override;
    QString documente() override;

    // The application roots in search order; the first plays the Mac's "/Applications".
    static QStringList radacini();

    // The Info.plist of the bundle at `cale`; none when it is missing or no property list.
    static std::optional<InfoPachet> info(const QString& cale);
};

} // namespace Platforma::Linux
