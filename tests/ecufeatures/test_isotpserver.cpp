// Transport of the simulated ECU: identifier matching, segmentation, padding, flow control.
#include "otarig.h"

#include <QtTest>

// Feeds raw transport frames to the simulated ECU's IsoTpServer through OtaRig and checks the
// frames it sends back, the exception texts it records and its pending, timer and in-progress
// states. Request-id matching is exact text comparison against the configured list, and the
// response id's value decides between standard and extended format. Answers longer than seven
// bytes go out as a first frame followed by consecutive frames that start only after the tester's
// flow control, and a short answer may slip in between without losing the long one. Incoming
// multi-frame requests get a flow control after the first frame and after every block of
// consecutive frames, with sequence errors, stray frames, short frames and restarts each covered
// by a slot.
class TestIsoTpServer : public QObject
{
    Q_OBJECT
private slots:
    void requestIdMatching_data();
    void requestIdMatching();
    void requestIdText_data();
    void requestIdText();
    void extendedThreshold_data();
    void extendedThreshold();
    void sevenBytesGoInOneSingleFrame();
    void eightBytesGoAsFirstFramePlusOneConsecutive();
    void singleFrameAnswerKeepsPendingAnswer();
    void padding_data();
    void padding();
    void consecutiveCounterWraps();
    void flowControlWhileIdleIsIgnored();
    void firstFrameGetsFlowControl();
    void blockAccounting_data();
    void blockAccounting();
    void everyServiceGetsBlockFlowControls_data();
    void everyServiceGetsBlockFlowControls();
    void sequenceErrorResynchronises();
    void strayConsecutiveFrameIgnored();
    void shortFramesNeverReadPastData();
    void firstFrameAbandonsRequestInProgress();
    void otherIdsAndFrameTypesIgnored();
};

void TestIsoTpServer::requestIdMatching_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<quint32>("canid");
    QTest::addColumn<bool>("accepted");
    const QString defaults = QStringLiteral("18DBFFF9;18DAF4F9");
    QTest::newRow("first of list") << defaults << 0x18DBFFF9u << true;
    QTest::newRow("second of list") << defaults << 0x18DAF4F9u << true;
    QTest::newRow("not listed") << defaults << 0x18DAF4FAu << false;
    // Entries are compared as text with the id rendered as eight upper-case hex digits, so lower
    // case, missing leading zeros and surrounding blanks all fail, while empty parts from the
    // split are simply never matched.
    QTest::newRow("lower-case entry never matches") << QStringLiteral("18dbfff9") << 0x18DBFFF9u << false;
    QTest::newRow("11-bit id with leading zeros") << QStringLiteral("000007E0") << 0x7E0u << true;
    QTest::newRow("11-bit id without leading zeros") << QStringLiteral("7E0") << 0x7E0u << false;
    QTest::newRow("empty parts kept, still exact") << QStringLiteral(";;18DBFFF9;") << 0x18DBFFF9u << true;
    QTest::newRow("blank around an entry") << QStringLiteral("18DBFFF9 ;18DAF4F9") << 0x18DBFFF9u << false;
    QTest::newRow("empty list") << QString() << 0x0u << false;
}

void TestIsoTpServer::requestIdMatching()
{
    QFETCH(QString, list);
    QFETCH(quint32, canid);
    QFETCH(bool, accepted);
    OtaRig rig;
    rig.cfg.requestIds = list.split(QLatin1Char(';'));
    rig.feedHex("023E00", canid);
    // Any reply to tester present 023E00 counts as acceptance; silence means the id was not
    // matched.
    QCOMPARE(!rig.sent.isEmpty(), accepted);
}

void TestIsoTpServer::requestIdText_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<bool>("usable");
    QTest::newRow("upper case") << QStringLiteral("18DAF4F9") << true;
    QTest::newRow("leading zeros") << QStringLiteral("000007E0") << true;
    QTest::newRow("lower case") << QStringLiteral("18daf4f9") << false;
    QTest::newRow("short") << QStringLiteral("7E0") << false;
    QTest::newRow("0x prefix") << QStringLiteral("0x18DAF4F9") << false;
    QTest::newRow("blank") << QStringLiteral(" 18DAF4F9") << false;
    QTest::newRow("not hex") << QStringLiteral("18DAF4G9") << false;
}

