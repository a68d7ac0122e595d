#include "Platforma/Ceas.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

namespace Platforma {

namespace {
class CeasReal final : public Ceas {
public:
    QDateTime acum() const override { return QDateTime::currentDateTime(); }

    std::chrono::milliseconds monoton() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    QCoro::Task<> dormi(std::chrono::milliseconds durata, Trezire* trezire) override {
        // Awaited through a signal of ours: QTimer::timeout carries a private tag that the
        // awaiter would bind to null.
        Trezire gata;
        QTimer timp;
        timp.setSingleShot(true);
        QObject::connect(&timp, &QTimer::timeout, &gata, &Trezire::trezeste);
        if (trezire)
            QObject::connect(trezire, &Trezire::trezita, &gata, &Trezire::trezeste);
        timp.start(durata);
        co_await qCoro(&gata, &Trezire::trezita);
    }
};
} // namespace

std::shared_ptr<Ceas> ceasReal() {
    return std::make_shared<CeasReal>();
}

} // namespace Platforma
