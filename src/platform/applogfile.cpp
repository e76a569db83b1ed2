/*
 * Sends every Qt log message both to standard error and, through one background writer thread, to
 * a size-capped file. The message handler formats each line on the logging thread and only appends
 * it to a byte buffer under a mutex. The thread swaps the whole buffer out and writes it with the
 * lock released, so callers do not wait on the disk. install stops any earlier writer, starts a
 * new one and installs the handler once; uninstall restores the previous handler and drains the
 * buffer.
 */
#include "platform/applogfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace
{

const char DefaultFile[] = "Logs/kestrel.log";

class LogWriter
{
public:
    bool start(const QString &path, QString *errorText)
    {
        // An oversized file left from an earlier run is moved to ".1" before opening, so a new
        // session does not start by appending past the cap.
        file.setFileName(path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (file.exists() && file.size() > AppLogFile::MaxFileBytes)
            rotate();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            if (errorText)
                *errorText = file.errorString();
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = false;
            running = true;
            pending.clear();
        }
        worker = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!running)
                return;
            // The worker exits only once pending is empty, so everything queued before stop is
            // written before join returns.
            stopping = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
        // Once the thread is gone everything queued counts as written, which releases any flush
        // still waiting.
        written = queued;
        drained.notify_all();
        file.close();
    }

    void append(const QByteArray &line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Lines arriving before start or during stop are discarded and not counted as dropped.
            if (!running || stopping)
                return;
            // Example: with 10 bytes short of MaxPendingBytes pending, a 20-byte line is dropped
            // and counted; the next line accepted is preceded by one notice giving how many were
            // lost.
            if (pending.size() + line.size() > AppLogFile::MaxPendingBytes) {
                ++dropped;
                return;
            }
            if (dropped > 0) {
                pending +=
                    "(" + QByteArray::number(dropped) + " log lines dropped: the disk did not keep up)\n";
                dropped = 0;
            }
            pending += line;
            ++queued;
        }
        wake.notify_one();
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Only lines queued up to this moment are waited for; lines logged meanwhile do not extend
        // the wait, and a stopped writer releases it.
        const quint64 target = queued;
        drained.wait(lock, [&] { return written >= target || !running; });
    }

    QString path() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return running ? file.fileName() : QString();
    }

private:
    void rotate()
    {
        // Keeps a single predecessor: an earlier ".1" is deleted first so the rename has a free
        // name.
        const QString old = file.fileName() + QStringLiteral(".1");
        QFile::remove(old);
        QFile::rename(file.fileName(), old);
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !pending.isEmpty(); });
            if (pending.isEmpty() && stopping)
                break;
            QByteArray chunk;
            chunk.swap(pending);
            // Read under the lock, this count covers exactly the lines in chunk, so flush learns
            // they are written only after the write below.
            const quint64 upTo = queued;
            // The disk work runs unlocked, so append only ever waits for a buffer swap, not for
            // the file.
            lock.unlock();
            file.write(chunk);
            file.flush(); // to the system, not to the platter: no sync
            // The size is checked after each chunk, so the file can pass the cap by up to one
            // chunk before it is rotated.
            if (file.size() > AppLogFile::MaxFileBytes) {
                file.close();
                rotate();
                file.open(QIODevice::WriteOnly | QIODevice::Append);
            }
            lock.lock();
            written = upTo;
            drained.notify_all();
        }
        drained.notify_all();
    }

    QFile file;
    std::thread worker;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    QByteArray pending;
    quint64 queued = 0;
    quint64 written = 0;
    qint64 dropped = 0;
    bool stopping = false;
    bool running = false;
};

// Never deleted: a thread may still log while the program's static objects are destroyed.
LogWriter *const writer = new LogWriter;
QtMessageHandler previous = nullptr;
bool installed = false;
std::mutex installLock;

const char *typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    // Reached only for a type value outside the listed ones.
    return "debug";
}

// Runs on whichever thread logs; it only formats and queues, so it does not wait for the file.
void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QByteArray console = qFormatLogMessage(type, context, message).toUtf8();
    console += '\n';
    std::fwrite(console.constData(), 1, size_t(console.size()), stderr);
    // The file has one fixed layout whatever the console pattern is, so the log manager can read the
    // level: "<date> <time> <level> <file>:<line> <function>: <message>".
    QByteArray line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toLatin1();
    line += ' ';
    line += typeName(type);
    line += ' ';
    line += context.file ? context.file : "-";
    line += ':';
    line += QByteArray::number(context.line);
    line += ' ';
    line += context.function ? context.function : "-";
    line += ": ";
    line += message.toUtf8();
    line += '\n';
    writer->append(line);
    if (type == QtFatalMsg)
        writer->flush(); // the program ends next: the reason must be in the file
}

} // namespace

QString AppLogFile::defaultPath()
{
    return QString::fromLatin1(DefaultFile);
}

bool AppLogFile::install(const QString &path, QString *errorText)
{
    std::lock_guard<std::mutex> lock(installLock);
    // Stopping first lets a second install switch files: the old file is drained and closed before
    // the new one opens.
    writer->stop();
    if (!writer->start(QFileInfo(path).absoluteFilePath(), errorText))
        return false;
    if (!installed) {
        previous = qInstallMessageHandler(handler);
        installed = true;
        // Static so the post routine is registered at most once per process, even across uninstall
        // and a new install; it runs when the application object is destroyed.
        static bool routineAdded = false;
        if (!routineAdded) {
            // Lines logged until the application object ends reach the file.
            qAddPostRoutine([] { AppLogFile::uninstall(); });
            routineAdded = true;
        }
    }
    // Publishes the absolute path of the open file; when no application object exists yet, nothing
    // is published.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty(PropertyName, writer->path());
    return true;
}

void AppLogFile::uninstall()
{
    std::lock_guard<std::mutex> lock(installLock);
    if (installed) {
        qInstallMessageHandler(previous);
        previous = nullptr;
        installed = false;
    }
    writer->stop();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty(PropertyName, QVariant());
}

QString AppLogFile::currentPath()
{
    return writer->path();
}

void AppLogFile::flush()
{
    writer->flush();
}
