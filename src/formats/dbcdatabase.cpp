/*
 * Reads DBC text into a DbcDatabase in one pass over its lines. Message and signal lines go
 * through DbcParser and are added at once. The other statements (comments, value tables, attribute
 * definitions and values, value types, extended multiplexing) are collected until their quotes
 * close, then tokenized and applied to messages already read, found by the identifier as written.
 * finish() then places each signal's bytes, links multiplexed signals to their switches, cuts
 * looping switch chains, decides J1939 per extended message, builds the PGN lookups and drops the
 * state used only while reading. findMessage later matches frames against these lookups.
 */
#include "formats/dbcdatabase.h"

#include "formats/dbcparser.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <cmath>

namespace
{
// Bit 31 of a DBC identifier marks an extended frame; it is stripped before the identifier is
// stored.
constexpr quint64 ExtendedMarker = 0x80000000ull;
constexpr quint32 StandardIdMask = 0x7FF;
constexpr quint32 ExtendedIdMask = 0x1FFFFFFF;
constexpr int MaxDlc = 64;
constexpr int SniffBytes = 4096;
constexpr quint8 Pdu2Threshold = 240;
const QString J1939FrameFormat = QStringLiteral("J1939PG");
const QString FrameFormatAttribute = QStringLiteral("VFrameFormat");
const QString ProtocolAttribute = QStringLiteral("ProtocolType");
// Vector's container for signals that belong to no message; it is not a message on the bus.
const QString IndependentSignals = QStringLiteral("VECTOR__INDEPENDENT_SIG_MSG");

// Puts the frame type at bit 32, above any 29-bit identifier, so a standard and an extended frame
// with the same number get different keys: 0x100 standard gives 0x100, extended gives 0x100000100.
quint64 messageKey(quint32 id, bool extended)
{
    return quint64(id) | (extended ? (quint64(1) << 32) : 0);
}

// The PGN is the two page bits above the PF byte, then PF, then PS only for PDU2 (PF 240 and up).
// For example, 0x18FEF100 has PF 0xFE and PGN 0xFEF1. 0x18EA0017 has PF 0xEA, so its destination
// byte is dropped and the PGN is 0xEA00.
quint32 pgnOf(quint32 canid)
{
    const quint32 pf = (canid >> 16) & 0xFF;
    const quint32 page = (canid >> 24) & 0x3;
    quint32 pgn = (page << 16) | (pf << 8);
    if (pf >= Pdu2Threshold)
        pgn |= (canid >> 8) & 0xFF;
    return pgn;
}

// Tokens of a DBC statement: quoted texts (without their quotes), words and numbers, and the
// punctuation ; : , as tokens of their own.
struct Token {
    // Text tokens come from quoted texts only, so a quoted "BO_" is never taken for the keyword.
    enum Kind { Word, Text, Punct } kind;
    QString text;
    bool is(const char *punct) const { return kind == Punct && text == QLatin1String(punct); }
};

// For example, CM_ SG_ 100 Speed "km/h"; gives the words CM_, SG_, 100 and Speed, the text km/h,
// and the punctuation ;. A word ends at a blank, a quote or punctuation, so 0-0, gives the word
// 0-0 and a comma.
QVector<Token> tokenize(const QString &statement)
{
    QVector<Token> out;
    const int n = statement.size();
    int i = 0;
    while (i < n) {
        const QChar c = statement.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('"')) {
            QString text;
            ++i;
            while (i < n && statement.at(i) != QLatin1Char('"')) {
                // A backslash keeps the next character, so \" adds a quote without ending the
                // text; a backslash as the last character is kept as it is.
                if (statement.at(i) == QLatin1Char('\\') && i + 1 < n)
                    ++i;
                text += statement.at(i++);
            }
            ++i; // the closing quote (or the end)
            out.append({Token::Text, text});
        } else if (c == QLatin1Char(';') || c == QLatin1Char(':') || c == QLatin1Char(',')) {
            out.append({Token::Punct, QString(c)});
            ++i;
        } else {
            const int start = i;
            while (i < n && !statement.at(i).isSpace() && statement.at(i) != QLatin1Char('"') &&
                   statement.at(i) != QLatin1Char(';') && statement.at(i) != QLatin1Char(':') &&
                   statement.at(i) != QLatin1Char(','))
                ++i;
            out.append({Token::Word, statement.mid(start, i - start)});
        }
    }
    return out;
}

