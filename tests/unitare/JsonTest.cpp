/*
 * Checks the helpers that read values from JSON objects, compute a file's SHA-256, make PKCE codes
 * and write an error as JSON text. The readers are driven by tables that parse a small object and
 * ask for its key "v"; an unusable value must come back as empty, never as a guess. The file tests
 * write into a temporary folder and compare digests.
 */
#include "Baza/Json.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QJsonObject obiectDin(const char* json) {
    // Text that does not parse gives an empty object, so a mistyped row behaves as if the key were
    // missing.
    return QJsonDocument::fromJson(json).object();
}

struct CazText {
    const char* json;
    // No value means that the reader must report nothing, which differs from returning an empty
    // text.
    std::optional<const char*> asteptat;
};

class Text : public ::testing::TestWithParam<CazText> {};

TEST_P(Text, CitesteTextulSauNumarul) {
    const auto rezultat = Json::text(obiectDin(GetParam().json), QStringLiteral("v"));
    if (GetParam().asteptat)
        EXPECT_EQ(rezultat, QString::fromUtf8(*GetParam().asteptat));
    else
        EXPECT_EQ(rezultat, std::nullopt);
}

// An empty string counts as no text, while a single space is kept. 42.0 loses its fraction, and
// booleans become 1 and 0. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the digits
// survive only if the number is read as a 64-bit integer.
INSTANTIATE_TEST_SUITE_P(Tabel, Text,
                         ::testing::Values(CazText{R"({"v": "abc"})", "abc"}, CazText{R"({"v": " "})", " "},
                                           CazText{R"({"v": ""})", std::nullopt}, CazText{R"({"v": 7})", "7"},
                                           CazText{R"({"v": 42.0})", "42"}, CazText{R"({"v": -3})", "-3"},
                                           CazText{R"({"v": 3.5})", "3.5"}, CazText{R"({"v": 0.1})", "0.1"},
                                           CazText{R"({"v": 9007199254740993})", "9007199254740993"},
                                           CazText{R"({"v": true})", "1"}, CazText{R"({"v": false})", "0"},
                                           CazText{R"({"v": null})", std::nullopt},
                                           CazText{R"({"v": []})", std::nullopt},
                                           CazText{R"({"v": {}})", std::nullopt},
                                           CazText{R"({"w": "x"})", std::nullopt}));

struct CazInt {
    const char* json;
    std::optional<qint64> asteptat;
};

class Intreg : public ::testing::TestWithParam<CazInt> {};

// Strings and numbers follow different rules. A string must be an optional sign and ASCII digits,
// with nothing around them, so "3.9" is rejected, while the number 3.9 is cut towards zero to 3.
TEST_P(Intreg, CitesteIntregulDupaGramatica) {
    EXPECT_EQ(Json::int_(obiectDin(GetParam().json), QStringLiteral("v")), GetParam().asteptat);
}

// Values outside 64 bits give nothing instead of wrapping or being clamped: "9223372036854775807"
// is accepted and one more is not. The double -9.2233720368547758e18 is exactly -2^63, the
// smallest value that still fits.
INSTANTIATE_TEST_SUITE_P(
    Tabel, Intreg,
    ::testing::Values(CazInt{R"({"v": 12})", 12}, CazInt{R"({"v": "12"})", 12}, CazInt{R"({"v": "+12"})", 12},
                      CazInt{R"({"v": "-12"})", -12}, CazInt{R"({"v": " 12"})", std::nullopt},
                      CazInt{R"({"v": "12 "})", std::nullopt}, CazInt{R"({"v": "+"})", std::nullopt},
                      CazInt{R"({"v": "-"})", std::nullopt}, CazInt{R"({"v": "1_0"})", std::nullopt},
                      CazInt{R"({"v": "0x10"})", std::nullopt}, CazInt{R"({"v": "3.9"})", std::nullopt},
                      CazInt{R"({"v": "١٢"})", std::nullopt}, CazInt{R"({"v": 3.9})", 3},
                      CazInt{R"({"v": -3.9})", -3}, CazInt{R"({"v": true})", 1}, CazInt{R"({"v": false})", 0},
                      CazInt{R"({"v": null})", std::nullopt},
                      CazInt{R"({"v": "9223372036854775807"})", std::numeric_limits<qint64>::max()},
                      CazInt{R"({"v": "-9223372036854775808"})", std::numeric_limits<qint64>::min()},
                      CazInt{R"({"v": "9223372036854775808"})", std::nullopt},
                      CazInt{R"({"v": 9223372036854775807})", std::numeric_limits<qint64>::max()},
                      CazInt{R"({"v": 1e19})", std::nullopt}, CazInt{R"({"v": -1e19})", std::nullopt},
                      CazInt{R"({"v": 1e300})", std::nullopt},
                      CazInt{R"({"v": -9.2233720368547758e18})", std::numeric_limits<qint64>::min()},
                      CazInt{R"({"v": "000123"})", 123}, CazInt{R"({"v": ""})", std::nullopt}));

