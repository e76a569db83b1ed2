// EOL sequence entries: building from the rows, the hexadecimal-section test, the request an entry
// makes (with its file parts) and the stored list.
#include "features/eolsequence.h"
#include "testsupport.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

// Each private slot is run by QTest in declaration order; a slot with a matching _data slot runs
// once per row added there and reads that row through QFETCH.
class TestEolSequence : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void serviceName_data();
    void serviceName();
    void buildEntry_data();
    void buildEntry();
    void buildCustomEntry_data();
    void buildCustomEntry();
    void isHexSection_data();
    void isHexSection();
    void buildRequest_data();
    void buildRequest();
    void requestFileLimit();
    void storageRoundTrip_data();
    void storageRoundTrip();
    void saveStopsAtFirstEmptyEntry();
    void saveReportsUnwritableFile();
};

void TestEolSequence::initTestCase()
{
    // Turns off every logging category whose name starts with kestrel., so output from the code
    // under test stays out of the test log; it holds for the whole run because initTestCase runs
    // before the first test.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false"));
}

void TestEolSequence::serviceName_data()
{
    QTest::addColumn<QString>("rowText");
    QTest::addColumn<QString>("name");
    // The expected name is the text before the first '(' and a row without one keeps its whole
    // text; a later '(' never counts, so a(b(c gives a.
    QTest::newRow("service row") << QStringLiteral("会话控制(0x10) - DATA：0x") << QStringLiteral("会话控制");
    QTest::newRow("group title") << QStringLiteral("标识读取(0x22)") << QStringLiteral("标识读取");
    QTest::newRow("custom row has no parenthesis")
        << QStringLiteral("自定义1 - DATA：0x") << QStringLiteral("自定义1 - DATA：0x");
    QTest::newRow("first parenthesis counts") << QStringLiteral("a(b(c") << QStringLiteral("a");
}

void TestEolSequence::serviceName()
{
    QFETCH(QString, rowText);
    QFETCH(QString, name);
    QCOMPARE(EolSequence::serviceName(rowText), name);
}

void TestEolSequence::buildEntry_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("sid");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("entry");
    // The expected entry reads <number> NAME|SID|parts: the name is upper-cased, the SID is
    // written as two upper-case hex digits, and each part keeps its own letter case, as the diag
    // row shows.
    QTest::newRow("session control default") << 1 << QStringLiteral("会话控制") << 0x10 << QStringList{"03"}
                                             << QStringLiteral("<1> 会话控制|10|03");
    QTest::newRow("security access level and key")
        << 2 << QStringLiteral("安全访问") << 0x27 << QStringList{"01", "3C9A51E7"}
        << QStringLiteral("<2> 安全访问|27|01|3C9A51E7");
    // Blanks are removed from the first part, so 01 33 00 followed by a run of blanks becomes
    // 013300.
    QTest::newRow("masked field blanks removed")
        << 3 << QStringLiteral("例程控制") << 0x31 << QStringList{"01 33 00            "}
        << QStringLiteral("<3> 例程控制|31|013300");
    QTest::newRow("lower-case data stays, head upper-case")
        << 4 << QStringLiteral("diag") << 0x3e << QStringList{"ab cd"} << QStringLiteral("<4> DIAG|3E|abcd");
    // A first part of only blanks leaves nothing, and the entry then ends after the SID with no
    // trailing separator.
    QTest::newRow("empty data: head only")
        << 5 << QStringLiteral("请求下载") << 0x34 << QStringList{"   "} << QStringLiteral("<5> 请求下载|34");
    // An empty later part is dropped together with its separator.
    QTest::newRow("empty second part skipped")
        << 6 << QStringLiteral("安全访问") << 0x27 << QStringList{"02", ""}
        << QStringLiteral("<6> 安全访问|27|02");
    QTest::newRow("DID read with file")
        << 7 << QStringLiteral("标识读取") << 0x22 << QStringList{"F1 90", "FOP_W_C:/data/vin.bin"}
        << QStringLiteral("<7> 标识读取|22|F190|FOP_W_C:/data/vin.bin");
    // A file part is only trimmed at its ends; the blank inside my data stays, unlike the blanks
    // of the first part.
    QTest::newRow("blank inside a path kept, around it trimmed")
        << 8 << QStringLiteral("标识写入") << 0x2E << QStringList{"D1 E0", " FOP_R_C:/my data/cal.bin "}
        << QStringLiteral("<8> 标识写入|2E|D1E0|FOP_R_C:/my data/cal.bin");
    QTest::newRow("two-digit number") << 10 << QStringLiteral("测试在线") << 0x3E << QStringList{"80"}
                                      << QStringLiteral("<10> 测试在线|3E|80");
    // SID 0x01 is zero-padded to 01, and with no parts the entry is the head alone.
    QTest::newRow("single-digit SID padded")
        << 11 << QStringLiteral("x") << 0x01 << QStringList{} << QStringLiteral("<11> X|01");
}

