/*
 * Writes one hex line per frame to a per-name, per-day file that stays open. writeLogFile and
 * writeLogFileAt turn a time into a local date and time (from the set clock if there is one,
 * otherwise through a cached UTC offset), and writeLine opens or reopens the right file, appends
 * the line built by formatLine and renames the file once it passes SizeLimit. Failures go through
 * fail, which reports once until a later line succeeds.
 */
#include "platform/diagnosticlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDiagLog, "kestrel.diaglog")

namespace
{
const char *const RecordFolder = "Record";
const char *const DayFormat = "yyyy-MM-dd";
const char *const LogSuffix = ".log";
const char *const BackupSuffix = "-bak";
const char *const WriteFailedFormat = "EOL通信日志无法写入 %1：%2";
constexpr qint64 OffsetRecheckMs = 60 * 1000;
constexpr qint64 MsPerDay = 24 * 60 * 60 * 1000;
constexpr qint64 JulianDayOfEpoch = 2440588; // 1970-01-01

// Writes value as exactly digits decimal characters with leading zeros, e.g. 7 with 3 digits gives
// "007"; digits must be 1 to 3 to fit the buffer, and value must fit in that many digits.
void appendDigits(QByteArray &out, int value, int digits)
{
    char text[3];
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = char('0' + value % 10);
        value /= 10;
    }
    out.append(text, digits);
}
} // namespace

DiagnosticLog::DiagnosticLog(const QString &programDir, QObject *parent)
    : QObject(parent), pid(QCoreApplication::applicationPid())
{
    setProgramDir(programDir);
}

DiagnosticLog::~DiagnosticLog() = default;

void DiagnosticLog::setProgramDir(const QString &dir)
{
    close();
    baseDir = dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
    failing = false;
}

QString DiagnosticLog::dayFolder(const QString &programDir, const QDate &day)
{
    return QStringLiteral("%1/%2/%3")
        .arg(programDir, QLatin1String(RecordFolder), day.toString(QLatin1String(DayFormat)));
}

QString DiagnosticLog::logFilePath(const QString &programDir, const QDate &day, const QString &name)
{
    return QStringLiteral("%1/%2%3").arg(dayFolder(programDir, day), name, QLatin1String(LogSuffix));
}

// Example: pid 1234, 09:05:03.007, tag "TX" and data bytes 1a 2b give "[(PID:1234)(09:05:03.007)]
// TX: 1A2B" and a newline.
QByteArray DiagnosticLog::formatLine(qint64 pid, const QTime &time, const QByteArray &tag,
                                     const QByteArray &data)
{
    QByteArray line;
    // Room for the fixed text plus two hex characters per data byte, so the appends below do not
    // reallocate.
    line.reserve(40 + tag.size() + 2 * data.size());
    line += "[(PID:";
    line += QByteArray::number(pid);
    line += ")(";
    // "hh:mm:ss.zzz", written out by hand: this runs for every frame.
    appendDigits(line, time.hour(), 2);
    line += ':';
    appendDigits(line, time.minute(), 2);
    line += ':';
    appendDigits(line, time.second(), 2);
    line += '.';
    appendDigits(line, time.msec(), 3);
    line += ")] ";
    line += tag;
    line += ": ";
    line += data.toHex().toUpper();
    line += '\n';
    return line;
}

void DiagnosticLog::close()
{
    // Dropping the entries discards each name's day and size; the next line for a name reopens its
    // file and reads the size again.
    for (const std::shared_ptr<OpenLog> &log : qAsConst(logs))
        log->file.close();
    logs.clear();
}

bool DiagnosticLog::fail(const QString &path, const QString &why)
{
    // Only the first failure after a success is logged and signalled; writeLine clears failing
    // when a line is written.
    if (!failing) {
        failing = true;
        const QString text = tr(WriteFailedFormat).arg(QDir::toNativeSeparators(path), why);
        qCWarning(lcDiagLog).noquote() << text;
        emit writeFailed(text);
    }
    return false;
}

