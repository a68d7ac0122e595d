/*
 * Reads the pixels of windows and displays over XCB. One connection, kept for the life of the
 * process, has the server redirect top-level windows into storage of their own, so a covered
 * window can still be read; each public capture call asks its questions on an Xcb::Conexiune of
 * its own. fereastra cuts a client out of its top-level ancestor's storage, while afisaj rebuilds
 * a display from the window stack and leaves out one process. Windows can vanish between two
 * requests, so a null reply is an ordinary case.
 */
#include "Platforma/linux/EcranX11.h"

#include "Platforma/linux/FerestreX11.h"
#include "Platforma/linux/Xcb.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/composite.h>
#include <xcb/randr.h>

#include <cstdlib>
#include <mutex>

namespace Platforma::Linux {

namespace {

using Xcb::Ptr;

const QString faraAfisaj = QStringLiteral("cannot open the X display");

template <typename T> Incercare<T> eroare(const QString& descriere) {
    return {.valoare = std::nullopt, .eroare = descriere};
}

// Takes ownership of `e`, which is freed once the text has been built from it; callers must not
// use it afterwards.
QString descriere(const char* cerere, xcb_generic_error_t* e) {
    Ptr<xcb_generic_error_t> eliberat(e);
    return QString::fromLatin1(Xcb::descriere(cerere, e));
}

bool composite(xcb_connection_t* c) {
    // This data belongs to the connection's cache and must not be freed, unlike the replies held
    // in a Ptr.
    const auto* ext = xcb_get_extension_data(c, &xcb_composite_id);
    if (!ext || !ext->present)
        return false;
    // Clients must tell their version before anything else.
    Ptr<xcb_composite_query_version_reply_t> v(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    // 0.2 is the version that brought NameWindowPixmap, which continut needs: 0.4 and 1.0 pass,
    // 0.1 does not.
    return v && (v->major_version > 0 || v->minor_version >= 2);
}

// Redirects every top-level window of the default screen, now and later, for the life of
// the process. Redirection belongs to the connection that asked for it, so that one is
// kept open and never used again. Empty on success, else why not.
QString redirectioneaza() {
    static std::mutex m;
    static xcb_connection_t* pastrata = nullptr;
    // Two first callers at once must not open two connections. A failure stores nothing, so the
    // next call tries again.
    const std::lock_guard blocare(m);
    if (pastrata)
        return {};
    int numar = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &numar);
    // xcb_connect does not return null; a failed connection is still an object that has to be
    // released with xcb_disconnect.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return faraAfisaj;
    }
    // Steps to the default screen's number; `rem` reaches 0 if the server has fewer screens than
    // that.
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem && i < numar; ++i)
        xcb_screen_next(&it);
    // Automatic redirection leaves the server painting the windows on the screen as before, and
    // can stand beside a compositor's own. The checked request waits for the server's verdict, so
    // on success redirection is already in force.
    QString e;
    if (!it.rem)
        e = faraAfisaj;
    else if (!composite(c))
        e = QStringLiteral("the X server has no Composite extension 0.2");
    else if (auto* r = xcb_request_check(c, xcb_composite_redirect_subwindows_checked(
                                                c, it.data->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
        e = descriere("CompositeRedirectSubwindows", r);
    if (!e.isEmpty()) {
        xcb_disconnect(c);
        return e;
    }
    pastrata = c;
    return {};
}

// A display in root window pixels. `id` is the atom of the monitor's RandR name, or 0 for the
// fallback that covers the whole root.
struct Monitor {
    quint32 id = 0;
    QRect cadru{};
    bool principal = false;
};

// The RandR 1.5 monitors; the whole root as monitor 0 without them.
QList<Monitor> monitoare(const Xcb::Conexiune& x) {
    xcb_connection_t* c = x.get();
    // Returned at each step that fails and for an empty answer, so the list has at least one
    // entry; subCursor relies on that when it calls first().
    const QList<Monitor> tot{{0, QRect(0, 0, x.ecran()->width_in_pixels, x.ecran()->height_in_pixels), true}};
    const auto* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present)
        return tot;
    Ptr<xcb_randr_query_version_reply_t> v(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // GetMonitors needs 1.5: version 1.4 falls back to the whole root, 1.5 and 2.0 go on.
    if (!v || v->major_version < 1 || (v->major_version == 1 && v->minor_version < 5))
        return tot;
    // The last argument asks for active monitors only.
    Ptr<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.radacina(), 1), nullptr));
    if (!r)
        return tot;
    QList<Monitor> gasite;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
         xcb_randr_monitor_info_next(&it))
        gasite.append({it.data->name, QRect(it.data->x, it.data->y, it.data->width, it.data->height),
                       it.data->primary != 0});
    return gasite.isEmpty() ? tot : gasite;
}

