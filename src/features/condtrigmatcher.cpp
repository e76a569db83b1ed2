/*
 * Turns trigger-file text into frames and tests received frame data against condition patterns.
 * readFile reads a file line by line, and parseText splits a text into lines; both hand each line
 * to parseLine. parseLine keeps the last hexadecimal identifier seen on that line and turns each
 * later 16-digit field into a frame on it. That identifier is local to parseLine, so it starts
 * unset on every line. patternMatches and isUsablePattern both drop the pattern's blanks first;
 * patternMatches then compares it position by position with the data's upper-case hex text.
 */
#include "features/condtrigmatcher.h"

#include "can/canframetext.h"

#include <QFile>
#include <QTextStream>

namespace
{
constexpr int DataFieldDigits = 16; // 8 bytes as hex digits
constexpr int MaxIdDigits = 8;      // 29-bit identifiers

// True for an empty text. The 0x7F test rejects characters that isDigit accepts outside ASCII,
// such as digits of other scripts, which fromHex could not read.
bool isHexDigits(const QString &text)
{
    for (const QChar ch : text) {
        const bool hex = ch.isDigit() || (ch >= QLatin1Char('a') && ch <= QLatin1Char('f')) ||
                         (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'));
        if (!hex || ch.unicode() > 0x7F)
            return false;
    }
    return true;
}
} // namespace

bool CondTrigMatcher::patternMatches(const QString &pattern, const QByteArray &data)
{
    // Upper-casing turns a lower-case "x" into a wildcard too and lets digits compare with the
    // upper-case hex text. Example: "12 xx" becomes "12XX" and matches data 12 AB 00 ..., since
    // only the first four hex characters are checked.
    const QString wanted = QString(pattern).remove(QLatin1Char(' ')).toUpper();
    const QString text = QString::fromLatin1(data.toHex().toUpper());
    if (wanted.size() > text.size())
        return false; // the frame lacks the bytes the pattern asks about
    for (int i = 0; i < wanted.size(); ++i) {
        if (wanted.at(i) != QLatin1Char('X') && wanted.at(i) != text.at(i))
            return false;
    }
    return true;
}

bool CondTrigMatcher::isUsablePattern(const QString &pattern)
{
    const QString digits = QString(pattern).remove(QLatin1Char(' '));
    // The digit count includes the X wildcards. Example: "01 X2 G3" fails, because "G" is no hex
    // digit once the X is removed.
    return digits.size() <= DataFieldDigits &&
           isHexDigits(QString(digits).remove(QLatin1Char('X'), Qt::CaseInsensitive));
}

QList<CondTrigFrame> CondTrigMatcher::parseLine(const QString &line)
{
    QList<CondTrigFrame> frames;
    QString idText;
    bool haveId = false;
    const QStringList fields = line.split(QLatin1Char(','));
    for (const QString &field : fields) {
        // Taken as written: a blank before "0x" or after a trailing "x" makes the field no identifier.
        if (field.startsWith(QLatin1String("0X")) || field.startsWith(QLatin1String("0x")) ||
            field.endsWith(QLatin1Char('x'))) {
            // Every "0x", "0X" and "x" is removed, not only a prefix. So "0x18FF" gives "18FF",
            // while "Rx" gives "R", which the hex check below rejects.
            const QString candidate = QString(field)
                                          .remove(QLatin1String("0X"))
                                          .remove(QLatin1String("0x"))
                                          .remove(QLatin1Char('x'))
                                          .trimmed();
            // Direction columns such as "Rx"/"Tx" end in x too; only a hex identifier counts.
            if (!candidate.isEmpty() && candidate.size() <= MaxIdDigits && isHexDigits(candidate)) {
                idText = candidate;
                haveId = true;
            }
            // A rejected candidate also ends here. The field is never read as data, and the
            // earlier identifier stays in force.
            continue;
        }
        const QString digits = QString(field).remove(QLatin1Char(' '));
        // Data before any identifier on the line is skipped. The identifier is not cleared after
        // use, so several frames can follow one identifier.
        if (!haveId || digits.size() != DataFieldDigits || !isHexDigits(digits))
            continue;
        CondTrigFrame frame;
        frame.idText = idText;
        frame.canid = CanFrameText::parseCanId(idText);
        // Always 8 bytes, since digits holds exactly 16 checked hex digits.
        frame.data = QByteArray::fromHex(digits.toLatin1());
        frames << frame;
    }
    return frames;
}

QList<CondTrigFrame> CondTrigMatcher::parseText(const QString &text)
{
    QList<CondTrigFrame> frames;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Splitting on "\n" leaves the "\r" of Windows line ends. Without the chop, the last field
        // of each line would have 17 characters and fail the 16-digit check.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        frames += parseLine(line);
    }
    return frames;
}

bool CondTrigMatcher::readFile(const QString &path, QList<CondTrigFrame> *frames, QString *errorText)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    QTextStream in(&file);
    // Decodes as UTF-8 whatever the locale. Text mode already turns "\r\n" into "\n", so readLine
    // gives clean lines.
    in.setCodec("UTF-8");
    QList<CondTrigFrame> parsed;
    while (!in.atEnd())
        parsed += parseLine(in.readLine());
    file.close();
    // A file that opens but holds no frame still returns true, with an empty list. Both frames and
    // errorText may be null.
    if (frames)
        *frames = parsed;
    return true;
}