// Whether the quotes of a text are balanced (a backslash escapes a quote inside a text).
bool quotesClosed(const QString &text)
{
    // A backslash skips the next character only inside a text, as tokenize does, so both agree on
    // where a text ends.
    bool inside = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inside && c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('"')) {
            inside = !inside;
        }
    }
    return !inside;
}

// The integer parse comes first so that large values keep every digit. The fallback through double
// accepts "3.0" but rejects "3.5", infinities and magnitudes over 9e18, which keeps the cast
// inside qint64.
bool toInteger(const QString &text, qint64 *value)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (ok) {
        *value = v;
        return true;
    }
    // Some writers put integral values with a fraction ("3.0").
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e18)
        return false;
    *value = qint64(d);
    return true;
}

bool parseRange(const QString &text, QPair<qint64, qint64> *range)
{
    // The dash search starts after the first character so that a leading minus is not a separator.
    // "-3" gives {-3,-3}, "3-5" gives {3,5}, "-5--3" gives {-5,-3}, and "5-3" is rejected.
    const int dash = text.indexOf(QLatin1Char('-'), 1);
    qint64 low = 0;
    qint64 high = 0;
    if (dash < 0) {
        if (!toInteger(text, &low))
            return false;
        *range = {low, low};
        return true;
    }
    if (!toInteger(text.left(dash), &low) || !toInteger(text.mid(dash + 1), &high) || high < low)
        return false;
    *range = {low, high};
    return true;
}

// Byte span of a signal's bits; false when they cannot be placed.
bool placeSignal(DbcDatabase::Signal *s)
{
    // Starts at -1, so a signal rejected below reads as invalid (isValid false). A float value
    // needs exactly 32 bits and a double exactly 64.
    s->firstByte = s->lastByte = -1;
    if (s->length < 1 || s->length > DbcDatabase::MaxSignalBits || s->startBit < 0)
        return false;
    if ((s->valueType == DbcDatabase::FloatValue && s->length != 32) ||
        (s->valueType == DbcDatabase::DoubleValue && s->length != 64))
        return false;
    if (s->intel) {
        // Intel example: start bit 12 with length 10 covers bits 12 to 21, which are bytes 1 to 2.
        s->firstByte = s->startBit / 8;
        s->lastByte = (s->startBit + s->length - 1) / 8;
    } else {
        // Motorola bits counted from the most significant bit of byte 0 onwards.
        const int msb = (s->startBit / 8) * 8 + 7 - s->startBit % 8;
        // Motorola example: start bit 12 is bit 11 counted from the most significant bit of byte 0
        // (8 + 7 - 4). With length 8 it runs to bit 18, which is bytes 1 to 2.
        s->firstByte = msb / 8;
        s->lastByte = (msb + s->length - 1) / 8;
    }
    return true;
}
} // namespace

quint32 DbcDatabase::Message::pgn() const
{
    return pgnOf(id);
}

int DbcDatabase::Message::signalIndex(const QString &signalName) const
{
    // Signal names are unique within a message because addSignalLine drops duplicates, so the
    // first match is the only one.
    for (int i = 0; i < signalList.size(); ++i) {
        if (signalList.at(i).name == signalName)
            return i;
    }
    return -1;
}

int DbcDatabase::signalCount() const
{
    int n = 0;
    for (const Message &m : messageList)
        n += m.signalList.size();
    return n;
}

void DbcDatabase::clear()
{
    *this = DbcDatabase();
}

void DbcDatabase::warn(int lineNumber, const QString &text)
{
    warningList.append(QStringLiteral("第 %1 行：%2").arg(lineNumber).arg(text));
}

