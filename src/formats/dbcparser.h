#ifndef DBCPARSER_H
#define DBCPARSER_H

#include <QString>
#include <QStringList>
#include <QStringView>

// One " SG_ " line of a DBC message, fields as written in the file.
struct DbcSignal {
    QString name;
    QString multiplexIndicator; // "M", "m3", "m3M" or empty
    int startBit = 0;           // as written in the DBC (Motorola: most significant bit)
    int length = 0;
    bool intel = true; // "@1" Intel, "@0" Motorola
    QString valueSign; // "+" or "-"
    QString factor;
    QString offset;
    QString minimum;
    QString maximum;
    QString unit;
    QString receivers; // comma list of the file, "," replaced by "|"
};

// One "BO_ " line.
struct DbcMessage {
    quint64 id = 0; // as written, extended identifiers carry bit 31
    QString name;
    QString dlc; // as written
    QString transmitter;
};

// The same fields as views into the line they were read from (no copies); factor to maximum are trimmed,
// receivers are the rest of the line as written.
struct DbcSignalFields {
    QStringView name;
    QStringView multiplexIndicator;
    int startBit = 0; // 0 when the digits do not fit an int
    int length = 0;
    bool intel = true;
    QChar valueSign;
    QStringView factor;
    QStringView offset;
    QStringView minimum;
    QStringView maximum;
    QStringView unit;
    QStringView receivers;
};

struct DbcMessageFields {
    QStringView id;
    QStringView name;
    QStringView dlc;
    QStringView transmitter;
};

// Line-based DBC reading: recognises the keywords the CSV conversions use and reads their fields.
class DbcParser
{
public:
    enum LineKind {
        MessageLine,
        SignalLine,
        SignalComment,
        MessageComment,
        ValueTable,
        SignalStartValue,
        MessageSendType,
        MessageCycleTime,
        DefaultStartValue,
        DefaultSendType,
        DefaultCycleTime,
        OtherLine
    };

    static LineKind lineKind(QStringView line);
    // Fields separated by blanks or tabs; runs of blanks count as one separator.
    static QStringList fields(const QString &line);
    // Fields from index first on, joined by one blank.
    static QString joinFrom(const QStringList &fields, int first);

    static bool parseMessage(const QString &line, DbcMessage *message);
    // "BO_ <id> <name>: <dlc> <transmitter>", blanks as the file has them.
    static bool parseMessageFields(QStringView line, DbcMessageFields *message);
    // Reads the signal line, also with a multiplexer indicator ("SG_ name M :" / "SG_ name m3 :") and with
    // units holding blanks; false for lines that do not have all fields.
    static bool parseSignal(const QString &line, DbcSignal *signal);
    static bool parseSignalFields(QStringView line, DbcSignalFields *signal);

    static bool isExtended(quint64 dbcId) { return dbcId > 0xFFFF; }
    // "0X0CF00400": the extended marker bit dropped, 8 upper-case hex digits.
    static QString identifierText(quint64 dbcId);
    // Motorola start bit moved from the most significant bit (as DBC writes it) to the least significant one.
    static int motorolaLsbStartBit(int msbStartBit, int length, int dlc);
};

#endif // DBCPARSER_H