// The window's ancestor that is a child of the root, or none when it is gone.
std::optional<xcb_window_t> deasupraRadacinii(xcb_connection_t* c, xcb_window_t f, xcb_window_t radacina) {
    // A window manager usually puts a client inside a frame, and then the frame is returned; a
    // window directly under the root returns itself. The limit of 64 levels keeps the walk finite,
    // and going past it counts as not found.
    for (int adancime = 0; adancime < 64; ++adancime) {
        Ptr<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, f), nullptr));
        if (!t)
            return std::nullopt;
        if (t->parent == radacina || t->parent == XCB_WINDOW_NONE)
            return f;
        f = t->parent;
    }
    return std::nullopt;
}

// The pixels of `r` of a drawable, as the server stores them.
Incercare<QImage> imagine(xcb_connection_t* c, xcb_drawable_t d, const QRect& r) {
    xcb_generic_error_t* e = nullptr;
    // The rectangle must lie inside the drawable, or the server refuses the request and its error
    // becomes the text. The plane mask ~0u asks for all bit planes.
    Ptr<xcb_get_image_reply_t> i(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, static_cast<int16_t>(r.x()),
                                          static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                                          static_cast<uint16_t>(r.height()), ~0u),
                            &e));
    if (!i)
        return eroare<QImage>(descriere("GetImage", e));

    const xcb_setup_t* s = xcb_get_setup(c);
    // Depth alone does not give the size of a pixel: depth 24 is commonly stored in 32 bits. The
    // server's format list tells, and only the pairs that match a QImage layout are accepted, in
    // little-endian order.
    int biti = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(s); it.rem; xcb_format_next(&it))
        if (it.data->depth == i->depth)
            biti = it.data->bits_per_pixel;
    QImage::Format format = QImage::Format_Invalid;
    if (biti == 32 && i->depth == 24)
        format = QImage::Format_RGB32;
    else if (biti == 32 && i->depth == 32)
        format = QImage::Format_ARGB32_Premultiplied;
    else if (biti == 16 && i->depth == 16)
        format = QImage::Format_RGB16;
    if (format == QImage::Format_Invalid || s->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return eroare<QImage>(
            QStringLiteral("unsupported pixel format: depth %1, %2 bits per pixel, %3")
                .arg(i->depth)
                .arg(biti)
                .arg(s->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? "LSB first" : "MSB first"));
    const int lungime = xcb_get_image_data_length(i.get());
    // Also guards the division below, which derives the bytes per line with any padding included:
    // 20000 bytes for 50 rows give 400 a row, or 100 pixels of 32 bits.
    if (r.height() <= 0 || lungime < r.height())
        return eroare<QImage>(QStringLiteral("GetImage gave no pixels"));
    // The image keeps the reply's buffer, and frees it with the image.
    uchar* date = xcb_get_image_data(i.get());
    // `date` points inside the reply, so the cleanup function must get the reply's own pointer,
    // which is what i.release() passes on.
    QImage pixeli(
        date, r.width(), r.height(), lungime / r.height(), format, [](void* raspuns) { std::free(raspuns); },
        i.release());
    if (format == QImage::Format_RGB32) {
        // The server leaves the unused byte as it likes; Qt wants it full.
        for (int y = 0; y < pixeli.height(); ++y) {
            // For example 0x00336699 becomes 0xff336699.
            auto* linie = reinterpret_cast<QRgb*>(pixeli.scanLine(y));
            for (int xx = 0; xx < pixeli.width(); ++xx)
                linie[xx] |= 0xff000000u;
        }
    }
    return {.valoare = std::move(pixeli)};
}

