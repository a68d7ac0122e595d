/*
 * Grabs the key combination directly from the X server and reports presses through `apasata`. The
 * constructor borrows Qt's X connection and installs the event filter; ia() reads the keyboard
 * layout, works out the keycode and modifier masks, and grabs one variant for each set of lock
 * keys. nativeEventFilter() then compares key events with the same `spatiu`, `baza` and
 * `ignorate`. elibereaza() undoes what `luate` records, and ia() calls it before computing new
 * values.
 */
#include "Platforma/linux/TastaX11.h"

#include "Platforma/linux/Xcb.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>

namespace Platforma::Linux {

namespace {

constexpr xcb_keysym_t simbolSpatiu = 0x0020;
constexpr xcb_keysym_t altStanga = 0xffe9, altDreapta = 0xffea, metaStanga = 0xffe7;
constexpr xcb_keysym_t numLock = 0xff7f, scrollLock = 0xff14;

// The server's keyboard: each keycode's keysyms and the modifier each keycode belongs to.
struct Tastatura {
    // `simboluri` is a flat table with `peCod` entries for each keycode, starting at keycode
    // `minim`.
    xcb_keycode_t minim = 0;
    int peCod = 0;
    std::vector<xcb_keysym_t> simboluri;

    bool are(xcb_keycode_t cod, xcb_keysym_t simbol) const {
        // With `minim` 8 and `peCod` 7, keycode 65 has entries 399 to 405, so the table needs at
        // least 406. After a failed read `peCod` is 0 and the searched range is empty.
        if (cod < minim || (cod - minim + 1) * peCod > int(simboluri.size()))
            return false;
        const auto inceput = simboluri.begin() + (cod - minim) * peCod;
        return std::find(inceput, inceput + peCod, simbol) != inceput + peCod;
    }
};

Tastatura citesteTastatura(xcb_connection_t* x) {
    Tastatura t;
    const xcb_setup_t* s = xcb_get_setup(x);
    t.minim = s->min_keycode;
    const Xcb::Ptr<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
        x, xcb_get_keyboard_mapping(x, s->min_keycode, s->max_keycode - s->min_keycode + 1), nullptr));
    // On failure the table stays empty, so ia() finds no space key and stops there.
    if (!r)
        return t;
    t.peCod = r->keysyms_per_keycode;
    const xcb_keysym_t* v = xcb_get_keyboard_mapping_keysyms(r.get());
    t.simboluri.assign(v, v + xcb_get_keyboard_mapping_keysyms_length(r.get()));
    return t;
}

// The modifier bit (Mod1…Mod5 and the rest) whose keys include one of `simboluri`.
uint16_t mascaPentru(xcb_connection_t* x, const Tastatura& t, std::initializer_list<xcb_keysym_t> simboluri) {
    const Xcb::Ptr<xcb_get_modifier_mapping_reply_t> r(
        xcb_get_modifier_mapping_reply(x, xcb_get_modifier_mapping(x), nullptr));
    if (!r)
        return 0;
    const xcb_keycode_t* coduri = xcb_get_modifier_mapping_keycodes(r.get());
    // The reply has eight rows in the order of the mask bits: Shift, Lock, Control, Mod1 to Mod5.
    // A key found in row 3 gives 1 << 3 = 0x08, which is Mod1.
    for (int modificator = 0; modificator < 8; ++modificator)
        for (int i = 0; i < r->keycodes_per_modifier; ++i) {
            const xcb_keycode_t cod = coduri[modificator * r->keycodes_per_modifier + i];
            // Keycode 0 marks an unused place in a row.
            if (cod && std::any_of(simboluri.begin(), simboluri.end(), [&](auto s) { return t.are(cod, s); }))
                return uint16_t(1u << modificator);
        }
    return 0;
}

} // namespace

TastaX11::TastaX11() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (auto* nativ = app->nativeInterface<QNativeInterface::QX11Application>()) {
            x = nativ->connection();
            radacina = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
            app->installNativeEventFilter(this);
        }
}

