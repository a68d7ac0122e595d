#include "Platforma/Ceas.h"

#include <QCoro/QCoroTimer>

namespace Platforma {

namespace {
class CeasReal final : public Ceas {
public:
    QDateTime acum() const override { return QDateTime::currentDateTime(); }

    std::chrono::milliseconds monoton() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    QCoro::Task<> dormi(std::chrono::milliseconds durata) override { co_await QCoro::sleepFor(durata); }
};
} // namespace

std::shared_ptr<Ceas> ceasReal() {
    return std::make_shared<CeasReal>();
}

} // namespace Platforma
