#include "App/BaraMeniu.h"

#include "App/PornireLaLogin.h"
#include "App/Scurtatura.h"
#include "Baza/Jurnal.h"
#include "Cad/Agent.h"
#include "Platforma/Platforma.h"
#include "Platforma/Tava.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>

// The icon lives in this static library: its resources are registered by name.
static void incarcaResursele() {
    Q_INIT_RESOURCE(resurse);
}

namespace {

QIcon iconita() {
    incarcaResursele();
    QIcon i;
    for (const char* fisier : {":/bara-22.png", ":/bara-44.png", ":/bara.png"})
        i.addFile(QString::fromLatin1(fisier));
    if (!i.availableSizes().isEmpty())
        return i;
    return QIcon::fromTheme(QStringLiteral("mail-message-new"),
                            QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation));
}

} // namespace

BaraMeniu::BaraMeniu(std::function<void()> d, std::function<void()> p, std::function<void()> r,
                     bool scurtaturaActiva, std::function<void()> i, QObject* parinte)
    : QObject(parinte), deschide(std::move(d)), programe(std::move(p)), rapida(std::move(r)),
      iesi(std::move(i)), meniu_(new QMenu) {
    meniu_->setTitle(QStringLiteral("Kolvi-ai"));
    // The default before the items, so the login item shows its outcome.
    PornireLaLogin::primaRulare();

    // A screen reader's action triggers an item without closing the menu, which would keep the
    // keyboard from the window the item shows: the menu closes at every choice, and the windows
    // come after it.
    connect(meniu_, &QMenu::triggered, meniu_, &QMenu::close);
    const auto dupaMeniu = [this](std::function<void()>* f) {
        return [this, f] { QTimer::singleShot(0, this, [f] { (*f)(); }); };
    };
    meniu_->addAction(QStringLiteral("Deschide Kolvi-ai"), this, dupaMeniu(&deschide));
    // A desktop that gave another trigger names it; the menu shows that one.
    const QString altul = scurtaturaActiva ? Scurtatura::declansator() : QString();
    QAction* intrebare = meniu_->addAction(
        !scurtaturaActiva ? QStringLiteral("Întrebare rapidă (scurtătura ⌃⌥Space e ocupată)")
        : altul.isEmpty() ? QStringLiteral("Întrebare rapidă")
                          : QStringLiteral("Întrebare rapidă (") + altul + u')',
        this, dupaMeniu(&rapida));
    if (scurtaturaActiva && altul.isEmpty())
        intrebare->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Space));
    meniu_->addAction(QStringLiteral("Programe CAD"), this, dupaMeniu(&programe));
    meniu_->addSeparator();
    login = meniu_->addAction(QStringLiteral("Pornește la deschiderea sesiunii"));
    login->setCheckable(true);
    login->setChecked(PornireLaLogin::activa());
    connect(login, &QAction::triggered, this, &BaraMeniu::fLogin);
    comenzi = meniu_->addAction(QStringLiteral("Permite comenzi din chat (pornește / închide programe)"));
    comenzi->setCheckable(true);
    comenzi->setChecked(Agent::permise());
    connect(comenzi, &QAction::triggered, this, &BaraMeniu::fComenzi);
    meniu_->addSeparator();
    meniu_->addAction(QStringLiteral("Ieși din Kolvi-ai"), this, [this] { iesi(); });

    const auto& tava = Platforma::actuala().tava;
    if (tava && tava->gazdaPrezenta()) {
        creeazaElementul();
        return;
    }
    Jurnal::scrie(QStringLiteral("bara: nicio zona de notificare (tray) pe desktop; meniul e in butonul "
                                 "\"Meniu\" al ferestrei"));
    if (tava)
        connect(tava.get(), &Platforma::Tava::gazdaAparuta, this, &BaraMeniu::creeazaElementul);
}

BaraMeniu::~BaraMeniu() {
    delete element_;
    delete meniu_;
}

// Qt chooses the tray protocol when the first icon is made: only with a host present.
void BaraMeniu::creeazaElementul() {
    if (element_)
        return;
    element_ = new QSystemTrayIcon(iconita(), this);
    element_->setToolTip(QStringLiteral("Kolvi-ai"));
    element_->setContextMenu(meniu_);
    connect(element_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason motiv) {
        if (motiv == QSystemTrayIcon::Trigger)
            meniu_->popup(QCursor::pos());
    });
    element_->show();
    Jurnal::scrie(QStringLiteral("bara: iconita e in zona de notificare"));
}

// Qt has flipped the mark already: `bifat` is what the user asked for.
void BaraMeniu::fLogin(bool bifat) {
    PornireLaLogin::setActiva(bifat);
    login->setChecked(PornireLaLogin::activa());
}

void BaraMeniu::fComenzi(bool bifat) {
    Agent::setPermise(bifat);
    comenzi->setChecked(Agent::permise());
}

void BaraMeniu::anuntaActualizarea(const QString& versiune) {
    retrageActualizarea();
    actualizare =
        new QAction(QStringLiteral("Actualizează la ") + versiune + QStringLiteral(" acum"), meniu_);
    connect(actualizare, &QAction::triggered, this, &BaraMeniu::actualizeazaCerut);
    const QList<QAction*> actiuni = meniu_->actions();
    meniu_->insertAction(actiuni.value(0), actualizare);
    separatorActualizare = meniu_->insertSeparator(actiuni.value(0));
}

void BaraMeniu::retrageActualizarea() {
    delete std::exchange(actualizare, nullptr);
    delete std::exchange(separatorActualizare, nullptr);
}
