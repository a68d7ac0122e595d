// The swap of a real app folder: the verified folder is copied beside the app folder and
// checked there, the real script waits for the real program to end, renames the copy into
// place and starts it hidden. Whatever fails, a whole folder is started again and the
// version that could not be put in place is noted for the next run.
#include "App/Actualizare.h"
#include "Baza/Dosare.h"
#include "Baza/Manifest.h"
#include "Baza/Setari.h"
#include "MediuProba.h"
#include "Platforma/Platforma.h"
#include "Platforma/linux/ArhiveLinux.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Two signed app folders, 0.5.0 in the app's place and 9.9.9 as the prepared update, are built for
// each test, and the marker file semn tells them apart after any move. One suite runs the swap
// with a real process and a real shell and reads the outcome from the log, /proc and the folders.
// The other damages the prepared folder first and expects the copy step to refuse it. Folders made
// immutable are listed in imuabile, which TearDown uses to unlock them whatever the test's result.
class SchimbActualizare_ : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the seed the folders cannot be signed. Skipping here also skips the test body,
        // while TearDown still runs and finds nothing to undo.
        if (samantaActualizari().isEmpty())
            GTEST_SKIP() << "a publisher's key is configured: this build cannot sign";
        Platforma::instaleaza({.arhive = std::make_shared<Platforma::Linux::ArhiveLinux>()});
        // A failed ASSERT inside fa returns only from fa, but googletest records it as fatal and
        // does not run the test body.
        fa(vechi, "vechi", QStringLiteral("0.5.0"));
        fa(nou, "nou", QStringLiteral("9.9.9"));
    }

    void TearDown() override {
        // Unlocking covers folders whose flag the test had already taken off, because the script
        // may have set it again in the meantime. Until the flag is gone not even root can rename
        // or delete what lies in them.
        for (const QString& dosar : imuabile)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), dosar});
        // The relaunched program comes from a detached shell, so no QProcess here owns it and it
        // has to be found by its command line.
        for (const QString& pid : pornite())
            ::kill(pid.toInt(), SIGTERM);
    }

    // An app folder with this build's program and a marker, signed for `versiune`.
    void fa(const QString& app, const QByteArray& semn, const QString& versiune) {
        ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/bin")));
        ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/lib/kolvi-ai")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KOLVI_BIN), app + QStringLiteral("/bin/kolvi-ai")));
        ASSERT_TRUE(
            QFile::copy(QFileInfo(QStringLiteral(KOLVI_BIN)).path() + QStringLiteral("/libkolvi-chat.so"),
                        app + QStringLiteral("/lib/kolvi-ai/libkolvi-chat.so")));
        scrieFisier(app + QStringLiteral("/semn"), semn);
        // Signing comes last: a file changed or added afterwards makes the check fail, which the
        // FisierSchimbat and FisierAdaugat rows rely on.
        ASSERT_EQ(Manifest::semneazaDosarul(app, QString::fromUtf8(Setari::idAplicatie), versiune,
                                            samantaActualizari()),
                  QString());
    }

    QString jurnal() const {
        return citesteText(mediu.stare() + QStringLiteral("/Kolvi-ai/kolvi-desktop.log"));
    }
    // Every program started from the app folder or from the copy set aside.
    QStringList pornite() const {
        QProcess p;
        // With -f the whole command line is searched, so a program under Kolvi-ai.vechi matches
        // too. The shell doing the swap does not match while it still runs its script, because the
        // quoted path there reads O'\''Neil and not O'Neil.
        p.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), QStringLiteral("O'Neil dir/Kolvi-ai")});
        p.waitForFinished();
        return QString::fromLatin1(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Nothing beside the app folder but what the swap leaves on purpose.
    QStringList langa() const {
        // Hidden entries have to be listed because the copy waits in a folder whose name starts
        // with a dot. After a finished swap the list is just Kolvi-ai.
        return QDir(QFileInfo(vechi).path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Makes `dosar` immutable (even root cannot write there); false where the file system
    // cannot.
    bool imuabil(const QString& dosar) {
        // QProcess::execute gives a negative value when the command cannot be started, so a
        // missing chattr and a refused one both end in false, and the caller skips its case.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), dosar}) != 0)
            return false;
        imuabile << dosar;
        return true;
    }

    static mode_t mod(const QString& cale) {
        // The structure starts zeroed, so a path that cannot be read gives mode 0 and fails the
        // comparison. The mask keeps the setuid, setgid and sticky bits beside the permissions, so
        // a surviving 04000 would show.
        struct stat st {};
        ::lstat(QFile::encodeName(cale).constData(), &st);
        return st.st_mode & 07777;
    }

    // Declared before the two paths because members are initialised in declaration order and both
    // paths are built from its root.
    MediuProba mediu;
    // The apostrophe and the space are there on purpose: a path left unquoted anywhere in the
    // script would break the swap.
    const QString vechi = mediu.radacina() + QStringLiteral("/O'Neil dir/Kolvi-ai");
    const QString nou = mediu.radacina() + QStringLiteral("/actualizare/nou/Kolvi-ai");
    QStringList imuabile;
};

// How the swap is made to fail: nothing, the copy kept where it is, or the app folder's
// parent locked once the old folder has been moved aside.
enum class Esec { Niciunul, CopiaBlocata, ParinteBlocatLaMijloc };

// One way the swap can end. The folder suffix is appended directly to the app path, so an empty
// text means the usual place and .vechi means the old folder that was moved aside.
struct CazSchimb {
    const char* nume;
    Esec esec;
    const char* versiune;   // the version started again
    const char* dinDosarul; // the folder it runs from, relative to the app folder's path
};

class SchimbActualizare : public SchimbActualizare_, public ::testing::WithParamInterface<CazSchimb> {};

TEST_P(SchimbActualizare, OVersiuneIntreagaPornesteAscunsIarEseculSeNoteaza) {
    const CazSchimb caz = GetParam();
    // Modes an archive may carry: only the signed executable bit may come through.
    ::chmod(QFile::encodeName(nou + QStringLiteral("/bin/kolvi-ai")).constData(), 04777);
    ::chmod(QFile::encodeName(nou + QStringLiteral("/semn")).constData(), 0666);
    ::chmod(QFile::encodeName(nou + QStringLiteral("/lib")).constData(), 0777);

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(vechi + QStringLiteral("/bin/kolvi-ai"), {QStringLiteral("--ascuns")});
    ASSERT_TRUE(program.waitForStarted());
    // Waiting for this line makes sure the old program is up before the swap starts. It is also
    // the first of the two start lines counted further down.
    ASSERT_TRUE(
        asteaptaPana([&] { return jurnal().contains(QStringLiteral("] pornire: Kolvi-ai 0.5.0, ")); }, 15000))
        << "the version of the signed manifest: " << jurnal().toStdString();

    // The copy sits one level down in a folder of its own, so the parent of copie.cale is that
    // private folder and not the app's parent.
    const Actualizare::Copie copie = Actualizare::copiazaLanga(vechi, nou, QStringLiteral("9.9.9"));
    ASSERT_EQ(copie.motiv, QString());
    EXPECT_EQ(mod(QFileInfo(copie.cale).path()), 0700u) << "nobody else can change the checked copy";
    QString script = Actualizare::script(vechi, copie.cale, program.processId(), true,
                                         QStringLiteral("9.9.9"), Actualizare::fisierEsec());
    // An immutable holding folder does not let the copy be renamed out of it. The old folder is
    // moved aside, the second move fails, and the script moves the old one back, so 0.5.0 starts
    // from its usual path.
    if (caz.esec == Esec::CopiaBlocata && !imuabil(QFileInfo(copie.cale).path()))
        GTEST_SKIP() << "chattr +i is not available here";
    if (caz.esec == Esec::ParinteBlocatLaMijloc) {
        // Locking and unlocking at once tests whether chattr works here and also puts the parent
        // on TearDown's list. The lock that matters is set later, by the script itself.
        if (!imuabil(QFileInfo(vechi).path()) ||
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), QFileInfo(vechi).path()}) != 0)
            GTEST_SKIP() << "chattr +i is not available here";
        const QString mutare = QStringLiteral(" && { /bin/mv -T ");
        // The marker text stands between the first move and the second. If it were missing, the
        // replacement would change nothing and the case would run as an ordinary successful swap.
        ASSERT_TRUE(script.contains(mutare));
        script.replace(mutare, QStringLiteral(" && /usr/bin/chattr +i ") +
                                   Dosare::cuvantShell(QFileInfo(vechi).path()) + mutare);
    }
    QProcess sh;
    sh.setProgram(QStringLiteral("/bin/sh"));
    sh.setArguments({QStringLiteral("-c"), script});
    sh.setWorkingDirectory(QStringLiteral("/"));
    // Detached, the shell is not tied to this QProcess object, and its final exec turns it into
    // the relaunched program.
    ASSERT_TRUE(sh.startDetached());
    // The program is ended only after the script has started, so the script's loop has a live
    // process to wait for.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000)); // reaped: a zombie would keep the script waiting

    // The count must reach exactly two: the start seen above and the one made by the script.
    ASSERT_TRUE(
        asteaptaPana([&] { return jurnal().count(QStringLiteral("] pornire: Kolvi-ai ")) == 2; }, 20000))
        << jurnal().toStdString();
    EXPECT_TRUE(jurnal().contains(QStringLiteral("] pornire: Kolvi-ai ") + QLatin1String(caz.versiune) +
                                  QStringLiteral(", ")))
        << jurnal().toStdString();
    const QStringList pid = pornite();
    ASSERT_EQ(pid.size(), 1);
    const QString dinDosar = vechi + QLatin1String(caz.dinDosarul);
    // The kernel's exe link names the file that is really running, whatever the command line
    // claims.
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/") + pid[0] + QStringLiteral("/exe")),
              dinDosar + QStringLiteral("/bin/kolvi-ai"));
    // The arguments in cmdline are separated by null bytes, so the option is searched for instead
    // of comparing the whole text.
    EXPECT_TRUE(citesteText(QStringLiteral("/proc/") + pid[0] + QStringLiteral("/cmdline"))
                    .contains(QStringLiteral("--ascuns")));
    EXPECT_EQ(Actualizare::semnaturaGresita(dinDosar), std::nullopt) << "the folder that runs is whole";

    if (caz.esec == Esec::Niciunul) {
        EXPECT_EQ(citesteText(vechi + QStringLiteral("/semn")), QStringLiteral("nou"));
        EXPECT_EQ(langa(), QStringList{QStringLiteral("Kolvi-ai")}) << "no copy and no .vechi left";
        // The modes set at the top come out reduced: 04777 becomes 0755, 0666 becomes 0644 and
        // 0777 becomes 0755. The executable bit stays, while setuid and write access for others
        // are gone.
        EXPECT_EQ(mod(vechi + QStringLiteral("/bin/kolvi-ai")), 0755u);
        EXPECT_EQ(mod(vechi + QStringLiteral("/semn")), 0644u);
        EXPECT_EQ(mod(vechi + QStringLiteral("/lib")), 0755u);
        EXPECT_EQ(mod(vechi), 0755u);
        EXPECT_FALSE(QFile::exists(Actualizare::fisierEsec()));
        EXPECT_FALSE(jurnal().contains(QStringLiteral("nu s-a putut pune")));
    } else {
        EXPECT_EQ(citesteText(dinDosar + QStringLiteral("/semn")), QStringLiteral("vechi"));
        // The relaunched program read the note: it says so once and leaves that version alone.
        EXPECT_TRUE(asteaptaPana(
            [&] {
                return jurnal().contains(QStringLiteral(
                    "] actualizare: 9.9.9 nu s-a putut pune; raman la 0.5.0 pana la repornire\n"));
            },
            10000))
            << jurnal().toStdString();
        EXPECT_FALSE(QFile::exists(Actualizare::fisierEsec())) << "read once";
    }
}

