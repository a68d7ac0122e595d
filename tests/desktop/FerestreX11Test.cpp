// The window manager's windows through X11: what each one is, and the polite close,
// against windows of this process, bare X windows and the fixture CAD program.
#include "Platforma/linux/FerestreX11.h"
#include "MediuProba.h"
#include "Platforma/linux/Xcb.h"
#include "ProgramProba.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace X11 = Platforma::Linux::X11;
namespace Xcb = Platforma::Linux::Xcb;

namespace {

// Takes a new snapshot of the window list at each call and returns a copy of the entry, or nothing
// when the window is not listed.
std::optional<X11::Fereastra> gaseste(quint32 id) {
    for (const auto& f : X11::ferestre())
        if (f.id == id)
            return f;
    return std::nullopt;
}

// Enough where only the presence in the list matters; use aratata before checking state or
// geometry.
bool listata(quint32 id) {
    return asteaptaPana([&] { return gaseste(id).has_value(); });
}

// Listed and mapped: the window manager lists a window before it has mapped it.
bool aratata(quint32 id) {
    return asteaptaPana([&] {
        const auto f = gaseste(id);
        return f && !f->minimizata;
    });
}

// A bare X window made over the test's own connection, with the window types and
// protocols it is given and nothing else (no pid, no title).
class FereastraBruta {
public:
    // An empty list leaves the property unset, which differs from setting it with no values. The
    // properties are in place before the window is mapped, because a window manager reads them at
    // that moment.
    FereastraBruta(const QList<const char*>& tipuri, const QList<const char*>& protocoale,
                   xcb_window_t tranzitorie = XCB_WINDOW_NONE) {
        xcb_connection_t* c = x.get();
        id = xcb_generate_id(c);
        // The size is what the tests check later. The position is only a request, which the window
        // manager may change.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, x.radacina(), 100, 100, 320, 240, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!tipuri.isEmpty()) {
            const auto a = x.atomi({"_NET_WM_WINDOW_TYPE"});
            const auto t = x.atomi(tipuri);
            // Format 32 counts elements and not bytes, so the length is the number of atoms, kept
            // in the order given.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, a[0], XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(t.size()), t.constData());
        }
        if (!protocoale.isEmpty()) {
            const auto a = x.atomi({"WM_PROTOCOLS"});
            const auto p = x.atomi(protocoale);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, a[0], XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(p.size()), p.constData());
        }
        if (tranzitorie != XCB_WINDOW_NONE)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                                1, &tranzitorie);
        xcb_map_window(c, id);
        // XCB queues its requests; without the flush the window could stay unknown to the server
        // while the test waits for it.
        xcb_flush(c);
    }
    // The body runs before the members are destroyed, so the connection is still open for this
    // last request.
    ~FereastraBruta() {
        xcb_destroy_window(x.get(), id);
        xcb_flush(x.get());
    }

    // Initialised before the constructor's body, which already uses it. Each window has a
    // connection of its own.
    Xcb::Conexiune x;
    xcb_window_t id = 0;
};

TEST(FerestreX11, DisponibilInSesiuneaDeProba) {
    EXPECT_TRUE(X11::disponibil());
}

TEST(FerestreX11, FaraAfisajNuEsteNimic) {
    const QByteArray afisaj = qgetenv("DISPLAY");
    // The answers must follow the variable at each call, even after an earlier test has used the
    // display. The checks are not fatal, so the line that restores the variable is reached and
    // later tests still find the display.
    qunsetenv("DISPLAY");
    EXPECT_FALSE(X11::disponibil());
    EXPECT_TRUE(X11::ferestre().isEmpty());
    EXPECT_FALSE(X11::inchidePolitcos(1));
    qputenv("DISPLAY", afisaj);
    EXPECT_TRUE(X11::disponibil());
}

