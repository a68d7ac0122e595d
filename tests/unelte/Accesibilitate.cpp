// GLib's headers use "signals" as a name: they come before Qt's, which define it as a macro.
#include <atspi/atspi.h>

#include "Accesibilitate.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QFile>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace Accesibilitate {

namespace {

// Enough for the main window and its dialogs; the walk stops there.
constexpr int celeMaiMulte = 2000;

// Each Obiect owns one reference and drops it on destruction. unique_ptr skips the deleter for
// null, so g_object_unref gets a real object.
struct Eliberare {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using Obiect = std::unique_ptr<AtspiAccessible, Eliberare>;

// Takes over the string and frees it, so the caller must not use `t` afterwards. A null, as from a
// failed read, becomes an empty QString.
QString text(gchar* t) {
    const QString s = QString::fromUtf8(t ? t : "");
    g_free(t);
    return s;
}

void pregateste() {
    // The static's initializer runs once per process, so each entry point can call this first at
    // no cost. The timeouts are in milliseconds.
    static const bool gata = [] {
        atspi_init();
        atspi_set_timeout(5000, 10000);
        return true;
    }();
    (void)gata;
}

// The parent of process `p`, from /proc; 0 when it is gone.
qint64 parinte(qint64 p) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(p));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The name may itself hold spaces or parentheses, hence the search from the end: "42 (a b) c)
    // S 7 1" leaves "S 7 1", whose field 1 is the parent, 7.
    const QByteArray stat = f.readAll();
    // Fields after the name's closing parenthesis: state, then the parent's id.
    const QList<QByteArray> campuri = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return campuri.size() > 1 ? campuri[1].toLongLong() : 0;
}

// A process of the program `pid`: the program itself or a child of it (its main window).
bool alProgramului(guint p, qint64 pid) {
    // Looks up one level only, so a grandchild of `pid` does not match.
    return p == static_cast<guint>(pid) || parinte(p) == pid;
}

// The application objects of program `pid`, uncached so every read is the current state.
std::vector<Obiect> aplicatiile(qint64 pid) {
    pregateste();
    std::vector<Obiect> gasite;
    const Obiect desktop(atspi_get_desktop(0));
    const int n = atspi_accessible_get_child_count(desktop.get(), nullptr);
    // Entries that come back null are skipped, and a count of zero or below gives an empty result.
    for (int i = 0; i < n; ++i) {
        Obiect app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app && alProgramului(atspi_accessible_get_process_id(app.get(), nullptr), pid)) {
            atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
            gasite.push_back(std::move(app));
        }
    }
    return gasite;
}

// The braces fill the fields in declaration order up to `cadru`; `bifat` and `focalizat` keep
// their defaults. An object without a state set reads as false throughout, and one without a
// component keeps an empty rectangle.
Control citeste(AtspiAccessible* a) {
    Control c{text(atspi_accessible_get_name(a, nullptr)),
              text(atspi_accessible_get_role_name(a, nullptr)),
              false,
              false,
              {}};
    if (AtspiStateSet* stari = atspi_accessible_get_state_set(a)) {
        c.vizibil = atspi_state_set_contains(stari, ATSPI_STATE_SHOWING);
        c.activ = atspi_state_set_contains(stari, ATSPI_STATE_ENABLED);
        c.bifat = atspi_state_set_contains(stari, ATSPI_STATE_CHECKED);
        c.focalizat = atspi_state_set_contains(stari, ATSPI_STATE_FOCUSED);
        g_object_unref(stari);
    }
    if (AtspiComponent* componenta = atspi_accessible_get_component_iface(a)) {
        // The rectangle is allocated for the caller, so it is copied into `cadru` and then freed.
        if (AtspiRect* r = atspi_component_get_extents(componenta, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            c.cadru = QRect(r->x, r->y, r->width, r->height);
            g_free(r);
        }
        g_object_unref(componenta);
    }
    return c;
}

// Depth first from `a`; `f` returns true to stop the walk.
bool plimba(AtspiAccessible* a, const std::function<bool(AtspiAccessible*, const Control&)>& f, int& vazute) {
    // The counter is shared by the whole recursion through the reference. The 2001st object is not
    // read: the true returned here passes up through every level, just as when `f` stops the walk.
    if (++vazute > celeMaiMulte)
        return true;
    const Control c = citeste(a);
    if (f(a, c))
        return true;
    // Comes after `f`, so the web document itself is reported and only its children are left out.
    // False lets the walk go on with its siblings.
    if (atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_DOCUMENT_WEB)
        return false;
    const int n = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < n; ++i) {
        const Obiect copil(atspi_accessible_get_child_at_index(a, i, nullptr));
        if (copil && plimba(copil.get(), f, vazute))
            return true;
    }
    return false;
}

// The last control that took the focus, and its process.
Obiect focalizat;
// Set together with `focalizat`, and meaningful only while that is not null.
guint pidFocalizat = 0;

// A nonzero `detail1` means the focus was gained. Losses are ignored, so the last focused control
// stays known after the focus leaves it.
void laFocalizare(AtspiEvent* e, void*) {
    if (e->detail1 && e->source) {
        // The event is freed below along with its hold on the source, so a reference of our own is
        // needed. It is taken before reset drops the old one, which may be the same object.
        focalizat.reset(static_cast<AtspiAccessible*>(g_object_ref(e->source)));
        pidFocalizat = atspi_accessible_get_process_id(e->source, nullptr);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, e);
}