INSTANTIATE_TEST_SUITE_P(Tabel, SchimbActualizare,
                         ::testing::Values(CazSchimb{"Reusit", Esec::Niciunul, "9.9.9", ""},
                                           CazSchimb{"CopiaNuSeMuta", Esec::CopiaBlocata, "0.5.0", ""},
                                           CazSchimb{"ParinteBlocatDupaMutare", Esec::ParinteBlocatLaMijloc,
                                                     "0.5.0", ".vechi"}),
                         [](const auto& info) { return std::string(info.param.nume); });

// The prepared folder changed after it was verified, or a copy that cannot be finished:
// nothing is swapped, nothing is left beside the app folder.
struct CazCopie {
    const char* nume;
    // Runs on the prepared folder after it was signed and before it is copied.
    std::function<void(const QString& nou)> schimba;
    // Only the beginning of the reason, since the test compares with startsWith and details may
    // follow.
    const char* motiv;
};

class CopieLanga : public SchimbActualizare_, public ::testing::WithParamInterface<CazCopie> {};

TEST_P(CopieLanga, RefuzataFaraUrme) {
    GetParam().schimba(nou);
    const Actualizare::Copie copie = Actualizare::copiazaLanga(vechi, nou, QStringLiteral("9.9.9"));
    EXPECT_TRUE(copie.motiv.startsWith(QLatin1String(GetParam().motiv))) << copie.motiv.toStdString();
    EXPECT_EQ(copie.cale, QString());
    EXPECT_EQ(langa(), QStringList{QStringLiteral("Kolvi-ai")});
    EXPECT_EQ(citesteText(vechi + QStringLiteral("/semn")), QStringLiteral("vechi"));
}

