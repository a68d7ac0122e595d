#!/usr/bin/env python3
"""Makes an app folder self-contained (scripts/package).

    packaging/dosar-aplicatie.py APP_FOLDER
    packaging/dosar-aplicatie.py --fisiere-de-baza [PACKAGE...]


APP_FOLDER already holds bin/kolvi-ai and lib/kolvi-ai/libkolvi-chat.so. Laid in beside them:
the Qt plugins the program uses (plugins/), the web engine's process (libexec/), its resources
(resources/) and its Romanian and English locales (translations/qtwebengine_locales/), and every
library all of these load that is not in the base set of packaging/baza.txt (lib/). Each binary
finds its libraries through an $ORIGIN-relative DT_RPATH, which the dynamic loader puts before
LD_LIBRARY_PATH; bin/qt.conf and libexec/qt.conf point Qt at the folder's plugins and data.
Everything is stripped.

With --fisiere-de-baza it prints the files of the base set, and of the packages named after it
with what they depend on: what a throwaway root of the base set holds.
"""
import os
import re
import shutil
import subprocess
import sys

QT_PLUGINURI = "/usr/lib/x86_64-linux-gnu/qt6/plugins"
PROCES_WEB = "/usr/lib/qt6/libexec/QtWebEngineProcess"
RESURSE_WEB = "/usr/share/qt6/resources"
LOCALE_WEB = "/usr/share/qt6/translations/qtwebengine_locales"
LOCALE = ("en-US.pak", "ro.pak")
BIBLIOTECI_SISTEM = "/usr/lib/x86_64-linux-gnu"
# Never taken from the system, even when a base package brings it (Mesa's LLVM brings ICU through
# libxml2): ICU's sonames carry its version, and Qt needs the one it was built with.
NICIODATA_DE_BAZA = re.compile(r"libicu\d+")

# Plugins by folder; None takes the whole folder.
PLUGINURI = {
    "platforms": ["libqxcb.so", "libqwayland-egl.so", "libqwayland-generic.so"],
    "xcbglintegrations": None,
    "wayland-decoration-client": None,
    "wayland-graphics-integration-client": ["libqt-plugin-wayland-egl.so", "libdmabuf-server.so",
                                            "libdrm-egl-server.so", "libshm-emulation-server.so"],
    "wayland-shell-integration": None,
    "platforminputcontexts": None,
    "imageformats": None,
    "tls": None,
}
# Loaded by name beside libnss3 (its crypto module and root certificates), not linked.
INCARCATE_DUPA_NUME = ["libsoftokn3.so", "libfreeblpriv3.so", "libfreebl3.so", "libnssckbi.so",
                       "libssl.so.3"]

QT_CONF = """[Paths]
Prefix = ..
Libraries = lib
LibraryExecutables = libexec
Plugins = plugins
Data = .
Translations = translations
"""


def pachete_de_baza(fisier):
    nume = []
    with open(fisier, encoding="utf-8") as f:
        for linie in f:
            nume += linie.split("#", 1)[0].split()
    return nume


def inchidere(pachete):
    """The packages and every installed package they depend on."""
    iesire = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package}\t${db:Status-Status}\t${Depends}, ${Pre-Depends}\t${Provides}\n"],
        check=True, capture_output=True, text=True).stdout
    depinde, ofera = {}, {}
    for linie in iesire.splitlines():
        pachet, stare, dep, prov = linie.split("\t")
        if stare != "installed":
            continue
        depinde[pachet] = dep
        for p in prov.split(","):
            if p.strip():
                ofera.setdefault(p.split()[0], pachet)
    luate, de_vazut = set(), list(pachete)
    while de_vazut:
        p = de_vazut.pop()
        p = p if p in depinde else ofera.get(p)
        if p is None or p in luate or NICIODATA_DE_BAZA.fullmatch(p):
            continue
        luate.add(p)
        for grup in depinde[p].split(","):
            # Of alternatives, the first one installed.
            for alt in grup.split("|"):
                n = re.sub(r"[:(].*", "", alt.strip()).strip()
                if n in depinde or n in ofera:
                    de_vazut.append(n)
                    break
    return luate