// Runs `f` on each child of the focused control's parent.
void frati(qint64 pid, const std::function<bool(AtspiAccessible*, const Control&)>& f) {
    // With no focus seen yet, or focus in another program, `f` never runs and the callers return
    // their starting value: an empty list or false.
    if (!focalizat || !alProgramului(pidFocalizat, pid))
        return;
    const Obiect parinte(atspi_accessible_get_parent(focalizat.get(), nullptr));
    if (!parinte)
        return;
    // The container is reached through the focused control and not through `aplicatiile`, so its
    // cache is switched off here, before its children are counted.
    atspi_accessible_set_cache_mask(parinte.get(), ATSPI_CACHE_NONE);
    const int n = atspi_accessible_get_child_count(parinte.get(), nullptr);
    for (int i = 0; i < n; ++i) {
        const Obiect copil(atspi_accessible_get_child_at_index(parinte.get(), i, nullptr));
        // Goes one level deep and does not filter by visibility: hidden items are passed to `f`
        // too, as is the focused control itself.
        if (copil && f(copil.get(), citeste(copil.get())))
            return;
    }
}

// Action 0 is tried only when the count is above zero. False covers a missing interface, an empty
// action list and a failed action alike.
bool actiune(AtspiAccessible* a) {
    AtspiAction* actiune = atspi_accessible_get_action_iface(a);
    if (!actiune)
        return false;
    const bool facut =
        atspi_action_get_n_actions(actiune, nullptr) > 0 && atspi_action_do_action(actiune, 0, nullptr);
    g_object_unref(actiune);
    return facut;
}

} // namespace

// Must be called before the focus moves, since earlier changes are not recorded. The static
// registers a single listener, however often this is called, and keeps it for the life of the
// process.
void urmaresteFocalizarea() {
    pregateste();
    static AtspiEventListener* ascultator = [] {
        AtspiEventListener* a = atspi_event_listener_new(laFocalizare, nullptr, nullptr);
        atspi_event_listener_register(a, "object:state-changed:focused", nullptr);
        return a;
    }();
    (void)ascultator;
}

QList<Control> fratiiFocalizatului(qint64 pid) {
    QList<Control> toti;
    frati(pid, [&](AtspiAccessible*, const Control& c) {
        toti.append(c);
        return false;
    });
    return toti;
}

// Stops at the first item with exactly this name, even when its action fails; a later item of the
// same name is not tried.
bool apasaFrate(qint64 pid, const QString& nume) {
    bool apasat = false;
    frati(pid, [&](AtspiAccessible* a, const Control& c) {
        if (c.nume != nume)
            return false;
        apasat = actiune(a);
        return true;
    });
    return apasat;
}

// Properties.Set takes its value as a D-Bus variant, so the bool is wrapped in QDBusVariant. The
// call waits for the answer, and an error or a missing reply gives false.
bool activeaza(bool activa) {
    QDBusInterface stare(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                         QStringLiteral("org.freedesktop.DBus.Properties"), QDBusConnection::sessionBus());
    const QDBusMessage r = stare.call(QStringLiteral("Set"), QStringLiteral("org.a11y.Status"),
                                      QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(activa)));
    return r.type() == QDBusMessage::ReplyMessage;
}

QList<Control> controale(qint64 pid) {
    QList<Control> toate;
    for (const Obiect& app : aplicatiile(pid)) {
        // Starts again for each application, so a large one does not use up the limit of the next.
        int vazute = 0;
        plimba(
            app.get(),
            [&](AtspiAccessible*, const Control& c) {
                toate.append(c);
                return false;
            },
            vazute);
    }
    return toate;
}

// Reads all the controls before searching, so the result is a snapshot. Among duplicates the first
// in walk order wins.
std::optional<Control> gaseste(qint64 pid, const QString& nume, const QString& rol) {
    const auto toate = controale(pid);
    for (const Control& c : toate)
        if (c.vizibil && c.nume == nume && (rol.isEmpty() || c.rol == rol))
            return c;
    return std::nullopt;
}

bool apasa(qint64 pid, const QString& nume) {
    bool apasat = false;
    for (const Obiect& app : aplicatiile(pid)) {
        int vazute = 0;
        plimba(
            app.get(),
            [&](AtspiAccessible* a, const Control& c) {
                if (!c.vizibil || c.nume != nume)
                    return false;
                // A control of the right name without actions, such as a label beside its button,
                // is passed over and the walk goes on. One that has the interface ends this
                // application's walk even if the action fails, and then the next application is
                // tried.
                AtspiAction* actiune = atspi_accessible_get_action_iface(a);
                if (!actiune)
                    return false;
                apasat = atspi_action_get_n_actions(actiune, nullptr) > 0 &&
                         atspi_action_do_action(actiune, 0, nullptr);
                g_object_unref(actiune);
                return true;
            },
            vazute);
        if (apasat)
            return true;
    }
    return apasat;
}

// Only the exceptions are marked: a hidden, disabled button gives `push button "OK" ascuns
// inactiv`. The single arg call replaces all the places at once, so a "%1" inside a control's name
// stays as it is.
QString descriere(const QList<Control>& controale) {
    QStringList linii;
    for (const Control& c : controale)
        linii << QStringLiteral("%1 \"%2\"%3%4")
                     .arg(c.rol, c.nume, c.vizibil ? QString() : QStringLiteral(" ascuns"),
                          c.activ ? QString() : QStringLiteral(" inactiv"));
    return linii.join(u'\n');
}

} // namespace Accesibilitate