INSTANTIATE_TEST_SUITE_P(
    Tabel, CopieLanga,
    ::testing::Values(
        CazCopie{"FisierSchimbat",
                 [](const QString& n) { scrieFisier(n + QStringLiteral("/semn"), "strecurat"); },
                 "noua versiune nu mai e cea verificata (Gatekeeper n-o accepta (nenotarizata))"},
        CazCopie{"FisierAdaugat",
                 [](const QString& n) { scrieFisier(n + QStringLiteral("/bin/altceva"), "#!/bin/sh\n"); },
                 "noua versiune nu mai e cea verificata (Gatekeeper n-o accepta (nenotarizata))"},
        CazCopie{"AltaVersiuneSemnata",
                 [](const QString& n) {
                     // Signs the folder again with the same seed, so the signature itself is good
                     // and only the version differs: 0.1.0 where the caller asked for 9.9.9.
                     Manifest::semneazaDosarul(n, QString::fromUtf8(Setari::idAplicatie),
                                               QStringLiteral("0.1.0"), samantaActualizari());
                 },
                 "noua versiune nu mai e cea verificata (versiunea semnata (0.1.0)"},
        CazCopie{"DiscPlin",
                 [](const QString&) {
                     // Writes past 4 MB fail as on a full disk (the program is some 20 MB).
                     std::signal(SIGXFSZ, SIG_IGN);
                     // The limit is 4 << 20, that is 4194304 bytes per file. Going past it
                     // normally ends the process with SIGXFSZ; with the signal ignored, the write
                     // returns an error that the copy step can report.
                     const rlimit limita{4 << 20, RLIM_INFINITY};
                     ::setrlimit(RLIMIT_FSIZE, &limita);
                 },
                 "noua versiune nu s-a putut copia langa "}),
    [](const auto& info) { return std::string(info.param.nume); });

