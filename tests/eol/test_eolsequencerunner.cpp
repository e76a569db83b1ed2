// The EOL sequence runner driven directly: segmentation, flow control and block size, response
// identifiers, advancing and stopping, saved answers, short frames, restarts and the traffic log.
// The ECU's frames are written out by hand here; the end-to-end test runs against a simulated ECU.
#include "can/canframetext.h"
#include "features/eolsequence.h"
#include "features/eolsequencerunner.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// Request and answer identifiers of the rig; ResponseId matches the 18DAF110 listed in the rig's
// config, so frames on it count as answers.
constexpr quint32 RequestId = 0x18DA10F1;
constexpr quint32 ResponseId = 0x18DAF110;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Bytes 00, 01, 02 and onwards, so every payload byte shows its position; past 255 the char wraps
// back to 00.
QByteArray counting(int length)
{
    QByteArray bytes;
    for (int i = 0; i < length; ++i)
        bytes.append(char(i));
    return bytes;
}

// The runner with its frames, states and log captured.
struct Rig {
    // Holds the traffic log and any test files; the folder and its contents go away with the Rig.
    QTemporaryDir dir;
    EolSequenceRunner runner;
    // Frames the runner sends on channel 0, consumed by take().
    QList<CanBusData> sent;
    QList<EolRunStatus> states;
    QStringList events;

    Rig()
    {
        runner.setLogDirectory(dir.path());
        EolRunnerConfig config;
        config.requestId = RequestId;
        config.responseIds = QStringList{QStringLiteral("18DAF110")};
        runner.setConfig(config);
        // Only channel 0 is recorded; frames sent for other channels are dropped here.
        QObject::connect(&runner, &EolSequenceRunner::sendData, [this](int channel, CanBusData frame) {
            if (channel == 0)
                sent << frame;
        });
        QObject::connect(&runner, &EolSequenceRunner::statusChanged,
                         [this](EolRunStatus status) { states << status; });
        QObject::connect(&runner, &EolSequenceRunner::eventInfo, [this](QString text) { events << text; });
    }
    void start(const QStringList &entries, int index = 0) { runner.startSequences(entries, index); }
    // Hands a frame to the runner as if it had been received, by default on the answer identifier.
    void ecu(const QByteArray &data, quint32 canid = ResponseId)
    {
        runner.eolCanRecvDataEntry(CanFrameText::buildFrame(canid, data));
    }
    // Hex of the frames sent since the last call, all on the request identifier.
    QStringList take()
    {
        QStringList out;
        for (const CanBusData &f : qAsConst(sent)) {
            // A frame on another identifier adds a wrong id line, which makes any comparison of
            // the list fail visibly.
            if (f.canid != RequestId)
                out << QStringLiteral("wrong id %1").arg(f.canid, 8, 16, QLatin1Char('0'));
            out << QString::fromLatin1(f.data.toHex().toUpper());
        }
        sent.clear();
        return out;
    }
    // Ticks of the consecutive-frame timer while it runs (at most limit).
    int tick(int limit = 1000)
    {
        int n = 0;
        // The consecutive-frame timeout slot is called directly instead of waiting for real time;
        // limit keeps a timer that never stops from hanging the test, and the return value is how
        // many ticks ran.
        while (runner.sendTimerActive() && n < limit) {
            runner.doSendCacheTimeout();
            ++n;
        }
        return n;
    }
    EolRunState state() const { return runner.status().state; }
    QString filePath(const char *name) const { return dir.filePath(QLatin1String(name)); }
    QString entryWithFile(const char *head, const char *name) const
    {
        return QLatin1String(head) + filePath(name);
    }
    QStringList logLines() const
    {
        // The log file is located through DiagnosticLog for today's date and the runner's LogName;
        // a missing file gives an empty list.
        QFile f(DiagnosticLog::logFilePath(dir.path(), QDate::currentDate(),
                                           QLatin1String(EolSequenceRunner::LogName)));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// An existing file's content; a missing file reads as "<missing>", unlike an empty one.
QByteArray readFile(const QString &path)
{
    return QFile::exists(path) ? TestSupport::readFile(path) : QByteArray("<missing>");
}

using TestSupport::writeFile;
} // namespace

// Lets QTest::addColumn and QFETCH carry EolRunState values in the data tables.
Q_DECLARE_METATYPE(EolRunState)

class TestEolSequenceRunner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void segmentation_data();
    void segmentation();
    void sequenceAndSeparation_data();
    void sequenceAndSeparation();
    void responseIds_data();
    void responseIds();
    void runAdvancesOnItsAnswers();
    void runStartsAtSelectedEntry();
    void answers_data();
    void answers();
    void consecutiveFramesPacedByEcu();
    void blockSizeHonoured();
    void blockWithoutFurtherFlowControl();
    void flowStatus_data();
    void flowStatus();
    void longAnswerSavedToFile_data();
    void longAnswerSavedToFile();
    void singleFrameAnswerSavedToFile();
    void malformedAnswerFrames_data();
    void malformedAnswerFrames();
    void suppressedPositiveAnswer_data();
    void suppressedPositiveAnswer();
    void newTriggerRestartsCleanly();
    void entryErrorsStopTheRun_data();
    void entryErrorsStopTheRun();
    void answersOutsideARunIgnored();
    void trafficLogOrderAndFormat();
    void logFailureReported();
};

void TestEolSequenceRunner::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false"));
}

