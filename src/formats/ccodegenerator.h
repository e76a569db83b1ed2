#ifndef CCODEGENERATOR_H
#define CCODEGENERATOR_H

#include "formats/conversionreport.h"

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
        int startBit = 0; // least significant bit; -1 when the CSV holds no whole number
        int length = 0;   // -1 when the CSV holds no whole number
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

    // True on success. Whatever the CSV holds, the header written compiles as C99: messages and signals
    // whose names or numbers C cannot take are left out, each with a warning in report. A missing output
    // folder is created; report, when given, says why a failure happened.
    static bool structCode(const QString &inPath, const QString &outPath, const Options &options,
                           const Progress &progress = {}, ConversionReport *report = nullptr);
    static bool msgv2Code(const QString &inPath, const QString &outPath, const Options &options,
                          const Progress &progress = {}, ConversionReport *report = nullptr);

    // Consecutive CSV lines with the same message name (column 1) form one message; the header line is
    // skipped.
    static QVector<Message> readMessages(const QString &csvText);
    // Enumerators are MAP_SB_<signal> / MAP_TB_<signal> for a signal name used once in the header and
    // MAP_SB_<message>_<signal> for a name several messages use.
    static QString structText(const QVector<Message> &messages, const QDateTime &createdOn,
                              ConversionReport *report = nullptr);
    // codec: the encoding the header is written in (string literals escape what it cannot hold plainly).
    static QString msgv2Text(const QVector<Message> &messages, const QDateTime &createdOn,
                             ConversionReport *report = nullptr, const QByteArray &codec = "UTF-8");

    static QString structOutputPath(const QString &srcPath, const QString &dstDir);
    static QString msgv2OutputPath(const QString &srcPath, const QString &dstDir);
};

#endif // CCODEGENERATOR_H