void TestEolSequence::buildEntry()
{
    QFETCH(int, number);
    QFETCH(QString, name);
    QFETCH(int, sid);
    QFETCH(QStringList, parts);
    QFETCH(QString, entry);
    // The sid column is an int, so it is narrowed to quint8 here; every row uses a value up to
    // 0xFF.
    QCOMPARE(EolSequence::buildEntry(number, name, quint8(sid), parts), entry);
}

void TestEolSequence::buildCustomEntry_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("entry");
    // A custom entry is the label as given, one separator, and the data with all blanks removed:
    // 10 03 gives 1003.
    QTest::newRow("data") << 3 << QStringLiteral("10 03") << QStringLiteral("<3> 自定义1 - DATA：0x|1003");
    // The separator stays even when removing the blanks leaves no data.
    QTest::newRow("empty data ends in separator")
        << 4 << QStringLiteral("   ") << QStringLiteral("<4> 自定义1 - DATA：0x|");
    QTest::newRow("no case change") << 5 << QStringLiteral("2e f1 90")
                                    << QStringLiteral("<5> 自定义1 - DATA：0x|2ef190");
}

void TestEolSequence::buildCustomEntry()
{
    QFETCH(int, number);
    QFETCH(QString, data);
    QFETCH(QString, entry);
    // Every row uses the same label, so only the number and the data vary.
    QCOMPARE(EolSequence::buildCustomEntry(number, QStringLiteral("自定义1 - DATA：0x"), data), entry);
}

void TestEolSequence::isHexSection_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("bytes");
    // A hex section is an optional lower-case 0x followed by at least one hex digit of either case
    // and nothing else; 0X, blanks, other letters or a 0x after the first digit make it no hex
    // section.
    QTest::newRow("empty") << QString() << false << QByteArray();
    QTest::newRow("pair") << QStringLiteral("10") << true << QByteArray::fromHex("10");
    QTest::newRow("prefix 0x") << QStringLiteral("0x1003") << true << QByteArray::fromHex("1003");
    QTest::newRow("prefix alone") << QStringLiteral("0x") << false << QByteArray();
    QTest::newRow("upper-case prefix is no prefix") << QStringLiteral("0X10") << false << QByteArray();
    QTest::newRow("lower case") << QStringLiteral("abcdef") << true << QByteArray::fromHex("abcdef");
    // An odd digit count gets a leading zero nibble: 1 gives 01 and 123 gives 01 23.
    QTest::newRow("odd digits: leading zero nibble")
        << QStringLiteral("1") << true << QByteArray::fromHex("01");
    QTest::newRow("odd digits, longer") << QStringLiteral("123") << true << QByteArray::fromHex("0123");
    QTest::newRow("blank inside") << QStringLiteral("10 03") << false << QByteArray();
    QTest::newRow("non-hex letter") << QStringLiteral("1G") << false << QByteArray();
    QTest::newRow("file part") << QStringLiteral("FOP_R_a.bin") << false << QByteArray();
    QTest::newRow("prefix in the middle") << QStringLiteral("100x") << false << QByteArray();
}

void TestEolSequence::isHexSection()
{
    QFETCH(QString, section);
    QFETCH(bool, hex);
    QFETCH(QByteArray, bytes);
    QCOMPARE(EolSequence::isHexSection(section), hex);
    // hexSectionBytes is checked only for text that isHexSection accepts.
    if (hex)
        QCOMPARE(EolSequence::hexSectionBytes(section), bytes);
}