// Up to 7 bytes fit one frame whose first byte is the length; longer payloads start with a first
// frame 1LLL carrying a 12-bit length and 6 bytes, then consecutive frames of 7 bytes each. 20
// bytes give 1014 and 14 bytes in 2 consecutive frames; 4095 gives 1FFF, then (4095 - 6) / 7
// rounded up is 585.
void TestEolSequenceRunner::segmentation_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("consecutive");
    QTest::newRow("2 bytes: single frame") << 2 << QStringLiteral("0200010000000000") << 0;
    QTest::newRow("7 bytes: single frame") << 7 << QStringLiteral("0700010203040506") << 0;
    QTest::newRow("8 bytes: first frame and one consecutive") << 8 << QStringLiteral("1008000102030405") << 1;
    QTest::newRow("20 bytes") << 20 << QStringLiteral("1014000102030405") << 2;
    // 6 + 7 * 17 = 125 = 0x7D; the 17 consecutive frames run 21 to 2F, then wrap to 20 and 21.
    QTest::newRow("sequence wraps after 2F") << 6 + 7 * 17 << QStringLiteral("107D000102030405") << 17;
    QTest::newRow("12-bit length") << 4095 << QStringLiteral("1FFF000102030405") << 585;
}

void TestEolSequenceRunner::segmentation()
{
    QFETCH(int, length);
    QFETCH(QString, first);
    QFETCH(int, consecutive);
    const QByteArray payload = counting(length);
    Rig rig;
    // The payload is sent as a custom entry, whose hex data forms the whole request.
    rig.start({QStringLiteral("<1> 自定义1|") + QString::fromLatin1(payload.toHex())});
    QCOMPARE(rig.take(), QStringList{first});
    if (consecutive == 0) {
        QCOMPARE(rig.state(), EolRunState::WaitingAnswer);
        return;
    }
    QCOMPARE(rig.state(), EolRunState::WaitingFlowControl);
    // Flow control continue with block size 0 and separation 0: every consecutive frame goes out
    // without a further flow control.
    rig.ecu(hex("3000000000000000"));
    QCOMPARE(rig.tick(), consecutive);
    const QStringList frames = rig.take();
    QCOMPARE(frames.size(), consecutive);
    // The first frame carried the first 6 payload bytes; each consecutive frame adds its 7 bytes
    // after the PCI.
    QByteArray rebuilt = payload.left(6);
    quint8 pci = 0x20;
    for (const QString &text : frames) {
        const QByteArray frame = QByteArray::fromHex(text.toLatin1());
        QCOMPARE(frame.size(), 8); // always padded
        // Sequence numbers start at 21 and go from 2F back to 20.
        pci = pci == 0x2F ? 0x20 : pci + 1;
        QCOMPARE(quint8(frame.at(0)), pci);
        rebuilt += frame.mid(1);
    }
    QCOMPARE(rebuilt.left(length), payload);
    QCOMPARE(rebuilt.mid(length), QByteArray(rebuilt.size() - length, '\0')); // zero padding
    QCOMPARE(rig.state(), EolRunState::WaitingAnswer);
    // After the last consecutive frame, no consecutive data remains queued.
    QVERIFY(!rig.runner.consecutivePending());
}

// STmin 00 to 7F is milliseconds, with 0 still taking the shortest timer step of 1 ms; F1 to F9
// are 100 to 900 microseconds and round up to 1 ms; the reserved values 80 to F0 and FA and above
// are treated as 127 ms.
void TestEolSequenceRunner::sequenceAndSeparation_data()
{
    QTest::addColumn<int>("stMin");
    QTest::addColumn<int>("ms");
    QTest::newRow("0: shortest step") << 0x00 << 1;
    QTest::newRow("5 ms") << 0x05 << 5;
    QTest::newRow("20 ms") << 0x14 << 20;
    QTest::newRow("127 ms") << 0x7F << 127;
    QTest::newRow("F1: 100 us") << 0xF1 << 1;
    QTest::newRow("F9: 900 us") << 0xF9 << 1;
    QTest::newRow("reserved 80") << 0x80 << 127;
    QTest::newRow("reserved F0") << 0xF0 << 127;
    QTest::newRow("reserved FA") << 0xFA << 127;
}

void TestEolSequenceRunner::sequenceAndSeparation()
{
    QFETCH(int, stMin);
    QFETCH(int, ms);
    QCOMPARE(EolSequenceRunner::separationMs(quint8(stMin)), ms);
    // On the wire: a 10-byte request, the ECU's flow control, then the timer at that interval.
    Rig rig;
    // 2E plus 9 counting bytes make 10 bytes: a first frame and one consecutive frame, so the flow
    // control below starts the timer.
    rig.start({QStringLiteral("<1> 自定义1|2E") + QString::fromLatin1(counting(9).toHex())});
    rig.take();
    // A three-byte flow control, 30 00 and the separation byte, is enough; only that last byte
    // differs between rows.
    rig.ecu(QByteArray::fromHex("3000") + QByteArray(1, char(stMin)));
    QVERIFY(rig.runner.sendTimerActive());
    QCOMPARE(rig.runner.sendIntervalMs(), ms);
    QCOMPARE(EolSequenceRunner::nextSequence(0x20), quint8(0x21));
    QCOMPARE(EolSequenceRunner::nextSequence(0x2E), quint8(0x2F));
    QCOMPARE(EolSequenceRunner::nextSequence(0x2F), quint8(0x20));
}

