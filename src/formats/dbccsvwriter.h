#ifndef DBCCSVWRITER_H
#define DBCCSVWRITER_H

#include "formats/conversionreport.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

// DBC database to CSV: the play format (one row per message, a file the playback tool can send) and the
// detailed format (one row per signal, the input of the C code generators).
class DbcCsvWriter
{
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    struct Options {
        QByteArray codec = "GBK";                                        // of the DBC and of the CSV written
        QString fillPattern = QStringLiteral("01 02 03 04 05 06 07 08"); // play format data bytes (hex)
        QDateTime fixedTime; // play format time column; invalid = the current local time of each row
    };

    // A message's DLC is 0 to 64 bytes; a message with another one is left out with a warning.
    static constexpr int MaxDlc = 64;

    // 0 on success, -1 when the input cannot be read or the output cannot be written (report, when given,
    // says why and lists the messages left out). A missing output folder is created.
    static int convertPlay(const QString &inPath, const QString &outPath, const Options &options,
                           const Progress &progress = {}, ConversionReport *report = nullptr);
    static int convertDetail(const QString &inPath, const QString &outPath, const Options &options,
                             const Progress &progress = {}, ConversionReport *report = nullptr);

    // "<dir>/<file>.csv" and "<dir>/<file>-Detail.csv", <file> keeping its ".dbc".
    static QString playOutputPath(const QString &dbcPath, const QString &csvDir);
    static QString detailOutputPath(const QString &dbcPath, const QString &csvDir);

    // A fill pattern holds whole hex byte pairs, in blank-separated groups ("01 02 03", "010203");
    // a lone digit (a pair left half typed) or an empty text is none.
    static bool isFillPattern(const QString &pattern);

    static QString playHeader();
    static QString detailHeader();
};

#endif // DBCCSVWRITER_H