void TestEolSequence::buildRequest_data()
{
    // %D stands for a scratch folder holding data.bin (01 02 03) and "my file.bin" (AA BB).
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("writePath");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("ignored");
    // The payload joins the bytes of the hex sections after the name, in order: 10|03 gives 10 03,
    // an empty section such as the one in 27|01||3C adds nothing, and a custom entry's data counts
    // as one hex section.
    QTest::newRow("service entry") << "<1> 会话控制|10|03" << QByteArray::fromHex("1003") << QString() << true
                                   << QStringList();
    QTest::newRow("head only") << "<1> 请求下载|34" << QByteArray::fromHex("34") << QString() << true
                               << QStringList();
    QTest::newRow("custom entry") << "<2> 自定义1|2ef190aa" << QByteArray::fromHex("2EF190AA") << QString()
                                  << true << QStringList();
    QTest::newRow("empty custom entry")
        << "<3> 自定义2|" << QByteArray() << QString() << true << QStringList();
    QTest::newRow("empty section in the middle")
        << "<4> 安全访问|27|01||3C" << QByteArray::fromHex("27013C") << QString() << true << QStringList();
    // An FOP_R_ section puts the named file's bytes at its place in the payload, so 2E|D1E0 with
    // data.bin gives 2E D1 E0 01 02 03, and a hex section after the file follows the file's bytes.
    QTest::newRow("read file in place")
        << "<5> 标识写入|2E|D1E0|FOP_R_%D/data.bin" << QByteArray::fromHex("2ED1E0010203") << QString()
        << true << QStringList();
    QTest::newRow("read file with a blank in its name")
        << "<5> 标识写入|2E|D1E0|FOP_R_%D/my file.bin" << QByteArray::fromHex("2ED1E0AABB") << QString()
        << true << QStringList();
    QTest::newRow("file between hex sections")
        << "<6> 自定义1|36|FOP_R_%D/data.bin|FF" << QByteArray::fromHex("36010203FF") << QString() << true
        << QStringList();
    // An FOP_W_ section adds no bytes; it only sets writePath.
    QTest::newRow("write file named")
        << "<7> 标识读取|22|F190|FOP_W_%D/vin.bin" << QByteArray::fromHex("22F190") << "%D/vin.bin" << true
        << QStringList();
    // A read file that cannot be found, or a file part with no name, makes the request fail with a
    // non-empty error text.
    QTest::newRow("missing read file")
        << "<8> 标识写入|2E|D1E0|FOP_R_%D/none.bin" << QByteArray() << QString() << false << QStringList();
    QTest::newRow("read file without name")
        << "<8> 标识写入|2E|D1E0|FOP_R_" << QByteArray() << QString() << false << QStringList();
    QTest::newRow("write file without name")
        << "<8> 标识读取|22|F190|FOP_W_" << QByteArray() << QString() << false << QStringList();
    // Text that is neither hex nor a file part, like zz, is left out of the payload and listed in
    // ignoredParts.
    QTest::newRow("other text ignored")
        << "<9> 会话控制|10|zz|03" << QByteArray::fromHex("1003") << QString() << true << QStringList{"zz"};
}

void TestEolSequence::buildRequest()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, payload);
    QFETCH(QString, writePath);
    QFETCH(bool, ok);
    QFETCH(QStringList, ignored);
    // Each row gets a fresh temporary folder holding the two read files, which is removed when the
    // row ends.
    QTemporaryDir dir;
    QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("data.bin")), QByteArray::fromHex("010203")));
    QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("my file.bin")), QByteArray::fromHex("AABB")));
    // %D is replaced in both the entry and the expected writePath, so both name the same folder.
    entry.replace(QLatin1String("%D"), dir.path());
    writePath.replace(QLatin1String("%D"), dir.path());

    const EolSequence::Request request = EolSequence::buildRequest(entry);
    QCOMPARE(request.ok(), ok);
    if (!ok) {
        QVERIFY(!request.error.isEmpty());
        return;
    }
    // Comparing hex text makes a mismatch print readable bytes.
    QCOMPARE(request.payload.toHex(), payload.toHex());
    QCOMPARE(request.writePath, writePath);
    QCOMPARE(request.ignoredParts, ignored);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("vin.bin")))); // opened only when the entry is sent
}

