#ifndef CCODEGENERATOR_H
#define CCODEGENERATOR_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// C headers for embedded code from the detailed signal CSV: a bit-field structure form
// ("-STRUCT_CODE.h") and a table form with signal descriptors and pack/unpack helpers ("-MSGV2_CODE.h").
class CCodeGenerator
{
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    struct Signal {
        QString name;
        int startBit = 0; // least significant bit
        int length = 0;
        QString factor;
        QString offset;
        QString initialValue;
        QString unit;
        QString minimum;
        QString maximum;
        QString comment;
    };
    struct Message {
        QString name;
        QString identifier; // "0X0CF00400"
        QString byteOrder;  // "Intel" or "Motorola"
        QVector<Signal> signalList;
    };

    struct Options {
        QByteArray codec = "GBK"; // of the CSV read and of the header written
        QDateTime createdOn;      // banner time; invalid = now
    };

    static bool structCode(const QString &inPath, const QString &outPath, const Options &options,
                           const Progress &progress = {});
    static bool msgv2Code(const QString &inPath, const QString &outPath, const Options &options,
                          const Progress &progress = {});

    // Consecutive CSV lines with the same message name (column 1) form one message; the header line is
    // skipped.
    static QVector<Message> readMessages(const QString &csvText);
    static QString structText(const QVector<Message> &messages, const QDateTime &createdOn);
    static QString msgv2Text(const QVector<Message> &messages, const QDateTime &createdOn);

    static QString structOutputPath(const QString &srcPath, const QString &dstDir);
    static QString msgv2OutputPath(const QString &srcPath, const QString &dstDir);
};

#endif // CCODEGENERATOR_H