void TestIsoTpServer::requestIdText()
{
    QFETCH(QString, part);
    QFETCH(bool, usable);
    QCOMPARE(IsoTpServer::isRequestIdText(part), usable);
    // A usable text is one the server answers to.
    OtaRig rig;
    rig.cfg.requestIds = QStringList{part};
    // The list holds the text untrimmed, so " 18DAF4F9" still finds no match even though its
    // trimmed number is a valid id.
    rig.feedHex("023E00", part.trimmed().toUInt(nullptr, 16));
    QCOMPARE(!rig.sent.isEmpty(), usable);
}

void TestIsoTpServer::extendedThreshold_data()
{
    QTest::addColumn<quint32>("responseId");
    QTest::addColumn<bool>("extended");
    QTest::newRow("18DAF9F4") << 0x18DAF9F4u << true;
    QTest::newRow("7E8") << 0x7E8u << false;
    // The split lies above 0xFFFF, not at the 11-bit limit: 0x800 and 0xFFFF still go out in
    // standard format and 0x10000 goes out in extended format.
    QTest::newRow("800 stays standard") << 0x800u << false;
    QTest::newRow("FFFF stays standard") << 0xFFFFu << false;
    QTest::newRow("10000") << 0x10000u << true;
    QTest::newRow("1FFFF") << 0x1FFFFu << true;
}

void TestIsoTpServer::extendedThreshold()
{
    QFETCH(quint32, responseId);
    QFETCH(bool, extended);
    OtaRig rig;
    rig.cfg.responseId = responseId;
    rig.feedHex("023E00");
    QCOMPARE(rig.sent.size(), 1);
    QCOMPARE(rig.sent.first().canid, responseId);
    QCOMPARE(rig.sent.first().isExtended(), extended);
    QCOMPARE(rig.sent.first().frameFormat, CanBusTypes::DataFrame);
}

void TestIsoTpServer::sevenBytesGoInOneSingleFrame()
{
    OtaRig rig;
    rig.tp.sendResponse(0x18DAF9F4, hex("62F08000000000"));
    QCOMPARE(rig.sent.size(), 1);
    // Seven bytes fit one single frame: PCI 07 followed by the data, with no padding by default.
    QCOMPARE(rig.sent.at(0).data, hex("0762F08000000000"));
    QVERIFY(!rig.tp.transmitPending());
}

void TestIsoTpServer::eightBytesGoAsFirstFramePlusOneConsecutive()
{
    OtaRig rig;
    rig.tp.sendResponse(0x18DAF9F4, hex("0102030405060708"));
    QCOMPARE(rig.sent.size(), 1);
    // Eight bytes do not fit a single frame, so the first frame 10 08 carries the first six and
    // two remain.
    QCOMPARE(rig.sent.at(0).data, hex("1008010203040506"));
    // Nothing more until the tester's flow control.
    QVERIFY(!rig.tp.timerActive());
    QVERIFY(rig.tp.transmitPending());
    rig.feedHex("3000000000000000");
    QVERIFY(rig.tp.timerActive());
    rig.drain();
    QCOMPARE(rig.sent.size(), 2);
    // The last consecutive frame holds only its two remaining bytes after PCI 21, unpadded by
    // default.
    QCOMPARE(rig.sent.at(1).data, hex("210708"));
    QVERIFY(!rig.tp.timerActive());
}