TastaX11::~TastaX11() {
    // Qt's connection ends with the application object.
    if (auto* app = QCoreApplication::instance(); app && x) {
        app->removeNativeEventFilter(this);
        elibereaza();
    }
}

TastaGlobala::Rezultat TastaX11::ia() {
    if (!x)
        return {false, faraSesiune};
    // Must come before `spatiu` changes, because the old grabs are released with the old keycode.
    elibereaza();
    const Tastatura t = citesteTastatura(x);
    spatiu = 0;
    // The table's size divided by `peCod` is the number of keycodes; std::max avoids a division by
    // zero after a failed read.
    for (int cod = t.minim; !spatiu && cod < t.minim + int(t.simboluri.size()) / std::max(t.peCod, 1); ++cod)
        if (t.are(xcb_keycode_t(cod), simbolSpatiu))
            spatiu = xcb_keycode_t(cod);
    const uint16_t alt = mascaPentru(x, t, {altStanga, altDreapta, metaStanga});
    if (!spatiu)
        return {false, faraSpace};
    if (!alt)
        return {false, faraAlt};
    baza = XCB_MOD_MASK_CONTROL | alt;
    // A lock key that is bound to no modifier adds 0 and so no variants.
    ignorate = XCB_MOD_MASK_LOCK | mascaPentru(x, t, {numLock}) | mascaPentru(x, t, {scrollLock});

    // Every subset of the lock modifiers, each once.
    std::vector<uint16_t> variante;
    // With Lock 0x02 and NumLock on 0x10, `ignorate` is 0x12 and the values kept are 0x00, 0x02,
    // 0x10 and 0x12: four grabs.
    for (uint16_t v = 0; v <= ignorate; ++v)
        if ((v & ~ignorate) == 0)
            variante.push_back(baza | v);
    // All requests are sent before the first answer is awaited, which saves a round trip for each
    // variant.
    std::vector<xcb_void_cookie_t> cereri;
    for (const uint16_t m : variante)
        cereri.push_back(
            xcb_grab_key_checked(x, 0, radacina, m, spatiu, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    int eroare = 0;
    for (size_t i = 0; i < cereri.size(); ++i) {
        const Xcb::Ptr<xcb_generic_error_t> e(xcb_request_check(x, cereri[i]));
        // Keeps the first error for the result; just the granted variants enter `luate`, so a
        // rollback releases exactly those. Error 10, BadAccess, means another client holds the
        // combination.
        if (e)
            eroare = eroare ? eroare : e->error_code;
        else
            luate.push_back(variante[i]);
    }
    // Half a grab would work only with some lock key on: all or nothing.
    if (eroare) {
        elibereaza();
        return {false, eroare};
    }
    return {true, 0};
}

void TastaX11::elibereaza() {
    if (!x)
        return;
    for (const uint16_t m : luate)
        xcb_ungrab_key(x, spatiu, radacina, m);
    // xcb buffers requests; without the flush the ungrabs could wait until something else is sent.
    if (!luate.empty())
        xcb_flush(x);
    luate.clear();
}

bool TastaX11::nativeEventFilter(const QByteArray& tip, void* mesaj, qintptr*) {
    if (tip != "xcb_generic_event_t" || luate.empty())
        return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(mesaj);
    // The top bit marks events sent by another client, not the event's type.
    const uint8_t fel = e->response_type & ~0x80;
    if (fel != XCB_KEY_PRESS && fel != XCB_KEY_RELEASE)
        return false;
    const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e);
    if (k->event != radacina || k->detail != spatiu)
        return false;
    if (fel == XCB_KEY_RELEASE) {
        ultimaEliberare = k->time;
        return false;
    }
    // A held key repeats as a release and a press with the same time: one press only.
    if ((k->state & ~ignorate & 0xff) != baza || k->time == ultimaEliberare)
        return false;
    emit apasata();
    // Not consumed: Qt keeps the user time current, so the window shown next may take focus.
    return false;
}

} // namespace Platforma::Linux