def fisiere_de_baza(pachete):
    iesire = subprocess.run(["dpkg", "-L", *sorted(pachete)], check=True, capture_output=True,
                            text=True).stdout
    return {os.path.realpath(l) for l in iesire.splitlines() if l.startswith("/")}


def este_elf(cale):
    with open(cale, "rb") as f:
        return f.read(4) == b"\x7fELF"


def dependente(cale):
    """(soname, resolved path) of every library the binary loads, as the system resolves them."""
    iesire = subprocess.run(["ldd", cale], check=True, capture_output=True, text=True).stdout
    for linie in iesire.splitlines():
        m = re.match(r"\s*(\S+) => (.*) \(0x", linie)
        if m:
            if m.group(2) == "not found":
                sys.exit(f"dosar-aplicatie: {cale} cere {m.group(1)}, care lipseste")
            yield m.group(1), m.group(2)


def copiaza(sursa, tinta):
    os.makedirs(os.path.dirname(tinta), exist_ok=True)
    shutil.copy2(os.path.realpath(sursa), tinta)
    os.chmod(tinta, 0o755 if os.access(sursa, os.X_OK) else 0o644)


def aseaza_qt(app):
    for dosar, nume in PLUGINURI.items():
        sursa = os.path.join(QT_PLUGINURI, dosar)
        for n in nume if nume is not None else sorted(os.listdir(sursa)):
            copiaza(os.path.join(sursa, n), os.path.join(app, "plugins", dosar, n))
    copiaza(PROCES_WEB, os.path.join(app, "libexec", "QtWebEngineProcess"))
    for n in sorted(os.listdir(RESURSE_WEB)):
        if n != "qtwebengine_devtools_resources.pak":  # remote debugging is never on here
            copiaza(os.path.join(RESURSE_WEB, n), os.path.join(app, "resources", n))
    for n in LOCALE:
        copiaza(os.path.join(LOCALE_WEB, n), os.path.join(app, "translations", "qtwebengine_locales", n))
    for dosar in ("bin", "libexec"):
        with open(os.path.join(app, dosar, "qt.conf"), "w", encoding="utf-8") as f:
            f.write(QT_CONF)


def binare(app):
    for radacina, _, fisiere in os.walk(app):
        for n in sorted(fisiere):
            c = os.path.join(radacina, n)
            if not os.path.islink(c) and este_elf(c):
                yield c


def aseaza_biblioteci(app, baza):
    lib = os.path.join(app, "lib")
    for n in INCARCATE_DUPA_NUME:
        copiaza(os.path.join(BIBLIOTECI_SISTEM, n), os.path.join(lib, n))
    de_vazut = list(binare(app))
    vazute = set()
    while de_vazut:
        b = de_vazut.pop()
        for soname, cale in dependente(b):
            if soname in vazute or os.path.realpath(cale) in baza:
                continue
            vazute.add(soname)
            tinta = os.path.join(lib, soname)
            if not os.path.exists(tinta):
                copiaza(cale, tinta)
                de_vazut.append(tinta)


def cale_relativa(app, binar):
    sus = os.path.relpath(os.path.join(app, "lib"), os.path.dirname(binar))
    return "$ORIGIN" if sus == "." else "$ORIGIN/" + sus


def pregateste_binare(app):
    for b in binare(app):
        subprocess.run(["strip", "--strip-unneeded", b], check=True)
        subprocess.run(["patchelf", "--force-rpath", "--set-rpath", cale_relativa(app, b), b], check=True)


def main():
    pachete = pachete_de_baza(os.path.join(os.path.dirname(os.path.abspath(__file__)), "baza.txt"))
    if sys.argv[1] == "--fisiere-de-baza":
        iesire = subprocess.run(["dpkg", "-L", *sorted(inchidere(pachete + sys.argv[2:]))], check=True,
                                capture_output=True, text=True).stdout
        for linie in iesire.splitlines():
            if linie.startswith("/") and os.path.lexists(linie):
                print(linie)
        return
    app = sys.argv[1]
    baza = fisiere_de_baza(inchidere(pachete))
    aseaza_qt(app)
    aseaza_biblioteci(app, baza)
    pregateste_binare(app)
    biblioteci = len(os.listdir(os.path.join(app, "lib"))) - 1
    print(f"dosar-aplicatie: {biblioteci} biblioteci alaturi de program")


if __name__ == "__main__":
    main()
