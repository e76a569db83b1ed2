// The program's log file: lines of every level in the fixed layout the log manager reads, written off
// the logging thread, and the file named through the application property.

#include "platform/applogfile.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <thread>
#include <vector>

class TestAppLogFile : public QObject
{
    Q_OBJECT

private slots:
    void linesReachTheFileWithTheirLevel();
    void manyThreadsLoseNoLine();
};

void TestAppLogFile::linesReachTheFileWithTheirLevel()
{
    TestSupport::ScopedWorkDir dir;
    // Installing at the default path must name the file under the working directory's Logs folder
    // and publish that path in the application property. Uninstalling clears the property again,
    // which is checked before the file is read.
    QVERIFY(AppLogFile::install(AppLogFile::defaultPath()));
    const QString path = dir.filePath(QStringLiteral("Logs/kestrel.log"));
    QCOMPARE(QCoreApplication::instance()->property(AppLogFile::PropertyName).toString(), path);
    qDebug() << "first";
    qInfo() << "second";
    qWarning() << "third\nwith a second line";
    qCritical() << "fourth";
    AppLogFile::flush();
    AppLogFile::uninstall();
    QVERIFY(QCoreApplication::instance()->property(AppLogFile::PropertyName).toString().isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The file is split on newline characters, so a trailing newline yields one empty final piece
    // and the continuation of the two-line warning counts as its own piece.
    QCOMPARE(lines.size(), 6); // four messages, one continuation, the final newline
    const char *levels[] = {"debug", "info", "warning", "critical"};
    int message = 0;
    for (const QByteArray &line : lines) {
        // Neither the empty last piece nor the warning's continuation line starts a new entry, so
        // neither advances the message counter.
        if (line.isEmpty() || line.startsWith("with"))
            continue;
        // Once split on spaces, word 2 must be the level of the matching message in sending order.
        // More than four words means fields sit both before and after the level.
        const QList<QByteArray> words = line.split(' ');
        QVERIFY2(words.size() > 4, line.constData());
        QCOMPARE(words.at(2), QByteArray(levels[message]));
        QVERIFY(line.contains("test_applogfile.cpp:"));
        ++message;
    }
    QCOMPARE(message, 4);
    qWarning() << "after uninstall"; // goes nowhere near the file
    // Rewinding and rereading shows the file on disk did not grow once the handler was
    // uninstalled.
    QVERIFY(file.seek(0));
    QVERIFY(!file.readAll().contains("after uninstall"));
}

void TestAppLogFile::manyThreadsLoseNoLine()
{
    TestSupport::ScopedWorkDir dir;
    // The log folder is not made beforehand, so install has to create it for this test to pass.
    QVERIFY(AppLogFile::install(QStringLiteral("log/app.log")));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i)
                qInfo("thread %d line %d", t, i);
        });
    for (std::thread &t : threads)
        t.join();
    AppLogFile::flush();
    AppLogFile::uninstall();
    QFile file(QStringLiteral("log/app.log"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Four threads of 2000 one-line messages give 8000 newlines, so any line dropped under
    // concurrent writing lowers the count.
    QCOMPARE(file.readAll().count('\n'), 8000);
}

QTEST_GUILESS_MAIN(TestAppLogFile)
#include "test_applogfile.moc"
