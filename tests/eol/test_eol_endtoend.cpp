// End to end: the EOL sequence runner on the program's CAN device runs sequences over a private
// virtual CAN bus against an ECU simulated from ISO 14229 / ISO 15765-2 on a Qt virtualcan device,
// and its traffic log is checked line by line against the frames the ECU saw.
#include "can/canbusdevice.h"
#include "features/eolsequencerunner.h"
#include "testecu.h"
#include "testsupport.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>

namespace
{
// The sequence dialog's default identifiers.
constexpr quint32 RequestId = 0x0CFF7C21;
constexpr quint32 ResponseId = 0x18FF7225;
constexpr int RunTimeoutMs = 15000;
const QByteArray Vin("LFWADRJF011002346");

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The tester side: the program's device on the bus, the runner on top of it, as the main window
// wires them (received channel-0 frames in, sendData out to the device).
struct TesterSide {
    CanBusDevice device{QStringLiteral("./ControlCAN.dll")};
    EolSequenceRunner runner;

    bool open(quint16 port, const QString &logDir)
    {
        runner.setLogDirectory(logDir);
        device.setVirtualBusAddress(QHostAddress::LocalHost, port);
        if (!device.open(CanBusDevice::VirtualCanType, 0)) {
            qWarning() << device.errorString();
            return false;
        }
        EolSequenceRunner *r = &runner;
        QObject::connect(&device, &CanBusDevice::detailedData, r,
                         [r](int channel, QList<CanBusData> &frames) {
                             if (channel != 0)
                                 return;
                             for (const CanBusData &f : frames)
                                 r->eolCanRecvDataEntry(f);
                         });
        CanBusDevice *dev = &device;
        QObject::connect(r, &EolSequenceRunner::sendData, dev, [dev](int channel, CanBusData f) {
            dev->write(channel, f.canid, f.data, f.frameType, f.frameFormat, f.sendType);
        });
        return true;
    }
};

using TestSupport::TrafficLogLine;

// Every line of today's log, checked for its prefix; the direction and hex of each.
QList<TrafficLogLine> readLog(const QString &dir, QString *error)
{
    return TestSupport::readTrafficLog(
        DiagnosticLog::logFilePath(dir, QDate::currentDate(), QLatin1String(EolSequenceRunner::LogName)),
        error);
}

QStringList hexList(const QList<QByteArray> &frames)
{
    QStringList out;
    for (const QByteArray &f : frames)
        out << QString::fromLatin1(f.toHex().toUpper());
    return out;
}

QStringList directionList(const QList<TrafficLogLine> &lines, const char *direction)
{
    QStringList out;
    for (const TrafficLogLine &l : lines) {
        if (l.direction == QLatin1String(direction))
            out << l.hex;
    }
    return out;
}

bool runEnded(const EolSequenceRunner &runner)
{
    const EolRunState s = runner.status().state;
    return s == EolRunState::Finished || s == EolRunState::Stopped;
}
} // namespace

class TestEolEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fullSequence_data();
    void fullSequence();
    void negativeAnswerEndsTheRun();
    void strictEcuRefusesATesterIgnoringItsBlockSize();

private:
    // Qt's virtual CAN plugin keeps one hub per process: every test here shares this private port.
    quint16 busPort = 0;
};

void TestEolEndToEnd::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false\nqt.canbus.plugins.virtualcan=false"));
    busPort = TestSupport::freeTcpPort();
    QVERIFY(busPort != 0);
}

void TestEolEndToEnd::fullSequence_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("stMin");
    QTest::addColumn<int>("flowControlDelayMs");
    QTest::addColumn<bool>("padding");
    QTest::addColumn<int>("flowControls");
    QTest::newRow("BS 0") << 0 << 1 << 0 << true << 1;
    // The ECU takes 30 ms before each flow control: a tester that ran on after 8 frames would be
    // refused (see strictEcuRefusesATesterIgnoringItsBlockSize).
    QTest::newRow("BS 8, flow control held back") << 8 << 2 << 30 << true << 2;
    QTest::newRow("BS 4, unpadded ECU frames") << 4 << 0 << 5 << false << 4;
}

