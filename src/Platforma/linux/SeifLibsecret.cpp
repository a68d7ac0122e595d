// glib names a struct member "signals"; keep Qt's keyword out of its way.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "Platforma/linux/SeifLibsecret.h"

#include <memory>

namespace Platforma::Linux {

namespace {

const SecretSchema schema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

template <typename T> struct Eliberare {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T> using Ref = std::unique_ptr<T, Eliberare<T>>;
using Atribute = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;

Atribute atribute(const QString& serviciu, const QString& cont) {
    return Atribute(secret_attributes_build(&schema, "service", serviciu.toUtf8().constData(), "account",
                                            cont.toUtf8().constData(), nullptr),
                    g_hash_table_unref);
}

// The session's Secret Service with a transfer session open; none when it cannot be reached.
Ref<SecretService> serviciuSecret(int* stare = nullptr) {
    GError* eroare = nullptr;
    Ref<SecretService> s(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &eroare));
    if (eroare) {
        if (stare)
            *stare = eroare->code;
        g_error_free(eroare);
    }
    return s;
}

} // namespace

std::optional<QByteArray> SeifLibsecret::citeste(const QString& serviciu, const QString& cont) {
    auto s = serviciuSecret();
    if (!s)
        return std::nullopt;
    // No SECRET_SEARCH_UNLOCK: a locked item is skipped instead of prompting the user.
    GList* gasite = secret_service_search_sync(s.get(), &schema, atribute(serviciu, cont).get(),
                                               SECRET_SEARCH_LOAD_SECRETS, nullptr, nullptr);
    std::optional<QByteArray> rezultat;
    for (GList* e = gasite; e && !rezultat; e = e->next) {
        SecretValue* valoare = secret_item_get_secret(static_cast<SecretItem*>(e->data));
        if (!valoare)
            continue;
        gsize lungime = 0;
        const gchar* octeti = secret_value_get(valoare, &lungime);
        rezultat = QByteArray(octeti, static_cast<qsizetype>(lungime));
        secret_value_unref(valoare);
    }
    g_list_free_full(gasite, g_object_unref);
    return rezultat;
}

void SeifLibsecret::sterge(const QString& serviciu, const QString& cont) {
    if (auto s = serviciuSecret())
        secret_service_clear_sync(s.get(), &schema, atribute(serviciu, cont).get(), nullptr, nullptr);
}

bool SeifLibsecret::scrie(const QString& serviciu, const QString& cont, const QString& eticheta,
                          const QByteArray& secret, int* stare) {
    int cod = -1;
    auto s = serviciuSecret(&cod);
    GError* eroare = nullptr;
    bool bun = false;
    if (s) {
        // A locked or missing default collection would bring up a password prompt: refuse instead.
        Ref<SecretCollection> colectie(secret_collection_for_alias_sync(
            s.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &eroare));
        if (colectie && !secret_collection_get_locked(colectie.get())) {
            SecretValue* valoare = secret_value_new(secret.constData(), secret.size(), "text/plain");
            // The service replaces an item with the same attributes in place.
            bun = secret_service_store_sync(s.get(), &schema, atribute(serviciu, cont).get(),
                                            SECRET_COLLECTION_DEFAULT, eticheta.toUtf8().constData(), valoare,
                                            nullptr, &eroare);
            secret_value_unref(valoare);
        }
        cod = eroare ? eroare->code : -1;
    }
    if (eroare)
        g_error_free(eroare);
    if (!bun && stare)
        *stare = cod;
    return bun;
}

} // namespace Platforma::Linux
