#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class Canal;
class QMenu;
class StareAplicatie;

// The main window, with the chat and its web engine, lives in a process of its own: started at
// the window's first showing and ended once the window has stayed hidden for 30 minutes, so the
// engine, its processes and its memory go with it and the program in the tray is as small as at
// a hidden start. This is the program's side: it starts that process, tells it the account's
// state and the tray's menu, hands it what goes to the chat page and answers what it asks. The
// window's state lives in the program; the process only shows it. Main thread only.
class GazdaFereastra final : public QObject {
    Q_OBJECT
public:
    // Starts the window's side on its end of the channel, which it then owns, with what it
    // makes parented to `gazda`; false when it could not.
    using Pornire = std::function<bool(qintptr capat, QObject* gazda)>;
    // `program` (this program's executable), run with `optiune`, as a child process.
    static Pornire procesCopil(QString program);
    static constexpr char optiune[] = "--fereastra";

    GazdaFereastra(StareAplicatie& s, Pornire pornire, QObject* parinte = nullptr);
    ~GazdaFereastra() override;

    // The tray's menu, which the window's header offers as well.
    void puneMeniul(QMenu* meniu);
    // Starts the window's process, its window hidden, when none runs; false when it could not.
    bool porneste();

    // Shows the window and brings it forward, starting its process when none runs.
    void arata();
    // Opens conversation `id` in the chat now when the window's process runs, else at its next
    // page load (< 1: nothing).
    void deschideConversatia(int id);
    // Hands `o` to the chat page's `window.kolviPrimeste` (the window's process waits for the
    // page) and gives its answer; false when the process ended before answering.
    QCoro::Task<bool> primeste(QJsonObject o);

    // The window's process runs.
    bool ruleaza() const;
    // The window as its process last told it.
    bool vizibila() const { return vizibila_; }
    bool minimizata() const { return minimizata_; }
    bool activa() const { return activa_; }

    // The program quits: the window's process ends with it, after saving its frame.
    void inchide();

    // How long the window stays hidden before its process is ended.
    static constexpr std::chrono::minutes ascunsPanaLaEliberare{30};

signals:
    // The window's close button was pressed; the window has hidden itself.
    void inchisa();
    // The header's "Programe CAD".
    void programeCerute();

private:
    void primit(const QJsonObject& m);
    // The window's shown, minimised and active states; a hiding starts the wait for the end.
    void urmeaza(const QJsonObject& m);
    // The menu's item `index` chosen in the window, which showed it as `text`.
    void alege(qsizetype index, const QString& text);
    // The page's answer to question `nr`.
    void raspuns(int nr, bool ok);
    void terminat();
    void trimiteStarea();
    void trimiteMeniul();
    bool eventFilter(QObject* o, QEvent* e) override;
    QCoro::Task<> raspundeJeton(int nr);
    // Ends the window's process once the window has stayed hidden, unless a question for the
    // chat is on its way.
    QCoro::Task<> elibereazaDupa(quint64 ascundere);

    StareAplicatie& s;
    QPointer<QMenu> meniu;
    Pornire pornire;
    QPointer<Canal> canal;
    bool vizibila_ = false;
    bool minimizata_ = false;
    bool activa_ = false;
    bool laSfarsit = false;     // the program asked the process to end
    bool meniuDeTrimis = false; // a change of the menu is on its way
    quint64 ascunderi = 0;      // counts hidings and starts: either cancels a pending release
    int urmatorul = 0;          // numbers the questions for the page
    std::map<int, std::shared_ptr<QPromise<bool>>> asteptari; // their answers
};
