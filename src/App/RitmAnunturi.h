#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

// What the chat announces reaches the desktop at most once a second, so a service that sends
// thousands at once shows a handful, not thousands. Nothing is lost meanwhile: notices that
// wait gather into one notification that names them (the first few, then how many more), and
// answers wait one per conversation, a later one replacing the waiting one of its conversation
// as its notification replaces the shown one. Lives on the main thread; time goes through the
// platform's clock.
class RitmAnunturi {
public:
    struct Anunt {
        QString titlu;
        QString corp;
        int conversatie = 0; // above 0: an answer of that conversation; 0: a notice
    };

    explicit RitmAnunturi(std::function<void(const Anunt&)> arata)
        : stare(std::make_shared<Stare>(Stare{std::move(arata), {}, false})) {}

    void anunta(Anunt anunt);

private:
    // One notification to come: an answer, or the notices of one title gathered.
    struct Grup {
        Anunt anunt;
        QStringList corpuri; // the notices named in it
        int inPlus = 0;      // the notices counted past them
    };
    // Shared with a running pause, which may outlive its owner.
    struct Stare {
        std::function<void(const Anunt&)> arata;
        std::deque<Grup> asteapta; // in the order they began to wait
        bool inPauza;
    };
    static void adauga(Stare& stare, Anunt anunt);
    static Anunt compune(const Grup& grup);
    static QCoro::Task<> pauza(std::shared_ptr<Stare> stare);

    std::shared_ptr<Stare> stare;
};
