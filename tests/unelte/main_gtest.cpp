// Test entry: GoogleTest inside a Qt application object (widgets when KOLVI_PROBA_GUI).
// One test per process, as CTest runs them: the application object, its settings and the
// home folder a test makes are the process's, so a second test in it would see the first's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#ifdef KOLVI_PROBA_GUI
#include <QApplication>
using Aplicatie = QApplication;
#else
#include <QCoreApplication>
using Aplicatie = QCoreApplication;
#endif

namespace {

class UnTestPeProces : public ::testing::EmptyTestEventListener {
    void OnTestIterationStart(const ::testing::UnitTest& teste, int) override {
        if (teste.test_to_run_count() <= 1)
            return;
        std::fprintf(stderr,
                     "teste: %d teste intr-un singur proces; fiecare are nevoie de procesul lui. Ruleaza-le "
                     "prin CTest (scripts/test -R <nume>) sau unul singur cu --gtest_filter=Suita.Test.\n",
                     teste.test_to_run_count());
        std::exit(2);
    }
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new UnTestPeProces);
    Aplicatie app(argc, argv);
    Aplicatie::setOrganizationName(QStringLiteral("Kolvi-ai"));
    Aplicatie::setApplicationName(QStringLiteral("kolvi-ai"));
    return RUN_ALL_TESTS();
}
