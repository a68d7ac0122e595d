// The palette and the button style, and the desktop portal's appearance on the session bus.
#include "Ui/Tema.h"
#include "AspectFals.h"
#include "CeasProba.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/AspectPortal.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// How far two colours may differ after blending and antialiasing.
bool aproape(const QColor& a, const QColor& b) {
    // Each channel is compared on its own and alpha is ignored. The margin must stay below the
    // step between a button's normal and pressed colour, which is about 5 per channel in the light
    // palette.
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

// `sus` at `opacitate` over `jos`.
QColor peste(const QColor& sus, qreal opacitate, const QColor& jos) {
    // Plain weighted mean per channel. For the light line colour at 0.6 over the light background,
    // red is 226 * 0.6 + 245 * 0.4 = 233.6, rounded to 234.
    const auto canal = [&](int s, int j) { return qRound(s * opacitate + j * (1 - opacitate)); };
    return QColor(canal(sus.red(), jos.red()), canal(sus.green(), jos.green()),
                  canal(sus.blue(), jos.blue()));
}

// Every test starts with a fresh appearance service installed in Platforma. The fixture keeps a
// pointer to it, so pune(true) switches the whole theme to dark in the middle of a test.
class Tema_ : public ::testing::Test {
protected:
    void SetUp() override {
        Platforma::instaleaza({.ceas = std::make_shared<CeasProba>(), .aspect = aspect});
    }

    std::shared_ptr<AspectFals> aspect = std::make_shared<AspectFals>();
};

TEST_F(Tema_, CuloriLuminoaseSiIntunecate) {
    // The table holds functions, not colours, so each loop asks the theme again and sees the
    // appearance of that moment. rgb() includes the opaque alpha byte, hence the 0xFF000000 added
    // to each expected value.
    const std::vector<std::tuple<QColor (*)(), QRgb, QRgb>> culori{
        {Tema::fundal, 0xF5F3EE, 0x1F1E1C}, {Tema::fundalNS, 0xF5F3EE, 0x1F1E1C},
        {Tema::text, 0x24221E, 0xECEAE4},   {Tema::stins, 0x6B675F, 0xA29E95},
        {Tema::linie, 0xE2DED5, 0x3A3833},  {Tema::accent, 0x2B4C8C, 0x8FB0FF},
        {Tema::verde, 0x2E7D32, 0x81C784},  {Tema::rosu, 0xB3261E, 0xF2B8B5},
    };
    for (const auto& [culoare, luminos, intunecat] : culori)
        EXPECT_EQ(culoare().rgb(), 0xFF000000 | luminos);
    aspect->pune(true);
    for (const auto& [culoare, luminos, intunecat] : culori)
        EXPECT_EQ(culoare().rgb(), 0xFF000000 | intunecat);
}

TEST_F(Tema_, FaraServiciuDeAspectEsteLuminos) {
    // This second installation replaces the one from SetUp and leaves the appearance out, so the
    // theme has nothing to ask and must fall back to light.
    Platforma::instaleaza({.ceas = std::make_shared<CeasProba>()});
    EXPECT_FALSE(Tema::intunecat());
    EXPECT_EQ(Tema::fundal(), QColor(0xF5, 0xF3, 0xEE));
}

TEST_F(Tema_, FereastraSeRecoloreazaLaSchimbare) {
    QWidget w;
    Tema::aplica(&w);
    w.resize(100, 60);
    // Grabbing paints the widget without showing it. The point is the middle of the 100 by 60
    // window, and each call paints anew, so it shows the change without a second Tema::aplica.
    const auto pixel = [&] { return w.grab().toImage().pixelColor(50, 30); };
    EXPECT_EQ(pixel(), QColor(0xF5, 0xF3, 0xEE));
    aspect->pune(true);
    EXPECT_EQ(pixel(), QColor(0x1F, 0x1E, 0x1C));
    EXPECT_EQ(w.palette().color(QPalette::WindowText), QColor(0xEC, 0xEA, 0xE4));
}

TEST_F(Tema_, ButonulSecundarApasat) {
    QWidget fundal;
    Tema::aplica(&fundal);
    auto* asezare = new QHBoxLayout(&fundal);
    asezare->setContentsMargins(10, 10, 10, 10);
    auto* buton = new ButonKolvi(QStringLiteral("Renunță"), false);
    // The layout makes the button a child of fundal, which then deletes it; the test must not.
    asezare->addWidget(buton);
    fundal.adjustSize();
    const QFontMetrics m(buton->font());
    // The label gets 24 pixels of extra width and 12 of extra height. Half of the width is 12 on
    // each side, so the point 7 pixels in, used below, lies on the capsule and not on a letter.
    EXPECT_EQ(buton->sizeHint(), QSize(m.horizontalAdvance(QStringLiteral("Renunță")) + 24, m.height() + 12));
    // A point of the capsule left of the label.
    const auto pixel = [&] {
        return fundal.grab().toImage().pixelColor(buton->x() + 7, buton->y() + buton->height() / 2);
    };
    EXPECT_TRUE(aproape(pixel(), peste(Tema::linie(), 0.6, Tema::fundal()))) << pixel().name().toStdString();
    buton->setDown(true);
    // Pressing raises the opacity from 0.6 to 0.85: red goes from about 234 to 229 in the light
    // palette, a step the tolerance of 2 can't hide.
    EXPECT_TRUE(aproape(pixel(), peste(Tema::linie(), 0.85, Tema::fundal()))) << pixel().name().toStdString();
    buton->setDown(false);
    buton->setPrincipal(true);
    EXPECT_TRUE(aproape(pixel(), Tema::accent())) << pixel().name().toStdString();
    aspect->pune(true);
    EXPECT_TRUE(aproape(pixel(), Tema::accent())) << pixel().name().toStdString();
    // The line above compares with whatever accent is current, so this fixes the dark value and
    // shows that the accent really switched.
    EXPECT_EQ(Tema::accent(), QColor(0x8F, 0xB0, 0xFF));
}

// ---- the desktop portal ----

// org.freedesktop.portal.Settings as the portal serves it: Read wraps the value twice.
class PortalFals : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint schema = 0;

public slots:
    QDBusVariant Read(const QString& spatiu, const QString& cheie) {
        citiri.append(spatiu + u' ' + cheie);
        // The inner variant holds the number, the outer one is the reply's own. A reader has to
        // unwrap both before it gets the uint.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(schema)));
    }

signals:
    void SettingChanged(const QString& spatiu, const QString& cheie, const QDBusVariant& valoare);

public:
    QStringList citiri;
};

