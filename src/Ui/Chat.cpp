#include "Ui/Chat.h"

#include "Baza/Jurnal.h"
#include "Platforma/Sistem.h"
#include "Ui/PaginaChat.h"
#include "Ui/Tema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>
#include <QOpenGLContext>
#include <QVBoxLayout>

// Qt's context that every GL context of the program shares with (exported by Qt GUI, declared
// in its private headers).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// The library draws the chat in software (no GL driver: some 60 MB in a tray program, and its
// loading and start at the first show). Yet the engine reads the format of Qt's shared GL
// context while it starts, and asks the platform about GL, which loads the driver if the
// platform offers GL. So the platform offers none, and a context that is never created stands
// in for the shared one. Before the library is loaded.
void motorFaraGl() {
    Platforma::faraGl();
    static QOpenGLContext* citit = new QOpenGLContext;
    qt_gl_set_global_share_context(citit);
    // After the engine's own clean-up, which is registered later.
    qAddPostRoutine([] {
        qt_gl_set_global_share_context(nullptr);
        delete citit;
    });
}

// Chromium's unsandboxed zygote serves only the engine's utility processes, which the chat does
// not keep running: without it one process fewer lives as long as the engine (about 50 MB), and
// those processes, when one is needed, start on their own. The engine reads its switches from
// the environment as it starts, with the first view; the variable is put back at once, so the
// programs this one starts never see the switch.
VedereChat* vedereCuMotorulPornit(CreeazaVedereChat creeaza, GazdaChat* gazda, QWidget* parinte) {
    const char variabila[] = "QTWEBENGINE_CHROMIUM_FLAGS";
    const Platforma::MediuTemporar switchuri(variabila,
                                             (qgetenv(variabila) + " --no-unsandboxed-zygote").trimmed());
    return creeaza(gazda, parinte);
}

// Loaded once, at the first view; it stays loaded for the rest of the run.
CreeazaVedereChat creeaza() {
    static const CreeazaVedereChat f = [] {
        motorFaraGl();
        QLibrary l(Chat::biblioteca());
        const auto creeaza = reinterpret_cast<CreeazaVedereChat>(l.resolve(numeCreeazaVedereChat));
        if (!creeaza)
            Jurnal::scrie(QStringLiteral("EROARE chat.biblioteca: ") + l.errorString());
        return creeaza;
    }();
    return f;
}

} // namespace

QString Chat::biblioteca() {
    const QString aici = QCoreApplication::applicationDirPath();
    const QString alaturi = aici + QStringLiteral("/libkolvi-chat.so");
    if (QFileInfo::exists(alaturi))
        return alaturi;
    return aici + QStringLiteral("/../lib/kolvi-ai/libkolvi-chat.so");
}

void Chat::faraDepanareLaDistanta() {
    // The application object does not exist yet: the program's path from the kernel.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const bool dinCompilare = !program.isEmpty() && QFileInfo::exists(QFileInfo(program).path() +
                                                                      QStringLiteral("/../CMakeCache.txt"));
    if (qEnvironmentVariableIsSet("KOLVI_MCP") && dinCompilare)
        return;
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    // Chromium takes its switches with one dash or two.
    if (qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
            .contains(QLatin1String("remote-debugging"), Qt::CaseInsensitive))
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

Chat::Chat(int reincarca, QWidget* parinte) : QWidget(parinte) {
    Tema::aplica(this);
    auto* asezare = new QVBoxLayout(this);
    asezare->setContentsMargins(0, 0, 0, 0);
    const auto creeazaVederea = creeaza();
    if (!creeazaVederea) {
        auto* lipsa =
            new QLabel(QStringLiteral("Chatul nu se poate afișa: lipsește componenta web a programului."));
        lipsa->setAlignment(Qt::AlignCenter);
        asezare->addWidget(lipsa);
        return;
    }
    vedere_ = vedereCuMotorulPornit(creeazaVederea, &punte_, this);
    asezare->addWidget(vedere_);
    punte_.vedere = vedere_;
    punte_.ultima = reincarca;
    vedere_->incarca(adresa());
    PaginaChat::puneWeb(vedere_, &punte_);
}

Chat::~Chat() {
    delete vedere_; // before the bridge it answers to
}

void Chat::actualizeaza(int reincarca) {
    if (!vedere_ || punte_.ultima == reincarca)
        return;
    punte_.ultima = reincarca;
    vedere_->incarca(adresa());
}

QUrl Chat::adresa() {
    const int n = PaginaChat::conversatieDeDeschis();
    PaginaChat::puneConversatieDeDeschis(0);
    return n < 1 ? PaginaChat::adresa() : PaginaChat::adresaConversatie(n);
}