bool DbcDatabase::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法打开文件：%1").arg(file.errorString());
        return false;
    }
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (file.size() > MaxFileBytes) {
        if (error)
            *error = QStringLiteral("文件大于 %1 MiB，不是DBC文件").arg(MaxFileBytes / (1024 * 1024));
        return false;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("读取失败：%1").arg(file.errorString());
        return false;
    }
    // A NUL byte in the first 4096 bytes marks binary data; DBC text never holds one.
    if (bytes.left(SniffBytes).contains('\0')) {
        if (error)
            *error = QStringLiteral("不是文本文件，不是DBC文件");
        return false;
    }
    // The UTF-8 byte order mark is dropped so it cannot stick to the first keyword.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QTextCodec::ConverterState state;
    QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // A single invalid UTF-8 sequence makes the whole file decode as GBK. If no GBK codec exists,
    // the UTF-8 text with replacement characters is kept.
    if (state.invalidChars > 0) {
        if (QTextCodec *gbk = QTextCodec::codecForName("GBK"))
            text = gbk->toUnicode(bytes);
    }
    const bool ok = parse(text, error);
    // The path is recorded even when parsing fails.
    filePath = QFileInfo(path).absoluteFilePath();
    return ok;
}

bool DbcDatabase::parse(const QString &text, QString *error)
{
    // Parsing always starts from an empty database, so a failed parse leaves no earlier content
    // behind.
    clear();
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    QString statement;
    int statementLine = 0;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i).toString();
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A statement still open takes the following lines whole, joined by newlines, until its
        // quotes balance, whatever those lines hold.
        if (!statement.isEmpty()) {
            statement += QLatin1Char('\n') + line;
            if (quotesClosed(statement)) {
                addStatement(statement, statementLine);
                statement.clear();
            }
            continue;
        }
        // BO_ and SG_ lines bypass statement collection. A signal line belongs to whichever
        // message line came last through currentMessage, so the order of lines matters.
        switch (DbcParser::lineKind(line)) {
        case DbcParser::MessageLine:
            addMessageLine(line, i + 1);
            continue;
        case DbcParser::SignalLine:
            addSignalLine(line, i + 1);
            continue;
        default:
            break;
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        // A statement ends where its quotes close (comments run over several lines).
        static const QStringList keywords = {QStringLiteral("CM_"),        QStringLiteral("VAL_"),
                                             QStringLiteral("BA_DEF_"),    QStringLiteral("BA_DEF_DEF_"),
                                             QStringLiteral("BA_"),        QStringLiteral("SIG_VALTYPE_"),
                                             QStringLiteral("SG_MUL_VAL_")};
        // Only the listed keywords are applied. Other sections such as NS_ or BU_ are skipped
        // silently, but a SG_ or "BO_ " line that DbcParser did not recognise gets a warning
        // showing its first 80 characters.
        const QString keyword = trimmed.section(QLatin1Char(' '), 0, 0);
        if (!keywords.contains(keyword)) {
            if (!trimmed.startsWith(QLatin1String("SG_")) && !trimmed.startsWith(QLatin1String("BO_ ")))
                continue;
            warn(i + 1, QStringLiteral("无法读取：%1").arg(trimmed.left(80)));
            continue;
        }
        if (quotesClosed(trimmed)) {
            addStatement(trimmed, i + 1);
        } else {
            statement = trimmed;
            statementLine = i + 1;
        }
    }
    // A text never closed at the end of the file is still applied, with a quote added so its text
    // token ends there.
    if (!statement.isEmpty()) {
        warn(statementLine, QStringLiteral("引号没有结束"));
        addStatement(statement + QLatin1Char('"'), statementLine);
    }
    finish();
    // A text without any usable message fails even if attributes or comments were read.
    if (messageList.isEmpty()) {
        if (error)
            *error = QStringLiteral("没有找到报文定义（BO_），不是DBC文件或文件为空");
        return false;
    }
    return true;
}

