#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What the chat announces reaches the desktop at most once a second: announcements that
// arrive meanwhile wait, the latest replacing an earlier one, and the one left shows when
// the second is over. A service that sends thousands at once shows a handful, not thousands.
// Lives on the main thread; time goes through the platform's clock.
class RitmAnunturi {
public:
    struct Anunt {
        QString titlu;
        QString corp;
        int conversatie = 0;
    };

    explicit RitmAnunturi(std::function<void(const Anunt&)> arata)
        : stare(std::make_shared<Stare>(Stare{std::move(arata), std::nullopt, false})) {}

    void anunta(Anunt anunt);

private:
    // Shared with a running pause, which may outlive its owner.
    struct Stare {
        std::function<void(const Anunt&)> arata;
        std::optional<Anunt> asteapta;
        bool inPauza;
    };
    static QCoro::Task<> pauza(std::shared_ptr<Stare> stare);

    std::shared_ptr<Stare> stare;
};