// Pins the order of the steps. Each move uses -T so that an existing target is not taken as a
// folder to move into. The true after removing the old folder keeps a failed removal from
// triggering the move back. The version is noted only if the copy is still in its holding folder,
// meaning it was not moved. An apostrophe in a path is written as '\'': close the quote, add an
// escaped one, open it again.
TEST(ScriptActualizare, TextulExactCuGhilimele) {
    EXPECT_EQ(
        Actualizare::script(QStringLiteral("/home/a/O'Neil dir/Kolvi-ai"),
                            QStringLiteral("/home/a/O'Neil dir/.Kolvi-ai.nou-Ab12Cd/Kolvi-ai"), 4242, true,
                            QStringLiteral("9.1.0"),
                            QStringLiteral("/home/a/.local/share/Kolvi-ai/actualizare/nepusa")),
        QStringLiteral("while kill -0 4242 2>/dev/null; do /bin/sleep 0.5; done\n"
                       "/bin/rm -rf '/home/a/O'\\''Neil dir/Kolvi-ai.vechi'\n"
                       "/bin/mv -T '/home/a/O'\\''Neil dir/Kolvi-ai' '/home/a/O'\\''Neil dir/Kolvi-ai.vechi' "
                       "&& { /bin/mv -T '/home/a/O'\\''Neil dir/.Kolvi-ai.nou-Ab12Cd/Kolvi-ai' "
                       "'/home/a/O'\\''Neil dir/Kolvi-ai' && { /bin/rm -rf '/home/a/O'\\''Neil "
                       "dir/Kolvi-ai.vechi'; true; } || /bin/mv -T '/home/a/O'\\''Neil dir/Kolvi-ai.vechi' "
                       "'/home/a/O'\\''Neil dir/Kolvi-ai'; }\n"
                       "[ -e '/home/a/O'\\''Neil dir/.Kolvi-ai.nou-Ab12Cd/Kolvi-ai' ] && printf '%s\\n' "
                       "'9.1.0' > '/home/a/.local/share/Kolvi-ai/actualizare/nepusa'\n"
                       "/bin/rm -rf '/home/a/O'\\''Neil dir/.Kolvi-ai.nou-Ab12Cd'\n"
                       "[ -d '/home/a/O'\\''Neil dir/Kolvi-ai' ] || exec '/home/a/O'\\''Neil "
                       "dir/Kolvi-ai.vechi/bin/kolvi-ai' --ascuns\n"
                       "exec '/home/a/O'\\''Neil dir/Kolvi-ai/bin/kolvi-ai' --ascuns"));
    // With the hidden start switched off the last line carries no --ascuns, and even a plain path
    // is quoted.
    EXPECT_TRUE(Actualizare::script(QStringLiteral("/a"), QStringLiteral("/.a.nou-x/Kolvi-ai"), 1, false,
                                    QStringLiteral("2"), QStringLiteral("/n"))
                    .endsWith(QStringLiteral("\nexec '/a/bin/kolvi-ai'")));
}

} // namespace