void DbcDatabase::addMessageLine(const QString &line, int lineNumber)
{
    // Reset first so that the signal lines after a rejected message line are dropped by
    // addSignalLine.
    currentMessage = -1;
    DbcMessageFields f;
    if (!DbcParser::parseMessageFields(line, &f)) {
        warn(lineNumber, QStringLiteral("报文定义无法读取"));
        return;
    }
    bool ok = false;
    const quint64 dbcId = f.id.toString().toULongLong(&ok);
    if (!ok || dbcId > 0xFFFFFFFFull) {
        warn(lineNumber, QStringLiteral("报文 %1 的ID无效").arg(f.name.toString()));
        return;
    }
    const QString name = f.name.toString();
    if (name == IndependentSignals)
        return;
    const bool marked = dbcId & ExtendedMarker;
    const quint32 raw = quint32(dbcId & ~ExtendedMarker);
    Message m;
    // Extended when the marker is set or the number does not fit in 11 bits. 0x80000123 is
    // extended with identifier 0x123, 0x7FF without the marker is standard, and 0x800 without the
    // marker is extended.
    m.extended = marked || raw > StandardIdMask;
    if (raw > ExtendedIdMask) {
        warn(lineNumber, QStringLiteral("报文 %1 的ID超出29位").arg(name));
        return;
    }
    m.id = raw;
    m.name = name;
    m.dlc = f.dlc.toString().toInt(&ok);
    // A message whose length is out of range is dropped with its signals, and not clamped.
    if (!ok || m.dlc < 0 || m.dlc > MaxDlc) {
        warn(lineNumber, QStringLiteral("报文 %1 的长度 %2 不在 0 到 %3 之间，已忽略")
                             .arg(name, f.dlc.toString())
                             .arg(MaxDlc));
        return;
    }
    m.transmitter = f.transmitter.toString();
    const quint64 key = messageKey(m.id, m.extended);
    // The first message with a given identifier and frame type wins; later ones are dropped with
    // their signals.
    if (byKey.contains(key)) {
        warn(lineNumber, QStringLiteral("报文 %1 的ID与报文 %2 相同，已忽略")
                             .arg(name, messageList.at(byKey.value(key)).name));
        return;
    }
    currentMessage = messageList.size();
    byKey.insert(key, currentMessage);
    // Keyed by the number as written, marker included, because later statements refer to messages
    // that way.
    byDbcId.insert(dbcId, currentMessage);
    // When names repeat, lookup by name gives the first message.
    if (!byName.contains(name))
        byName.insert(name, currentMessage);
    messageList.append(m);
}

void DbcDatabase::addSignalLine(const QString &line, int lineNumber)
{
    if (currentMessage < 0)
        return; // the signals of a message that was left out (or of Vector's container)
    DbcSignal f;
    if (!DbcParser::parseSignal(line, &f)) {
        warn(lineNumber, QStringLiteral("信号定义无法读取"));
        return;
    }
    Message &m = messageList[currentMessage];
    Signal s;
    s.name = f.name;
    s.startBit = f.startBit;
    s.length = f.length;
    s.intel = f.intel;
    // In the DBC sign field, "-" means signed and "+" means unsigned.
    s.isSigned = f.valueSign == QLatin1String("-");
    bool ok[4] = {};
    s.factor = f.factor.toDouble(&ok[0]);
    s.offset = f.offset.toDouble(&ok[1]);
    s.minimum = f.minimum.toDouble(&ok[2]);
    s.maximum = f.maximum.toDouble(&ok[3]);
    // A signal without usable scaling is dropped. Unreadable limits only zero both limits and keep
    // the signal.
    if (!ok[0] || !ok[1]) {
        warn(lineNumber, QStringLiteral("信号 %1 的系数或偏移无法读取").arg(s.name));
        return;
    }
    if (!ok[2] || !ok[3])
        s.minimum = s.maximum = 0.0;
    s.unit = f.unit;
    s.receivers = f.receivers;
    s.multiplexIndicator = f.multiplexIndicator;
    if (m.signalIndex(s.name) >= 0) {
        warn(lineNumber, QStringLiteral("报文 %1 中信号 %2 重复，已忽略").arg(m.name, s.name));
        return;
    }
    m.signalList.append(s);
}

DbcDatabase::Message *DbcDatabase::findDbcMessage(quint64 dbcId)
{
    // byDbcId is cleared by finish(), so these lookups only work while the text is being read.
    const int index = byDbcId.value(dbcId, -1);
    return index < 0 ? nullptr : &messageList[index];
}

DbcDatabase::Signal *DbcDatabase::findSignal(quint64 dbcId, const QString &name)
{
    Message *m = findDbcMessage(dbcId);
    if (!m)
        return nullptr;
    const int index = m->signalIndex(name);
    return index < 0 ? nullptr : &m->signalList[index];
}

