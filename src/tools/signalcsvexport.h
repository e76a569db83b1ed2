#ifndef SIGNALCSVEXPORT_H
#define SIGNALCSVEXPORT_H

#include "tools/signalsampler.h"

#include <QString>
#include <QVector>

#include <functional>

// Writes plotted curves to CSV, every sample kept: a time column ("时间(s)", 4 decimals: the adapter's
// 0.1 ms) and one column per curve titled with its name and unit. Samples of one time share a row;
// a curve without a sample at that time leaves its cell empty. UTF-8, lines end with "\n".
class SignalCsvExport
{
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // Writes the file whole or not at all; false with the reason. rows gets the number of data rows.
    static bool write(const QString &path, const QVector<const SignalSeries *> &series, QString *error,
                      qint64 *rows = nullptr, const Progress &progress = Progress());
    static QString header(const QVector<const SignalSeries *> &series);
};

#endif // SIGNALCSVEXPORT_H
