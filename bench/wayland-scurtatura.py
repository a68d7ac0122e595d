#!/usr/bin/python3
"""Times Control+Alt+Space -> the quick question's text box focused, in a KDE Wayland session,
from the test side (called by bench/wayland.sh, which starts the program first).

    bench/wayland-scurtatura.py [ROUNDS]

One RemoteDesktop portal session is opened for all rounds, so the portal's session set-up
stays out of the figures. Each round: Control and Alt pressed, the clock read, Space pressed
and released (asynchronously, so the main loop keeps running), then the time at which the
accessibility bus reports the focus on the text box named "Întreabă Kolvi-ai…" of the
application kolvi-ai. Escape hides the panel again and the next round waits for it to be gone
and for the desktop to settle. Prints each round and the median and p90 in milliseconds.
With KOLVI_JURNAL set to the program's log, a round without the focus says whether the log
shows the panel opened. Exit code 0 when every round saw the focus, 1 otherwise.
"""
import math
import os
import secrets
import statistics
import sys
import time

import dbus
import gi
from dbus.mainloop.glib import DBusGMainLoop

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

NUME_CASETA = "Întreabă Kolvi-ai…"
APLICATIE = "kolvi-ai"
CONTROL, ALT, SPATIU, ESCAPE, SHIFT = 0xFFE3, 0xFFE9, 0x20, 0xFF1B, 0xFFE1
ASTEPTARE_FOCUS = 5.0   # seconds a round may take before it counts as lost
PAUZA = 1.0             # seconds between the panel hiding and the next press
PAS = 0.005             # seconds between two key events of a chord, as scripts/tasta-wayland has


def eroare(mesaj):
    print(f"wayland-scurtatura: {mesaj}", file=sys.stderr)
    sys.exit(1)


class Portal:
    """A RemoteDesktop portal session with a keyboard, open until inchide()."""

    def __init__(self, bus):
        self.bus = bus
        obiect = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
        self.rd = dbus.Interface(obiect, "org.freedesktop.portal.RemoteDesktop")
        self.expeditor = bus.get_unique_name()[1:].replace(".", "_")
        r = self.cere("CreateSession", optiuni={"session_handle_token": "kolvi" + secrets.token_hex(6)})
        self.sesiune = dbus.ObjectPath(r["session_handle"])
        self.cere("SelectDevices", self.sesiune, optiuni={"types": dbus.UInt32(1)})  # keyboard
        self.cere("Start", self.sesiune, "", optiuni={})

    def cere(self, metoda, *argumente, optiuni):
        token = "kolvi" + secrets.token_hex(6)
        cale = f"/org/freedesktop/portal/desktop/request/{self.expeditor}/{token}"
        bucla = GLib.MainLoop()
        raspuns = {}

        def primit(cod, rezultate):
            raspuns["cod"], raspuns["rezultate"] = int(cod), rezultate
            bucla.quit()

        potrivire = self.bus.add_signal_receiver(primit, "Response", "org.freedesktop.portal.Request", path=cale)
        getattr(self.rd, metoda)(*argumente, dict(optiuni, handle_token=token))
        GLib.timeout_add_seconds(20, bucla.quit)
        bucla.run()
        potrivire.remove()
        if raspuns.get("cod") != 0:
            eroare(f"portalul RemoteDesktop a refuzat {metoda} (răspuns {raspuns.get('cod', 'niciunul')})")
        return raspuns["rezultate"]

    def tasta(self, keysym, apasat, asincron=False):
        argumente = (self.sesiune, {}, dbus.Int32(keysym), dbus.UInt32(1 if apasat else 0))
        if asincron:
            self.rd.NotifyKeyboardKeysym(*argumente, reply_handler=lambda: None,
                                         error_handler=lambda e: print(f"tasta: {e}", file=sys.stderr))
        else:
            self.rd.NotifyKeyboardKeysym(*argumente)

    def inchide(self):
        dbus.Interface(self.bus.get_object("org.freedesktop.portal.Desktop", self.sesiune),
                       "org.freedesktop.portal.Session").Close()


