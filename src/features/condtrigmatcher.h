#ifndef CONDTRIGMATCHER_H
#define CONDTRIGMATCHER_H

#include <QByteArray>
#include <QList>
#include <QString>

// One frame of a trigger file.
struct CondTrigFrame {
    QString idText; // the identifier as written, prefixes removed
    quint32 canid = 0;
    QByteArray data; // always 8 bytes
};

// Matching of received frames against condition patterns, and the trigger-file format:
// lines of comma-separated fields; a field starting with "0x"/"0X" or ending with "x" names the
// identifier for the fields after it; a field of exactly 16 hex digits (blanks ignored) is the
// 8 data bytes of a frame on that identifier; everything else is skipped.
class CondTrigMatcher
{
public:
    // Pattern of hex digits and "X" wildcards (blanks ignored, case-insensitive) against the
    // frame's data as hex text, compared from the start over the pattern's length. An empty
    // pattern matches everything; a pattern longer than the data never matches.
    static bool patternMatches(const QString &pattern, const QByteArray &data);
    // False for a pattern that can match no classic frame: other characters than hex digits,
    // "X" and blanks, or more than 16 digits.
    static bool isUsablePattern(const QString &pattern);

    static QList<CondTrigFrame> parseLine(const QString &line);
    static QList<CondTrigFrame> parseText(const QString &text);
    // Reads a trigger file; false with an error text when it cannot be opened.
    static bool readFile(const QString &path, QList<CondTrigFrame> *frames, QString *errorText);
};

#endif // CONDTRIGMATCHER_H
