#ifndef UDSPACKAGEEXTRACTOR_H
#define UDSPACKAGEEXTRACTOR_H

#include "formats/conversionreport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Rebuilds a UDS update image from a captured CAN trace: the payloads of the ISO-TP segmented
// TransferData (0x36) requests, in block-sequence order.
class UdsPackageExtractor
{
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // Asked at a sequence break with the warning text; true goes on with the next line, false stops.
    using BreakHandler = std::function<bool(const QString &text)>;

    // True when the end of the input was reached. Without a break handler breaks are passed over. A missing
    // output folder is created; report, when given, says why the extraction failed or stopped.
    static bool extract(const QString &inPath, const QString &outPath, const Progress &progress = {},
                        const BreakHandler &onBreak = {}, ConversionReport *report = nullptr);

    // "<dir>/<file>-UDS_UPG.bin".
    static QString outputPath(const QString &srcPath, const QString &dstDir);

    // The data bytes of one capture line (CSV, ASC receive line or tab-separated); empty when none.
    static QByteArray lineData(const QString &line);

    // Feeds one frame; appends image bytes to out. Returns false at a sequence break (breakText set).
    class State
    {
    public:
        bool feed(const QByteArray &frame, QByteArray *out, QString *breakText);
        quint8 blockCounter() const { return expectedBlock; }
        quint8 expectedFrame() const { return expectedConsecutive; }

    private:
        quint8 expectedBlock = 1;
        quint8 expectedConsecutive = 0;
        int remaining = 0;
    };
};

#endif // UDSPACKAGEEXTRACTOR_H