class Portal : public ::testing::Test {
protected:
    // The fake portal on a connection of its own, so calls go through the bus.
    void porneste(uint schema) {
        // The value is set before the name and the object are registered, so a first read can't
        // see the default 0. A failed ASSERT here leaves only this function, not the test that
        // called it.
        fals.schema = schema;
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &fals,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }
    void TearDown() override {
        // The name is given up after each test, so the test without a portal doesn't find this
        // one. The connection is closed by the same name it was opened with, and the next fixture
        // opens a new one.
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-fals"));
    }
    void schimba(const QString& spatiu, const QString& cheie, uint valoare) {
        // The object is registered with its signals exported, so emitting this one also sends it
        // over the bus.
        emit fals.SettingChanged(spatiu, cheie, QDBusVariant(valoare));
    }

    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal-fals"));
    PortalFals fals;
};

TEST_F(Portal, CitesteSchemaSiUrmeazaSchimbarile) {
    porneste(1);
    Platforma::Linux::AspectPortal aspect;
    // The spy is attached before the test waits on the event loop, so it also counts the change
    // caused by the first read.
    QSignalSpy schimbari(&aspect, &Platforma::Aspect::schimbat);
    ASSERT_TRUE(asteaptaPana([&] { return aspect.intunecat(); }));
    EXPECT_EQ(fals.citiri, QStringList{QStringLiteral("org.freedesktop.appearance color-scheme")});
    schimba(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    ASSERT_TRUE(asteaptaPana([&] { return !aspect.intunecat(); }));
    schimba(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1);
    schimba(QStringLiteral("org.gnome.desktop"), QStringLiteral("color-scheme"), 1);
    schimba(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    ASSERT_TRUE(asteaptaPana([&] { return aspect.intunecat(); }));
    // The three changes are dark from the first read, light from the value 2, and dark again from
    // the last 1.
    EXPECT_EQ(schimbari.size(), 3) << "other keys change nothing";
    schimba(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
    ASSERT_TRUE(asteaptaPana([&] { return !aspect.intunecat(); })) << "no preference is light";
}

TEST_F(Portal, FaraPortalDecidePaleta) {
    Platforma::Linux::AspectPortal aspect;
    // Nobody serves the portal here, and the wait leaves time for the unanswered read to end
    // before the palette is tried. The spy comes after it, so it counts the palette change alone.
    QTest::qWait(300);
    EXPECT_FALSE(aspect.intunecat());
    QSignalSpy schimbari(&aspect, &Platforma::Aspect::schimbat);
    QPalette p = QGuiApplication::palette();
    p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QGuiApplication::setPalette(p);
    ASSERT_TRUE(asteaptaPana([&] { return aspect.intunecat(); }));
    EXPECT_EQ(schimbari.size(), 1);
}

} // namespace

#include "TemaTest.moc"