void TestIsoTpServer::singleFrameAnswerKeepsPendingAnswer()
{
    // A tester present answered while a long answer waits for flow control: the long answer
    // is not lost, and its consecutive frames follow the tester's flow control.
    OtaRig rig;
    rig.feedHex("0322F195");
    QCOMPARE(rig.sent.size(), 1);
    // The 19-byte (0x13) answer is 62F195 plus the 16-character version; the first frame carries
    // its first six bytes.
    QCOMPARE(rig.sent.at(0).data, hex("101362F195") + QByteArray("A0B"));
    rig.feedHex("023E00");
    QCOMPARE(rig.sent.size(), 2);
    // The tester present answer goes out at once while the long answer still waits for flow
    // control.
    QCOMPARE(rig.sent.at(1).data, hex("027E00"));
    QVERIFY(rig.tp.transmitPending());
    rig.feedHex("300000");
    rig.drain();
    QCOMPARE(rig.sent.size(), 4);
    QCOMPARE(rig.sent.at(2).data, QByteArray("\x21"
                                             "MUC6F5D"));
    QCOMPARE(rig.sent.at(3).data, QByteArray("\x22"
                                             "11BT30"));
    // The same while the consecutive frames are already running.
    rig.sent.clear();
    rig.feedHex("0322F195");
    rig.feedHex("300000");
    // Fires the consecutive-frame timer once by hand so that frame 21 is already sent before the
    // tester present arrives.
    rig.tp.doTxUdsDataTimeout();
    rig.feedHex("023E00");
    QVERIFY(rig.tp.timerActive());
    rig.drain();
    QCOMPARE(rig.sent.size(), 4);
    // The tester present answer falls between consecutive frames 21 and 22, and the timer keeps
    // running for the rest.
    QCOMPARE(rig.sent.at(2).data, hex("027E00"));
    QCOMPARE(rig.sent.at(3).data, QByteArray("\x22"
                                             "11BT30"));
}

void TestIsoTpServer::padding_data()
{
    QTest::addColumn<int>("padding");
    QTest::addColumn<QByteArray>("frame");
    // -1 leaves cfg.padding unset.
    QTest::newRow("no padding keeps short frames short") << -1 << hex("025001");
    QTest::newRow("AA fills to 8 bytes") << 0xAA << hex("025001AAAAAAAAAA");
    QTest::newRow("00 fills to 8 bytes") << 0x00 << hex("0250010000000000");
}

void TestIsoTpServer::padding()
{
    QFETCH(int, padding);
    QFETCH(QByteArray, frame);
    OtaRig rig;
    if (padding >= 0)
        rig.cfg.padding = quint8(padding);
    rig.push();
    rig.tp.sendResponse(0x18DAF9F4, hex("5001"));
    QCOMPARE(rig.sent.size(), 1);
    QCOMPARE(rig.sent.at(0).data.toHex(' '), frame.toHex(' '));
    // The last consecutive frame of a long answer is padded the same way.
    rig.sent.clear();
    rig.tp.sendResponse(0x18DAF9F4, QByteArray(9, '\x11'));
    rig.feedHex("300000");
    rig.drain();
    QCOMPARE(rig.sent.size(), 2);
    // Nine bytes leave three for the last consecutive frame: PCI plus 3 gives 4 bytes unpadded, or
    // 8 when padded.
    QCOMPARE(rig.sent.at(1).data.size(), padding >= 0 ? 8 : 4);
}

void TestIsoTpServer::consecutiveCounterWraps()
{
    OtaRig rig;
    QByteArray answer;
    // 6 + 7 * 17 = 125 bytes: one first frame and 17 full consecutive frames, 18 frames in all.
    for (int i = 0; i < 6 + 7 * 17; ++i)
        answer.append(char(i));
    rig.tp.sendResponse(0x18DAF9F4, answer);
    rig.feedHex("300000");
    rig.drain();
    QCOMPARE(rig.sent.size(), 18);
    QByteArray pcis;
    // mid(2) skips the two-byte first-frame PCI; mid(1) below skips each consecutive frame's PCI.
    QByteArray payload = rig.sent.at(0).data.mid(2);
    for (int i = 1; i < rig.sent.size(); ++i) {
        pcis.append(rig.sent.at(i).data.at(0));
        payload += rig.sent.at(i).data.mid(1);
    }
    // Sequence numbers run 21 to 2F, wrap to 20 and go on with 21.
    QCOMPARE(pcis.toHex(' '), hex("2122232425262728292A2B2C2D2E2F2021").toHex(' '));
    QCOMPARE(payload, answer);
}

