// Condition triggers: pattern matching, trigger-file parsing, group files and playback queueing.
#include "features/condtrigmatcher.h"
#include "features/condtrigplayer.h"
#include "features/condtrigstore.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

// Each *_data slot fills the rows that the slot of the same name reads with QFETCH.
class TestCondTrig : public QObject
{
    Q_OBJECT
private slots:
    void patternMatches_data();
    void patternMatches();
    void usablePattern_data();
    void usablePattern();
    void parseLine_data();
    void parseLine();
    void readFile();
    void readMissingFile();
    void fileKey_data();
    void fileKey();
    void groupsListedFromFolder();
    void saveKeepsStoredValuesOfEmptyFields();
    void defaultGroupRoundTrip();
    void missingFolderGivesEmptyList();
    void playerSendsWithGap();
    void playerQueuesInsteadOfNesting();
    void playerQueueIsBounded();
};

// Rows expect the pattern to be compared digit by digit against the data's hex, with x or X
// matching any digit and blanks dropped; a shorter pattern matches as a prefix, a longer one never
// matches, and an empty pattern matches everything, empty data included.
void TestCondTrig::patternMatches_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("matches");
    QTest::newRow("01XX on 01 7F") << QStringLiteral("01XX") << QByteArray::fromHex("017F") << true;
    QTest::newRow("01XX on 02 7F") << QStringLiteral("01XX") << QByteArray::fromHex("027F") << false;
    QTest::newRow("lower-case x and digits") << QStringLiteral("0axx") << QByteArray::fromHex("0AFF") << true;
    QTest::newRow("blanks ignored") << QStringLiteral("01 XX 03") << QByteArray::fromHex("01020304") << true;
    QTest::newRow("empty pattern matches all") << QString() << QByteArray::fromHex("FF") << true;
    QTest::newRow("empty pattern, empty data") << QString() << QByteArray() << true;
    // One digit suffices: "0" matches data starting 01.
    QTest::newRow("shorter than data")
        << QStringLiteral("0") << QByteArray::fromHex("0102030405060708") << true;
    QTest::newRow("longer than data never matches")
        << QStringLiteral("01XXXX") << QByteArray::fromHex("0102") << false;
    QTest::newRow("pattern on empty data") << QStringLiteral("XX") << QByteArray() << false;
    // Sixteen digits cover all 8 bytes; only the last byte, 08, is fixed.
    QTest::newRow("full 8 bytes") << QStringLiteral("XXXXXXXXXXXXXX08")
                                  << QByteArray::fromHex("0102030405060708") << true;
}

void TestCondTrig::patternMatches()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, data);
    QFETCH(bool, matches);
    QCOMPARE(CondTrigMatcher::patternMatches(pattern, data), matches);
}

// Rows accept at most 16 digits after blanks are removed, only 0 to 9, A to F and x; blanks alone
// count as usable.
void TestCondTrig::usablePattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("usable");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("masked empty") << QStringLiteral("       ") << true;
    QTest::newRow("hex and wildcards") << QStringLiteral("01 xX aF") << true;
    QTest::newRow("eight bytes") << QStringLiteral("0102030405060708") << true;
    QTest::newRow("nine bytes") << QStringLiteral("010203040506070809") << false;
    QTest::newRow("letter beyond F") << QStringLiteral("0G") << false;
    // Here x is a wildcard digit, not a hex prefix.
    QTest::newRow("x anywhere is a wildcard") << QStringLiteral("0x01") << true;
    // Only x serves as a wildcard; ? is rejected.
    QTest::newRow("wildcard as ?") << QStringLiteral("01??") << false;
}

void TestCondTrig::usablePattern()
{
    QFETCH(QString, pattern);
    QFETCH(bool, usable);
    QCOMPARE(CondTrigMatcher::isUsablePattern(pattern), usable);
}