// A listed identifier matches only as exactly eight upper-case hex digits; empty parts from
// leading or trailing semicolons are skipped, while lower case, short forms, blanks or a 0x prefix
// never match.
void TestEolSequenceRunner::responseIds_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<quint32>("canid");
    QTest::addColumn<bool>("taken");
    QTest::newRow("exact") << QStringLiteral("18FF7225") << 0x18FF7225u << true;
    QTest::newRow("second of two") << QStringLiteral("18FF7225;000007E8") << 0x7E8u << true;
    QTest::newRow("empty parts around") << QStringLiteral(";18FF7225;") << 0x18FF7225u << true;
    QTest::newRow("not listed") << QStringLiteral("18FF7225") << 0x18FF7226u << false;
    QTest::newRow("lower-case digits never match") << QStringLiteral("18ff7225") << 0x18FF7225u << false;
    QTest::newRow("short form never matches") << QStringLiteral("7E8") << 0x7E8u << false;
    QTest::newRow("blank never matches") << QStringLiteral("18FF7225 ") << 0x18FF7225u << false;
    QTest::newRow("0x prefix never matches") << QStringLiteral("0x7E8") << 0x7E8u << false;
    QTest::newRow("empty list") << QString() << 0u << false;
}

void TestEolSequenceRunner::responseIds()
{
    QFETCH(QString, list);
    QFETCH(quint32, canid);
    QFETCH(bool, taken);
    const QStringList parts = list.split(QLatin1Char(';'));
    QCOMPARE(EolSequenceRunner::isResponseId(canid, parts), taken);
    // usableResponseIds must agree with isResponseId for each row.
    QCOMPARE(EolSequenceRunner::usableResponseIds(parts).contains(canid), taken);

    Rig rig;
    EolRunnerConfig config = rig.runner.config();
    config.responseIds = parts;
    rig.runner.setConfig(config);
    rig.start({QStringLiteral("<1> 会话控制|10|03")});
    // 50 03 answers the session control request 10 03; with a matching identifier the one-entry
    // run finishes.
    rig.ecu(hex("065003003201F4AA"), canid);
    QCOMPARE(rig.state(), taken ? EolRunState::Finished : EolRunState::WaitingAnswer);
    QCOMPARE(rig.logLines().size(), taken ? 2 : 1); // frames of other identifiers are not logged
}

void TestEolSequenceRunner::runAdvancesOnItsAnswers()
{
    Rig rig;
    const QStringList entries{QStringLiteral("<1> 会话控制|10|03"), QStringLiteral("<2> 自定义1|1003"),
                              QStringLiteral("<3> 测试在线|3E|00")};
    rig.start(entries);
    // Requests go out as extended frames.
    QCOMPARE(rig.sent.value(0).frameType, CanBusTypes::ExtendedFrame);
    QCOMPARE(rig.take(), QStringList{"0210030000000000"});
    QCOMPARE(rig.runner.status().message, QStringLiteral("状态: 等待 ( <1> 会话控制 ) 的应答…"));
    // The answer frame is 8 bytes but its length byte is 6, so the trailing AA lies beyond the
    // answer.
    rig.ecu(hex("065003003201F4AA"));
    // A custom entry's service is its first byte, whatever follows.
    QCOMPARE(rig.take(), QStringList{"0210030000000000"});
    QCOMPARE(rig.runner.status().index, 1);
    // An unpadded 7-byte answer frame is accepted as well.
    rig.ecu(hex("065003003201F4"));
    QCOMPARE(rig.take(), QStringList{"023E000000000000"});
    // 7E 00 answers tester present 3E 00, the last entry, so the run finishes and nothing more is
    // sent.
    rig.ecu(hex("027E00"));
    QVERIFY(rig.take().isEmpty());
    QCOMPARE(rig.state(), EolRunState::Finished);
    QCOMPARE(rig.runner.status().message, QStringLiteral("状态: EOL报文执行完成! ( 共 3 条 )"));
    QCOMPARE(rig.events.last(), QStringLiteral("EOL：报文执行完成"));
}

void TestEolSequenceRunner::runStartsAtSelectedEntry()
{
    Rig rig;
    const QStringList entries{QStringLiteral("<1> 会话控制|10|03"), QStringLiteral("<2> 测试在线|3E|00")};
    // Index 1 starts the run at the second entry; the first is never sent.
    rig.start(entries, 1);
    QCOMPARE(rig.take(), QStringList{"023E000000000000"});
    rig.ecu(hex("027E00"));
    QCOMPARE(rig.state(), EolRunState::Finished);
    QVERIFY(rig.take().isEmpty());
}

