#pragma once

// Small RAII helpers over xcb shared by the X11 backends.

#include <QByteArray>
#include <QList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace Platforma::Linux::Xcb {

struct Elibereaza {
    void operator()(void* p) const { std::free(p); }
};

// An xcb reply or error, freed with free() as xcb wants.
template <typename T> using Ptr = std::unique_ptr<T, Elibereaza>;

// One connection to $DISPLAY, closed at the end of its scope.
class Conexiune {
public:
    Conexiune();
    ~Conexiune();
    Conexiune(const Conexiune&) = delete;
    Conexiune& operator=(const Conexiune&) = delete;

    explicit operator bool() const { return c != nullptr; }
    xcb_connection_t* get() const { return c; }
    xcb_screen_t* ecran() const { return ecranImplicit; }
    xcb_window_t radacina() const {
        return ecranImplicit ? ecranImplicit->root : xcb_window_t{XCB_WINDOW_NONE};
    }

    // Interns every name in one round trip; XCB_ATOM_NONE for a failure.
    QList<xcb_atom_t> atomi(const QList<const char*>& nume) const;

private:
    xcb_connection_t* c = nullptr;
    xcb_screen_t* ecranImplicit = nullptr;
};

// The values of a 32-bit list property (CARDINAL, ATOM, WINDOW); empty when absent.
QList<quint32> valori32(xcb_get_property_reply_t* r);

// Reads the whole of a 32-bit list property in one round trip.
QList<quint32> proprietate32(xcb_connection_t* c, xcb_window_t f, xcb_atom_t nume, xcb_atom_t tip);

// An X error as a line for the log: "<request> failed: X error <code>".
QByteArray descriere(const char* cerere, const xcb_generic_error_t* e);

} // namespace Platforma::Linux::Xcb
