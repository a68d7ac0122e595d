#pragma once

#include <QJsonObject>
#include <QObject>

class QLocalSocket;

// One end of the channel between the program and its main window's process: JSON objects, one
// per line, each naming what it is in "fel". Main thread only.
class Canal final : public QObject {
    Q_OBJECT
public:
    // Takes over the connected local socket `descriptor`.
    explicit Canal(qintptr descriptor, QObject* parinte = nullptr);

    // A message of kind `fel` with `campuri`.
    static QJsonObject mesaj(const char* fel, QJsonObject campuri = {});

    // Queued in order; nothing once the other end is gone.
    void trimite(const QJsonObject& mesaj);
    bool deschis() const;

    // A line longer than this ends the channel: the other end is not speaking its language.
    static constexpr qint64 lungimeMaxima = 64 * 1024 * 1024;

signals:
    void primit(const QJsonObject& mesaj);
    // The other end closed (or its process ended), or spoke out of turn; said once.
    void inchis();

private:
    void citeste();
    void inchide();

    QLocalSocket* soclu;
    bool terminat = false;
};