TEST(Json, ValorileNefiniteNuDauUnIntreg) {
    QJsonObject o;
    // JSON text cannot express infinity or NaN, so the values are put into the object directly.
    // Converting them to an integer would be undefined in C++, so they have to be caught
    // beforehand.
    o.insert(QStringLiteral("inf"), std::numeric_limits<double>::infinity());
    o.insert(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(Json::int_(o, QStringLiteral("inf")), std::nullopt);
    EXPECT_EQ(Json::int_(o, QStringLiteral("nan")), std::nullopt);
}

TEST(Json, ListaCuUnElementCareNuEObiectEsteGoala) {
    // One element of the wrong type empties the whole list; the valid object before it is not
    // returned alone.
    EXPECT_TRUE(Json::lista(obiectDin(R"({"v": [{"a": 1}, 2]})"), QStringLiteral("v")).isEmpty());
    EXPECT_TRUE(Json::lista(obiectDin(R"({"v": {"a": 1}})"), QStringLiteral("v")).isEmpty());
    EXPECT_TRUE(Json::lista(obiectDin(R"({})"), QStringLiteral("v")).isEmpty());
    const auto lista = Json::lista(obiectDin(R"({"v": [{"a": 1}, {"b": 2}]})"), QStringLiteral("v"));
    ASSERT_EQ(lista.size(), 2);
    EXPECT_EQ(lista[1].value(QStringLiteral("b")).toInt(), 2);
}

TEST(Json, ObiectDoarPentruHarti) {
    EXPECT_TRUE(Json::obiect(obiectDin(R"({"v": {"a": 1}})"), QStringLiteral("v")).has_value());
    EXPECT_FALSE(Json::obiect(obiectDin(R"({"v": [1]})"), QStringLiteral("v")).has_value());
    EXPECT_FALSE(Json::obiect(obiectDin(R"({"v": "x"})"), QStringLiteral("v")).has_value());
    EXPECT_FALSE(Json::obiect(obiectDin(R"({})"), QStringLiteral("v")).has_value());
}

class Amprenta : public ::testing::Test {
protected:
    // Each call writes a new file, numbered by numar. The QFile closes on return, so the content
    // is on disk before the path is used.
    QString scrie(const QByteArray& continut) {
        const QString cale = dosar.filePath(QStringLiteral("f%1").arg(++numar));
        QFile f(cale);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(continut);
        return cale;
    }
    QTemporaryDir dosar;
    int numar = 0;
};

TEST_F(Amprenta, FisierGol) {
    // This is the SHA-256 of zero bytes. An empty file has a digest, while a missing one, tested
    // next, has none.
    EXPECT_EQ(Json::amprenta(scrie({})),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST_F(Amprenta, FisierLipsa) {
    EXPECT_EQ(Json::amprenta(dosar.filePath(QStringLiteral("nu-exista"))), std::nullopt);
}

TEST_F(Amprenta, FisierMaiMareDecatOBucata) {
    // The size is 3,145,745 bytes, 17 more than three times 1 MiB, so reading in pieces of that
    // size ends with a short one. The bytes start uninitialised because the loop below sets each
    // of them.
    QByteArray continut(3 * 1'048'576 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < continut.size(); ++i)
        continut[i] = static_cast<char>((i * 131) ^ (i >> 11));
    const QString asteptat =
        QString::fromLatin1(QCryptographicHash::hash(continut, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(Json::amprenta(scrie(continut)), asteptat);
}

TEST_F(Amprenta, UnDosarNuSeCiteste) {
    // A folder opens but does not read: the digest covers no bytes.
    EXPECT_EQ(Json::amprenta(dosar.path()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(PKCE, ProvocareaDinRfc7636AnexaB) {
    // The challenge is the SHA-256 of the verifier's text in base64url: 32 bytes give 43
    // characters once the padding is dropped.
    EXPECT_EQ(PKCE::provocare(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(PKCE, AleatorEsteBase64UrlFaraUmplutura) {
    QSet<QString> vazute;
    for (int i = 0; i < 200; ++i) {
        const QString verificator = PKCE::aleator(48);
        const QString stare = PKCE::aleator(24);
        // The argument counts random bytes, not characters. Base64 turns 3 bytes into 4
        // characters, so 48 give 64 and 24 give 32.
        EXPECT_EQ(verificator.size(), 64);
        EXPECT_EQ(stare.size(), 32);
        for (const QString& t : {verificator, stare})
            EXPECT_FALSE(t.contains(u'+') || t.contains(u'/') || t.contains(u'=')) << t.toStdString();
        vazute.insert(verificator);
    }
    EXPECT_EQ(vazute.size(), 200);
    // The case that shows the padding is removed: one byte would normally be written as two
    // characters and "==". The lengths above are multiples of 3 and need no padding.
    EXPECT_EQ(PKCE::aleator(1).size(), 2);
    EXPECT_EQ(PKCE::aleator(0), QString());
}

TEST(JsonText, EroareaSeDecodeaza) {
    const QString text = JsonText::eroare(QStringLiteral("retea"), QStringLiteral("Nu ajung la „server”.\n"));
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    EXPECT_EQ(o.size(), 2);
    EXPECT_EQ(o.value(QStringLiteral("eroare")).toString(), QStringLiteral("retea"));
    EXPECT_EQ(o.value(QStringLiteral("mesaj")).toString(), QStringLiteral("Nu ajung la „server”.\n"));
    // The line break inside the message must be escaped and the JSON written without breaks of its
    // own, so that the error stays on one line.
    EXPECT_FALSE(text.contains(u'\n'));
}

} // namespace