// `r` of a top-level window's redirected storage (border included, so its origin is the
// window's outer corner).
Incercare<QImage> continut(xcb_connection_t* c, xcb_window_t f, const QRect& r) {
    // The pixmap names the storage the window has at this moment. A resize gives the window new
    // storage, while this name keeps the old one alive until it is freed, so the read is not
    // disturbed.
    const xcb_pixmap_t p = xcb_generate_id(c);
    if (auto* e = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, f, p)))
        return eroare<QImage>(descriere("CompositeNameWindowPixmap", e));
    auto i = imagine(c, p, r);
    // Freed whether or not the read worked; if naming failed there was nothing to free.
    xcb_free_pixmap(c, p);
    return i;
}

QImage scalata(const QImage& i, QSize marime) {
    // An image already of the right size is returned as it is, without smoothing its pixels.
    return i.size() == marime ? i : i.scaled(marime, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Empty when `x` can read windows' own pixels (redirected, with Composite), else why not.
QString faraPixeli(const Xcb::Conexiune& x) {
    // Tries the redirection again if an earlier attempt failed, for instance the constructor's.
    if (const QString e = redirectioneaza(); !e.isEmpty())
        return e;
    if (!x)
        return faraAfisaj;
    // The version is agreed for each connection, so the check made on the kept connection does not
    // count for this one.
    if (!composite(x.get()))
        return QStringLiteral("the X server has no Composite extension 0.2");
    return {};
}

} // namespace

EcranX11::EcranX11() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (auto* x = app->nativeInterface<QNativeInterface::QX11Application>()) {
            // The server gives each connection its own range of resource ids. Remembering the
            // range of Qt's connection lets afisaj recognise this process's windows by their
            // number alone.
            const xcb_setup_t* s = xcb_get_setup(x->connection());
            bazaProprie = s->resource_id_base;
            mascaProprie = s->resource_id_mask;
        }
    // Windows redirected now have storage that is current by the time anyone asks.
    redirectioneaza();
}

bool EcranX11::disponibil() {
    return X11::disponibil();
}

EcranSubCursor EcranX11::subCursor() {
    const Xcb::Conexiune x;
    if (!x)
        return {};
    const auto lista = monitoare(x);
    Ptr<xcb_query_pointer_reply_t> p(
        xcb_query_pointer_reply(x.get(), xcb_query_pointer(x.get(), x.radacina()), nullptr));
    // Chosen in three steps: the first monitor under the pointer, else the primary one, else the
    // first in the list. `p` is null when the pointer query failed, which skips the first step.
    // Where mirrored monitors overlap, the earlier one wins.
    const Monitor* ales = nullptr;
    for (const auto& m : lista)
        if (!ales && p && m.cadru.contains(p->root_x, p->root_y))
            ales = &m;
    for (const auto& m : lista)
        if (!ales && m.principal)
            ales = &m;
    if (!ales)
        ales = &lista.first();

    // X has no scale of its own; Qt's is what the user's windows are drawn at.
    qreal scala = 1;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QScreen* s = QGuiApplication::screenAt(QCursor::pos());
        if (!s)
            s = QGuiApplication::primaryScreen();
        if (s)
            scala = s->devicePixelRatio();
    }
    // The size is given in Qt's units, not in pixels: 3840x2160 at scale 2 gives 1920x1080.
    return {.numar = ales->id, .marime = QSizeF(ales->cadru.size()) / scala, .scala = scala};
}

Incercare<QList<FereastraCaptura>> EcranX11::ferestre() {
    // Tells a display that cannot be opened apart from a session without windows.
    if (!Xcb::Conexiune())
        return eroare<QList<FereastraCaptura>>(faraAfisaj);
    QList<FereastraCaptura> r;
    // peEcran means only that the window is not minimised; one wholly covered by others has it set
    // too.
    for (const auto& f : X11::ferestre())
        r.append(
            {.id = f.id, .pid = f.pid, .stratNormal = f.normala, .peEcran = !f.minimizata, .cadru = f.cadru});
    return {.valoare = r};
}

Incercare<QList<Afisaj>> EcranX11::afisaje() {
    const Xcb::Conexiune x;
    if (!x)
        return eroare<QList<Afisaj>>(faraAfisaj);
    QList<Afisaj> r;
    // These ids are the ones afisaj looks up again, and the sizes are in pixels.
    for (const auto& m : monitoare(x))
        r.append({.id = m.id, .marime = m.cadru.size()});
    return {.valoare = r};
}

