#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>

#include <functional>

// A text box of several lines for one short question: Return sends, Shift or Alt with
// Return breaks the line, Escape closes, a grey hint shows while it is empty, and it takes
// the keyboard focus whenever its host asks. The host keeps the text; the box follows it.
struct CasetaText {
    // The two-way binding of the text: the host's value, and how the box writes an edit back.
    QString text;
    std::function<void(const QString&)> scrieText;
    // Every change of this counter asks for the keyboard focus once.
    int focus = 0;
    QString placeholder;
    std::function<void()> trimite;
    std::function<void()> inchide;
};

// The plain-text view inside the box, with its own keys and hint. It holds at most
// `maxim` UTF-16 code units: Qt lays a paragraph out whole, and a pasted multi-megabyte one
// would freeze the desktop's panel for seconds or minutes.
class TextRapid final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextRapid(QWidget* parinte = nullptr);

    static constexpr qsizetype maxim = 250000;
    // `text` cut to `maxim` at the boundary of a character as the user sees it.
    static QString incape(const QString& text);
    // Replaces the whole text, wrapped as `text` allows in reasonable time.
    void puneText(const QString& text);

    QString placeholder;
    std::function<void()> laEnter = [] {};
    std::function<void()> laEsc = [] {};

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void insertFromMimeData(const QMimeData* date) override;

private:
    // A word longer than a few lines makes word-boundary wrapping quadratic: such text wraps
    // anywhere instead.
    void alegeImpartirea(const QString& text);
    // Ends an input method's composition, keeping what was composed.
    void incheieCompozitia();
};

// Keeps one `TextRapid` in step with the latest box value its host hands over.
class Coordonator final : public QObject {
    Q_OBJECT
public:
    explicit Coordonator(CasetaText parinte, QObject* proprietar = nullptr);

    // Makes the text view, a child of `parinte`; it scrolls vertically when the text is taller.
    TextRapid* creeaza(QWidget* parinte);

    // Pushes the bound text, the actions and a focus request into the text view.
    void actualizeaza(CasetaText v);

private:
    void textSchimbat();

    CasetaText parinte;
    QPointer<TextRapid> tv;
    int ultimulFocus = -1;
};
