#pragma once

#include "Ui/PunteChat.h"

#include <QPointer>
#include <QWidget>

class VedereChat;

// The view that shows the assistant's chat while the computer is connected: the chat web
// view (from the chat library, loaded on first use) with its bridge. The page is loaded
// when the view is made and again whenever the application state's reload counter changes.
class Chat final : public QWidget {
    Q_OBJECT
public:
    explicit Chat(int reincarca, QWidget* parinte = nullptr);
    ~Chat() override;

    // Every redraw passes the current reload counter; a new value reloads the page once.
    void actualizeaza(int reincarca);

    // The address of the next load: takes the pending conversation (and clears it).
    static QUrl adresa();

    // The chat library beside the program (or in ../lib/kolvi-ai); where it is looked for.
    static QString biblioteca();

    // Takes the web engine's remote debugging out of the environment, before anything of the
    // engine exists: it would show the page, and the token in it, to every local user. Kept
    // only for a developer: KOLVI_MCP set and the program run from its build folder.
    static void faraDepanareLaDistanta();

    PunteChat& punte() { return punte_; }
    // The web view; none when the chat library could not be loaded.
    VedereChat* vedere() const { return vedere_; }

private:
    PunteChat punte_;
    VedereChat* vedere_ = nullptr;
};
