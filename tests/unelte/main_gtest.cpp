// Test entry: GoogleTest inside a Qt application object (widgets when KOLVI_PROBA_GUI).
#include <gtest/gtest.h>

#ifdef KOLVI_PROBA_GUI
#include <QApplication>
using Aplicatie = QApplication;
#else
#include <QCoreApplication>
using Aplicatie = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef KOLVI_PROBA_GUI
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); // for the chat's web engine
#endif
    Aplicatie app(argc, argv);
    Aplicatie::setOrganizationName(QStringLiteral("Kolvi-ai"));
    Aplicatie::setApplicationName(QStringLiteral("kolvi-ai"));
    return RUN_ALL_TESTS();
}