void TestIsoTpServer::flowControlWhileIdleIsIgnored()
{
    OtaRig rig;
    // A flow control with no long answer pending starts no timer and sends nothing.
    rig.feedHex("3000000000000000");
    QVERIFY(!rig.tp.timerActive());
    QVERIFY(rig.sent.isEmpty());
}

void TestIsoTpServer::firstFrameGetsFlowControl()
{
    // 20 bytes of WriteDataByIdentifier: 6 + 7 + 7; answer after the second consecutive frame.
    OtaRig rig;
    rig.feedHex("10142EF190414243");
    QCOMPARE(rig.sent.size(), 1);
    // The flow control carries block size 08 and separation time 0A, the configuration the rig
    // starts with.
    QCOMPARE(rig.sent.at(0).data, hex("30080A"));
    rig.feedHex("2144454647484950");
    QCOMPARE(rig.sent.size(), 1);
    rig.feedHex("2251525354555657");
    QCOMPARE(rig.sent.size(), 2);
    // After 6 + 7 + 7 = 20 bytes the request is complete and answered with 036EF190.
    QCOMPARE(rig.sent.at(1).data, hex("036EF190"));
    QVERIFY(!rig.tp.requestInProgress());
}

void TestIsoTpServer::blockAccounting_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<QByteArray>("flowControl");
    QTest::addColumn<int>("extraFlowControls");
    // 1026 bytes: 6 in the first frame, 1020 in 146 consecutive frames.
    QTest::newRow("BS 8") << 8 << hex("30080A") << 146 / 8;
    // Block sizes are sent as their low byte, so 256 and 1024 both become 00 and no further flow
    // control is sent.
    QTest::newRow("BS 256 is sent as 0") << 256 << hex("30000A") << 0;
    QTest::newRow("BS 1024 is sent as 0") << 1024 << hex("30000A") << 0;
    // With BS 1 every frame but the last (145 of 146) is followed by a flow control.
    QTest::newRow("BS 1") << 1 << hex("30010A") << 145;
    QTest::newRow("BS 0") << 0 << hex("30000A") << 0;
}

void TestIsoTpServer::blockAccounting()
{
    QFETCH(int, blockSize);
    QFETCH(QByteArray, flowControl);
    QFETCH(int, extraFlowControls);
    OtaRig rig;
    rig.cfg.blockSize = blockSize;
    QByteArray request = hex("3601");
    for (int i = 0; i < 1024; ++i)
        request.append(char(i * 7));
    // 1026 is 0x402, hence the first-frame PCI bytes 14 02.
    rig.feed(hex("1402") + request.left(6));
    QCOMPARE(rig.sent.size(), 1);
    QCOMPARE(rig.sent.at(0).data, flowControl);
    int offset = 6;
    quint8 sn = 0x21;
    QList<int> fcAfter;
    int cfCount = 0;
    while (offset < request.size()) {
        const int before = rig.sent.size();
        rig.feed(QByteArray(1, char(sn)) + request.mid(offset, 7));
        ++cfCount;
        offset += 7;
        // Sequence numbers wrap from 2F to 20, as the server expects.
        sn = sn == 0x2F ? 0x20 : sn + 1;
        // A frame sent after the final consecutive frame is the answer, not a flow control, so it
        // is left out.
        if (rig.sent.size() > before && offset < request.size()) {
            QCOMPARE(rig.sent.last().data, flowControl);
            fcAfter << cfCount;
        }
    }
    QCOMPARE(cfCount, 146);
    QCOMPARE(fcAfter.size(), extraFlowControls);
    for (int i = 0; i < fcAfter.size(); ++i)
        QCOMPARE(fcAfter.at(i), (i + 1) * (blockSize & 0xFF));
    QCOMPARE(rig.sent.last().data, hex("027601"));
    QCOMPARE(rig.events.last(), QStringLiteral("传输数据(7601)"));
}