void TestEolSequenceRunner::answers_data()
{
    // Entry 1 (security access, sendKey) is in flight; entry 2 follows on its positive answer.
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<EolRunState>("state");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("messagePart");
    // A positive answer echoes the service plus 40 (27 becomes 67) and releases entry 2; a
    // negative answer 7F 27 with a code other than 78 stops the run.
    QTest::newRow("positive answer") << QStringList{"026702"} << EolRunState::WaitingAnswer << 1 << "<2>";
    QTest::newRow("negative answer ends the run")
        << QStringList{"037F2735"} << EolRunState::Stopped << 0 << "否定应答 7F 27 35";
    QTest::newRow("response pending, then the answer")
        << QStringList{"037F2778", "026702"} << EolRunState::WaitingAnswer << 1 << "<2>";
    // 7F 27 78, response pending, keeps the wait going for the real answer; the status text names
    // NRC 78.
    QTest::newRow("response pending only")
        << QStringList{"037F2778AAAAAAAA"} << EolRunState::WaitingAnswer << 0 << "NRC 78";
    // Answers, positive or negative, that name another service leave the wait unchanged.
    QTest::newRow("answer of another service ignored")
        << QStringList{"027E00"} << EolRunState::WaitingAnswer << 0 << "<1>";
    QTest::newRow("negative answer of another service ignored")
        << QStringList{"037F1022"} << EolRunState::WaitingAnswer << 0 << "<1>";
    // Frames are ignored when the single-frame length is 0, is 8 or more, or exceeds the bytes
    // present (05 with only 3 following), when the PCI's high nibble is 4 or 8 and above, and when
    // the frame is empty.
    QTest::newRow("single-frame length beyond the frame ignored")
        << QStringList{"05670200"} << EolRunState::WaitingAnswer << 0 << "<1>";
    QTest::newRow("single-frame length 0 ignored")
        << QStringList{"0067020000000000"} << EolRunState::WaitingAnswer << 0 << "<1>";
    QTest::newRow("reserved single-frame length 8 ignored")
        << QStringList{"0867020000000000"} << EolRunState::WaitingAnswer << 0 << "<1>";
    QTest::newRow("PCI 0x80 and above ignored")
        << QStringList{"8267020000000000"} << EolRunState::WaitingAnswer << 0 << "<1>";
    QTest::newRow("reserved frame type ignored")
        << QStringList{"4267020000000000"} << EolRunState::WaitingAnswer << 0 << "<1>";
    QTest::newRow("empty frame ignored") << QStringList{""} << EolRunState::WaitingAnswer << 0 << "<1>";
}

void TestEolSequenceRunner::answers()
{
    QFETCH(QStringList, frames);
    QFETCH(EolRunState, state);
    QFETCH(int, index);
    QFETCH(QString, messagePart);
    Rig rig;
    rig.start({QStringLiteral("<1> 安全访问|27|02|B40D6F28"), QStringLiteral("<2> 测试在线|3E|00")});
    // 06 27 02 B4 0D 6F 28 is the 6-byte request padded with one zero.
    QCOMPARE(rig.take(), QStringList{"062702B40D6F2800"});
    for (const QString &f : frames)
        rig.ecu(QByteArray::fromHex(f.toLatin1()));
    QCOMPARE(rig.state(), state);
    QCOMPARE(rig.runner.status().index, index);
    QVERIFY2(rig.runner.status().message.contains(messagePart), qPrintable(rig.runner.status().message));
    // The next entry goes out only when the index moved to 1.
    QCOMPARE(rig.take(), index == 1 ? QStringList{"023E000000000000"} : QStringList());
}

void TestEolSequenceRunner::consecutiveFramesPacedByEcu()
{
    Rig rig;
    // 2E F1 90 and 00 to 07 make 10 bytes: 100A with the first 6, then one consecutive frame with
    // the remaining 4 and three bytes of padding.
    rig.start({QStringLiteral("<1> 自定义1|2EF19001020304050607")});
    QCOMPARE(rig.take(), QStringList{"100A2EF190010203"});
    QVERIFY(!rig.runner.sendTimerActive()); // nothing before the ECU's flow control
    QCOMPARE(rig.runner.status().message, QStringLiteral("状态: 等待 ( <1> 自定义1 ) 的流控帧…"));
    // Separation byte 05 sets a 5 ms interval and switches the state to SendingConsecutive.
    rig.ecu(hex("3000050000000000"));
    QVERIFY(rig.runner.sendTimerActive());
    QCOMPARE(rig.runner.sendIntervalMs(), 5);
    QCOMPARE(rig.state(), EolRunState::SendingConsecutive);
    QVERIFY(rig.take().isEmpty()); // the first consecutive frame waits one interval
    rig.runner.doSendCacheTimeout();
    QCOMPARE(rig.take(), QStringList{"2104050607000000"});
    // With the last consecutive frame out, the timer stops and the answer is awaited.
    QVERIFY(!rig.runner.sendTimerActive());
    QCOMPARE(rig.state(), EolRunState::WaitingAnswer);
    // A flow control now is not expected and changes nothing.
    rig.ecu(hex("3000050000000000"));
    QVERIFY(!rig.runner.sendTimerActive());
    QVERIFY(rig.take().isEmpty());
}

void TestEolSequenceRunner::blockSizeHonoured()
{
    Rig rig;
    const QByteArray data = counting(100);
    // A 100-byte file behind 2E D1 E0 makes 103 bytes (0x67): 6 in the first frame and 97 in 14
    // consecutive frames.
    QVERIFY(writeFile(rig.filePath("cal.bin"), data));
    rig.start({rig.entryWithFile("<1> 标识写入|2E|D1E0|FOP_R_", "cal.bin")});
    QCOMPARE(rig.take(), QStringList{"10672ED1E0000102"});
    // Block size 8 with separation 1 ms: frames 21 to 28 go out, then the runner waits for the
    // next flow control.
    rig.ecu(hex("3008010000000000"));
    QCOMPARE(rig.tick(), 8);
    QCOMPARE(rig.take().size(), 8);
    // After BS frames the ECU's next flow control is awaited.
    QCOMPARE(rig.state(), EolRunState::WaitingFlowControl);
    QVERIFY(!rig.runner.sendTimerActive());
    QVERIFY(rig.runner.flowControlWaitActive());
    // "Wait" keeps waiting.
    rig.ecu(hex("3100000000000000"));
    QCOMPARE(rig.state(), EolRunState::WaitingFlowControl);
    QVERIFY(rig.runner.flowControlWaitActive());
    // The second block carries the remaining 6 frames, 29 to 2E; the last holds file bytes 5E to
    // 63.
    rig.ecu(hex("3008010000000000"));
    QVERIFY(!rig.runner.flowControlWaitActive());
    QCOMPARE(rig.tick(), 6);
    const QStringList rest = rig.take();
    QCOMPARE(rest.size(), 6);
    QCOMPARE(rest.first().left(2), QStringLiteral("29"));
    QCOMPARE(rest.last(), QStringLiteral("2E5E5F6061626300")); // 6 bytes and one byte of zero padding
    QCOMPARE(rig.state(), EolRunState::WaitingAnswer);
}

