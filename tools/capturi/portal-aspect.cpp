// A desktop portal that answers one setting, the appearance's colour scheme, for the
// screenshots of the manual: portal-aspect 1 (dark) or portal-aspect 0 (no preference). It
// serves org.freedesktop.portal.Settings on the session bus until it is ended.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>

#include <cstdio>

class Setari : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit Setari(uint s) : schema(s) {}

public slots:
    // The portal wraps the value in a variant, and Read in one more.
    QDBusVariant Read(const QString& spatiu, const QString& cheie) {
        if (spatiu != QLatin1String("org.freedesktop.appearance") || cheie != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(schema)));
    }

private:
    uint schema;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Setari setari(app.arguments().value(1) == QLatin1String("1") ? 1 : 0);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &setari,
                            QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "portal-aspect: nu pot servi portalul pe magistrala sesiunii\n");
        return 1;
    }
    std::printf("gata\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "portal-aspect.moc"