// Rows expect every frame as its identifier, lower-case hex without leading zeros, and its 8 data
// bytes; an identifier stays in force until the next one, and data fields need exactly 16 hex
// digits.
void TestCondTrig::parseLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("frames"); // "id:hexdata"
    QTest::newRow("id then two data fields")
        << QStringLiteral("0x18FF0017,A1 B2 C3 D4 E5 F6 07 18,AA BB CC DD EE FF 00 12")
        << QStringList{QStringLiteral("18ff0017:a1b2c3d4e5f60718"),
                       QStringLiteral("18ff0017:aabbccddeeff0012")};
    QTest::newRow("upper-case prefix")
        << QStringLiteral("0X7E0,0102030405060708") << QStringList{QStringLiteral("7e0:0102030405060708")};
    QTest::newRow("trailing x names the id") << QStringLiteral("18FF0017x,0102030405060708")
                                             << QStringList{QStringLiteral("18ff0017:0102030405060708")};
    QTest::newRow("data before id sends nothing for it")
        << QStringLiteral("0102030405060708,0x100,1112131415161718")
        << QStringList{QStringLiteral("100:1112131415161718")};
    QTest::newRow("second id switches")
        << QStringLiteral("0x100,0102030405060708,0x200,1112131415161718")
        << QStringList{QStringLiteral("100:0102030405060708"), QStringLiteral("200:1112131415161718")};
    // Rx ends with x but is not hex, so like 0xZZ below it leaves the earlier identifier in place;
    // 1, 0.001 and 8 are too short to be data.
    QTest::newRow("csv columns with other fields")
        << QStringLiteral("1,0.001,0x18FEF100,Rx,8,01 02 03 04 05 06 07 08")
        << QStringList{QStringLiteral("18fef100:0102030405060708")}; // "Rx" is not an identifier
    QTest::newRow("non-hex id field ignored") << QStringLiteral("0x100,0xZZ,0102030405060708")
                                              << QStringList{QStringLiteral("100:0102030405060708")};
    QTest::newRow("short data skipped") << QStringLiteral("0x100,01020304") << QStringList();
    // Exactly 16 digits are required; 17 are rejected, not cut.
    QTest::newRow("17 digits skipped") << QStringLiteral("0x100,01020304050607080") << QStringList();
    QTest::newRow("non-hex skipped") << QStringLiteral("0x100,0102030405060G08") << QStringList();
    // A sign is not a hex digit, so the field is skipped.
    QTest::newRow("sign skipped") << QStringLiteral("0x100,-102030405060708") << QStringList();
    QTest::newRow("empty line") << QString() << QStringList();
    // Blanks after an identifier's 0x form and inside or around data are tolerated.
    QTest::newRow("blanks after id and around data") << QStringLiteral("0x100 , 01 02 03 04 05 06 07 08 ")
                                                     << QStringList{QStringLiteral("100:0102030405060708")};
    // A field is an identifier only when it starts with 0x/0X or ends with x as written.
    QTest::newRow("blank before 0x: no id") << QStringLiteral(" 0x100,0102030405060708") << QStringList();
    QTest::newRow("blank after trailing x: no id")
        << QStringLiteral("100x ,0102030405060708") << QStringList();
    // The rejected second identifier leaves 0x200 in force.
    QTest::newRow("blank before 0x keeps the earlier id")
        << QStringLiteral("0x200, 0x100,0102030405060708")
        << QStringList{QStringLiteral("200:0102030405060708")};
}

void TestCondTrig::parseLine()
{
    QFETCH(QString, line);
    QFETCH(QStringList, frames);
    QStringList got;
    for (const CondTrigFrame &f : CondTrigMatcher::parseLine(line)) {
        // Every parsed frame must be exactly 8 bytes.
        QCOMPARE(f.data.size(), 8);
        got << QStringLiteral("%1:%2").arg(f.canid, 0, 16).arg(QString::fromLatin1(f.data.toHex()));
    }
    QCOMPARE(got, frames);
}

void TestCondTrig::readFile()
{
    TestSupport::ScopedWorkDir work;
    QFile file(QStringLiteral("trig.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The header line, CRLF endings and the empty line must add no frames, leaving two.
    file.write("ID,DATA\r\n0x18FF0017,A1 B2 C3 D4 E5 F6 07 18\r\n\r\n0x7E0,1122334455667788\n");
    file.close();
    QList<CondTrigFrame> frames;
    QString error;
    QVERIFY(CondTrigMatcher::readFile(QStringLiteral("trig.csv"), &frames, &error));
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0).canid, 0x18FF0017u);
    QCOMPARE(frames.at(1).canid, 0x7E0u);
    QCOMPARE(frames.at(1).data, QByteArray::fromHex("1122334455667788"));
}