void TestEolSequenceRunner::blockWithoutFurtherFlowControl()
{
    // An ECU that announces BS 8 but sends only the first flow control (it takes the frames anyway):
    // after the wait the rest goes out without blocks.
    Rig rig;
    // 2E plus 102 counting bytes is again 103 bytes: 14 consecutive frames, a block of 8 and then
    // 6 more.
    rig.start({QStringLiteral("<1> 自定义1|2E") + QString::fromLatin1(counting(102).toHex())});
    rig.take();
    rig.ecu(hex("3008000000000000"));
    QCOMPARE(rig.tick(), 8);
    QCOMPARE(rig.state(), EolRunState::WaitingFlowControl);
    QCOMPARE(EolSequenceRunner::FlowControlWaitMs, 1000);
    // The block-wait timeout slot is called directly rather than waiting FlowControlWaitMs; the
    // runner then sends the rest without asking for more flow controls.
    rig.runner.doBlockWaitTimeout();
    QCOMPARE(rig.state(), EolRunState::SendingConsecutive);
    QCOMPARE(rig.tick(), 6);
    // take() was not called after the first block, so all 14 consecutive frames are collected
    // here.
    QCOMPARE(rig.take().size(), 14);
    QCOMPARE(rig.state(), EolRunState::WaitingAnswer);
    // A late timeout does nothing.
    rig.runner.doBlockWaitTimeout();
    QCOMPARE(rig.state(), EolRunState::WaitingAnswer);
}

// Flow status 0 continues, 1 waits for another flow control, and 2 (overflow) or any other value
// stops the run; a frame of only 2 bytes is ignored.
void TestEolSequenceRunner::flowStatus_data()
{
    QTest::addColumn<QByteArray>("flowControl");
    QTest::addColumn<EolRunState>("state");
    QTest::newRow("continue") << hex("3000000000000000") << EolRunState::SendingConsecutive;
    QTest::newRow("wait") << hex("3100000000000000") << EolRunState::WaitingFlowControl;
    QTest::newRow("overflow") << hex("3200000000000000") << EolRunState::Stopped;
    QTest::newRow("invalid flow status") << hex("3F00000000000000") << EolRunState::Stopped;
    QTest::newRow("two bytes: ignored") << hex("3000") << EolRunState::WaitingFlowControl;
}

void TestEolSequenceRunner::flowStatus()
{
    QFETCH(QByteArray, flowControl);
    QFETCH(EolRunState, state);
    Rig rig;
    // 2E plus 20 bytes is 21 bytes, long enough to need a flow control.
    rig.start({QStringLiteral("<1> 自定义1|2E") + QString::fromLatin1(counting(20).toHex())});
    rig.take();
    rig.ecu(flowControl);
    QCOMPARE(rig.state(), state);
    if (state == EolRunState::Stopped) {
        // A stopped run keeps no consecutive data and no running timer, and sends nothing more.
        QVERIFY(!rig.runner.consecutivePending());
        QVERIFY(!rig.runner.sendTimerActive());
        QVERIFY(rig.take().isEmpty());
    }
}

void TestEolSequenceRunner::longAnswerSavedToFile_data()
{
    QTest::addColumn<bool>("padded");
    QTest::newRow("padded frames") << true;
    QTest::newRow("unpadded last frame") << false;
}