void TestEolEndToEnd::fullSequence()
{
    QFETCH(int, blockSize);
    QFETCH(int, stMin);
    QFETCH(int, flowControlDelayMs);
    QFETCH(bool, padding);
    QFETCH(int, flowControls);
    TestSupport::ScopedWorkDir work;
    const QString logDir = work.filePath(QStringLiteral("program"));

    QByteArray calibration(100, Qt::Uninitialized);
    QRandomGenerator rng(quint32(blockSize + 1));
    for (char &c : calibration)
        c = char(rng.bounded(256));
    QVERIFY(TestSupport::writeFile(work.filePath(QStringLiteral("cal data.bin")), calibration));

    TesterSide tester;
    QVERIFY(tester.open(busPort, logDir));
    TestEcu::Transport transport;
    transport.requestId = RequestId;
    transport.responseId = ResponseId;
    transport.blockSize = quint8(blockSize);
    transport.stMin = quint8(stMin);
    transport.flowControlDelayMs = flowControlDelayMs;
    transport.padding = padding ? std::optional<quint8>(0xAA) : std::nullopt;
    TestEcuOnBus ecuSide;
    QVERIFY(ecuSide.open(busPort, transport));
    TestEcu &ecu = *ecuSide.ecu;
    ecu.dids[0xF190] = Vin;
    ecu.dids[0xD1E0] = QByteArray(100, '\0');
    ecu.slowRoutines << 0xFF00;
    QTest::qWait(50); // let both clients join the hub

    const QString vinPath = work.filePath(QStringLiteral("vin.bin"));
    const QStringList entries{
        QStringLiteral("<1> 会话控制|10|03"),
        QStringLiteral("<2> 安全访问|27|01|3C9A51E7"),
        QStringLiteral("<3> 安全访问|27|02|B40D6F28"),
        QStringLiteral("<4> 标识读取|22|F190|FOP_W_") + vinPath,
        QStringLiteral("<5> 标识写入|2E|D1E0|FOP_R_") + work.filePath(QStringLiteral("cal data.bin")),
        QStringLiteral("<6> 例程控制|31|01FF00"),
        QStringLiteral("<7> 测试在线|3E|00"),
        QStringLiteral("<8> 测试在线|3E|80"), // no positive answer: the run ends after P2
    };
    QList<EolRunStatus> states;
    connect(&tester.runner, &EolSequenceRunner::statusChanged, this,
            [&states](EolRunStatus s) { states << s; });
    tester.runner.startSequences(entries, 0);
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(tester.runner), RunTimeoutMs);
    QVERIFY2(tester.runner.status().state == EolRunState::Finished,
             qPrintable(tester.runner.status().message + QLatin1Char(' ') + ecu.transportErrors.join(';')));
    QVERIFY2(ecu.transportErrors.isEmpty(), qPrintable(ecu.transportErrors.join(';')));

    const QList<QByteArray> expectedRequests{
        hex("1003"),     hex("27013C9A51E7"), hex("2702B40D6F28"), hex("22F190"), hex("2ED1E0") + calibration,
        hex("3101FF00"), hex("3E00"),         hex("3E80")};
    QCOMPARE(hexList(ecu.requests), hexList(expectedRequests));
    QCOMPARE(ecu.dids.value(0xD1E0).toHex(), calibration.toHex()); // byte-exact across flow controls
    QCOMPARE(ecu.flowControlsSent, flowControls);
    QCOMPARE(TestSupport::readFile(vinPath), Vin); // exactly the 17 data bytes of the 20-byte answer
    QVERIFY(ecu.unlocked());
    QCOMPARE(ecu.session(), quint8(0x03));

    // The run showed it was waiting, including for the routine's pending answer.
    bool sawPending = false;
    for (const EolRunStatus &s : qAsConst(states))
        sawPending |= s.message.contains(QLatin1String("NRC 78"));
    QVERIFY(sawPending);

    // The traffic log: every frame sent is a TX line and every frame of the ECU an RX line, in order.
    QString error;
    const QList<TrafficLogLine> lines = readLog(logDir, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(directionList(lines, "TX"), hexList(ecu.framesReceived));
    QCOMPARE(directionList(lines, "RX"), hexList(ecu.framesSent));
    QCOMPARE(lines.first().direction + QLatin1Char(' ') + lines.first().hex,
             QStringLiteral("TX 0210030000000000"));
    QCOMPARE(lines.at(1).direction + QLatin1Char(' ') + lines.at(1).hex,
             padding ? QStringLiteral("RX 065003003201F4AA") : QStringLiteral("RX 065003003201F4"));
    QCOMPARE(lines.at(2).direction + QLatin1Char(' ') + lines.at(2).hex,
             QStringLiteral("TX 0627013C9A51E700"));
    // The long answer's flow control follows its first frame.
    int ff = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).direction == QLatin1String("RX") &&
            lines.at(i).hex.startsWith(QLatin1String("101462F190")))
            ff = i;
    }
    QVERIFY(ff > 0);
    QCOMPARE(lines.at(ff + 1).hex, QStringLiteral("3000140000000000"));
}

