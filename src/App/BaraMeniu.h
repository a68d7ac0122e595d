#pragma once

#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The program's icon in the desktop's tray and its menu: every window, the quick question,
// the two switches (start at login, commands from the chat) and quitting; a prepared
// update adds an item on top. The menu exists from creation; the icon appears once a tray
// host runs (the main window's header offers the same menu meanwhile). Main thread only.
class BaraMeniu final : public QObject {
    Q_OBJECT
public:
    BaraMeniu(std::function<void()> deschide, std::function<void()> programe, std::function<void()> rapida,
              bool scurtaturaActiva, std::function<void()> iesi, QObject* parinte = nullptr);
    ~BaraMeniu() override;

    // Puts "Actualizează la <versiune> acum" at the top, replacing an earlier one.
    void anuntaActualizarea(const QString& versiune);
    // Takes that item away again: the version will not be installed in this run.
    void retrageActualizarea();

    QMenu* meniu() const { return meniu_; }
    // The icon; none while no tray host has appeared.
    QSystemTrayIcon* element() const { return element_; }

    // The one-time notification that the program stays in the tray was shown in this run.
    bool anuntat = false;

signals:
    // The update item was chosen: install it now, window shown afterwards.
    void actualizeazaCerut();

private:
    void creeazaElementul();
    void fLogin(bool bifat);
    void fComenzi(bool bifat);

    std::function<void()> deschide, programe, rapida, iesi;
    QMenu* meniu_;
    QSystemTrayIcon* element_ = nullptr;
    QAction* login = nullptr;
    QAction* comenzi = nullptr;
    QAction* actualizare = nullptr;
    QAction* separatorActualizare = nullptr;
};
