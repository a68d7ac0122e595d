// A stand-in CAD program for tests, copied into fixture bundles as their executable.
// What it does comes from its environment, so every copy behaves as its test wants:
//   KOLVI_PROBA_FERESTRE   top-level windows "WxH,WxH,..."; a leading "m" starts one minimised
//                          (default "800x600")
//   KOLVI_PROBA_INCHIDERE  on a close request: "iese" quits (default), "intreaba" keeps the
//                          window and opens a transient "Salvezi proiectul?" dialog
//   KOLVI_PROBA_FISIER     a path: the file argument it was started with (or "") is written there
// Window i is titled "<executable name> <i+1>" and filled with CuloriProba::fereastra(i).
// Once every window that is not minimised has been painted and the X server has it, the
// program prints "gata" on its standard output.
#include "CuloriProba.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace {

int deDesenat = 0;

// A round trip to the X server: everything sent before has been carried out.
void sincronizeaza() {
    if (auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* c = x->connection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
}

class Fereastra : public QWidget {
public:
    Fereastra(const QColor& culoare, bool intreaba) : culoare(culoare), intreaba(intreaba) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), culoare);
        if (!desenata) {
            desenata = true;
            if (--deDesenat == 0)
                QTimer::singleShot(0, [] {
                    sincronizeaza();
                    std::puts("gata");
                    std::fflush(stdout);
                });
        }
    }

    void closeEvent(QCloseEvent* e) override {
        if (!intreaba) {
            e->accept();
            QCoreApplication::quit();
            return;
        }
        e->ignore();
        if (!dialog) {
            dialog = new QDialog(this);
            dialog->setWindowTitle(QStringLiteral("Salvezi proiectul?"));
            auto* l = new QVBoxLayout(dialog);
            l->addWidget(new QLabel(QStringLiteral("Salvezi proiectul?"), dialog));
            dialog->resize(260, 100);
        }
        dialog->show();
        dialog->raise();
    }

private:
    QColor culoare;
    bool intreaba;
    bool desenata = false;
    QDialog* dialog = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    const QString dateFisier = qEnvironmentVariable("KOLVI_PROBA_FISIER");
    if (!dateFisier.isEmpty()) {
        QFile f(dateFisier);
        if (f.open(QIODevice::WriteOnly))
            f.write(argc > 1 ? argv[1] : "");
    }

    const bool intreaba = qEnvironmentVariable("KOLVI_PROBA_INCHIDERE") == QStringLiteral("intreaba");
    QString descriere = qEnvironmentVariable("KOLVI_PROBA_FERESTRE");
    if (descriere.isEmpty())
        descriere = QStringLiteral("800x600");
    const QString nume = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QRegularExpression forma(QStringLiteral("^(m?)(\\d+)x(\\d+)$"));

    QList<Fereastra*> ferestre;
    const QStringList parti = descriere.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parti.size(); ++i) {
        const auto m = forma.match(parti[i].trimmed());
        if (!m.hasMatch()) {
            std::fprintf(stderr, "program-cad-proba: fereastra necunoscuta %s\n", qPrintable(parti[i]));
            return 2;
        }
        auto* f = new Fereastra(CuloriProba::fereastra(i), intreaba);
        f->setWindowTitle(nume + QLatin1Char(' ') + QString::number(i + 1));
        // Fixed: the window manager must not fit it to the screen.
        f->setFixedSize(m.captured(2).toInt(), m.captured(3).toInt());
        if (m.captured(1).isEmpty())
            ++deDesenat;
        else
            f->setWindowState(Qt::WindowMinimized);
        ferestre.append(f);
    }
    for (auto* f : ferestre)
        f->show();
    if (deDesenat == 0) {
        sincronizeaza();
        std::puts("gata");
        std::fflush(stdout);
    }
    const int r = QApplication::exec();
    qDeleteAll(ferestre);
    return r;
}