void TestIsoTpServer::everyServiceGetsBlockFlowControls_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<QList<int>>("flowControlAfter"); // consecutive frames received before each further one
    QTest::addColumn<QByteArray>("answer");           // the single frame that answers the request
    // 103 bytes: 6 in the first frame, 97 in 14 consecutive frames.
    const QByteArray write100 = hex("2ED1E0") + QByteArray(100, '\x5A');
    QTest::newRow("WriteDataByIdentifier, BS 8") << write100 << 8 << QList<int>{8} << hex("036ED1E0");
    // 14 frames with BS 4 give flow controls after 4, 8 and 12; frame 16 is never reached.
    QTest::newRow("WriteDataByIdentifier, BS 4") << write100 << 4 << QList<int>{4, 8, 12} << hex("036ED1E0");
    QTest::newRow("WriteDataByIdentifier, BS 0") << write100 << 0 << QList<int>{} << hex("036ED1E0");
    // 43 bytes: 6 + 37 in 6 consecutive frames; the last one completes the request instead.
    QTest::newRow("WriteDataByIdentifier, BS 1")
        << hex("2EF190") + QByteArray(40, 'v') << 1 << QList<int>{1, 2, 3, 4, 5} << hex("036EF190");
    // 30 bytes: 6 + 24 in 4 consecutive frames.
    QTest::newRow("RoutineControl, BS 2")
        << hex("3101FF00") + QByteArray(26, '\x01') << 2 << QList<int>{2} << hex("057101FF0000");
    // 18 bytes: 6 + 12 in 2 consecutive frames.
    QTest::newRow("SecurityAccess key, BS 1")
        << hex("2702") + QByteArray(16, '\x11') << 1 << QList<int>{1} << hex("026702");
}

void TestIsoTpServer::everyServiceGetsBlockFlowControls()
{
    // A tester that honours the block size sends nothing after BS consecutive frames until the next
    // flow control comes, whatever the service of the request.
    QFETCH(QByteArray, request);
    QFETCH(int, blockSize);
    QFETCH(QList<int>, flowControlAfter);
    QFETCH(QByteArray, answer);
    OtaRig rig;
    rig.cfg.blockSize = blockSize;
    // Flow control is 30, the block size byte and separation time 10 (0x0A).
    const QByteArray flowControl = QByteArray(1, '\x30') + char(blockSize) + char(10);
    // The announced length splits across the first-frame PCI: its high nibble goes in the low bits
    // of the first byte and its low byte in the second.
    rig.feed(QByteArray(1, char(0x10 | (request.size() >> 8))) + char(request.size() & 0xFF) +
             request.left(6));
    QCOMPARE(rig.sent.size(), 1);
    QCOMPARE(rig.sent.at(0).data, flowControl);
    QList<int> after;
    int frames = 0;
    quint8 sn = 0x21;
    for (int offset = 6; offset < request.size(); offset += 7) {
        const int before = rig.sent.size();
        rig.feed(QByteArray(1, char(sn)) + request.mid(offset, 7));
        sn = sn == 0x2F ? 0x20 : sn + 1;
        ++frames;
        // offset + 7 < size picks out every frame but the last, whose reply is the answer.
        if (rig.sent.size() > before && offset + 7 < request.size()) {
            QCOMPARE(rig.sent.size(), before + 1);
            QCOMPARE(rig.sent.last().data, flowControl);
            after << frames;
        }
    }
    QCOMPARE(after, flowControlAfter);
    QCOMPARE(rig.sent.last().data, answer);
    // One flow control after the first frame, one per block and the answer, with nothing else
    // sent.
    QCOMPARE(rig.sent.size(), 1 + flowControlAfter.size() + 1);
    QVERIFY(rig.exceptions.isEmpty());
}

