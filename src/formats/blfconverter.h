#ifndef BLFCONVERTER_H
#define BLFCONVERTER_H

#include "formats/blfreader.h"
#include "formats/conversionreport.h"

#include <QByteArray>
#include <QString>

#include <functional>

// BLF log to ASC or CSV text log, one line per CAN frame (CAN_MESSAGE and CAN_MESSAGE2 objects).
class BlfConverter
{
public:
    enum Format { AscFormat = 0, CsvFormat = 1 };
    // done/total follow the objects: total is the object count of the statistics, or while that is 0,
    // 2000 at the start and done + 1100 at every thousand objects.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // 0 on success, -1 when the BLF cannot be opened or read to its end, or the output cannot be written
    // (report, when given, says why). A missing output folder is created.
    static int run(int format, const QString &inPath, const QString &outPath, const Progress &progress = {},
                   ConversionReport *report = nullptr);

    // The object's time in nanoseconds; false when a 10 µs time stamp does not fit 64 bits of nanoseconds
    // (at or above 2^64 / 10^4), which only a damaged file holds.
    static bool timeStampNs(const VBLObjectHeader &header, quint64 *ns);

    // "<dir>/<name>.asc" or ".csv", name = the BLF file name with every ".blf" removed.
    static QString outputPath(int format, const QString &blfPath, const QString &targetDir);

    static QByteArray ascHeader(const VBLFileStatisticsEx &stats);
    static QByteArray csvHeader();
    // One record line for a CAN message; secondForm selects the CAN_MESSAGE2 shape in ASC.
    static void appendMessageLine(QByteArray &out, int format, const VBLCANMessage2 &msg, bool secondForm);
};

#endif // BLFCONVERTER_H