void TestEolEndToEnd::negativeAnswerEndsTheRun()
{
    TestSupport::ScopedWorkDir work;
    const QString logDir = work.filePath(QStringLiteral("program"));
    QVERIFY(TestSupport::writeFile(work.filePath(QStringLiteral("cal.bin")), QByteArray(100, '\x55')));
    TesterSide tester;
    QVERIFY(tester.open(busPort, logDir));
    TestEcu::Transport transport;
    transport.requestId = RequestId;
    transport.responseId = ResponseId;
    TestEcuOnBus ecuSide;
    QVERIFY(ecuSide.open(busPort, transport));
    TestEcu &ecu = *ecuSide.ecu;
    ecu.dids[0xD1E0] = hex("00");
    QTest::qWait(50);
    QStringList events;
    connect(&tester.runner, &EolSequenceRunner::eventInfo, this, [&events](QString e) { events << e; });

    tester.runner.startSequences({QStringLiteral("<1> 会话控制|10|03"), QStringLiteral("<2> 安全访问|27|01"),
                                  QStringLiteral("<3> 安全访问|27|02|00000000"),
                                  QStringLiteral("<4> 标识写入|2E|D1E0|FOP_R_") + work.filePath("cal.bin")},
                                 0);
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(tester.runner), RunTimeoutMs);
    const EolRunStatus status = tester.runner.status();
    QCOMPARE(status.state, EolRunState::Stopped);
    QCOMPARE(status.index, 2);
    QCOMPARE(status.message, QStringLiteral("状态: ( <3> 安全访问 ) 否定应答 7F 27 35，执行停止!"));
    QVERIFY2(events.last().contains(QLatin1String("7F 27 35")), qPrintable(events.join('\n')));
    QTest::qWait(100); // nothing more goes out
    QCOMPARE(ecu.requests.size(), 3);
    QCOMPARE(ecu.dids.value(0xD1E0), hex("00"));
    QString error;
    const QList<TrafficLogLine> lines = readLog(logDir, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.last().direction + QLatin1Char(' ') + lines.last().hex,
             QStringLiteral("RX 037F2735AAAAAAAA"));
}

void TestEolEndToEnd::strictEcuRefusesATesterIgnoringItsBlockSize()
{
    // What a tester that ignores the block size meets at this ECU: after 8 consecutive frames the ECU
    // takes 30 ms to send its next flow control, and the frames that arrive before it break the
    // request. This is why the runner waits for the flow control after each block.
    TestSupport::ScopedWorkDir work;
    TesterSide tester;
    QVERIFY(tester.open(busPort, work.path()));
    TestEcu::Transport transport;
    transport.requestId = RequestId;
    transport.responseId = ResponseId;
    transport.blockSize = 8;
    transport.stMin = 1;
    transport.flowControlDelayMs = 30;
    TestEcuOnBus ecuSide;
    QVERIFY(ecuSide.open(busPort, transport));
    TestEcu &ecu = *ecuSide.ecu;
    ecu.dids[0xD1E0] = QByteArray(100, '\0');
    ecu.dids[0xF190] = Vin;
    QTest::qWait(50);

    QByteArray message = hex("2ED1E0") + QByteArray(100, '\x5A');
    auto write = [&](const QByteArray &frame) {
        QVERIFY(tester.device.write(0, RequestId, frame, CanBusTypes::ExtendedFrame, CanBusTypes::DataFrame,
                                    CanBusTypes::NormalSend));
    };
    write(hex("1067") + message.left(6));
    QTRY_COMPARE(ecu.flowControlsSent, 1);
    quint8 sn = 0;
    for (int offset = 6; offset < message.size(); offset += 7) {
        sn = (sn + 1) & 0x0F;
        write(EolSequenceRunner::padded(QByteArray(1, char(0x20 | sn)) + message.mid(offset, 7)));
        QTest::qWait(2); // STmin honoured, block size not
    }
    QTRY_VERIFY(!ecu.transportErrors.isEmpty());
    QVERIFY2(ecu.transportErrors.first().contains(QLatin1String("before our flow control")),
             qPrintable(ecu.transportErrors.join(';')));
    QTest::qWait(100);
    QVERIFY(ecu.requests.isEmpty());
    QCOMPARE(ecu.dids.value(0xD1E0), QByteArray(100, '\0'));
}

QTEST_GUILESS_MAIN(TestEolEndToEnd)
#include "test_eol_endtoend.moc"
