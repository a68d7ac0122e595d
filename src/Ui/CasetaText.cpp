/*
 * Wraps a size-limited plain-text editor and keeps it in step with a value owned by the host. Data
 * runs both ways: actualizeaza() pushes the bound text, the actions and focus requests into the
 * view, while each textChanged goes through textSchimbat() to the host's scrieText. Text set whole
 * or pasted is first cut to `maxim` on a grapheme boundary, and its wrapping mode is chosen before
 * Qt lays it out. creeaza() has to run before actualizeaza() can reach a view; without one, the
 * new value is only stored.
 */
#include "Ui/CasetaText.h"

#include "Ui/Tema.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

namespace {

// What an input method is still composing at the cursor. Qt keeps it in the block's layout and not
// in the document, so toPlainText() and document()->isEmpty() do not see it.
QString compozitie(const QPlainTextEdit& t) {
    const QTextLayout* l = t.textCursor().block().layout();
    return l ? l->preeditAreaText() : QString();
}

} // namespace

TextRapid::TextRapid(QWidget* parinte) : QPlainTextEdit(parinte) {}

QString TextRapid::incape(const QString& text) {
    if (text.size() <= maxim)
        return text;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    // Position `maxim` may fall inside a surrogate pair or a base letter with its combining marks.
    // Stepping back to the previous boundary makes the result a little shorter than `maxim`, never
    // longer.
    f.setPosition(maxim);
    if (!f.isAtBoundary())
        f.toPreviousBoundary();
    return text.left(f.position());
}

void TextRapid::alegeImpartirea(const QString& text) {
    qsizetype cuvant = 0;
    bool lung = false;
    for (const QChar c : text) {
        // Any white space restarts the count, so only an unbroken run matters: 1000 characters in
        // a row still wrap at words, the 1001st switches the whole text to wrapping anywhere.
        cuvant = c.isSpace() ? 0 : cuvant + 1;
        if (cuvant > 1000) {
            lung = true;
            break;
        }
    }
    const auto mod = lung ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
    if (wordWrapMode() != mod)
        setWordWrapMode(mod);
}

void TextRapid::puneText(const QString& text) {
    const QString t = incape(text);
    // Before setPlainText(), so the new text is not laid out under a mode that is slow for it.
    alegeImpartirea(t);
    setPlainText(t);
}

void TextRapid::insertFromMimeData(const QMimeData* date) {
    if (!date || !date->hasText())
        return;
    const QTextCursor c = textCursor();
    // characterCount() includes the closing paragraph separator, hence the - 1, and the selection
    // counts as free because the paste replaces it. With 249990 characters in the document and 20
    // of them selected, 250000 - (249990 - 20) leaves room for 30.
    const qsizetype ramas =
        maxim - (document()->characterCount() - 1 - (c.selectionEnd() - c.selectionStart()));
    const QString lipit = date->text();
    QString t = lipit.left(std::max<qsizetype>(0, ramas));
    if (t.size() < lipit.size()) {
        // The boundary is looked up in the full pasted text: the shortened copy no longer shows
        // whether the next unit belonged to its last character.
        QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, lipit);
        f.setPosition(t.size());
        if (!f.isAtBoundary())
            t.truncate(f.toPreviousBoundary());
    }
    alegeImpartirea(toPlainText() + t);
    insertPlainText(t);
    ensureCursorVisible();
}

void TextRapid::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        e->accept();
        // A pending composition takes Return for itself: the key only commits it, and neither
        // sends nor breaks the line. Sending needs another press.
        if (!compozitie(*this).isEmpty())
            incheieCompozitia();
        else if (e->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))
            insertPlainText(QStringLiteral("\n"));
        else if (laEnter)
            laEnter();
        return;
    case Qt::Key_Escape:
        e->accept();
        if (laEsc)
            laEsc();
        return;
    default:
        QPlainTextEdit::keyPressEvent(e);
    }
}

// Qt's own handling of Return would break the line and drop the composition. The input
// method commits synchronously when it can; what it leaves is committed as it stands.
void TextRapid::incheieCompozitia() {
    QGuiApplication::inputMethod()->commit();
    const QString ramas = compozitie(*this);
    if (ramas.isEmpty())
        return;
    // A commit string with no new preedit text puts the rest into the document and ends the
    // composition, by the same event an input method would send.
    QInputMethodEvent e;
    e.setCommitString(ramas);
    QCoreApplication::sendEvent(this, &e);
}

void TextRapid::paintEvent(QPaintEvent* e) {
    QPlainTextEdit::paintEvent(e);
    // The document still counts as empty during a composition, so without the last test the hint
    // would be drawn under the text being composed.
    if (placeholder.isEmpty() || !document()->isEmpty() || !compozitie(*this).isEmpty())
        return;
    QPainter p(viewport());
    p.setFont(font());
    p.setPen(palette().color(QPalette::PlaceholderText));
    const int m = static_cast<int>(document()->documentMargin());
    const QRectF blocul = blockBoundingGeometry(document()->firstBlock()).translated(contentOffset());
    p.drawText(QRectF(blocul.left() + m, blocul.top() + m, viewport()->width() - 2 * m, viewport()->height()),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholder);
}

Coordonator::Coordonator(CasetaText p, QObject* proprietar) : QObject(proprietar), parinte(std::move(p)) {}

TextRapid* Coordonator::creeaza(QWidget* gazda) {
    auto* t = new TextRapid(gazda);
    t->setFrameShape(QFrame::NoFrame);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    t->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    t->setUndoRedoEnabled(true);
    t->setFont(Tema::font(16));
    t->document()->setDocumentMargin(4);
    t->viewport()->setAutoFillBackground(false);
    const auto culori = [t] {
        QPalette p = t->palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, Tema::text());
        p.setColor(QPalette::PlaceholderText, Tema::stins());
        t->setPalette(p);
    };
    culori();
    Tema::laSchimbare(t, culori);

    t->placeholder = parinte.placeholder;
    t->setAccessibleName(parinte.placeholder);
    t->laEnter = parinte.trimite;
    t->laEsc = parinte.inchide;
    // textSchimbat() also runs for changes made by the program, and does nothing until `tv` is set
    // below.
    connect(t, &QPlainTextEdit::textChanged, this, &Coordonator::textSchimbat);
    tv = t;
    return t;
}

void Coordonator::actualizeaza(CasetaText v) {
    parinte = std::move(v);
    if (!tv)
        return;
    // Replacing the text clears the undo history: only when it differs.
    if (tv->toPlainText() != parinte.text) {
        // This fires textChanged, so scrieText is called from here as well, with the shortened
        // text when the bound one was over `maxim`.
        tv->puneText(parinte.text);
        tv->moveCursor(QTextCursor::End);
        tv->viewport()->update();
    }
    tv->laEnter = parinte.trimite;
    tv->laEsc = parinte.inchide;
    // `ultimulFocus` starts at -1 and the counter at 0, so the first update already asks for the
    // focus. Later updates with the same number leave the focus where it is.
    if (ultimulFocus != parinte.focus) {
        ultimulFocus = parinte.focus;
        // After the panel has been shown and activated.
        QTimer::singleShot(0, tv, [t = tv] {
            if (t)
                t->setFocus(Qt::OtherFocusReason);
        });
    }
}

void Coordonator::textSchimbat() {
    if (!tv)
        return;
    if (parinte.scrieText)
        parinte.scrieText(tv->toPlainText());
    // The hint can span several lines, so the whole viewport is repainted when it appears or goes.
    tv->viewport()->update();
}
