/*
 * Writes and reads the values of desktop entry files, where an Exec value carries two layers:
 * argument quoting inside, string escaping outside. exec() applies both, while reading undoes them
 * in reverse: citeste() removes the string escapes, then argumente() splits and unquotes, and
 * programul() picks the program. Text from exec() therefore has to pass through citeste() before
 * programul() sees it, and must not go through valoare(), which would escape it again.
 */
#include "Platforma/linux/IntrareDesktop.h"

#include <QFile>

#include <algorithm>

namespace Platforma::Linux::IntrareDesktop {

namespace {

// The string escapes of a value: \s \n \t \r \\ (an unknown one stays as written).
QString descifreaza(const QString& text) {
    QString rezultat;
    rezultat.reserve(text.size());
    // One pass, so a decoded backslash is not read again: two backslashes and an n give a
    // backslash and an n, not a line break. A lone backslash at the end stays.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            rezultat += text[i];
            continue;
        }
        const QChar c = text[++i];
        if (c == u's')
            rezultat += u' ';
        else if (c == u'n')
            rezultat += u'\n';
        else if (c == u't')
            rezultat += u'\t';
        else if (c == u'r')
            rezultat += u'\r';
        else if (c == u'\\')
            rezultat += u'\\';
        else
            rezultat += QLatin1Char('\\') + QString(c);
    }
    return rezultat;
}

const QString env = QStringLiteral("/usr/bin/env");

QString argumentExec(QString cale) {
    // "%" starts a field code: a literal one is written twice, quoted or not.
    cale.replace(QLatin1String("%"), QLatin1String("%%"));
    static const QString rezervate = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    if (std::none_of(cale.begin(), cale.end(), [](QChar c) { return rezervate.contains(c); }))
        return cale;
    QString citat = cale;
    // The backslash goes first; later it would double the ones just put before the other
    // characters. A path a$b becomes a\$b here and a\\$b after the string escaping below.
    for (const char* c : {"\\", "\"", "`", "$"})
        citat.replace(QLatin1String(c), QLatin1Char('\\') + QLatin1String(c));
    // The entry's own string escaping doubles every backslash once more, and a line break
    // inside the value must not end the line.
    citat.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    // This has to follow the doubling above, or its own backslash would be doubled and read back
    // as text.
    citat.replace(QLatin1String("\n"), QLatin1String("\\n"));
    citat.replace(QLatin1String("\r"), QLatin1String("\\r"));
    return u'"' + citat + u'"';
}

} // namespace

QString exec(const QString& program) {
    const QString argument = argumentExec(program);
    // For example, /opt/a%b gives "/usr/bin/env /opt/a%%b", without the quotes.
    return program.contains(u'%') ? env + u' ' + argument : argument;
}

QString programul(const QString& exec) {
    const auto a = argumente(exec);
    if (!a || a->isEmpty())
        return {};
    // exec() puts the program right after env; when env stands alone the result is empty.
    if (a->constFirst() == env)
        return a->value(1);
    return a->constFirst();
}

QString valoare(const QString& text) {
    QString v = text;
    v.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    v.replace(QLatin1String("\n"), QLatin1String("\\n"));
    v.replace(QLatin1String("\t"), QLatin1String("\\t"));
    v.replace(QLatin1String("\r"), QLatin1String("\\r"));
    // citeste() trims the text after "=", so a plain leading space would be lost. Escaping the
    // first one is enough, since it shields those behind it.
    if (v.startsWith(u' '))
        v.replace(0, 1, QLatin1String("\\s"));
    return v;
}

std::optional<QHash<QString, QString>> citeste(const QString& fisier) {
    QFile f(fisier);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QHash<QString, QString> chei;
    QString grup;
    for (const QByteArray& brut : f.readAll().split('\n')) {
        const QString linie = QString::fromUtf8(brut).trimmed();
        if (linie.isEmpty() || linie.startsWith(u'#'))
            continue;
        if (linie.startsWith(u'[') && linie.endsWith(u']')) {
            // Only blank lines and comments may come before the main group. Later groups may have
            // any name; their lines must still be well formed, but their keys are not kept.
            if (grup.isEmpty() && linie != QLatin1String("[Desktop Entry]"))
                return std::nullopt;
            grup = linie;
            continue;
        }
        const qsizetype egal = linie.indexOf(u'=');
        // Refuses a pair outside any group, a line without "=" and an empty key.
        if (grup.isEmpty() || egal <= 0)
            return std::nullopt;
        // The split is at the first "=", so "Exec=a --x=1" keeps "a --x=1" whole. Trimming comes
        // before unescaping, so an escaped space survives. A repeated key keeps its last value.
        if (grup == QLatin1String("[Desktop Entry]"))
            chei.insert(linie.left(egal).trimmed(), descifreaza(linie.mid(egal + 1).trimmed()));
    }
    if (grup.isEmpty())
        return std::nullopt;
    return chei;
}

std::optional<QStringList> argumente(const QString& exec) {
    QStringList lista;
    QString curent;
    // Kept apart from the text gathered so far, so that "" counts as an argument, though an empty
    // one.
    bool inArgument = false;
    bool citat = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (citat) {
            if (c == u'"') {
                // The argument goes on after the closing quote: "a b"c is the single argument a
                // bc.
                citat = false;
            } else if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1])) {
                curent += exec[++i];
            } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
                curent += c;
                ++i;
            } else {
                curent += c;
            }
        } else if (c == u' ' || c == u'\t') {
            if (inArgument)
                lista << curent;
            curent.clear();
            inArgument = false;
        } else if (c == u'"') {
            citat = inArgument = true;
        } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
            // Only a doubled percent sign is reduced; a field code such as %u stays as written.
            curent += c;
            ++i;
            inArgument = true;
        } else {
            curent += c;
            inArgument = true;
        }
    }
    if (citat)
        return std::nullopt;
    if (inArgument)
        lista << curent;
    return lista;
}

} // namespace Platforma::Linux::IntrareDesktop
