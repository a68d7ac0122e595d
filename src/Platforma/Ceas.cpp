#include "Platforma/Ceas.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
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
        QTimer timp;
        timp.setSingleShot(true);
        if (trezire)
            QObject::connect(trezire, &Trezire::trezita, &timp, [&timp] { timp.start(0); });
        timp.start(durata);
        co_await qCoro(&timp, &QTimer::timeout);
    }
};
} // namespace

std::shared_ptr<Ceas> ceasReal() {
    return std::make_shared<CeasReal>();
}

} // namespace Platforma