void TestEolSequence::requestFileLimit()
{
    // A request carries at most 4095 bytes (12-bit first-frame length): the file must fit behind the
    // bytes before it, and a larger file is refused before it is read.
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("big.bin")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // QFile::resize sets the file to exactly that many bytes without the test writing any content.
    QVERIFY(f.resize(4092));
    f.close();
    const QString entry = QStringLiteral("<1> 标识写入|2E|D1E0|FOP_R_") + f.fileName();
    const EolSequence::Request fits = EolSequence::buildRequest(entry);
    QVERIFY(fits.ok());
    // The three bytes 2E D1 E0 plus 4092 file bytes give exactly 4095.
    QCOMPARE(fits.payload.size(), 4095);
    // Growing the file by one byte makes 4096, one over the limit; the error text must name the
    // file's size, 4093.
    QVERIFY(f.resize(4093));
    const EolSequence::Request tooLarge = EolSequence::buildRequest(entry);
    QVERIFY(!tooLarge.ok());
    QVERIFY2(tooLarge.error.contains(QLatin1String("4093")), qPrintable(tooLarge.error));
}

void TestEolSequence::storageRoundTrip_data()
{
    QTest::addColumn<QStringList>("entries");
    // The rows cover an empty list, a single entry, and entries holding commas, quotes and blanks,
    // which the INI storage must give back unchanged.
    QTest::newRow("empty list") << QStringList();
    QTest::newRow("one entry") << QStringList{"<1> 会话控制|10|03"};
    QTest::newRow("several, with separators and quotes") << QStringList{
        "<1> 会话控制|10|03", "<2> 自定义1 - DATA：0x|1003", "<3> 标识读取|22|F190|FOP_W_C:/a, b/\"v\".bin",
        "<4> 标识写入|2E|D1E0|FOP_R_/tmp/x y.bin"};
}

void TestEolSequence::storageRoundTrip()
{
    QFETCH(QStringList, entries);
    TestSupport::ScopedWorkDir work;
    {
        // This QSettings lives only inside the block; its destructor writes the file, so the
        // second QSettings below reads what reached the disk rather than cached values.
        QSettings settings(QLatin1String(EolSequence::ConfigPath), QSettings::IniFormat);
        // Both objects use the UTF-8 INI codec so the Chinese names read back as written.
        settings.setIniCodec("UTF-8");
        QString error;
        QVERIFY2(EolSequence::saveSequences(settings, entries, &error), qPrintable(error));
    }
    // The relative path Configs/EOLConfigTable.ini is checked directly, so ConfigPath must name
    // that file relative to the current folder.
    QVERIFY(QFile::exists(QStringLiteral("Configs/EOLConfigTable.ini")));
    QSettings again(QStringLiteral("Configs/EOLConfigTable.ini"), QSettings::IniFormat);
    again.setIniCodec("UTF-8");
    QCOMPARE(EolSequence::loadSequences(again), entries);
    // The entries are stored in the SequConfig group.
    QVERIFY(again.childGroups().contains(QStringLiteral("SequConfig")));
}

void TestEolSequence::saveStopsAtFirstEmptyEntry()
{
    TestSupport::ScopedWorkDir work;
    QSettings settings(QLatin1String(EolSequence::ConfigPath), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    // Saving stops at the first empty entry, so the entry after it is not stored either.
    QVERIFY(EolSequence::saveSequences(settings, {"<1> A|10|03", "<2> B|3E|80", "", "<3> C|11|01"}));
    QCOMPARE(EolSequence::loadSequences(settings), (QStringList{"<1> A|10|03", "<2> B|3E|80"}));
    // A list that begins with an empty entry yields nothing to save.
    QCOMPARE(EolSequence::entriesToSave({"", "<1> A|10|03"}), QStringList());
}

void TestEolSequence::saveReportsUnwritableFile()
{
    TestSupport::ScopedWorkDir work;
    // "Configs" is a file, so the settings file cannot be created.
    QFile blocker(QStringLiteral("Configs"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings settings(QLatin1String(EolSequence::ConfigPath), QSettings::IniFormat);
    QString error;
    // Saving fails, and the error text names the settings file.
    QVERIFY(!EolSequence::saveSequences(settings, {"<1> A|10|03"}, &error));
    QVERIFY2(error.contains(QLatin1String("EOLConfigTable.ini")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestEolSequence)
#include "test_eolsequence.moc"
