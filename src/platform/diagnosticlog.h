#ifndef DIAGNOSTICLOG_H
#define DIAGNOSTICLOG_H

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Daily traffic log of a diagnostic client: one line per frame,
// "[(PID:<pid>)(hh:mm:ss.zzz)] <tag>: <upper-case hex>\n", appended to
// "<program folder>/Record/<yyyy-MM-dd>/<name>.log". A file that grows past 20 MiB is renamed to
// "<name>.log-bak" (when that name is free; otherwise the log keeps growing).
//
// The file of a name stays open between lines (unbuffered, so every line reaches the file at once
// and nothing is lost when the program ends abruptly); it is reopened when the day changes or after
// a rotation. A folder or file that cannot be written is reported once through writeFailed and the
// next line tries again, so the log resumes as soon as the folder becomes writable.
class DiagnosticLog : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 SizeLimit = 0x1400000; // 20 MiB
    using Clock = std::function<QDateTime()>;

    // programDir empty: the directory of the program's executable.
    explicit DiagnosticLog(const QString &programDir = QString(), QObject *parent = nullptr);
    ~DiagnosticLog() override;

    QString programDir() const { return baseDir; }
    void setProgramDir(const QString &dir);
    // A local time source replacing the system clock (tests step it across midnight).
    void setClock(Clock clock) { now = std::move(clock); }

    // Appends one line stamped with the current local time. Returns false when the line was lost.
    bool writeLogFile(const QString &name, const QByteArray &tag, const QByteArray &data);
    // Same with the time the frame was sent or received (QDateTime::currentMSecsSinceEpoch() then,
    // which costs far less than reading the local time).
    bool writeLogFileAt(const QString &name, const QByteArray &tag, const QByteArray &data,
                        qint64 msecsSinceEpoch);
    // Closes every open log file (they reopen with the next line).
    void close();

    // "<programDir>/Record/<yyyy-MM-dd>"
    static QString dayFolder(const QString &programDir, const QDate &day);
    // "<dayFolder>/<name>.log"
    static QString logFilePath(const QString &programDir, const QDate &day, const QString &name);
    // One line without any file access.
    static QByteArray formatLine(qint64 pid, const QTime &time, const QByteArray &tag,
                                 const QByteArray &data);

signals:
    // The log cannot be written; said once until a line succeeds again.
    void writeFailed(const QString &text);

private:
    struct OpenLog {
        QFile file;
        QDate day;
        qint64 size = 0;
    };
    bool writeLine(const QString &name, const QByteArray &tag, const QByteArray &data, const QDate &day,
                   const QTime &time);
    bool fail(const QString &path, const QString &why);
    // Local date and time of an instant from a cached UTC offset, checked again once a minute
    // (reading the local time zone for every line would cost more than the rest of the line).
    void localStamp(qint64 msecsSinceEpoch, QDate *day, QTime *time);

    QString baseDir;
    Clock now;
    QHash<QString, std::shared_ptr<OpenLog>> logs;
    qint64 pid = 0;
    bool failing = false;
    qint64 offsetMs = 0;
    qint64 offsetCheckedAt = 0;
    bool offsetKnown = false;
};

#endif // DIAGNOSTICLOG_H
