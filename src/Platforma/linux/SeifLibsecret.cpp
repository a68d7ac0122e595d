// glib names a struct member "signals"; keep Qt's keyword out of its way.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "Platforma/linux/SeifLibsecret.h"

#include <QDBusServiceWatcher>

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

// What the service answered for one item: whether it answered at all, and the secret.
struct Citire {
    bool raspuns = false;
    std::optional<QByteArray> secret;
};

Citire cautaInServiciu(const Atribute& atributeItem) {
    auto s = serviciuSecret();
    if (!s)
        return {};
    GError* eroare = nullptr;
    // No SECRET_SEARCH_UNLOCK: a locked item is skipped instead of prompting the user.
    GList* gasite = secret_service_search_sync(s.get(), &schema, atributeItem.get(),
                                               SECRET_SEARCH_LOAD_SECRETS, nullptr, &eroare);
    Citire citire{.raspuns = !eroare, .secret = std::nullopt};
    if (eroare)
        g_error_free(eroare);
    for (GList* e = gasite; e && !citire.secret; e = e->next) {
        SecretValue* valoare = secret_item_get_secret(static_cast<SecretItem*>(e->data));
        if (!valoare)
            continue;
        gsize lungime = 0;
        const gchar* octeti = secret_value_get(valoare, &lungime);
        citire.secret = QByteArray(octeti, static_cast<qsizetype>(lungime));
        secret_value_unref(valoare);
    }
    g_list_free_full(gasite, g_object_unref);
    return citire;
}

} // namespace

SeifLibsecret::SeifLibsecret(QDBusConnection conexiune) {
    // Any sender and any path: an item signal comes from the item's collection, and a
    // stranger's signal costs no more than the next read going to the service again.
    const QString serviciu = QStringLiteral("org.freedesktop.Secret.Service");
    const QString colectie = QStringLiteral("org.freedesktop.Secret.Collection");
    for (const auto& [interfata, semnal] : {std::pair{colectie, QStringLiteral("ItemCreated")},
                                            {colectie, QStringLiteral("ItemChanged")},
                                            {colectie, QStringLiteral("ItemDeleted")},
                                            {serviciu, QStringLiteral("CollectionCreated")},
                                            {serviciu, QStringLiteral("CollectionChanged")},
                                            {serviciu, QStringLiteral("CollectionDeleted")}})
        conexiune.connect(QString(), QString(), interfata, semnal, this, SLOT(uita()));
    auto* inlocuire = new QDBusServiceWatcher(QStringLiteral("org.freedesktop.secrets"), conexiune,
                                              QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(inlocuire, &QDBusServiceWatcher::serviceOwnerChanged, this, &SeifLibsecret::uita);
}

void SeifLibsecret::uita() {
    QMutexLocker blocare(&mutex);
    citite.clear();
    ++generatie;
}

std::optional<QByteArray> SeifLibsecret::citeste(const QString& serviciu, const QString& cont) {
    const Item item{serviciu, cont};
    quint64 inceput = 0;
    {
        QMutexLocker blocare(&mutex);
        if (const auto gasit = citite.find(item); gasit != citite.end())
            return gasit->second;
        inceput = generatie;
    }
    const Citire citire = cautaInServiciu(atribute(serviciu, cont));
    if (citire.raspuns) {
        QMutexLocker blocare(&mutex);
        if (generatie == inceput)
            citite[item] = citire.secret;
    }
    return citire.secret;
}

void SeifLibsecret::sterge(const QString& serviciu, const QString& cont) {
    if (auto s = serviciuSecret())
        secret_service_clear_sync(s.get(), &schema, atribute(serviciu, cont).get(), nullptr, nullptr);
    uita();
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
    uita(); // written or not, the next read asks the service
    if (!bun && stare)
        *stare = cod;
    return bun;
}

} // namespace Platforma::Linux