void DbcDatabase::addStatement(const QString &statement, int lineNumber)
{
    const QVector<Token> t = tokenize(statement);
    if (t.isEmpty())
        return;
    const QString keyword = t.at(0).text;
    // word() gives an empty text past the last token. dbcIdAt accepts only a word that parses as
    // an unsigned number.
    auto word = [&t](int i) { return i < t.size() ? t.at(i).text : QString(); };
    auto dbcIdAt = [&t](int i, quint64 *id) {
        if (i >= t.size() || t.at(i).kind != Token::Word)
            return false;
        bool ok = false;
        *id = t.at(i).text.toULongLong(&ok);
        return ok;
    };
    quint64 id = 0;
    if (keyword == QLatin1String("CM_")) {
        // Handles CM_ SG_ <id> <signal> "text" and CM_ BO_ <id> "text". Comments on nodes, the
        // network or environment variables are ignored, and a later comment replaces an earlier
        // one.
        if (word(1) == QLatin1String("SG_") && dbcIdAt(2, &id) && t.size() > 4 &&
            t.at(4).kind == Token::Text) {
            if (Signal *s = findSignal(id, word(3)))
                s->comment = t.at(4).text;
        } else if (word(1) == QLatin1String("BO_") && dbcIdAt(2, &id) && t.size() > 3 &&
                   t.at(3).kind == Token::Text) {
            if (Message *m = findDbcMessage(id))
                m->comment = t.at(3).text;
        }
    } else if (keyword == QLatin1String("VAL_")) {
        if (!dbcIdAt(1, &id))
            return; // the value table of an environment variable
        Signal *s = findSignal(id, word(2));
        if (!s)
            return;
        // Value and text pairs start at the fourth token. For VAL_ 100 Gear 0 "P" 1 "R" ; the
        // pairs (0,P) and (1,R) are read and the lone ";" ends the loop. The first bad pair stops
        // reading but keeps the pairs before it, and a repeated value replaces the earlier text.
        for (int i = 3; i + 1 < t.size(); i += 2) {
            qint64 value = 0;
            if (t.at(i).kind != Token::Word || t.at(i + 1).kind != Token::Text ||
                !toInteger(t.at(i).text, &value)) {
                warn(lineNumber, QStringLiteral("信号 %1 的值表无法读取").arg(s->name));
                break;
            }
            s->valueTexts.insert(value, t.at(i + 1).text);
        }
    } else if (keyword == QLatin1String("BA_DEF_")) {
        // BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN",...;
        if (word(1) != QLatin1String("BO_") || t.size() < 4 || t.at(2).kind != Token::Text)
            return;
        // The entry is created even for non-ENUM definitions. Only Text tokens become enum values,
        // so commas and the semicolon are skipped; a redefinition replaces the list.
        Attribute &a = messageAttributes[t.at(2).text];
        if (word(3) == QLatin1String("ENUM")) {
            a.enumValues.clear();
            for (int i = 4; i < t.size(); ++i) {
                if (t.at(i).kind == Token::Text)
                    a.enumValues.append(t.at(i).text);
            }
        }
    } else if (keyword == QLatin1String("BA_DEF_DEF_")) {
        // The default is stored as its token text, quoted or not; a ";" right after the name means
        // no default was given.
        if (t.size() >= 3 && t.at(1).kind == Token::Text && !t.at(2).is(";"))
            messageAttributes[t.at(1).text].defaultValue = t.at(2).text;
    } else if (keyword == QLatin1String("BA_")) {
        if (t.size() < 3 || t.at(1).kind != Token::Text)
            return;
        const QString name = t.at(1).text;
        // The database-level ProtocolType has no object keyword after its name. A later BA_
        // overrides an earlier one.
        if (name == ProtocolAttribute && t.at(2).kind != Token::Punct && word(2) != QLatin1String("BO_")) {
            j1939Protocol = t.at(2).text.trimmed().compare(QLatin1String("J1939"), Qt::CaseInsensitive) == 0;
        } else if (name == FrameFormatAttribute && word(2) == QLatin1String("BO_") && dbcIdAt(3, &id) &&
                   t.size() > 4 && !t.at(4).is(";")) {
            const int index = byDbcId.value(id, -1);
            if (index >= 0)
                frameFormats.insert(index, t.at(4).text);
        }
    } else if (keyword == QLatin1String("SIG_VALTYPE_")) {
        // SIG_VALTYPE_ <message> <signal> : 1;  (1 float, 2 double)
        if (!dbcIdAt(1, &id))
            return;
        // The colon before the type is optional here.
        int i = 3;
        if (i < t.size() && t.at(i).is(":"))
            ++i;
        Signal *s = findSignal(id, word(2));
        if (!s)
            return;
        // Type 0 keeps the integer default; an unknown type is warned about and also keeps the
        // default.
        const QString type = word(i);
        if (type == QLatin1String("1"))
            s->valueType = FloatValue;
        else if (type == QLatin1String("2"))
            s->valueType = DoubleValue;
        else if (type != QLatin1String("0"))
            warn(lineNumber, QStringLiteral("信号 %1 的值类型 %2 未知").arg(s->name, type));
    } else if (keyword == QLatin1String("SG_MUL_VAL_")) {
        // SG_MUL_VAL_ <message> <signal> <switch> 0-0, 3-5;
        if (!dbcIdAt(1, &id) || t.size() < 5)
            return;
        // Range words start at the fifth token and commas are skipped. One unreadable range drops
        // the whole entry, and an entry with no ranges is not kept.
        MultiplexEntry e{id, word(2), word(3), {}};
        for (int i = 4; i < t.size(); ++i) {
            if (t.at(i).kind != Token::Word)
                continue;
            QPair<qint64, qint64> range;
            if (!parseRange(t.at(i).text, &range)) {
                warn(lineNumber,
                     QStringLiteral("信号 %1 的多路值范围 %2 无法读取").arg(e.signal, t.at(i).text));
                return;
            }
            e.ranges.append(range);
        }
        if (!e.ranges.isEmpty())
            multiplexEntries.append(e);
    }
}

