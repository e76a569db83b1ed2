/*
 * Maps a format or a path to a writer: AscLog gives an AscWriter and any other value a BlfWriter,
 * so every path not ending in ".asc" becomes BLF.
 */
#include "formats/trafficlogwriter.h"

#include "formats/ascwriter.h"
#include "formats/blfwriter.h"

std::unique_ptr<TrafficLogWriter> TrafficLogWriter::create(LogFormat format)
{
    if (format == AscLog)
        return std::make_unique<AscWriter>();
    return std::make_unique<BlfWriter>();
}

TrafficLogWriter::LogFormat TrafficLogWriter::formatForPath(const QString &path)
{
    return path.endsWith(QLatin1String(".asc"), Qt::CaseInsensitive) ? AscLog : BlfLog;
}
