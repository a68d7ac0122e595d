#!/usr/bin/python3
"""Times the desktop's Screenshot portal in the current Wayland session (called by
bench/wayland.sh): org.freedesktop.portal.Screenshot.Screenshot with interactive=false, from
just before the call to the Request's Response signal, as the program's own EcranPortal asks.

    bench/wayland-captura.py [CALLS]

The pictures the portal saves are removed after each call when they lie in HOME (the session's
throwaway one). Prints each call, the picture's size, and the median and p90 in milliseconds.
Exit code 0 when every call was answered with 0 (success), 1 otherwise.
"""
import math
import os
import secrets
import statistics
import sys
import time
import urllib.parse

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ASTEPTARE = 20  # seconds one call may take before it counts as lost


def main():
    apeluri = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = dbus.Interface(bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"),
                            "org.freedesktop.portal.Screenshot")
    expeditor = bus.get_unique_name()[1:].replace(".", "_")
    acasa = os.path.realpath(os.environ.get("HOME", "/nicaieri")) + "/"
    timpi, esecuri = [], 0

    for apel in range(1, apeluri + 1):
        token = "kolvi" + secrets.token_hex(6)
        cale = f"/org/freedesktop/portal/desktop/request/{expeditor}/{token}"
        bucla = GLib.MainLoop()
        raspuns = {}

        def primit(cod, rezultate):
            raspuns["t"] = time.monotonic()
            raspuns["cod"], raspuns["uri"] = int(cod), str(rezultate.get("uri", ""))
            bucla.quit()

        def refuzat(e):
            raspuns["eroare"] = str(e)
            bucla.quit()

        potrivire = bus.add_signal_receiver(primit, "Response", "org.freedesktop.portal.Request", path=cale)
        ceas = GLib.timeout_add_seconds(ASTEPTARE, bucla.quit)
        t0 = time.monotonic()
        portal.Screenshot("", {"handle_token": token, "interactive": False},
                          reply_handler=lambda _cale: None, error_handler=refuzat)
        bucla.run()
        GLib.source_remove(ceas)
        potrivire.remove()

        if raspuns.get("cod") != 0:
            esecuri += 1
            motiv = raspuns.get("eroare") or f"răspuns {raspuns.get('cod', f'niciunul în {ASTEPTARE} s')}"
            print(f"apel {apel}: esuat ({motiv})", flush=True)
            continue
        ms = (raspuns["t"] - t0) * 1000
        timpi.append(ms)
        fisier = urllib.parse.unquote(urllib.parse.urlparse(raspuns["uri"]).path)
        marime = os.path.getsize(fisier) // 1024 if os.path.isfile(fisier) else -1
        print(f"apel {apel}: {ms:.1f} ms ({marime} KB, {fisier})", flush=True)
        if fisier.startswith(acasa) and os.path.isfile(fisier):
            os.remove(fisier)

    desktop = os.environ.get("XDG_CURRENT_DESKTOP", "?")
    if timpi:
        ordonate = sorted(timpi)
        p90 = ordonate[math.ceil(0.9 * len(ordonate)) - 1]  # nearest rank
        print(f"{desktop}: portalul Screenshot, cerere -> Response, {len(timpi)} apeluri: mediana "
              f"{statistics.median(timpi):.1f} ms, p90 {p90:.1f} ms, min {ordonate[0]:.1f} ms, max {ordonate[-1]:.1f} ms")
    if esecuri or not timpi:
        print(f"{desktop}: {esecuri} apeluri esuate", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