void TestCondTrig::readMissingFile()
{
    TestSupport::ScopedWorkDir work;
    QList<CondTrigFrame> frames;
    QString error;
    // A missing file fails with error text; an empty path fails too.
    QVERIFY(!CondTrigMatcher::readFile(QStringLiteral("nothere.csv"), &frames, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!CondTrigMatcher::readFile(QString(), &frames, &error));
}

// Rows expect group names mapped to CondTrigs/CONDTRIGS_<name>.ini, an existing prefix not
// doubled, and non-ASCII names kept unchanged.
void TestCondTrig::fileKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << QStringLiteral("Truck") << QStringLiteral("CondTrigs/CONDTRIGS_Truck.ini");
    QTest::newRow("already prefixed")
        << QStringLiteral("CONDTRIGS_Bus") << QStringLiteral("CondTrigs/CONDTRIGS_Bus.ini");
    QTest::newRow("chinese") << QStringLiteral("测试") << QStringLiteral("CondTrigs/CONDTRIGS_测试.ini");
}

void TestCondTrig::fileKey()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(CondTrigStore::groupFilePath(name), path);
}

void TestCondTrig::groupsListedFromFolder()
{
    TestSupport::ScopedWorkDir work;
    QDir().mkpath(QStringLiteral("CondTrigs"));
    for (const char *name : {"CONDTRIGS_Truck.ini", "DefaultConfig.ini", "CONDTRIGS_Bus.txt",
                             "CONDTRIGS_.ini", "x_CONDTRIGS_Van.ini"}) {
        QFile f(QStringLiteral("CondTrigs/") + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Only .ini files count; DefaultConfig.ini, the .txt file and the empty name after the prefix
    // are left out, while x_CONDTRIGS_Van.ini still yields Van. Sorting removes any dependence on
    // directory order.
    QStringList groups = CondTrigStore::listGroups();
    groups.sort();
    QCOMPARE(groups, (QStringList{QStringLiteral("Truck"), QStringLiteral("Van")}));
    // Empty names and names with path parts are rejected; blanks inside are allowed.
    QVERIFY(!CondTrigStore::isValidGroupName(QString()));
    QVERIFY(!CondTrigStore::isValidGroupName(QStringLiteral("../evil")));
    QVERIFY(CondTrigStore::isValidGroupName(QStringLiteral("Truck 2")));
}

void TestCondTrig::saveKeepsStoredValuesOfEmptyFields()
{
    TestSupport::ScopedWorkDir work;
    CondTrigStore::saveCondition(
        QStringLiteral("A"), 2,
        {QStringLiteral("18FF0017"), QStringLiteral("01XX"), QStringLiteral("a.csv")});
    // Empty fields keep the values stored before, so only condData changes.
    CondTrigStore::saveCondition(QStringLiteral("A"), 2, {QString(), QStringLiteral("02XX"), QString()});
    const CondTrigCondition c = CondTrigStore::loadCondition(QStringLiteral("A"), 2);
    QCOMPARE(c.condCanid, QStringLiteral("18FF0017"));
    QCOMPARE(c.condData, QStringLiteral("02XX"));
    QCOMPARE(c.trigPath, QStringLiteral("a.csv"));
    // Slot 3 was never saved, so every field loads empty.
    const CondTrigCondition empty = CondTrigStore::loadCondition(QStringLiteral("A"), 3);
    QVERIFY(empty.condCanid.isEmpty() && empty.condData.isEmpty() && empty.trigPath.isEmpty());
    // The file layout others read: [CondTrigs2] condCanid=...
    QSettings ini(QStringLiteral("CondTrigs/CONDTRIGS_A.ini"), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("CondTrigs2/condCanid")).toString(), QStringLiteral("18FF0017"));
}

void TestCondTrig::defaultGroupRoundTrip()
{
    TestSupport::ScopedWorkDir work;
    // No default group is set before the first setDefaultGroup.
    QVERIFY(CondTrigStore::defaultGroup().isEmpty());
    CondTrigStore::setDefaultGroup(QStringLiteral("卡车"));
    QCOMPARE(CondTrigStore::defaultGroup(), QStringLiteral("卡车"));
    QFile f(QStringLiteral("CondTrigs/DefaultConfig.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("[Parameters]"));
    // The name must appear as raw bytes, not escaped, under KeyName in [Parameters].
    QVERIFY2(text.contains("KeyName=\xe5\x8d\xa1\xe8\xbd\xa6"), text.constData()); // UTF-8 in the file
}

void TestCondTrig::missingFolderGivesEmptyList()
{
    TestSupport::ScopedWorkDir work;
    QVERIFY(CondTrigStore::listGroups().isEmpty());
}

// Frame i holds 8 bytes of value i, so frames stay distinguishable in order.
static QList<CondTrigFrame> framesOf(quint32 canid, int count)
{
    QList<CondTrigFrame> frames;
    for (int i = 0; i < count; ++i) {
        CondTrigFrame f;
        f.canid = canid;
        f.data = QByteArray(8, char(i));
        frames << f;
    }
    return frames;
}

void TestCondTrig::playerSendsWithGap()
{
    CondTrigPlayer player;
    player.setInterval(2);
    QList<QPair<quint32, QByteArray>> sent;
    connect(&player, &CondTrigPlayer::frameDue, this,
            [&](quint32 id, const QByteArray &d) { sent << qMakePair(id, d); });
    // The first frame goes out inside enqueue; each doGapTimeout sends one more, and a timeout
    // after the last sends nothing.
    QVERIFY(player.enqueue(framesOf(0x100, 3)));
    QCOMPARE(sent.size(), 1); // first frame at once, the rest after each gap
    player.doGapTimeout();
    QCOMPARE(sent.size(), 2);
    player.doGapTimeout();
    QCOMPARE(sent.size(), 3);
    player.doGapTimeout();
    QCOMPARE(sent.size(), 3);
    // An empty frame list is refused.
    QVERIFY(!player.enqueue({}));
    // With no gap everything goes at once.
    player.setInterval(0);
    sent.clear();
    player.enqueue(framesOf(0x200, 4));
    QCOMPARE(sent.size(), 4);
}

void TestCondTrig::playerQueuesInsteadOfNesting()
{
    CondTrigPlayer player;
    player.setInterval(5);
    QList<quint32> ids;
    connect(&player, &CondTrigPlayer::frameDue, this, [&](quint32 id, const QByteArray &) { ids << id; });
    player.enqueue(framesOf(0x1, 2));
    // The second playback is queued, not interleaved: after the first frame, five gap timeouts
    // send 0x1, 0x2, 0x2 and then nothing.
    player.enqueue(framesOf(0x2, 2)); // arrives during the first playback's gap
    QCOMPARE(ids, (QList<quint32>{0x1}));
    for (int i = 0; i < 5; ++i)
        player.doGapTimeout();
    QCOMPARE(ids, (QList<quint32>{0x1, 0x1, 0x2, 0x2}));
    // Real timers: the frames keep their order and spacing.
    ids.clear();
    player.enqueue(framesOf(0x3, 3));
    // QTRY waits on real timers for all three frames and for playback to stop.
    QTRY_COMPARE(ids.size(), 3);
    QTRY_VERIFY(!player.isPlaying());
}

void TestCondTrig::playerQueueIsBounded()
{
    CondTrigPlayer player;
    // The long interval keeps the first playback running while the loop enqueues.
    player.setInterval(1000);
    int accepted = 0;
    for (int i = 0; i < CondTrigPlayer::MaxQueuedPlaybacks + 10; ++i)
        accepted += player.enqueue(framesOf(0x1, 2)) ? 1 : 0;
    // Calls past MaxQueuedPlaybacks return false, counting the first call that starts playing.
    QCOMPARE(accepted, CondTrigPlayer::MaxQueuedPlaybacks);
}

// The moc include is needed because the Q_OBJECT test class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestCondTrig)
#include "test_condtrig.moc"