void DiagnosticLog::localStamp(qint64 msecsSinceEpoch, QDate *day, QTime *time)
{
    // The offset is read again after a minute, or at once when time runs backwards, so a clock set
    // back does not keep using the offset cached for a later time.
    if (!offsetKnown || msecsSinceEpoch - offsetCheckedAt >= OffsetRecheckMs ||
        msecsSinceEpoch < offsetCheckedAt) {
        offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).offsetFromUtc()) * 1000;
        offsetCheckedAt = msecsSinceEpoch;
        offsetKnown = true;
    }
    const qint64 local = msecsSinceEpoch + offsetMs;
    // Division truncates toward zero, so a negative remainder is moved into the previous day:
    // local -1 ms gives days -1 and 86399999 ms, which is 1969-12-31 23:59:59.999.
    qint64 days = local / MsPerDay;
    qint64 msOfDay = local % MsPerDay;
    if (msOfDay < 0) {
        msOfDay += MsPerDay;
        --days;
    }
    *day = QDate::fromJulianDay(JulianDayOfEpoch + days);
    *time = QTime::fromMSecsSinceStartOfDay(int(msOfDay));
}

bool DiagnosticLog::writeLogFile(const QString &name, const QByteArray &tag, const QByteArray &data)
{
    return writeLogFileAt(name, tag, data, QDateTime::currentMSecsSinceEpoch());
}

bool DiagnosticLog::writeLogFileAt(const QString &name, const QByteArray &tag, const QByteArray &data,
                                   qint64 msecsSinceEpoch)
{
    // A set clock takes precedence; the passed time is then ignored.
    if (now) {
        const QDateTime when = now();
        return writeLine(name, tag, data, when.date(), when.time());
    }
    QDate day;
    QTime time;
    localStamp(msecsSinceEpoch, &day, &time);
    return writeLine(name, tag, data, day, time);
}

bool DiagnosticLog::writeLine(const QString &name, const QByteArray &tag, const QByteArray &data,
                              const QDate &day, const QTime &time)
{
    // operator[] inserts an empty pointer for a new name, filled just below; entries live until
    // close.
    std::shared_ptr<OpenLog> &slot = logs[name];
    if (!slot)
        slot = std::make_shared<OpenLog>();
    OpenLog &log = *slot;
    if (log.file.isOpen() && log.day != day)
        log.file.close(); // a new day starts a new folder

    if (!log.file.isOpen()) {
        const QString folder = dayFolder(baseDir, day);
        if (!QDir().mkpath(folder))
            return fail(folder, tr("无法创建目录"));
        log.file.setFileName(logFilePath(baseDir, day, name));
        // Unbuffered: each line is one write to the system, readable at once, never held back.
        if (!log.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return fail(log.file.fileName(), log.file.errorString());
        log.day = day;
        // The size starts from what the file already holds, so a file reopened later in the day
        // still counts toward SizeLimit.
        log.size = log.file.size();
    }

    const QByteArray line = formatLine(pid, time, tag, data);
    const qint64 written = log.file.write(line);
    // A short write counts as a lost line; the file is closed so that the next line retries the
    // open.
    if (written != line.size()) {
        const QString why = log.file.errorString();
        log.file.close(); // the next line opens it again
        return fail(log.file.fileName(), why);
    }
    log.size += written;
    // A success re-arms fail, so the next failure is reported again.
    failing = false;

    if (log.size > SizeLimit) {
        const QString path = log.file.fileName();
        const QString backup = path + QLatin1String(BackupSuffix);
        // An existing backup of the day keeps its place; the active log then simply keeps growing.
        if (!QFile::exists(backup)) {
            // Closed before renaming and left closed even when the rename fails, so the next line
            // opens the path anew.
            log.file.close();
            if (!QFile::rename(path, backup))
                qCWarning(lcDiagLog) << "cannot rotate" << path << "to" << backup;
        }
    }
    return true;
}