void TestEolSequenceRunner::longAnswerSavedToFile()
{
    QFETCH(bool, padded);
    Rig rig;
    rig.start(
        {rig.entryWithFile("<1> 标识读取|22|F190|FOP_W_", "vin.bin"), QStringLiteral("<2> 测试在线|3E|00")});
    // 22 F1 90 goes out as a 3-byte single frame.
    QCOMPARE(rig.take(), QStringList{"0322F19000000000"});
    // The answer file is opened when the entry is sent.
    QVERIFY(rig.runner.readFileOpen());
    QCOMPARE(readFile(rig.filePath("vin.bin")), QByteArray()); // truncated when the entry goes out
    const QByteArray vin("LFWADRJF011002346");                 // 17 bytes: answer 62 F1 90 + VIN = 20 bytes
    // First frame of a 20-byte answer: 62 F1 90 and the first 3 VIN bytes.
    rig.ecu(hex("101462F190") + vin.left(3));
    // The runner answers with its own flow control, 30 00 14 padded to 8 bytes.
    QCOMPARE(rig.take(), QStringList{"3000140000000000"});
    QCOMPARE(rig.state(), EolRunState::WaitingAnswer);
    rig.ecu(QByteArray(1, '\x21') + vin.mid(3, 7));
    QVERIFY(rig.take().isEmpty());
    // The second consecutive frame brings the total to 6 + 7 + 7 = 20; the 17 bytes after 62 F1 90
    // are written, the file is closed and entry 2 goes out.
    rig.ecu(QByteArray(1, '\x22') + vin.mid(10, 7));
    QCOMPARE(readFile(rig.filePath("vin.bin")), vin);
    QVERIFY(!rig.runner.readFileOpen());
    QCOMPARE(rig.take(), QStringList{"023E000000000000"});
    // The event text reports the 17 bytes written.
    QVERIFY2(rig.events.last().contains(QLatin1String("17")), qPrintable(rig.events.last()));

    // An 18-byte answer: the last consecutive frame carries 6 bytes, padded or not.
    rig.ecu(hex("027E00"));
    rig.start({rig.entryWithFile("<1> 标识读取|22|F190|FOP_W_", "vin2.bin")});
    rig.take();
    // 18 = 0x12: 6 bytes in the first frame, 7 in frame 21 and 5 in frame 22; the 15 bytes after
    // 62 F1 90 are saved, and any padding beyond the length is not.
    rig.ecu(hex("101262F190") + vin.left(3));
    rig.ecu(QByteArray(1, '\x21') + vin.mid(3, 7));
    rig.ecu(QByteArray(1, '\x22') + vin.mid(10, 5) + (padded ? QByteArray(2, '\xAA') : QByteArray()));
    QCOMPARE(readFile(rig.filePath("vin2.bin")), vin.left(15));
    QCOMPARE(rig.state(), EolRunState::Finished);
}

void TestEolSequenceRunner::singleFrameAnswerSavedToFile()
{
    Rig rig;
    rig.start({rig.entryWithFile("<1> 标识读取|22|F18C|FOP_W_", "serial.bin")});
    rig.take();
    // Length 6 covers 62 F1 8C and 3 data bytes; the AA after the length is not saved.
    rig.ecu(hex("0662F18C010203AA"));
    QCOMPARE(readFile(rig.filePath("serial.bin")), hex("010203"));
    QVERIFY(!rig.runner.readFileOpen());
    QCOMPARE(rig.state(), EolRunState::Finished);
}

void TestEolSequenceRunner::malformedAnswerFrames_data()
{
    // A long answer of 20 bytes to a DID read; the frames after its first frame vary.
    QTest::addColumn<QByteArray>("firstFrame");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<bool>("flowControlSent");
    QTest::addColumn<EolRunState>("state");
    QTest::addColumn<QString>("messagePart");
    // A first frame must be a full 8 bytes, announce at least 8 bytes and answer service 22 with
    // 62; otherwise no flow control is sent and the wait goes on.
    QTest::newRow("first frame shorter than 8 bytes: ignored")
        << hex("101462F190") << QList<QByteArray>{} << false << EolRunState::WaitingAnswer << "等待";
    QTest::newRow("first frame announcing under 8 bytes: ignored")
        << hex("100762F190414243") << QList<QByteArray>{} << false << EolRunState::WaitingAnswer << "等待";
    QTest::newRow("first frame of another service: ignored")
        << hex("10145EF190414243") << QList<QByteArray>{} << false << EolRunState::WaitingAnswer << "等待";
    // With 20 announced and 6 received, a consecutive frame must carry 7 bytes; 4 or none stop the
    // run.
    QTest::newRow("consecutive frame shorter than the bytes expected")
        << hex("101462F190414243") << QList<QByteArray>{hex("2144454647")} << true << EolRunState::Stopped
        << "只有 4 个数据字节";
    QTest::newRow("consecutive frame with only its PCI")
        << hex("101462F190414243") << QList<QByteArray>{hex("21")} << true << EolRunState::Stopped
        << "只有 0";
    // The first consecutive frame must be numbered 21.
    QTest::newRow("wrong sequence number")
        << hex("101462F190414243") << QList<QByteArray>{hex("2244454647484950")} << true
        << EolRunState::Stopped << "收到 22，应为 21";
    // A single frame during reception is handled as the answer, and the negative answer 7F 22 31
    // stops the run.
    QTest::newRow("single frame during reception takes over")
        << hex("101462F190414243") << QList<QByteArray>{hex("037F2231")} << true << EolRunState::Stopped
        << "7F 22 31";
}

void TestEolSequenceRunner::malformedAnswerFrames()
{
    QFETCH(QByteArray, firstFrame);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(bool, flowControlSent);
    QFETCH(EolRunState, state);
    QFETCH(QString, messagePart);
    Rig rig;
    rig.start(
        {rig.entryWithFile("<1> 标识读取|22|F190|FOP_W_", "vin.bin"), QStringLiteral("<2> 测试在线|3E|00")});
    rig.take();
    rig.ecu(firstFrame);
    // Flow control goes out only for an accepted first frame.
    QCOMPARE(rig.take(), flowControlSent ? QStringList{"3000140000000000"} : QStringList());
    for (const QByteArray &f : frames)
        rig.ecu(f);
    QCOMPARE(rig.state(), state);
    QVERIFY2(rig.runner.status().message.contains(messagePart), qPrintable(rig.runner.status().message));
    QVERIFY(rig.take().isEmpty()); // the next entry never goes out
    if (state == EolRunState::Stopped) {
        QVERIFY(!rig.runner.readFileOpen());
        QCOMPARE(readFile(rig.filePath("vin.bin")), QByteArray()); // nothing half-written
        // Frames still arriving for the broken answer change nothing.
        rig.ecu(hex("2244454647484950"));
        QCOMPARE(rig.state(), EolRunState::Stopped);
    }
}

