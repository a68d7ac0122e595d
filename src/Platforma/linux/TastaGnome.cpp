// glib names a struct member "signals"; keep Qt's keyword out of its way.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "Platforma/linux/TastaGnome.h"

#include "Platforma/Instanta.h"

#include <memory>

namespace Platforma::Linux {

// Both the marker and the place of the entry: ia() looks for this exact string in the desktop's
// list to tell whether the shortcut already exists, so a changed path would make a second entry
// beside the old one. GSettings wants the slash at both ends.
const char TastaGnome::cale[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/kolvi-ai/";

namespace {

const char schemaTaste[] = "org.gnome.settings-daemon.plugins.media-keys";
// A relocatable schema: it has no path of its own, so it is opened with g_settings_new_with_path.
const char schemaScurtatura[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const char cheieLista[] = "custom-keybindings";
const char combinatie[] = "<Control><Alt>space";
const QString nume = QStringLiteral("Kolvi-ai: Întrebare rapidă");

// The schemas whose keys hold the desktop's own shortcuts.
const char* const schemeDesktop[] = {"org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings",
                                     "org.gnome.mutter.keybindings", "org.gnome.mutter.wayland.keybindings",
                                     schemaTaste};

// g_settings_new returns a reference the caller owns; this gives it back at the end of the scope.
struct Eliberare {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using Setari = std::unique_ptr<GSettings, Eliberare>;

// g_settings_new ends the process when a schema is not installed, so a schema is looked up here
// before it is opened. TRUE searches the parent sources too.
bool schemaExista(const char* id) {
    GSettingsSchemaSource* sursa = g_settings_schema_source_get_default();
    GSettingsSchema* s = sursa ? g_settings_schema_source_lookup(sursa, id, TRUE) : nullptr;
    if (s)
        g_settings_schema_unref(s);
    return s != nullptr;
}

// The same combination whatever way it is spelled: Primary and Ctrl are Control, case and order do not count.
QString forma(QString t) {
    // The order matters: lower case first, then one name for Control, then one order of the pair.
    // "<Primary><Alt>space" passes through "<control><alt>space" and ends as
    // "<alt><control>space", which is also what "<Alt><Ctrl>Space" gives.
    t = t.toLower();
    t.replace(QLatin1String("<primary>"), QLatin1String("<control>"));
    t.replace(QLatin1String("<ctrl>"), QLatin1String("<control>"));
    t.replace(QLatin1String("<control><alt>"), QLatin1String("<alt><control>"));
    return t;
}

QString text(GSettings* s, const char* cheie) {
    gchar* v = g_settings_get_string(s, cheie);
    const QString t = QString::fromUtf8(v);
    g_free(v);
    return t;
}

QStringList lista(GSettings* s, const char* cheie) {
    gchar** v = g_settings_get_strv(s, cheie);
    QStringList l;
    // The array ends with a null pointer, so an empty setting gives an empty list.
    for (gchar** i = v; i && *i; ++i)
        l << QString::fromUtf8(*i);
    g_strfreev(v);
    return l;
}

// Where the combination is taken among the desktop's shortcuts and the other custom ones.
QString ocupataDe(GSettings* taste) {
    const QString cautata = forma(QString::fromLatin1(combinatie));
    for (const char* id : schemeDesktop) {
        // GNOME versions differ in the schemas they install; a missing one is passed over, since
        // opening it would abort.
        if (!schemaExista(id))
            continue;
        const Setari s(g_settings_new(id));
        GSettingsSchema* schema = nullptr;
        // g_object_get hands out a reference of its own, so the schema is released separately once
        // its keys have been read.
        g_object_get(s.get(), "settings-schema", &schema, nullptr);
        gchar** chei = g_settings_schema_list_keys(schema);
        QString gasita;
        // Stops at the first key that matches; the answer is the schema id, a space and the key
        // name.
        for (gchar** c = chei; c && *c && gasita.isEmpty(); ++c) {
            GVariant* v = g_settings_get_value(s.get(), *c);
            QStringList valori;
            // A key holds one string or an array of strings; a key of another type leaves `valori`
            // empty and so cannot match.
            if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
                valori << QString::fromUtf8(g_variant_get_string(v, nullptr));
            else if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY))
                for (gsize i = 0; i < g_variant_n_children(v); ++i) {
                    GVariant* e = g_variant_get_child_value(v, i);
                    valori << QString::fromUtf8(g_variant_get_string(e, nullptr));
                    g_variant_unref(e);
                }
            g_variant_unref(v);
            for (const QString& x : valori)
                if (forma(x) == cautata)
                    gasita = QString::fromLatin1(id) + u' ' + QString::fromUtf8(*c);
        }
        g_strfreev(chei);
        g_settings_schema_unref(schema);
        if (!gasita.isEmpty())
            return gasita;
    }
    // The other custom shortcuts live at their own paths, which the list names. Our own path is
    // skipped so that it cannot count as a conflict.
    for (const QString& c : lista(taste, cheieLista)) {
        if (c == QLatin1String(TastaGnome::cale))
            continue;
        const Setari s(g_settings_new_with_path(schemaScurtatura, c.toUtf8().constData()));
        if (forma(text(s.get(), "binding")) == cautata)
            return QStringLiteral("scurtatura personalizata „") + text(s.get(), "name") + QStringLiteral("”");
    }
    return {};
}

// A word of the command line GNOME splits as a shell would.
QString cuvant(const QString& t) {
    // Inside single quotes a shell takes everything literally except the quote itself, so each one
    // closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'. Spaces in
    // the program's path thus stay in one word.
    return u'\'' + QString(t).replace(u'\'', QLatin1String("'\\''")) + u'\'';
}

} // namespace

TastaGnome::TastaGnome(QString p) : program(std::move(p)) {}

bool TastaGnome::disponibila() {
    return schemaExista(schemaTaste) && schemaExista(schemaScurtatura);
}

// Has two ways through: an entry already in the list is refreshed and reported, while a new one is
// written only after ocupataDe() finds no other holder. Nothing is written when the combination is
// taken.
TastaGlobala::Rezultat TastaGnome::ia() {
    if (!disponibila())
        return {.luata = false, .cod = faraSesiune, .motiv = QStringLiteral("desktopul nu are scurtaturile GNOME")};
    const Setari taste(g_settings_new(schemaTaste));
    const Setari a(g_settings_new_with_path(schemaScurtatura, cale));
    const QString comanda = cuvant(program) + u' ' + QLatin1String(optiuneIntrebareRapida);
    QStringList toate = lista(taste.get(), cheieLista);
    if (toate.contains(QLatin1String(cale))) {
        // Ours already: it follows the program, and keeps whatever trigger the user gave it.
        if (text(a.get(), "command") != comanda)
            g_settings_set_string(a.get(), "command", comanda.toUtf8().constData());
        const QString declansator = text(a.get(), "binding");
        g_settings_sync();
        // The entry exists but no key starts it, so this is reported as a failure and the binding
        // is left as the user set it.
        if (declansator.isEmpty())
            return {.luata = false,
                    .cod = faraSesiune,
                    .motiv = QStringLiteral("scurtatura GNOME „") + nume + QStringLiteral("” nu are nicio tasta")};
        // An empty `declansator` stands for the expected combination, in any spelling forma()
        // levels out; another trigger is passed on as GNOME stores it.
        return {.luata = true,
                .cod = 0,
                .declansator = forma(declansator) == forma(QString::fromLatin1(combinatie)) ? QString() : declansator};
    }
    if (const QString ocupata = ocupataDe(taste.get()); !ocupata.isEmpty())
        return {.luata = false, .cod = ocupataInDesktop, .motiv = ocupata};
    // The entry is filled in before its path joins the list, so the list does not name an entry
    // that still lacks its command or trigger.
    g_settings_set_string(a.get(), "name", nume.toUtf8().constData());
    g_settings_set_string(a.get(), "command", comanda.toUtf8().constData());
    g_settings_set_string(a.get(), "binding", combinatie);
    toate << QString::fromLatin1(cale);
    // `octeti` owns the UTF-8 bytes that `c` points into, so it must outlive the
    // g_settings_set_strv call.
    QList<QByteArray> octeti;
    std::vector<const gchar*> c;
    for (const QString& t : toate)
        octeti << t.toUtf8();
    for (const QByteArray& o : octeti)
        c.push_back(o.constData());
    // g_settings_set_strv finds the end of the array by this null pointer.
    c.push_back(nullptr);
    g_settings_set_strv(taste.get(), cheieLista, c.data());
    // GSettings writes asynchronously; this waits until the pending writes are done.
    g_settings_sync();
    return {.luata = true, .cod = 0};
}

} // namespace Platforma::Linux
