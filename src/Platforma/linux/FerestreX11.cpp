/*
 * Asks the X server for the windows the window manager lists, describes each one, and can ask a
 * single window to close. Listing goes in rounds: the atoms are looked up, the client list is read
 * from the root window, the questions for all the windows are sent, and the replies are collected
 * in the same order. Closing first checks that the window takes the delete protocol, then sends it
 * the message. No state is kept between calls.
 */
#include "Platforma/linux/FerestreX11.h"

#include "Platforma/linux/Xcb.h"

namespace Platforma::Linux::X11 {

namespace {

using Xcb::Ptr;

// The EWMH window types. A window lists its types in order of preference; the first one
// known here is the one that counts, as a window manager would read it.
const QList<const char*> tipuri{
    "_NET_WM_WINDOW_TYPE_NORMAL",     "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",    "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",     "_NET_WM_WINDOW_TYPE_DIALOG",  "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND"};

// The server hands out atom numbers at run time, so they are looked up for each listing rather
// than kept as constants.
struct Atomi {
    xcb_atom_t listaClienti, pid, tip, stare, ascunsa, deasupra;
    QList<xcb_atom_t> tipuriCunoscute; // NORMAL first
};

Atomi atomi(const Xcb::Conexiune& x) {
    // The result is filled by position: these names must stay in the order of the struct's fields,
    // or a state would be compared with the wrong atom.
    const auto a = x.atomi({"_NET_CLIENT_LIST", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                            "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE"});
    return {a[0], a[1], a[2], a[3], a[4], a[5], x.atomi(tipuri)};
}

// The window's own list drives the loop, because its order is the preference: an unknown type,
// then DIALOG, then NORMAL stops at DIALOG and gives false. An empty list, or one with only
// unknown types, counts as normal.
bool tipNormalSauLipsa(const QList<quint32>& tipuriFereastra, const QList<xcb_atom_t>& cunoscute) {
    for (const quint32 t : tipuriFereastra)
        if (t != XCB_ATOM_NONE && cunoscute.contains(t))
            return t == cunoscute.first();
    return true;
}

} // namespace

bool disponibil() {
    return static_cast<bool>(Xcb::Conexiune());
}

QList<Fereastra> ferestre() {
    const Xcb::Conexiune x;
    if (!x)
        return {};
    xcb_connection_t* c = x.get();
    const Atomi a = atomi(x);
    const auto clienti = Xcb::proprietate32(c, x.radacina(), a.listaClienti, XCB_ATOM_WINDOW);

    // Every question for every window goes out before the first answer is read.
    struct Cereri {
        xcb_get_property_cookie_t pid, tip, stare, tranzitorie;
        xcb_get_window_attributes_cookie_t atribute;
        xcb_get_geometry_cookie_t geometrie;
        xcb_translate_coordinates_cookie_t pozitie;
    };
    QList<Cereri> cereri;
    cereri.reserve(clienti.size());
    // Waiting for each answer in turn would cost seven round trips per window, 140 for 20 windows.
    // Entry i belongs to clienti[i], and the four property cookies share one type, so swapping two
    // of them would still compile and mix up the answers.
    for (const quint32 f : clienti)
        cereri.append({
            xcb_get_property(c, 0, f, a.pid, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(c, 0, f, a.tip, XCB_ATOM_ATOM, 0, 64),
            xcb_get_property(c, 0, f, a.stare, XCB_ATOM_ATOM, 0, 64),
            xcb_get_property(c, 0, f, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
            xcb_get_window_attributes(c, f),
            xcb_get_geometry(c, f),
            xcb_translate_coordinates(c, f, x.radacina(), 0, 0),
        });

    QList<Fereastra> r;
    for (qsizetype i = 0; i < clienti.size(); ++i) {
        const Cereri& q = cereri[i];
        // With a null error pointer, a failed request simply gives a null reply. All seven replies
        // are taken before the window may be skipped, so none stays queued in the connection.
        Ptr<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, q.pid, nullptr));
        Ptr<xcb_get_property_reply_t> tip(xcb_get_property_reply(c, q.tip, nullptr));
        Ptr<xcb_get_property_reply_t> stare(xcb_get_property_reply(c, q.stare, nullptr));
        Ptr<xcb_get_property_reply_t> tranzitorie(xcb_get_property_reply(c, q.tranzitorie, nullptr));
        Ptr<xcb_get_window_attributes_reply_t> atribute(
            xcb_get_window_attributes_reply(c, q.atribute, nullptr));
        Ptr<xcb_get_geometry_reply_t> geometrie(xcb_get_geometry_reply(c, q.geometrie, nullptr));
        Ptr<xcb_translate_coordinates_reply_t> pozitie(
            xcb_translate_coordinates_reply(c, q.pozitie, nullptr));
        // A window destroyed since the list was read is no client any more.
        if (!atribute || !geometrie || !pozitie)
            continue;

        const auto pidLista = Xcb::valori32(pid.get());
        const auto stari = Xcb::valori32(stare.get());
        const auto parinte = Xcb::valori32(tranzitorie.get());
        Fereastra f;
        f.id = clienti[i];
        f.pid = pidLista.isEmpty() ? 0 : pidLista.first();
        f.normala =
            tipNormalSauLipsa(Xcb::valori32(tip.get()), a.tipuriCunoscute) && !stari.contains(a.deasupra);
        f.tranzitorie = !parinte.isEmpty() && parinte.first() != XCB_WINDOW_NONE;
        // Viewable needs every ancestor mapped too, so a client inside an unmapped frame counts as
        // minimized even without the hidden state.
        f.minimizata = stari.contains(a.ascunsa) || atribute->map_state != XCB_MAP_STATE_VIEWABLE;
        // The geometry's own x and y are relative to the parent, which may be the window manager's
        // frame; the position therefore comes from translating the window's 0,0 to the root.
        f.cadru = QRect(pozitie->dst_x, pozitie->dst_y, geometrie->width, geometrie->height);
        r.append(f);
    }
    return r;
}

bool inchidePolitcos(quint32 fereastra) {
    const Xcb::Conexiune x;
    if (!x)
        return false;
    xcb_connection_t* c = x.get();
    const auto a = x.atomi({"WM_PROTOCOLS", "WM_DELETE_WINDOW"});
    // Without this test, a window that ignores the protocol would get a message with no effect and
    // the caller would still hear true.
    if (!Xcb::proprietate32(c, fereastra, a[0], XCB_ATOM_ATOM).contains(a[1]))
        return false;

    xcb_client_message_event_t mesaj{};
    mesaj.response_type = XCB_CLIENT_MESSAGE;
    mesaj.format = 32;
    mesaj.window = fereastra;
    mesaj.type = a[0];
    mesaj.data.data32[0] = a[1];
    mesaj.data.data32[1] = XCB_CURRENT_TIME;
    // No event mask: the event goes to the client that created the window.
    Ptr<xcb_generic_error_t> eroare(
        xcb_request_check(c, xcb_send_event_checked(c, 0, fereastra, XCB_EVENT_MASK_NO_EVENT,
                                                    reinterpret_cast<const char*>(&mesaj))));
    // True means that the server accepted the event, not that the window closed: its program may
    // still ask the user or refuse.
    return !eroare;
}

} // namespace Platforma::Linux::X11