void TestIsoTpServer::sequenceErrorResynchronises()
{
    OtaRig rig;
    // 0x20 announces 32 bytes; the first frame carries six of them.
    rig.feedHex("1020360141424344");
    rig.feedHex("2101020304050607");
    // Frame 23 arrives where 22 is due; it is dropped and recorded with the received bytes and the
    // expected number.
    rig.feedHex("2311121314151617"); // 0x22 expected
    QCOMPARE(rig.exceptions.size(), 1);
    QCOMPARE(rig.exceptions.first(), QStringLiteral("OTA功能：SLEN:(23 11 12 13 14 15 16 17), MSLEN:22\t"));
    // The dropped frame's bytes are missing; the counter now follows the tester.
    rig.feedHex("2421222324252627");
    QCOMPARE(rig.exceptions.size(), 1);
    rig.feedHex("2531323334353637");
    QCOMPARE(rig.sent.size(), 1); // only the first flow control so far: 6 + 7 + 7 + 7 = 27 < 32
    rig.feedHex("2641424344454647");
    // Frame 26 brings the count to 34, past the announced 32, so the request completes and is
    // answered with 027601.
    QCOMPARE(rig.sent.size(), 2);
    QCOMPARE(rig.sent.last().data, hex("027601"));
}

void TestIsoTpServer::strayConsecutiveFrameIgnored()
{
    OtaRig rig;
    // Before any first frame, and after a completed request.
    rig.feedHex("2101020304050607");
    rig.feedHex("10083E0001020304");
    rig.feedHex("2105060000000000");
    // The first frame gets its flow control and consecutive frame 21 completes the eight bytes, so
    // two frames have been sent.
    QCOMPARE(rig.sent.size(), 2);
    rig.feedHex("2207080000000000");
    // Neither a next-numbered nor a repeated frame after completion is taken as data.
    rig.feedHex("2107080000000000");
    QCOMPARE(rig.sent.size(), 2);
    QVERIFY(rig.exceptions.isEmpty());
    QVERIFY(rig.events.isEmpty());
}

void TestIsoTpServer::shortFramesNeverReadPastData()
{
    OtaRig rig;
    rig.feed(QByteArray());
    rig.feedHex("10");   // first frame without length byte
    rig.feedHex("1014"); // first frame without service identifier
    QVERIFY(rig.sent.isEmpty());
    // A first frame announcing 5 bytes, fewer than the six it carries, is dropped without any
    // reply.
    rig.feedHex("1005310102030405"); // announces fewer bytes than a first frame carries
    QVERIFY(rig.sent.isEmpty());
    // A request with short consecutive frames only takes the bytes they carry.
    rig.feedHex("100A3101FF00");
    QCOMPARE(rig.sent.size(), 1);
    rig.feedHex("2144");
    rig.feedHex("22454647");
    // 4 + 1 + 3 = 8 of 10 bytes so far, since each frame adds only the bytes it holds.
    QVERIFY(rig.tp.requestInProgress());
    rig.feedHex("234849");
    // The last two bytes bring the total to 10 and the routine answer 057101FF0000 follows.
    QCOMPARE(rig.sent.size(), 2);
    QCOMPARE(rig.sent.last().data, hex("057101FF0000"));
}

void TestIsoTpServer::firstFrameAbandonsRequestInProgress()
{
    OtaRig rig;
    rig.feedHex("1020360141424344");
    rig.feedHex("2101020304050607");
    // The new first frame drops the unfinished 32-byte request without an exception, and the
    // tester present it starts is answered.
    rig.feedHex("10083E0001020304");
    rig.feedHex("2105060000000000");
    QCOMPARE(rig.sent.last().data, hex("027E00"));
    QVERIFY(rig.exceptions.isEmpty());
}

void TestIsoTpServer::otherIdsAndFrameTypesIgnored()
{
    OtaRig rig;
    rig.feedHex("023E00", 0x18DAF4F8);
    // Single-frame length 0x0A is above seven, so the frame is ignored.
    rig.feedHex("0A3E000000000000"); // reserved single-frame length
    rig.feedHex("3100000000000000"); // flow control wait from a tester
    // PCI type 4 is none of the four frame types and is ignored.
    rig.feedHex("4000000000000000");
    QVERIFY(rig.sent.isEmpty());
    QVERIFY(rig.exceptions.isEmpty());
}

QTEST_GUILESS_MAIN(TestIsoTpServer)
#include "test_isotpserver.moc"