void TestEolSequenceRunner::suppressedPositiveAnswer_data()
{
    // Entry 1 is a request whose sub-function asks for no positive answer; entry 2 follows.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("suppressed");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<EolRunState>("state");
    QTest::addColumn<int>("index");
    // Bit 80 of the sub-function byte asks for no positive answer for services with a
    // sub-function, here 3E, 10 and 31; in the DID read 22 80 F0, 80 is no sub-function.
    QTest::newRow("tester present 3E 80: next entry after P2")
        << "<1> 测试在线|3E|80" << true << QStringList() << true << EolRunState::WaitingAnswer << 1;
    QTest::newRow("session control 10 83")
        << "<1> 会话控制|10|83" << true << QStringList() << true << EolRunState::WaitingAnswer << 1;
    QTest::newRow("routine control 31 81")
        << "<1> 例程控制|31|81FF00" << true << QStringList() << true << EolRunState::WaitingAnswer << 1;
    QTest::newRow("negative answer still ends the run")
        << "<1> 测试在线|3E|80" << true << QStringList{"037F3E12"} << true << EolRunState::Stopped << 0;
    // A positive answer arrives anyway: it releases entry 2, and the later timeout does not send
    // it again.
    QTest::newRow("positive answer anyway releases the next entry once")
        << "<1> 测试在线|3E|80" << true << QStringList{"027E80"} << true << EolRunState::WaitingAnswer << 1;
    // Response pending ends the suppressed wait, so the timeout moves nothing; only the final
    // answer, 71 81 FF 00 00 in the next row, releases entry 2.
    QTest::newRow("response pending: the final answer is awaited")
        << "<1> 例程控制|31|81FF00" << true << QStringList{"037F3178"} << true << EolRunState::WaitingAnswer
        << 0;
    QTest::newRow("... and arrives") << "<1> 例程控制|31|81FF00" << true
                                     << QStringList{"037F3178", "0571"
                                                                "81FF0000"}
                                     << true << EolRunState::WaitingAnswer << 1;
    QTest::newRow("tester present 3E 00 waits for its answer")
        << "<1> 测试在线|3E|00" << false << QStringList() << true << EolRunState::WaitingAnswer << 0;
    QTest::newRow("no sub-function: 22 80 waits")
        << "<1> 标识读取|22|80F0" << false << QStringList() << true << EolRunState::WaitingAnswer << 0;
}

void TestEolSequenceRunner::suppressedPositiveAnswer()
{
    QFETCH(QString, entry);
    QFETCH(bool, suppressed);
    QFETCH(QStringList, frames);
    QFETCH(bool, timeout);
    QFETCH(EolRunState, state);
    QFETCH(int, index);
    // The runner's check works on the payload that buildRequest makes from the entry.
    QCOMPARE(EolSequenceRunner::suppressesPositiveAnswer(EolSequence::buildRequest(entry).payload),
             suppressed);
    Rig rig;
    rig.start({entry, QStringLiteral("<2> 会话控制|10|03")});
    rig.take();
    // The P2 wait runs only for a request that suppresses its answer.
    QCOMPARE(rig.runner.suppressedAnswerWaitActive(), suppressed);
    if (suppressed)
        QVERIFY(rig.runner.status().message.contains(QStringLiteral("不要求肯定应答")));
    for (const QString &f : frames)
        rig.ecu(QByteArray::fromHex(f.toLatin1()));
    if (timeout)
        rig.runner.doSuppressedAnswerTimeout(); // P2 passes (also late, after an answer)
    QCOMPARE(rig.state(), state);
    QCOMPARE(rig.runner.status().index, index);
    // Entry 2 is 10 03.
    QCOMPARE(rig.take(), index == 1 ? QStringList{"0210030000000000"} : QStringList());
    QCOMPARE(EolSequenceRunner::SuppressedAnswerWaitMs, 50);
}

void TestEolSequenceRunner::newTriggerRestartsCleanly()
{
    Rig rig;
    // A long write in the middle of its consecutive frames ...
    rig.start({QStringLiteral("<1> 自定义1|2E") + QString::fromLatin1(counting(60).toHex())});
    // Separation 01 keeps the timer running between frames.
    rig.ecu(hex("3000010000000000"));
    rig.runner.doSendCacheTimeout();
    rig.runner.doSendCacheTimeout();
    QVERIFY(rig.runner.sendTimerActive());
    rig.take();
    // ... is dropped by a new trigger: no stale consecutive frame goes out afterwards.
    rig.start({rig.entryWithFile("<1> 标识读取|22|F190|FOP_W_", "vin.bin")});
    QCOMPARE(rig.take(), QStringList{"0322F19000000000"});
    QVERIFY(!rig.runner.sendTimerActive());
    QVERIFY(!rig.runner.consecutivePending());
    // A timeout left over from the dropped run sends nothing.
    rig.runner.doSendCacheTimeout();
    QVERIFY(rig.take().isEmpty());
    // A long answer half received, then a new trigger: the file is closed, and the old answer's
    // remaining frames do not reach the new run.
    rig.ecu(hex("101462F190414243"));
    rig.take();
    QVERIFY(rig.runner.readFileOpen());
    rig.start({rig.entryWithFile("<1> 标识读取|22|F190|FOP_W_", "vin2.bin")});
    rig.take();
    // These consecutive frames belonged to the dropped answer; the new run keeps waiting and
    // vin2.bin stays empty.
    rig.ecu(hex("2144454647484950"));
    rig.ecu(hex("2251525354555657"));
    QCOMPARE(rig.state(), EolRunState::WaitingAnswer);
    QCOMPARE(readFile(rig.filePath("vin2.bin")), QByteArray());
    // stopSequences closes the open answer file and leaves the runner Stopped.
    rig.runner.stopSequences();
    QVERIFY(!rig.runner.readFileOpen());
    QCOMPARE(rig.state(), EolRunState::Stopped);
}