Incercare<QImage> EcranX11::fereastra(quint32 id, QSize marime) {
    const Xcb::Conexiune x;
    if (const QString e = faraPixeli(x); !e.isEmpty())
        return eroare<QImage>(e);
    xcb_connection_t* c = x.get();

    // Only children of the root are redirected, so a framed client's pixels lie in its frame's
    // storage.
    const auto sus = deasupraRadacinii(c, id, x.radacina());
    if (!sus)
        return eroare<QImage>(QStringLiteral("window 0x%1 is gone").arg(id, 0, 16));
    xcb_generic_error_t* e = nullptr;
    Ptr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), &e));
    if (!g)
        return eroare<QImage>(descriere("GetGeometry", e));
    Ptr<xcb_get_geometry_reply_t> gSus(xcb_get_geometry_reply(c, xcb_get_geometry(c, *sus), &e));
    if (!gSus)
        return eroare<QImage>(descriere("GetGeometry", e));
    // Finds where the client's top-left corner lies within that ancestor; for a window without a
    // frame both are the same window and the result is (0, 0).
    Ptr<xcb_translate_coordinates_reply_t> t(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, *sus, 0, 0), &e));
    if (!t)
        return eroare<QImage>(descriere("TranslateCoordinates", e));

    // The translated position counts from inside the ancestor's border, while the storage starts
    // at its outer corner. A client at (4, 24) in a frame with a border of 1 is therefore cut from
    // (5, 25).
    const int bordura = gSus->border_width;
    auto i = continut(c, *sus, QRect(t->dst_x + bordura, t->dst_y + bordura, g->width, g->height));
    if (i.valoare)
        i.valoare = scalata(*i.valoare, marime);
    return i;
}

