#include "Ui/Chat.h"

#include "Baza/Jurnal.h"
#include "Ui/PaginaChat.h"
#include "Ui/Tema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>
#include <QVBoxLayout>

namespace {

// Loaded once; it stays loaded for the rest of the run.
CreeazaVedereChat creator() {
    static CreeazaVedereChat f = [] {
        QLibrary biblioteca(Chat::biblioteca());
        auto* functie = reinterpret_cast<CreeazaVedereChat>(biblioteca.resolve(numeCreeazaVedereChat));
        if (!functie)
            Jurnal::scrie(QStringLiteral("EROARE chat.biblioteca: ") + biblioteca.errorString());
        return functie;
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
    const auto creeaza = creator();
    if (!creeaza) {
        auto* lipsa =
            new QLabel(QStringLiteral("Chatul nu se poate afișa: lipsește componenta web a programului."));
        lipsa->setAlignment(Qt::AlignCenter);
        asezare->addWidget(lipsa);
        return;
    }
    vedere_ = creeaza(&punte_, this);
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
