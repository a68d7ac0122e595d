/*
 * Obtains the shortcut from the desktop portal over D-Bus and turns the portal's signal into
 * `apasata`. ia() opens a session once, asks which shortcuts it already has, and asks for a
 * binding only if ours is not among them. The session's path is kept in `sesiune`, which later
 * calls reuse and activata() compares with each signal. The helpers convert the portal's shortcut
 * lists to and from D-Bus types and compare trigger names.
 */
#include "Platforma/linux/TastaPortal.h"

#include "Platforma/linux/Portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QRegularExpression>

namespace {

// One entry of the portal's a(sa{sv}) lists.
struct Scurtatura {
    QString id;
    QVariantMap proprietati;
};

// Writes the fields in the order the D-Bus structure (sa{sv}) has them; operator>> must read them
// in the same order.
QDBusArgument& operator<<(QDBusArgument& a, const Scurtatura& s) {
    a.beginStructure();
    a << s.id << s.proprietati;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Scurtatura& s) {
    a.beginStructure();
    a >> s.id >> s.proprietati;
    a.endStructure();
    return a;
}

} // namespace

// Lets QVariant and QDBusArgument carry the type; it stands outside the namespaces because it
// specializes a Qt template.
Q_DECLARE_METATYPE(Scurtatura)

namespace Platforma::Linux {

namespace {

const QString interfata = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString idIntrebare = QStringLiteral("intrebare-rapida");
// Fixed, so a later run's session takes over the same shortcut in the desktop's settings.
const QString jetonSesiune = QStringLiteral("kolviai");

QList<Scurtatura> scurtaturi() {
    return {{idIntrebare,
             {{QStringLiteral("description"), QStringLiteral("Întrebare rapidă")},
              {QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+ALT+space")}}}};
}

// The list travels as a typed value, which QtDBus marshals with the operator<< above.
QVariant ca(const QList<Scurtatura>& lista) {
    return QVariant::fromValue(lista);
}

// The desktop's name of a trigger is Control+Alt+Space itself, however it spells it
// ("Ctrl+Alt+Space", "<Control><Alt>space").
bool eCombinatia(QString t) {
    // Brackets become separators, so both spellings split alike: "<Control><Alt>space" turns into
    // "+control++alt+space", then control, alt, space. With Control renamed and the parts sorted,
    // the result is alt, ctrl, space. An extra modifier makes the lists differ.
    t = t.toLower().replace(u'<', u'+').replace(u'>', u'+');
    QStringList parti = t.split(QRegularExpression(QStringLiteral("[+\\s]+")), Qt::SkipEmptyParts);
    for (QString& p : parti)
        if (p == QLatin1String("control") || p == QLatin1String("primary"))
            p = QStringLiteral("ctrl");
    parti.sort();
    return parti == QStringList{QStringLiteral("alt"), QStringLiteral("ctrl"), QStringLiteral("space")};
}

} // namespace

TastaPortal::TastaPortal(std::chrono::milliseconds r) : rabdare(r) {
    // QtDBus can marshal a custom type only after it is registered, so this must come before the
    // first request in ia().
    qDBusRegisterMetaType<Scurtatura>();
    qDBusRegisterMetaType<QList<Scurtatura>>();
}

// Keeps two cases apart: no value means the answer does not list our shortcut, while an empty
// string means it is listed without a trigger.
std::optional<QString> TastaPortal::declansatorDin(const QVariantMap& rezultate) {
    const QDBusArgument a = rezultate.value(QStringLiteral("shortcuts")).value<QDBusArgument>();
    // A missing "shortcuts" entry gives a default argument, which is not an array and must not be
    // read as one.
    if (a.currentType() != QDBusArgument::ArrayType)
        return std::nullopt;
    QList<Scurtatura> lista;
    a >> lista;
    for (const Scurtatura& s : lista)
        if (s.id == idIntrebare)
            return s.proprietati.value(QStringLiteral("trigger_description")).toString();
    return std::nullopt;
}

TastaGlobala::Rezultat TastaPortal::ia() {
    // Runs until a session has been opened; later calls go straight to the shortcuts.
    if (sesiune.isEmpty()) {
        // Plasma 5.27 registers the shortcuts named here; later portals take them from the binding.
        const Portal::Raspuns r =
            Portal::cere(interfata, QStringLiteral("CreateSession"), {},
                         {{QStringLiteral("session_handle_token"), jetonSesiune},
                          {QStringLiteral("shortcuts"), ca(scurtaturi())}},
                         rabdare);
        // `cod` is empty when the portal gave no response code, and an empty optional also differs
        // from 0, so both kinds of failure end here. The reason then shows the code or the error
        // text.
        if (r.cod != 0u)
            return {.luata = false, .cod = faraSesiune, .motiv = QStringLiteral("portalul n-a deschis o sesiune: ") +
                                                                 (r.cod ? QString::number(*r.cod) : r.eroare)};
        // The handle is accepted as an object path or as a plain string.
        const QVariant h = r.rezultate.value(QStringLiteral("session_handle"));
        sesiune = h.canConvert<QDBusObjectPath>() && !h.value<QDBusObjectPath>().path().isEmpty()
                      ? h.value<QDBusObjectPath>().path()
                      : h.toString();
        // Connected together with the session, so a repeated ia() does not add a second connection
        // and one press is not reported twice.
        QDBusConnection::sessionBus().connect(
            Portal::serviciu, Portal::obiect, interfata, QStringLiteral("Activated"), this,
            SLOT(activata(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    }
    const QDBusObjectPath cale(sesiune);
    // Listing comes first, because a shortcut that is already bound needs no new request to the
    // user.
    Portal::Raspuns r = Portal::cere(interfata, QStringLiteral("ListShortcuts"), {QVariant::fromValue(cale)}, {},
                                     rabdare);
    std::optional<QString> declansator = r.cod == 0u ? declansatorDin(r.rezultate) : std::nullopt;
    if (!declansator) {
        // The desktop asks the user to confirm, or to choose another trigger.
        r = Portal::cere(interfata, QStringLiteral("BindShortcuts"),
                         {QVariant::fromValue(cale), ca(scurtaturi()), QString()}, {}, rabdare);
        declansator = r.cod == 0u ? declansatorDin(r.rezultate) : std::nullopt;
    }
    // Code 1 is the portal's answer for a request the user cancelled, hence its own wording.
    // Without a code, the error text of the last request is shown.
    if (!declansator)
        return {.luata = false,
                .cod = r.cod ? static_cast<int>(*r.cod) : faraSesiune,
                .motiv = r.cod == 1u ? QStringLiteral("refuzata in desktop")
                         : r.cod     ? QStringLiteral("desktopul n-a dat-o (raspuns %1)").arg(*r.cod)
                                     : QStringLiteral("portalul: ") + r.eroare};
    // The shortcut is known to the desktop but has no key, so no press could arrive.
    if (declansator->isEmpty())
        return {.luata = false,
                .cod = faraSesiune,
                .motiv = QStringLiteral("desktopul n-a dat-o nicio tasta; se alege in setarile scurtaturilor")};
    return {.luata = true, .cod = 0, .declansator = eCombinatia(*declansator) ? QString() : *declansator};
}

// The signal names its session and shortcut; anything that is not our pair is ignored.
void TastaPortal::activata(const QDBusObjectPath& s, const QString& id, qulonglong, const QVariantMap&) {
    if (s.path() == sesiune && id == idIntrebare)
        emit apasata();
}

} // namespace Platforma::Linux
