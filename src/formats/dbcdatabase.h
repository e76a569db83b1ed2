#ifndef DBCDATABASE_H
#define DBCDATABASE_H

#include <QHash>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// A CAN database read from a DBC file for decoding traffic: the messages with their signals (position,
// byte order, sign, value type, scaling, limits, unit, value table, multiplexing) and the J1939 marks
// that let a message match frames by their PGN whatever the source address.
//
// Message and signal lines are read by DbcParser, the reader of the DBC conversions; the statements
// around them (comments, value tables, attributes, value types, extended multiplexing) are read here,
// also when a quoted text runs over several lines.
class DbcDatabase
{
public:
    enum ValueType { IntegerValue, FloatValue, DoubleValue };

    struct Signal {
        QString name;
        int startBit = 0; // as written: Intel the least significant bit, Motorola the most significant
        int length = 0;
        bool intel = true;
        bool isSigned = false;
        ValueType valueType = IntegerValue;
        double factor = 1.0;
        double offset = 0.0;
        double minimum = 0.0;
        double maximum = 0.0;
        QString unit;
        QString receivers; // as DbcParser gives them ("|" between names)
        QString comment;
        QMap<qint64, QString> valueTexts; // raw value -> text (VAL_)

        // Multiplexing: a multiplexer ("M", also "mNM") selects signals by its raw value; a signal with a
        // switch is present only while the switch is present and its raw value lies in one of the ranges.
        bool isMultiplexer = false;
        int switchIndex = -1; // index of the selecting signal in the message, -1: always present
        QVector<QPair<qint64, qint64>> switchRanges;
        QString multiplexIndicator; // as written: "M", "m3", "m3M"

        // Where the signal lies, in bytes of the frame (first to last, inclusive); -1 when its bits cannot
        // be placed (length 0 or above 64, or bits before the frame's start).
        int firstByte = -1;
        int lastByte = -1;
        bool isValid() const { return firstByte >= 0; }
        bool isMultiplexed() const { return switchIndex >= 0; }
    };

    struct Message {
        quint32 id = 0; // 11 or 29 bits, without the DBC's extended marker
        bool extended = false;
        QString name;
        int dlc = 0;
        QString transmitter;
        QString comment;
        bool j1939 = false; // matched by PGN (and then source address ignored)
        QVector<Signal> signalList;

        quint32 pgn() const;
        int signalIndex(const QString &name) const;
    };

    DbcDatabase() = default;

    // Reads a DBC file: UTF-8 when the bytes are valid UTF-8, GBK otherwise. False with the reason in
    // error when the file cannot be read or holds no message; lines it could not use are listed in
    // warnings() and the rest is kept.
    bool load(const QString &path, QString *error);
    // The same from the text of a file.
    bool parse(const QString &text, QString *error);

    const QString &path() const { return filePath; }
    const QVector<Message> &messages() const { return messageList; }
    const Message &message(int index) const { return messageList.at(index); }
    int messageCount() const { return messageList.size(); }
    int signalCount() const;
    const QStringList &warnings() const { return warningList; }
    // The database calls its traffic J1939 (BA_ "ProtocolType" "J1939").
    bool isJ1939Database() const { return j1939Protocol; }

    // The message a frame belongs to, or -1: the message with the frame's identifier and frame type;
    // for an extended frame without one, a J1939 message of the same PGN, from the same source
    // address when there is one, else the first in the file.
    int findMessage(quint32 canid, bool extended) const;
    int findMessage(const QString &name) const;

    static constexpr int MaxFileBytes = 64 * 1024 * 1024;
    static constexpr int MaxSignalBits = 64;

private:
    void clear();
    void addMessageLine(const QString &line, int lineNumber);
    void addSignalLine(const QString &line, int lineNumber);
    void addStatement(const QString &statement, int lineNumber);
    void finish();
    void warn(int lineNumber, const QString &text);
    Signal *findSignal(quint64 dbcId, const QString &name);
    Message *findDbcMessage(quint64 dbcId);

    QString filePath;
    QVector<Message> messageList;
    QStringList warningList;
    QHash<quint64, int> byKey;       // (id, extended) -> message
    QHash<quint32, int> byPgn;       // J1939 PGN -> first message
    QHash<quint64, int> byPgnSource; // J1939 PGN and source address -> first message
    QHash<QString, int> byName;
    QHash<quint64, int> byDbcId; // identifier as written -> message, while reading
    int currentMessage = -1;
    bool j1939Protocol = false;

    // Attributes kept while reading: message attribute values as written, enum definitions, defaults.
    struct Attribute {
        QStringList enumValues;
        QString defaultValue;
    };
    QHash<QString, Attribute> messageAttributes;
    QHash<int, QString> frameFormats; // message -> VFrameFormat as written (index or text)
    struct MultiplexEntry {
        quint64 dbcId;
        QString signal;
        QString switchName;
        QVector<QPair<qint64, qint64>> ranges;
    };
    QVector<MultiplexEntry> multiplexEntries;
};

#endif // DBCDATABASE_H
