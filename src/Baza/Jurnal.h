#pragma once

#include <QString>

#include <functional>

// The program's log: one text file, appended to line by line, with one old generation.
// Lines are formatted on the caller's thread and written by one background writer, in
// the order they were handed over; the caller never waits for the disk.
namespace Jurnal {

// A rotation happens before a line when the current file is larger than this.
inline constexpr qint64 marimeMaxima = 2'000'000;

// A longer text is cut to this many characters.
inline constexpr qsizetype lungimeMaxima = 4'000;

// Appends "yyyy-MM-dd HH:mm:ss [version] text" and returns at once. Never fails. A text
// holds one line: its control characters (line breaks among them) are written as escapes,
// "\x0A", so no text can pass for a line of its own.
void scrie(const QString& text);

// From now on the texts go to `destinatie`, on the caller's thread, instead of to the file: the
// main window's process hands its lines to the program, which keeps the one log. Set before
// any other thread writes.
void trimiteLa(std::function<void(const QString& text)> destinatie);

// Waits until every line handed over so far has been written (or given up on).
void goleste();

// The current file and its previous generation.
QString fisier();
QString fisierVechi();

} // namespace Jurnal
