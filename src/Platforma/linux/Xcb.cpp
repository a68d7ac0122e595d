/*
 * Wraps an X connection, atom lookup and the reading of 32-bit properties so that replies are
 * freed automatically. A Conexiune that failed to open tests false and must be checked before
 * atomi() is used on it.
 */
#include "Platforma/linux/Xcb.h"

namespace Platforma::Linux::Xcb {

Conexiune::Conexiune() {
    int numar = 0;
    c = xcb_connect(nullptr, &numar);
    // xcb_connect returns an object even on failure, and that too must be given to xcb_disconnect.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        c = nullptr;
        return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // `numar` is the screen $DISPLAY selects; the loop steps to it, and a number beyond the last
    // screen leaves no screen and closes the connection.
    for (int i = 0; it.rem && i < numar; ++i)
        xcb_screen_next(&it);
    ecranImplicit = it.rem ? it.data : nullptr;
    if (!ecranImplicit) {
        xcb_disconnect(c);
        c = nullptr;
    }
}

Conexiune::~Conexiune() {
    if (c)
        xcb_disconnect(c);
}

QList<xcb_atom_t> Conexiune::atomi(const QList<const char*>& nume) const {
    QList<xcb_intern_atom_cookie_t> cereri;
    for (const char* n : nume)
        cereri.append(xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(n)), n));
    QList<xcb_atom_t> r;
    // Answers are collected in the order of the requests, so result i belongs to name i.
    for (const auto& cerere : cereri) {
        Ptr<xcb_intern_atom_reply_t> raspuns(xcb_intern_atom_reply(c, cerere, nullptr));
        r.append(raspuns ? raspuns->atom : xcb_atom_t{XCB_ATOM_NONE});
    }
    return r;
}

QList<quint32> valori32(xcb_get_property_reply_t* r) {
    if (!r || r->format != 32)
        return {};
    const auto* v = static_cast<const quint32*>(xcb_get_property_value(r));
    // The length is in bytes: 12 bytes give 3 values. The reply stays the caller's, and the values
    // are copied.
    const int n = xcb_get_property_value_length(r) / 4;
    return QList<quint32>(v, v + n);
}

QList<quint32> proprietate32(xcb_connection_t* c, xcb_window_t f, xcb_atom_t nume, xcb_atom_t tip) {
    // Long enough for any client list: 2^20 windows.
    Ptr<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, f, nume, tip, 0, 1u << 20), nullptr));
    return valori32(r.get());
}

// A null error is written as code 0.
QByteArray descriere(const char* cerere, const xcb_generic_error_t* e) {
    return QByteArray(cerere) + " failed: X error " + QByteArray::number(e ? e->error_code : 0);
}

} // namespace Platforma::Linux::Xcb
