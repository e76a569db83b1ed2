#include "platform/diagnosticlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDiagLog, "kestrel.diaglog")

namespace
{
const char *const RecordFolder = "Record";
const char *const DayFormat = "yyyy-MM-dd";
const char *const TimeFormat = "hh:mm:ss.zzz";
const char *const LogSuffix = ".log";
const char *const BackupSuffix = "-bak";
const char *const WriteFailedFormat = "EOL通信日志无法写入 %1：%2";
} // namespace

DiagnosticLog::DiagnosticLog(const QString &programDir, QObject *parent)
    : QObject(parent), now([] { return QDateTime::currentDateTime(); }),
      pid(QCoreApplication::applicationPid())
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

QByteArray DiagnosticLog::formatLine(qint64 pid, const QTime &time, const QByteArray &tag,
                                     const QByteArray &data)
{
    QByteArray line;
    line.reserve(40 + tag.size() + 2 * data.size());
    line += "[(PID:";
    line += QByteArray::number(pid);
    line += ")(";
    line += time.toString(QLatin1String(TimeFormat)).toLatin1();
    line += ")] ";
    line += tag;
    line += ": ";
    line += data.toHex().toUpper();
    line += '\n';
    return line;
}

void DiagnosticLog::close()
{
    for (const std::shared_ptr<OpenLog> &log : qAsConst(logs))
        log->file.close();
    logs.clear();
}

bool DiagnosticLog::fail(const QString &path, const QString &why)
{
    if (!failing) {
        failing = true;
        const QString text = tr(WriteFailedFormat).arg(QDir::toNativeSeparators(path), why);
        qCWarning(lcDiagLog).noquote() << text;
        emit writeFailed(text);
    }
    return false;
}

bool DiagnosticLog::writeLogFile(const QString &name, const QByteArray &tag, const QByteArray &data)
{
    return writeLogFile(name, tag, data, now());
}

bool DiagnosticLog::writeLogFile(const QString &name, const QByteArray &tag, const QByteArray &data,
                                 const QDateTime &when)
{
    std::shared_ptr<OpenLog> &slot = logs[name];
    if (!slot)
        slot = std::make_shared<OpenLog>();
    OpenLog &log = *slot;
    const QDate day = when.date();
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
        log.size = log.file.size();
    }

    const QByteArray line = formatLine(pid, when.time(), tag, data);
    const qint64 written = log.file.write(line);
    if (written != line.size()) {
        const QString why = log.file.errorString();
        log.file.close(); // the next line opens it again
        return fail(log.file.fileName(), why);
    }
    log.size += written;
    failing = false;

    if (log.size > SizeLimit) {
        const QString path = log.file.fileName();
        const QString backup = path + QLatin1String(BackupSuffix);
        // An existing backup of the day keeps its place; the active log then simply keeps growing.
        if (!QFile::exists(backup)) {
            log.file.close();
            if (!QFile::rename(path, backup))
                qCWarning(lcDiagLog) << "cannot rotate" << path << "to" << backup;
        }
    }
    return true;
}