void DbcDatabase::finish()
{
    // Extended multiplexing: the switch and ranges given per signal.
    QHash<QPair<int, QString>, const MultiplexEntry *> explicitSwitch;
    // The pointers stay valid because multiplexEntries is not changed until it is cleared at the
    // end. A later entry for the same message and signal replaces an earlier one.
    for (const MultiplexEntry &e : qAsConst(multiplexEntries)) {
        const int index = byDbcId.value(e.dbcId, -1);
        if (index >= 0)
            explicitSwitch.insert({index, e.signal}, &e);
    }
    const Attribute frameFormat = messageAttributes.value(FrameFormatAttribute);
    const bool defaultJ1939 = frameFormat.defaultValue.contains(J1939FrameFormat);
    for (int mi = 0; mi < messageList.size(); ++mi) {
        Message &m = messageList[mi];
        // Only a plain "M" is the message's top switch; "m3M" switches are multiplexers reached
        // only through SG_MUL_VAL_.
        int topSwitch = -1;
        for (int i = 0; i < m.signalList.size(); ++i) {
            Signal &s = m.signalList[i];
            s.isMultiplexer = s.multiplexIndicator.endsWith(QLatin1Char('M'));
            if (topSwitch < 0 && s.multiplexIndicator == QLatin1String("M"))
                topSwitch = i;
        }
        for (int i = 0; i < m.signalList.size(); ++i) {
            Signal &s = m.signalList[i];
            // An unplaceable signal is still linked to its switch below, so the chain checks still
            // see it.
            if (!placeSignal(&s))
                warningList.append(QStringLiteral("报文 %1 的信号 %2 位置或长度无效（起始位 %3，长度 %4）")
                                       .arg(m.name, s.name)
                                       .arg(s.startBit)
                                       .arg(s.length));
            // An SG_MUL_VAL_ entry takes precedence over the indicator. An unknown switch name
            // gives index -1, which the check below rejects.
            const MultiplexEntry *e = explicitSwitch.value({mi, s.name}, nullptr);
            if (e) {
                s.switchIndex = m.signalIndex(e->switchName);
                s.switchRanges = e->ranges;
            } else if (s.multiplexIndicator.startsWith(QLatin1Char('m'))) {
                // "m3M" gives digits "3" and the range {3,3} under the top switch. Digits that do
                // not parse give 0.
                QString digits = s.multiplexIndicator.mid(1);
                if (digits.endsWith(QLatin1Char('M')))
                    digits.chop(1);
                const qint64 value = digits.toLongLong();
                s.switchIndex = topSwitch;
                s.switchRanges = {{value, value}};
            } else {
                continue;
            }
            // A signal that selects itself, or has no switch, is kept but made undecodable.
            if (s.switchIndex < 0 || s.switchIndex == i) {
                warningList.append(QStringLiteral("报文 %1 的多路信号 %2 没有多路器").arg(m.name, s.name));
                s.switchIndex = -1;
                s.firstByte = s.lastByte = -1; // shown as invalid, never decoded
            }
        }
        // A switch chain that loops selects nothing.
        for (int i = 0; i < m.signalList.size(); ++i) {
            // A chain without a loop reaches -1 within as many steps as there are signals, so an
            // index still set after size + 1 steps means a loop. For example, A switched by B and
            // B switched by A. The looping signal becomes invalid but keeps its switchIndex.
            int steps = 0;
            int at = m.signalList.at(i).switchIndex;
            while (at >= 0 && steps <= m.signalList.size()) {
                at = m.signalList.at(at).switchIndex;
                ++steps;
            }
            if (at >= 0) {
                warningList.append(QStringLiteral("报文 %1 的信号 %2 的多路器循环引用")
                                       .arg(m.name, m.signalList.at(i).name));
                m.signalList[i].firstByte = m.signalList[i].lastByte = -1;
            }
        }

        // J1939: the message's own frame format decides; without one the database default or the
        // database's protocol does.
        if (m.extended) {
            QString format = frameFormats.value(mi);
            bool ok = false;
            // A numeric value is an index into the ENUM names; for example, "2" becomes the third
            // name. Anything else is taken as the name itself.
            const int enumIndex = format.toInt(&ok);
            if (ok && enumIndex >= 0 && enumIndex < frameFormat.enumValues.size())
                format = frameFormat.enumValues.at(enumIndex);
            // A message's own VFrameFormat decides even when it is not J1939. Standard frames are
            // never J1939.
            m.j1939 = frameFormats.contains(mi) ? format.contains(J1939FrameFormat)
                                                : (defaultJ1939 || j1939Protocol);
        }
        if (m.j1939) {
            const quint32 pgn = m.pgn();
            if (!byPgn.contains(pgn))
                byPgn.insert(pgn, mi);
            // The source address is the low byte of the identifier, placed below the PGN; both
            // maps keep the first message in file order.
            const quint64 pgnSource = quint64(pgn) << 8 | (m.id & 0xFF);
            if (!byPgnSource.contains(pgnSource))
                byPgnSource.insert(pgnSource, mi);
        }
    }
    // Reading state is dropped, so statements can only be applied during parse().
    multiplexEntries.clear();
    frameFormats.clear();
    byDbcId.clear();
    currentMessage = -1;
}

int DbcDatabase::findMessage(quint32 canid, bool extended) const
{
    // The exact identifier and frame type always win; a standard frame never falls back to PGN
    // matching.
    const auto exact = byKey.constFind(messageKey(canid, extended));
    if (exact != byKey.constEnd())
        return exact.value();
    if (!extended || byPgn.isEmpty())
        return -1;
    const quint32 pgn = pgnOf(canid);
    // For example, frame 0x0CFEF103 has no exact message but PGN 0xFEF1 and source 0x03, so it
    // matches a J1939 message 0x18FEF103 (priority bits are not part of the PGN). From source 0x05
    // it falls back to the first message with PGN 0xFEF1.
    const auto withSource = byPgnSource.constFind(quint64(pgn) << 8 | (canid & 0xFF));
    if (withSource != byPgnSource.constEnd())
        return withSource.value();
    return byPgn.value(pgn, -1);
}

int DbcDatabase::findMessage(const QString &name) const
{
    // With repeated names this gives the first message of that name.
    return byName.value(name, -1);
}
