/*
 * Builds the whole CSV in memory by merging all series on time, and flushes it in pieces of about
 * 1 MiB through a QSaveFile. A failed write or commit leaves any existing file at the path
 * unchanged. Progress reports samples written against the total sample count.
 */
#include "tools/signalcsvexport.h"

#include "formats/dbcdecoder.h"

#include <QSaveFile>

#include <limits>

namespace
{
constexpr int TimeDecimals = 4;
constexpr qint64 ProgressEvery = 65536;

// A CSV field: quoted when it holds a separator, a quote or a line break.
QString field(const QString &text)
{
    // Example: a"b becomes "a""b". Text with none of the three characters is left as it is.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
} // namespace

QString SignalCsvExport::header(const QVector<const SignalSeries *> &series)
{
    QStringList names{QStringLiteral("时间(s)")};
    for (const SignalSeries *s : series)
        names << field(s->title());
    return names.join(QLatin1Char(','));
}

bool SignalCsvExport::write(const QString &path, const QVector<const SignalSeries *> &series, QString *error,
                            qint64 *rows, const Progress &progress)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    qint64 total = 0;
    for (const SignalSeries *s : series)
        total += s->times.size();
    QByteArray out = header(series).toUtf8() + '\n';
    // Merge by time: each row takes the next sample of every curve that has one at the earliest time.
    QVector<int> next(series.size(), 0);
    qint64 done = 0;
    qint64 written = 0;
    for (;;) {
        double t = std::numeric_limits<double>::infinity();
        for (int i = 0; i < series.size(); ++i) {
            if (next.at(i) < series.at(i)->times.size())
                t = qMin(t, series.at(i)->times.at(next.at(i)));
        }
        // Infinity means every series has run out of samples.
        if (t == std::numeric_limits<double>::infinity())
            break;
        out += QByteArray::number(t, 'f', TimeDecimals);
        for (int i = 0; i < series.size(); ++i) {
            out += ',';
            const SignalSeries *s = series.at(i);
            // Only a sample exactly equal to t fills the cell. Series with samples at 1.0 and 1.5
            // give two rows, each with one empty cell.
            if (next.at(i) < s->times.size() && s->times.at(next.at(i)) == t) {
                out += DbcDecoder::valueString(s->values.at(next.at(i))).toLatin1();
                ++next[i];
                ++done;
            }
        }
        out += '\n';
        ++written;
        if (out.size() > (1 << 20)) {
            if (file.write(out) != out.size()) {
                if (error)
                    *error = file.errorString();
                // cancelWriting discards the temporary file, so the target keeps its old contents.
                file.cancelWriting();
                return false;
            }
            out.clear();
        }
        // Progress is called once every 65536 rows, and a final total is reported after the
        // commit.
        if (progress && written % ProgressEvery == 0)
            progress(done, total);
    }
    if (file.write(out) != out.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (rows)
        *rows = written;
    if (progress)
        progress(total, total);
    return true;
}
