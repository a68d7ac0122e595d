#include "Platforma/Ceas.h"

#include <QCoro/QCoroTimer>

namespace Platforma {

namespace {
class CeasReal final : public Ceas {
public:
    QDateTime acum() const override { return QDateTime::currentDateTime(); }

    QCoro::Task<> dormi(std::chrono::milliseconds durata) override { co_await QCoro::sleepFor(durata); }
};
} // namespace

std::shared_ptr<Ceas> ceasReal() {
    return std::make_shared<CeasReal>();
}

} // namespace Platforma