def a_casetei(obiect):
    """Whether the accessible is the panel's text box in the program's process."""
    try:
        if obiect.get_name() != NUME_CASETA:
            return False
        aplicatie = obiect.get_application()
        return aplicatie is not None and aplicatie.get_name() == APLICATIE
    except GLib.Error:
        return False


def deschideri():
    """How many times the program's log says the panel opened (KOLVI_JURNAL), or None."""
    try:
        with open(os.environ["KOLVI_JURNAL"], encoding="utf-8", errors="replace") as f:
            return sum("intrebare-rapida: deschisa" in rand for rand in f)
    except (KeyError, OSError):
        return None


def asteapta(conditie, secunde):
    """Runs the main context until conditie() holds or time is up; returns conditie()."""
    pana = time.monotonic() + secunde
    context = GLib.MainContext.default()
    while not conditie() and time.monotonic() < pana:
        context.iteration(False) or time.sleep(0.0005)
    return conditie()


def main():
    runde = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    DBusGMainLoop(set_as_default=True)
    Atspi.init()
    stare = {"focus": None, "arata": False}

    def eveniment(ev):
        if not a_casetei(ev.source):
            return
        if ev.type.startswith("object:state-changed:focused") and ev.detail1 == 1:
            if stare["focus"] is None:
                stare["focus"] = time.monotonic()
            stare["arata"] = True
        elif ev.type.startswith("object:state-changed:showing"):
            stare["arata"] = ev.detail1 == 1

    ascultator = Atspi.EventListener.new(eveniment)
    ascultator.register("object:state-changed:focused")
    ascultator.register("object:state-changed:showing")

    portal = Portal(dbus.SessionBus())
    # The first key of a new session can be lost: a lone Shift goes first.
    portal.tasta(SHIFT, True)
    portal.tasta(SHIFT, False)
    asteapta(lambda: False, PAUZA)

    timpi = []
    pierdute = 0
    try:
        for runda in range(1, runde + 1):
            portal.tasta(CONTROL, True)
            time.sleep(PAS)
            portal.tasta(ALT, True)
            time.sleep(PAS)
            stare["focus"] = None
            inainte = deschideri()
            t0 = time.monotonic()
            portal.tasta(SPATIU, True, asincron=True)
            # The releases follow at a typist's pace, sent from the main loop that also
            # receives the accessibility events.
            eliberari = [(SPATIU, False), (ALT, False), (CONTROL, False)]

            def elibereaza():
                portal.tasta(*eliberari.pop(0), asincron=True)
                return bool(eliberari)

            GLib.timeout_add(int(PAS * 1000), elibereaza)
            if asteapta(lambda: stare["focus"] is not None, ASTEPTARE_FOCUS):
                ms = (stare["focus"] - t0) * 1000
                timpi.append(ms)
                print(f"runda {runda}: {ms:.1f} ms", flush=True)
            else:
                pierdute += 1
                dupa = deschideri()
                jurnal = "" if inainte is None else (
                    ", jurnalul programului: panoul deschis" if dupa > inainte else ", jurnalul programului: panoul nedeschis")
                print(f"runda {runda}: caseta nu a primit focusul în {ASTEPTARE_FOCUS:.0f} s{jurnal}", flush=True)
            asteapta(lambda: False, 0.2)
            portal.tasta(ESCAPE, True)
            time.sleep(PAS)
            portal.tasta(ESCAPE, False)
            if not asteapta(lambda: not stare["arata"], ASTEPTARE_FOCUS):
                print(f"runda {runda}: panoul nu s-a ascuns la Escape", flush=True)
            asteapta(lambda: False, PAUZA)
    finally:
        portal.inchide()

    if timpi:
        ordonate = sorted(timpi)
        p90 = ordonate[math.ceil(0.9 * len(ordonate)) - 1]  # nearest rank
        print(f"scurtatura -> caseta panoului cu focus, {len(timpi)} apasari: mediana {statistics.median(timpi):.1f} ms, "
              f"p90 {p90:.1f} ms, min {ordonate[0]:.1f} ms, max {ordonate[-1]:.1f} ms")
    if pierdute or not timpi:
        print(f"{pierdute} apasari fara focus", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
