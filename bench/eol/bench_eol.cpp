// EOL tester costs: a traffic-log line (kept-open file against opening the file for every line),
// the runner's time per unrelated channel-0 frame, and how long an answer takes to release the next
// request compared with the whole handling including its log lines.
//   bench_eol [lines, default 200000]
#include "can/canframetext.h"
#include "features/eolsequencerunner.h"
#include "platform/diagnosticlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>

namespace
{
// One line the way a log that reopens its file for every line writes it.
void reopenPerLine(const QString &programDir, const QByteArray &tag, const QByteArray &data)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString folder = DiagnosticLog::dayFolder(programDir, now.date());
    QDir().mkpath(folder);
    QFile file(DiagnosticLog::logFilePath(programDir, now.date(), QStringLiteral("EOLConfigTable")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(DiagnosticLog::formatLine(QCoreApplication::applicationPid(), now.time(), tag, data));
    file.close();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false"));
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    const QByteArray frame = QByteArray::fromHex("0210030000000000");

    QTemporaryDir kept, reopened;
    DiagnosticLog log(kept.path());
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < lines; ++i)
        log.writeLogFile(QStringLiteral("EOLConfigTable"), "TX", frame);
    const double keptUs = double(t.nsecsElapsed()) / 1000.0 / lines;
    t.restart();
    for (int i = 0; i < lines; ++i)
        reopenPerLine(reopened.path(), "TX", frame);
    const double reopenUs = double(t.nsecsElapsed()) / 1000.0 / lines;
    std::printf("traffic log line: kept open %.2f us, reopened per line %.2f us (%.1fx)\n", keptUs, reopenUs,
                reopenUs / keptUs);

    EolSequenceRunner runner;
    runner.setLogDirectory(kept.path());
    EolRunnerConfig config;
    config.requestId = 0x18DA10F1;
    config.responseIds = QStringList{QStringLiteral("18DAF110"), QStringLiteral("000007E8")};
    runner.setConfig(config);
    qint64 sendAt = 0;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&runner, &EolSequenceRunner::sendData,
                     [&](int, CanBusData) { sendAt = clock.nsecsElapsed(); });

    const CanBusData other = CanFrameText::buildFrame(0x0CF00400, QByteArray::fromHex("F07D8C1234FFFF00"));
    const int frames = lines * 10;
    t.restart();
    for (int i = 0; i < frames; ++i)
        runner.eolCanRecvDataEntry(other);
    std::printf("unrelated channel-0 frame: %.1f ns\n", double(t.nsecsElapsed()) / frames);

    // Two entries answered in turn: each answer releases the other entry's request.
    const QStringList entries{QStringLiteral("<1> 会话控制|10|03"), QStringLiteral("<2> 测试在线|3E|00")};
    const CanBusData answers[] = {
        CanFrameText::buildFrame(0x18DAF110, QByteArray::fromHex("065003003201F4AA")),
        CanFrameText::buildFrame(0x18DAF110, QByteArray::fromHex("027E00AAAAAAAAAA")),
    };
    const int cycles = lines / 4;
    qint64 toSend = 0, total = 0;
    for (int i = 0; i < cycles; ++i) {
        runner.startSequences(entries, 0);
        const qint64 start = clock.nsecsElapsed();
        runner.eolCanRecvDataEntry(answers[0]);
        const qint64 end = clock.nsecsElapsed();
        toSend += sendAt - start;
        total += end - start;
        runner.eolCanRecvDataEntry(answers[1]);
    }
    std::printf("answer to next request sent: %.2f us; whole handling with its two log lines: %.2f us\n",
                double(toSend) / 1000.0 / cycles, double(total) / 1000.0 / cycles);
    return 0;
}
