/*
 * Checks that Dosare places its support folder and subfolders under the user's data folder and
 * creates them when asked. Each test makes its own MediuProba first, because the expected paths
 * come from it.
 */
#include "Baza/Dosare.h"
#include "MediuProba.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

TEST(Dosare, SuportulEsteInDateleUtilizatoruluiSiSeCreeaza) {
    MediuProba mediu;
    EXPECT_EQ(Dosare::suport(), mediu.date() + QStringLiteral("/Kolvi-ai"));
    EXPECT_TRUE(QFileInfo(Dosare::suport()).isDir());
}

TEST(Dosare, UnSubdosarStersSeRecreeaza) {
    MediuProba mediu;
    const QString pachete = Dosare::sub(QStringLiteral("pachete"));
    EXPECT_EQ(pachete, mediu.date() + QStringLiteral("/Kolvi-ai/pachete"));
    ASSERT_TRUE(QFileInfo(pachete).isDir());
    // The folder vanishes between two calls, so the second must look at the disk again and not
    // rely on having created it once.
    ASSERT_TRUE(QDir(pachete).removeRecursively());
    EXPECT_EQ(Dosare::sub(QStringLiteral("pachete")), pachete);
    EXPECT_TRUE(QFileInfo(pachete).isDir());
}

TEST(Dosare, OCreareEsuataNuEsteRaportata) {
    MediuProba mediu;
    // A file where the folder should be: nothing can be created, and nothing complains.
    QDir().mkpath(mediu.date());
    QFile f(mediu.date() + QStringLiteral("/Kolvi-ai"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(Dosare::sub(QStringLiteral("actualizare")),
              mediu.date() + QStringLiteral("/Kolvi-ai/actualizare"));
    EXPECT_FALSE(QFileInfo(Dosare::sub(QStringLiteral("actualizare"))).isDir());
}