Incercare<QImage> EcranX11::afisaj(quint32 id, qint64 faraPid, QSize marime) {
    const Xcb::Conexiune x;
    if (const QString e = faraPixeli(x); !e.isEmpty())
        return eroare<QImage>(e);
    xcb_connection_t* c = x.get();
    const xcb_window_t radacina = x.radacina();

    QRect ecran;
    for (const auto& m : monitoare(x))
        if (m.id == id)
            ecran = m.cadru;
    if (ecran.isEmpty())
        return eroare<QImage>(QStringLiteral("display %1 is gone").arg(id));

    const auto a = x.atomi({"_NET_CLIENT_LIST", "_NET_WM_PID", "_XROOTPMAP_ID"});
    // The id range is of use only when the process to leave out is this one and the constructor
    // found a range.
    const bool proceseleMele = faraPid == QCoreApplication::applicationPid() && mascaProprie != 0;
    const auto alMeu = [&](xcb_window_t f) {
        // With base 0x04a00000 and mask 0x001fffff, window 0x04a00007 without its mask bits gives
        // the base, so it is ours. This needs no request and also catches windows that carry no
        // _NET_WM_PID.
        if (proceseleMele && (f & ~mascaProprie) == bazaProprie)
            return true;
        const auto pid = Xcb::proprietate32(c, f, a[1], XCB_ATOM_CARDINAL);
        // A window without the property counts as another process's and stays in the picture.
        return !pid.isEmpty() && pid.first() == faraPid;
    };
    // Which client each window manager frame holds.
    QHash<xcb_window_t, xcb_window_t> clientDin;
    // The root's children are often frames made by the window manager, while the pid to compare
    // stands on the client inside; this map leads from one to the other.
    for (const quint32 client : Xcb::proprietate32(c, radacina, a[0], XCB_ATOM_WINDOW))
        if (const auto sus = deasupraRadacinii(c, client, radacina))
            clientDin.insert(*sus, client);

    xcb_generic_error_t* e = nullptr;
    // The children come in stacking order, lowest first, which both passes over `straturi` depend
    // on.
    Ptr<xcb_query_tree_reply_t> arbore(xcb_query_tree_reply(c, xcb_query_tree(c, radacina), &e));
    if (!arbore)
        return eroare<QImage>(descriere("QueryTree", e));
    struct Strat {
        xcb_window_t id;
        QRect cadru; // outer, border included
    };
    QList<Strat> straturi; // bottom to top
    QRegion descoperit(ecran);
    const auto* copii = xcb_query_tree_children(arbore.get());
    for (int i = 0; i < xcb_query_tree_children_length(arbore.get()); ++i) {
        const xcb_window_t f = copii[i];
        Ptr<xcb_get_window_attributes_reply_t> at(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, f), nullptr));
        Ptr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, f), nullptr));
        // Skips windows that vanished since the tree was read, those not shown, and input-only
        // ones, which have no pixels.
        if (!at || !g || at->map_state != XCB_MAP_STATE_VIEWABLE ||
            at->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        // The position is already that of the outer corner, but the size leaves the border out:
        // 100x50 with a border of 2 takes up 104x54.
        const QRect cadru(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        // Done before the test below, so that windows left out are taken away too. The root's
        // picture includes the windows shown on it, and drawing it there would bring back the very
        // window to be omitted.
        descoperit -= cadru;
        // alMeu is asked about the window itself, for those without a frame, and about the client
        // it holds, for framed ones.
        if (!cadru.intersects(ecran) || alMeu(f) || (clientDin.contains(f) && alMeu(clientDin.value(f))))
            continue;
        straturi.append({f, cadru});
    }

    QImage compusa(ecran.size(), QImage::Format_RGB32);
    compusa.fill(Qt::black);
    QPainter p(&compusa);
    // From here on drawing uses root coordinates: for a display at (1920, 0), x 2000 lands on
    // column 80.
    p.translate(-ecran.topLeft());
    // Under windows that are left out, the wallpaper a setter left on the root, if any.
    const auto tapet = Xcb::proprietate32(c, radacina, a[2], XCB_ATOM_PIXMAP);
    if (!tapet.isEmpty() && tapet.first() != XCB_PIXMAP_NONE) {
        Ptr<xcb_get_geometry_reply_t> g(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, tapet.first()), nullptr));
        if (g) {
            // The pixmap is read as lying at the root's origin and may be smaller than the
            // display, so only the common part is requested. What it does not cover stays black.
            const QRect parte = QRect(0, 0, g->width, g->height) & ecran;
            if (auto i = imagine(c, tapet.first(), parte); i.valoare)
                p.drawImage(parte.topLeft(), *i.valoare);
        }
    }
    // Where no window lies, the screen shows the root itself.
    if (!descoperit.isEmpty()) {
        // The whole display is read, windows included, and the clip lets through only the parts
        // where no window lies. Unlike a missing window, a failure here ends the capture.
        auto i = imagine(c, radacina, ecran);
        if (!i.valoare)
            return i;
        p.setClipRegion(descoperit);
        p.drawImage(ecran.topLeft(), *i.valoare);
        p.setClipping(false);
    }
    // Only what shows of each window is read: the windows above it cover the rest. A region
    // broken into many pieces is read whole, in one request.
    QRegion acoperit;
    // Worked out from the top down: `acoperit` gathers the windows above, and each window keeps
    // what they leave free. Windows left out are not in `straturi`, so they cover nothing and what
    // lies beneath them is drawn.
    QList<QRegion> vazut(straturi.size());
    for (qsizetype k = straturi.size() - 1; k >= 0; --k) {
        vazut[k] = QRegion(straturi[k].cadru & ecran) - acoperit;
        acoperit += straturi[k].cadru;
    }
    // Painted from the bottom up, so where a bounding rectangle reaches under a higher window, the
    // later drawing covers the surplus.
    for (qsizetype k = 0; k < straturi.size(); ++k) {
        const Strat& s = straturi[k];
        // Eight pieces mean eight reads, nine become one read of the rectangle around them.
        const QRegion parti = vazut[k].rectCount() > 8 ? QRegion(vazut[k].boundingRect()) : vazut[k];
        // Each piece is read relative to the window's outer corner, where its storage begins: for
        // a window at (100, 50), the piece at (120, 60) is read from (20, 10) and drawn at its
        // root position.
        for (const QRect& parte : parti) {
            // A window that went away meanwhile is simply not in the picture.
            if (auto i = continut(c, s.id, parte.translated(-s.cadru.topLeft())); i.valoare)
                p.drawImage(parte.topLeft(), *i.valoare);
        }
    }
    // Painting has to be finished before the picture is scaled or handed on.
    p.end();
    return {.valoare = scalata(compusa, marime)};
}

} // namespace Platforma::Linux