// Windows of this process: what Qt's window kinds become, and the client frame.
TEST(FerestreX11, FerestreleQtDupaFel) {
    struct Caz {
        const char* nume;
        Qt::WindowFlags steaguri;
        bool cuParinte;
        bool normala;
        bool tranzitorie;
    };
    // The window kept on top is expected as not normal although it is a plain Qt::Window, and only
    // the tool window and the dialog are transient.
    const std::vector<Caz> cazuri{
        {"obisnuita", Qt::Window, false, true, false},
        {"deasupra", Qt::Window | Qt::WindowStaysOnTopHint, false, false, false},
        // Qt makes a tool window transient for its client leader.
        {"unealta", Qt::Tool, false, false, true},
        {"dialog", Qt::Dialog, true, false, true},
    };
    QWidget parinte;
    parinte.setWindowTitle(QStringLiteral("parinte"));
    parinte.setGeometry(50, 60, 500, 400);
    parinte.show();
    // The parent is listed before the cases begin, as the dialog is made transient for it.
    ASSERT_TRUE(listata(parinte.winId()));
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        // Destroyed at the end of each turn, so the cases do not share a window.
        QWidget w(caz.cuParinte ? &parinte : nullptr, caz.steaguri);
        w.setGeometry(300, 200, 420, 310);
        w.show();
        ASSERT_TRUE(aratata(w.winId()));
        // Geometry settles once the window manager has framed the window.
        ASSERT_TRUE(asteaptaPana([&] { return gaseste(w.winId())->cadru == w.geometry(); }))
            << gaseste(w.winId())->cadru.x() << "," << gaseste(w.winId())->cadru.y() << " vs " << w.x() << ","
            << w.y();
        const auto f = *gaseste(w.winId());
        EXPECT_EQ(f.pid, QCoreApplication::applicationPid());
        EXPECT_EQ(f.normala, caz.normala);
        EXPECT_EQ(f.tranzitorie, caz.tranzitorie);
        EXPECT_FALSE(f.minimizata);
        // This is the client area as Qt was asked for it, without the frame the window manager
        // adds around it.
        EXPECT_EQ(f.cadru.size(), QSize(420, 310));
    }
}

// The first window type this code knows is the one that counts; none at all is a normal
// window, and being another window's dialog does not change the type.
TEST(FerestreX11, TipulFerestrelorFaraQt) {
    // Outlives the windows of the cases, some of which name it as the window they belong to.
    FereastraBruta parinte({}, {});
    ASSERT_TRUE(listata(parinte.id));
    struct Caz {
        QList<const char*> tipuri;
        bool tranzitorie;
        bool normala;
    };
    // For the list unknown, UTILITY, NORMAL the unknown type is skipped and UTILITY decides, so
    // the window is not normal. A list with just an unknown type counts as having none, and so as
    // normal.
    const std::vector<Caz> cazuri{
        {{}, false, true},
        {{"_NET_WM_WINDOW_TYPE_NORMAL"}, false, true},
        {{"_KOLVI_PROBA_TIP_NECUNOSCUT", "_NET_WM_WINDOW_TYPE_NORMAL"}, false, true},
        {{"_KOLVI_PROBA_TIP_NECUNOSCUT"}, false, true},
        {{"_KOLVI_PROBA_TIP_NECUNOSCUT", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_NORMAL"},
         false,
         false},
        {{"_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL"}, false, false},
        {{"_NET_WM_WINDOW_TYPE_SPLASH"}, false, false},
        {{"_NET_WM_WINDOW_TYPE_NORMAL"}, true, true},
        {{}, true, true},
    };
    for (std::size_t i = 0; i < cazuri.size(); ++i) {
        const Caz& caz = cazuri[i];
        SCOPED_TRACE(::testing::Message() << "caz " << i);
        FereastraBruta b(caz.tipuri, {}, caz.tranzitorie ? parinte.id : xcb_window_t{XCB_WINDOW_NONE});
        ASSERT_TRUE(aratata(b.id));
        const auto f = *gaseste(b.id);
        EXPECT_EQ(f.normala, caz.normala);
        EXPECT_EQ(f.tranzitorie, caz.tranzitorie);
        // A bare window does not announce its process, and that is reported as 0.
        EXPECT_EQ(f.pid, 0);
        EXPECT_FALSE(f.minimizata);
        EXPECT_EQ(f.cadru.size(), QSize(320, 240));
    }
}

TEST(FerestreX11, ProgramulDeProbaCuOFereastraMinimizata) {
    MediuProba mediu;
    ProgramProba p;
    ASSERT_TRUE(
        p.porneste(ProgramProba::executabil(), {.ferestre = QStringLiteral("1920x1080,400x300,m600x400")}));
    auto ferestre = p.ferestre();
    // The order of the list is not relied on. Sorted by width, widest first, the minimised window
    // of 600 by 400 lands at index 1.
    std::sort(ferestre.begin(), ferestre.end(),
              [](const auto& a, const auto& b) { return a.cadru.width() > b.cadru.width(); });
    // Fatal, because the loop indexes the expected lists by the same position.
    ASSERT_EQ(ferestre.size(), 3);
    const QList<QSize> marimi{{1920, 1080}, {600, 400}, {400, 300}};
    const QList<bool> minimizate{false, true, false};
    for (qsizetype i = 0; i < ferestre.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ferestre[i].cadru.size(), marimi[i]);
        EXPECT_EQ(ferestre[i].minimizata, minimizate[i]);
        EXPECT_TRUE(ferestre[i].normala);
        EXPECT_FALSE(ferestre[i].tranzitorie);
        EXPECT_EQ(ferestre[i].pid, p.pid());
    }
}