void TestEolSequenceRunner::entryErrorsStopTheRun_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("missing read file")
        << QStringList{"<1> 标识写入|2E|D1E0|FOP_R_%D/none.bin"} << 0 << "无法打开文件";
    QTest::newRow("unwritable answer file")
        << QStringList{"<1> 标识读取|22|F190|FOP_W_%D/blocker/vin.bin"} << 0 << "无法写入文件";
    QTest::newRow("nothing to send") << QStringList{"<1> 自定义1|"} << 0 << "没有可发送的数据";
    // 8192 hex digits are 4096 bytes, one over the limit.
    QTest::newRow("longer than 4095 bytes")
        << QStringList{"<1> 自定义1|" + QString(8192, QLatin1Char('A'))} << 0 << "超过 4095";
    // Index -1 selects no entry, and an empty list has none.
    QTest::newRow("no entry selected") << QStringList{"<1> 会话控制|10|03"} << -1 << "没有可执行的报文";
    QTest::newRow("empty list") << QStringList{} << 0 << "没有可执行的报文";
}

void TestEolSequenceRunner::entryErrorsStopTheRun()
{
    QFETCH(QStringList, entries);
    QFETCH(int, index);
    QFETCH(QString, messagePart);
    Rig rig;
    QVERIFY(writeFile(rig.filePath("blocker"), "x"));
    for (QString &e : entries)
        e.replace(QLatin1String("%D"), rig.dir.path());
    rig.start(entries, index);
    // An entry that fails sends nothing and stops the run with a message naming the cause.
    QVERIFY(rig.take().isEmpty());
    QCOMPARE(rig.state(), EolRunState::Stopped);
    QVERIFY2(rig.runner.status().message.contains(messagePart), qPrintable(rig.runner.status().message));
    QVERIFY(!rig.runner.readFileOpen());
}

void TestEolSequenceRunner::answersOutsideARunIgnored()
{
    Rig rig;
    // Before any run the runner is Idle: answers are dropped and a first frame gets no flow
    // control.
    rig.ecu(hex("065003003201F4AA"));
    rig.ecu(hex("101462F190414243")); // no flow control for a long answer nobody waits for
    QVERIFY(rig.take().isEmpty());
    QCOMPARE(rig.state(), EolRunState::Idle);
    rig.start({QStringLiteral("<1> 会话控制|10|03")});
    rig.ecu(hex("065003003201F4AA"));
    QCOMPARE(rig.state(), EolRunState::Finished);
    rig.take();
    // After Finished, another answer changes nothing and sends nothing.
    rig.ecu(hex("065003003201F4AA"));
    QVERIFY(rig.take().isEmpty());
    QCOMPARE(rig.state(), EolRunState::Finished);
}

void TestEolSequenceRunner::trafficLogOrderAndFormat()
{
    Rig rig;
    rig.start({QStringLiteral("<1> 会话控制|10|03"), QStringLiteral("<2> 测试在线|3E|00")});
    rig.ecu(hex("065003003201F4AA"));
    rig.ecu(hex("027E00"));
    const QStringList lines = rig.logLines();
    // Each line is [(PID:pid)(hh:mm:ss.mmm)] followed by TX or RX and upper-case hex.
    const QRegularExpression line(
        QStringLiteral("^\\[\\(PID:(\\d+)\\)\\((\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d)\\)\\] "
                       "(TX|RX): ([0-9A-F]*)$"));
    QStringList seen;
    for (const QString &l : lines) {
        const QRegularExpressionMatch m = line.match(l);
        QVERIFY2(m.hasMatch(), qPrintable(l));
        // The PID field is this process's id.
        QCOMPARE(m.captured(1).toLongLong(), QCoreApplication::applicationPid());
        seen << m.captured(3) + QLatin1Char(' ') + m.captured(4);
    }
    // The answer is logged before the request it released, even though the request went out first.
    QCOMPARE(seen,
             (QStringList{"TX 0210030000000000", "RX 065003003201F4AA", "TX 023E000000000000", "RX 027E00"}));
}

void TestEolSequenceRunner::logFailureReported()
{
    Rig rig;
    // A file named Record in the log folder makes the log unwritable.
    QVERIFY(writeFile(rig.filePath("Record"), "x"));
    QSignalSpy failed(&rig.runner, &EolSequenceRunner::logWriteFailed);
    rig.start({QStringLiteral("<1> 会话控制|10|03"), QStringLiteral("<2> 测试在线|3E|00")});
    rig.ecu(hex("065003003201F4AA"));
    rig.ecu(hex("027E00"));
    QCOMPARE(rig.state(), EolRunState::Finished); // the run does not depend on the log
    // logWriteFailed is emitted once for the run, not once per frame.
    QCOMPARE(failed.count(), 1);
}

// Runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestEolSequenceRunner)
#include "test_eolsequencerunner.moc"