// The fixture program tells which file it was opened with, if any.
TEST(ProgramDeProba, ScrieFisierulCuCareAFostDeschis) {
    MediuProba mediu;
    const QString unde = mediu.radacina() + QStringLiteral("/deschis");
    for (const QStringList& argumente :
         {QStringList{mediu.casa() + QStringLiteral("/Proiecte/Casă nouă.pln")}, QStringList{}}) {
        SCOPED_TRACE(argumente.join(u' ').toStdString());
        // Removed before each run, so the second cannot pass by reading what the first one wrote.
        QFile::remove(unde);
        ProgramProba p;
        ASSERT_TRUE(p.porneste(ProgramProba::executabil(), {.fisier = unde}, argumente));
        // For an empty list value(0) gives an empty string, which is what the program must write
        // when it was opened without a file.
        EXPECT_EQ(citesteText(unde), argumente.value(0));
        // Checked on its own, to tell an empty text from a file that was never written.
        EXPECT_TRUE(QFileInfo::exists(unde));
    }
}

TEST(FerestreX11, InchidereaPolitoasaCandProgramulIese) {
    MediuProba mediu;
    ProgramProba p;
    ASSERT_TRUE(p.porneste(ProgramProba::executabil(), {.inchidere = QStringLiteral("iese")}));
    const auto ferestre = p.ferestre();
    ASSERT_EQ(ferestre.size(), 1);
    // True says that the request was sent, not that the window has closed; the end of the process
    // is awaited separately.
    EXPECT_TRUE(X11::inchidePolitcos(ferestre[0].id));
    ASSERT_TRUE(p.proces.waitForFinished(10000));
    EXPECT_EQ(p.proces.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.proces.exitCode(), 0);
}

TEST(FerestreX11, InchidereaPolitoasaCandProgramulIntreaba) {
    MediuProba mediu;
    ProgramProba p;
    ASSERT_TRUE(p.porneste(ProgramProba::executabil(), {.inchidere = QStringLiteral("intreaba")}));
    const auto principala = p.ferestre();
    ASSERT_EQ(principala.size(), 1);
    EXPECT_TRUE(X11::inchidePolitcos(principala[0].id));

    ASSERT_TRUE(p.asteapta([](const auto& ferestre) { return ferestre.size() == 2; }));
    const auto ferestre = p.ferestre();
    // The main window is known by the id taken before the request, so the other entry is the
    // dialog.
    const auto dialog = std::find_if(ferestre.begin(), ferestre.end(),
                                     [&](const auto& f) { return f.id != principala[0].id; });
    ASSERT_NE(dialog, ferestre.end());
    EXPECT_TRUE(dialog->tranzitorie);
    EXPECT_FALSE(dialog->normala);
    EXPECT_FALSE(dialog->minimizata);
    // The request leaves the decision to the program: while it asks, both the process and its main
    // window remain.
    EXPECT_EQ(p.proces.state(), QProcess::Running);
    EXPECT_TRUE(gaseste(principala[0].id).has_value());
}

TEST(FerestreX11, FaraProtocolulDeInchidereNuTrimiteNimic) {
    struct Caz {
        const char* nume;
        QList<const char*> protocoale;
        bool trimis;
    };
    // Only a window that announces WM_DELETE_WINDOW can be asked to close. The bare window never
    // acts on the message, so the result speaks of the sending alone.
    const std::vector<Caz> cazuri{
        {"niciun protocol", {}, false},
        {"doar focalizare", {"WM_TAKE_FOCUS"}, false},
        {"inchidere", {"WM_TAKE_FOCUS", "WM_DELETE_WINDOW"}, true},
    };
    for (const auto& caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        FereastraBruta b({}, caz.protocoale);
        ASSERT_TRUE(listata(b.id));
        EXPECT_EQ(X11::inchidePolitcos(b.id), caz.trimis);
    }
    // No window has the id 0, so there is nothing to send to.
    EXPECT_FALSE(X11::inchidePolitcos(0));
}

TEST(FerestreX11, ApeluriDinMaiMulteFireDeodata) {
    QWidget w;
    w.resize(300, 200);
    w.show();
    ASSERT_TRUE(aratata(w.winId()));
    // Taken after the window is mapped, so the list has settled and can serve as the reference for
    // all threads.
    const auto asteptat = X11::ferestre();
    std::vector<std::thread> fire;
    // The threads only count differences, atomically, and the total is checked once after they
    // have joined. Four threads with 20 rounds give 80 comparisons, and none may differ.
    std::atomic<int> diferite = 0;
    for (int i = 0; i < 4; ++i)
        fire.emplace_back([&] {
            for (int j = 0; j < 20; ++j)
                if (X11::ferestre() != asteptat || !X11::disponibil())
                    ++diferite;
        });
    for (auto& f : fire)
        f.join();
    EXPECT_EQ(diferite, 0);
}

} // namespace
