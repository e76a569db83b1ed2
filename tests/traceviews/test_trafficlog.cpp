/*
 * Tests the trace-log path from end to end. BLF and ASC writers are filled with a made-up frame
 * mix, then read back by an external python-can script, by our BLF reader, by the BLF converter
 * and by the playback line parser. The traffic recorder is fed monitor batches, and its files are
 * checked the same way. The playback player is driven tick by tick over a BLF built by a second
 * script. Each expected frame becomes one text line in the shape the script prints, so whole logs
 * compare as string lists. Timed play runs on an injected microsecond clock.
 */
#include "formats/ascwriter.h"
#include "formats/blfconverter.h"
#include "formats/blfreader.h"
#include "formats/blfwriter.h"
#include "formats/playbacklineparser.h"
#include "tools/playbackplayer.h"
#include "tools/trafficrecorder.h"
#include "testsupport.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

namespace
{
const QString PeerScript = QStringLiteral(KESTREL_TEST_SOURCE_DIR "/log_peer.py");
const QString SourceScript = QStringLiteral(KESTREL_TEST_SOURCE_DIR "/blf_source.py");

// Runs the Debian Python with the given arguments, waiting up to 120000 ms (two minutes). Any
// timeout, crash or nonzero exit logs stderr and returns "<failed>". That text matches no expected
// output, so the calling comparison fails visibly instead of hanging or passing on empty output.
QString runPython(const QStringList &args)
{
    QProcess p;
    p.start(TestSupport::debianPython(), args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "python failed" << args << p.readAllStandardError();
        return QStringLiteral("<failed>");
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Frames as python-can reads them: "<time 0.1 ms> <channel> <R|T> <id> <X|S> <D|R> <dlc> <data>".
QStringList peerFrames(const QString &path)
{
    const QString out = runPython({PeerScript, "frames", path});
    // Splitting an empty string would give one empty element, so empty output is turned into an
    // empty list; this lets an empty log compare equal to QStringList().
    return out.isEmpty() ? QStringList() : out.split('\n');
}

QString expectedLine(const LogFrame &f)
{
    // The time is truncated to 0.1 ms units, which is exact for mix() times since they are whole
    // multiples of 100000 ns. The id is uppercase hex without padding, so 0x0CF00400 prints as
    // CF00400. Data is uppercase hex with no separators, or "-" for remote or empty frames.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
        .arg(f.timeNs / 100000)
        .arg(f.channel)
        .arg(f.sent ? "T" : "R")
        .arg(QString::number(f.canid, 16).toUpper())
        .arg(f.extended ? "X" : "S")
        .arg(f.remote ? "R" : "D")
        .arg(f.length)
        .arg(f.remote || f.length == 0 ? QStringLiteral("-")
                                       : QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(f.data), f.length).toHex().toUpper()));
}

// A traffic mix: both channels, both directions, standard and extended, DLC 0 to 8, a remote frame,
// adapter times in 0.1 ms.
QVector<LogFrame> mix(int count)
{
    QVector<LogFrame> out;
    for (int i = 0; i < count; ++i) {
        LogFrame f;
        // Time is i*3 plus i%7, in 0.1 ms steps: i=1 gives 300000+100000 = 400000 ns, which is the
        // 0.000400 s seen in the ASC check.
        f.timeNs = quint64(i) * 3 * 100000 + (i % 7) * 100000;
        f.channel = quint16(i % 2);
        // Every fifth frame is sent. Frames with i divisible by 3 are standard. Frames with i
        // divisible by 97 are remote with length 0. Data length cycles 0..8 through i%9.
        f.sent = i % 5 == 0;
        f.extended = i % 3 != 0;
        // Extended ids are 0x18FEF100 plus i%250; standard ids stay within 0x100..0x7FF. Example:
        // i=1 gives 0x18FEF101 and i=0 gives 0x100.
        f.canid = f.extended ? 0x18FEF100u + quint32(i % 250) : quint32(0x100 + i % 0x700);
        f.remote = i % 97 == 0;
        f.length = quint8(f.remote ? 0 : i % 9);
        for (int b = 0; b < f.length; ++b)
            f.data[b] = quint8(i * 7 + b);
        out.append(f);
    }
    return out;
}

// Builds a monitor record as the recorder receives it. Ids above 0x7FF are marked extended, and
// every record is a data frame. timeStamp is the adapter time in 0.1 ms units, so 5000 comes back
// from the log as 5000, that is 0.5 s.
MonitorRecord record(quint32 canid, quint32 timeStamp, bool sent, qint64 localMs, const QByteArray &data)
{
    CanBusData f;
    f.canid = canid;
    f.timeStamp = timeStamp;
    f.frameType = canid > 0x7FF ? CanBusTypes::ExtendedFrame : CanBusTypes::StandardFrame;
    f.frameFormat = CanBusTypes::DataFrame;
    f.data = data;
    return MonitorRecord::fromFrame(f, localMs, sent);
}
} // namespace

class TestTrafficLog : public QObject
{
    Q_OBJECT
private slots:
    void blfReadsBackInPythonCanAndOurConverter();
    void nanosecondTimesAndEmptyLog();
    void ascReadsBackInPythonCanAndPlayback();
    void recorderMergesChannelsAndKeepsAdapterTimes();
    void recorderReportsFailedWrites();
    void recorderCannotCreateFile();
    void blfPlaysSequentially();
    void blfTimedPlayFollowsWholeGaps();
};

void TestTrafficLog::blfReadsBackInPythonCanAndOurConverter()
{
    TestSupport::ScopedWorkDir dir;
    const QString path = dir.filePath("mix.blf");
    // 6000 frames split 2500 + 3500 over two write calls, so frames cross both call and container
    // boundaries.
    const QVector<LogFrame> frames = mix(6000); // three containers
    BlfWriter writer;
    const QDateTime start(QDate(2024, 3, 5), QTime(8, 9, 10, 120));
    QVERIFY(writer.open(path, start));
    QVERIFY(writer.write(frames.constData(), 2500));
    QVERIFY(writer.write(frames.constData() + 2500, frames.size() - 2500));
    QVERIFY(writer.close());
    QCOMPARE(writer.frameCount(), qint64(frames.size()));
    // The size the writer reports must match the file on disk after close, so nothing stays
    // buffered.
    QCOMPARE(writer.fileSize(), QFileInfo(path).size());

    QStringList expected;
    for (const LogFrame &f : frames)
        expected << expectedLine(f);
    QCOMPARE(peerFrames(path), expected);
    // The script prints the measurement start in epoch seconds with three decimals, so the 120 ms
    // of the start time must survive in the header.
    QCOMPARE(runPython({PeerScript, "start", path}),
             QString::number(start.toMSecsSinceEpoch() / 1000.0, 'f', 3));

    // Our reader: statistics and every object.
    BlfReader reader;
    QVERIFY(reader.open(path));
    VBLFileStatisticsEx stats;
    // The statistics struct carries its own size, which is set to the format's value before the
    // reader fills it.
    stats.mStatisticsSize = BlfFormat::StatisticsSize;
    QVERIFY(reader.statistics(&stats));
    QCOMPARE(stats.mObjectCount, quint32(frames.size()));
    QCOMPARE(stats.mFileSize, quint64(QFileInfo(path).size()));
    QCOMPARE(stats.mMeasurementStartTime.wYear, quint16(2024));
    QCOMPARE(stats.mMeasurementStartTime.wDayOfWeek, quint16(2)); // Tuesday, Sunday being 0
    QCOMPARE(stats.mMeasurementStartTime.wMilliseconds, quint16(120));
    reader.close();

    // The converter writes one CSV line per frame with the right time, channel from 1 and direction.
    const QString csv = dir.filePath("mix.csv");
    // A return value of 0 means the conversion succeeded.
    QCOMPARE(BlfConverter::run(BlfConverter::CsvFormat, path, csv), 0);
    const QList<QByteArray> lines = TestSupport::readFile(csv).split('\n');
    QCOMPARE(lines.size(), frames.size() + 2); // header, frames, empty after the last line end
    // Samples cover the first frame, i=0 and 97 (remote, no data bytes), a mid-file frame and the
    // last frame.
    for (const int i : {0, 1, 5, 97, 2731, 5999}) {
        const LogFrame &f = frames.at(i);
        // Time is seconds with six decimals. The channel is shown 1-based. The id is "0x" plus
        // uppercase hex. The direction is one of two fixed texts.
        QByteArray want = QByteArray::number(double(f.timeNs) / 1e9, 'f', 6) + ',' + QByteArray::number(f.channel + 1) +
                          ",0x" + QByteArray::number(f.canid, 16).toUpper() + ',' +
                          (f.sent ? QStringLiteral("发送") : QStringLiteral("接收")).toUtf8() + ',' +
                          QByteArray::number(f.length) + ',';
        for (int b = 0; b < f.length; ++b)
            want += QByteArray::number(f.data[b] | 0x100, 16).mid(1).toUpper() + ' ';
        QCOMPARE(lines.at(i + 1), want);
    }
}

void TestTrafficLog::nanosecondTimesAndEmptyLog()
{
    TestSupport::ScopedWorkDir dir;
    LogFrame f;
    // 1234567891 ns is 12345.67891 in 0.1 ms units. python-can reports 12346, rounded, not the
    // 12345 that truncating would give.
    f.timeNs = 1234567891; // not a multiple of 10 µs
    f.canid = 0x7E8;
    f.length = 1;
    BlfWriter writer;
    // An invalid QDateTime is accepted as the start time.
    QVERIFY(writer.open(dir.filePath("ns.blf"), QDateTime()));
    QVERIFY(writer.write(&f, 1));
    QVERIFY(writer.close());
    QCOMPARE(peerFrames(dir.filePath("ns.blf")), QStringList{"12346 0 R 7E8 S D 1 00"});

    BlfWriter empty;
    QVERIFY(empty.open(dir.filePath("empty.blf"), QDateTime::currentDateTime()));
    QVERIFY(empty.close());
    QCOMPARE(peerFrames(dir.filePath("empty.blf")), QStringList());
    // Converting a log with no frames still succeeds.
    QCOMPARE(BlfConverter::run(BlfConverter::AscFormat, dir.filePath("empty.blf"), dir.filePath("empty.asc")), 0);
}

void TestTrafficLog::ascReadsBackInPythonCanAndPlayback()
{
    TestSupport::ScopedWorkDir dir;
    const QString path = dir.filePath("mix.asc");
    const QVector<LogFrame> frames = mix(500);
    AscWriter writer;
    QVERIFY(writer.open(path, QDateTime(QDate(2024, 3, 5), QTime(14, 1, 2, 3))));
    QVERIFY(writer.write(frames.constData(), frames.size()));
    QVERIFY(writer.close());
    QStringList expected;
    for (const LogFrame &f : frames)
        expected << expectedLine(f);
    QCOMPARE(peerFrames(path), expected);

    const QList<QByteArray> lines = TestSupport::readFile(path).split('\n');
    // The header prints hour 14 with "pm" and minutes, seconds and milliseconds without zero
    // padding.
    QCOMPARE(lines.at(0), QByteArray("date Mar Tue 5 14:1:2.3 pm 2024"));
    // Data lines begin at index 4. Frame 0 is remote, standard and sent on channel 0, written as
    // channel 1 with "r" and DLC 0. The decimal id 256 is 0x100.
    QCOMPARE(lines.at(4), QByteArray("0.000000 1  100 \tTx  r 0 ID = 256dec"));
    QCOMPARE(lines.at(5), QByteArray("0.000400 2  18FEF101x \tRx  d 1 07 ID = 419361025dec"));
    // The playback reads the data lines back (data frames with 1 to 8 bytes).
    PlaybackLineParser parser;
    // The parser picks its line syntax from the file path's extension.
    parser.setFileType(PlaybackLineParser::fileTypeForPath(path));
    int channel = -1;
    QString canid;
    QString data;
    QVERIFY(parser.isCanDataValid(lines.at(5), channel, canid, data));
    // Channel "2" in the ASC line comes back as the 0-based index 1, and the id comes back as a
    // hex string.
    QCOMPARE(channel, 1);
    QCOMPARE(canid.toUInt(nullptr, 16), 0x18FEF101u);
    QCOMPARE(data, QStringLiteral("07"));
}

void TestTrafficLog::recorderMergesChannelsAndKeepsAdapterTimes()
{
    TestSupport::ScopedWorkDir dir;
    TrafficRecorder recorder;
    QSignalSpy finished(&recorder, &TrafficRecorder::finished);
    TrafficRecorder::Settings s;
    s.path = dir.filePath("both.blf");
    QVERIFY(recorder.start(s));
    // Local time 10:00:00.500 at adapter time 0.5 s: the log's zero is 10:00:00.000.
    const qint64 local0 = QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0, 500)).toMSecsSinceEpoch() +
                          QDateTime(QDate(2024, 3, 5), QTime(10, 0)).offsetFromUtc() * 1000;
    MonitorFeed::Batch batch;
    batch.records[0] = {record(0x18FEF100, 5000, false, local0, "\x01"), record(0x7E0, 5020, true, local0, "\x02"),
                        record(0x18FEF100, 6000, false, local0, "\x03")};
    batch.records[1] = {record(0x0CF00400, 5010, false, local0, "\x04"), record(0x0CF00400, 7000, false, local0, "\x05")};
    // Channel 0 and channel 1 records arrive in separate lists and interleaved in time; the file
    // must hold them merged by timestamp.
    recorder.takeBatch(batch);
    for (int i = 0; i < TrafficRecorder::ChunkFrames; ++i) // a full chunk goes to the writer at once
        recorder.takeBatch([&] {
            MonitorFeed::Batch b;
            b.records[1] = {record(0x100, quint32(8000 + i), true, local0, "")};
            return b;
        }());
    // frameCount already counts every taken frame before stop, whether or not the writer has
    // flushed it.
    QCOMPARE(recorder.frameCount(), qint64(5 + TrafficRecorder::ChunkFrames));
    recorder.stop();
    QVERIFY(!recorder.isRecording());
    // The writer runs asynchronously, so the finished signal and file size are checked only after
    // waiting for it.
    recorder.waitForWriter();
    QCOMPARE(finished.count(), 1);
    // The second finished argument is the success flag.
    QVERIFY(finished.at(0).at(1).toBool());
    QVERIFY(recorder.fileSize() > 0);
    const QStringList frames = peerFrames(s.path);
    QCOMPARE(frames.size(), 5 + TrafficRecorder::ChunkFrames);
    QCOMPARE(frames.mid(0, 5), QStringList({"5000 0 R 18FEF100 X D 1 01", "5010 1 R CF00400 X D 1 04",
                                            "5020 0 T 7E0 S D 1 02", "6000 0 R 18FEF100 X D 1 03",
                                            "7000 1 R CF00400 X D 1 05"}));
    // The last filler frame is on channel 1, sent, standard id 0x100 and empty, so its data prints
    // as "-".
    QCOMPARE(frames.last(), QStringLiteral("%1 1 T 100 S D 0 -").arg(8000 + TrafficRecorder::ChunkFrames - 1));

    // One channel only; nothing of the other.
    s.path = dir.filePath("one.asc");
    s.format = TrafficLogWriter::AscLog;
    // channels is a bit mask: 0x2 keeps only channel 1, so the three channel 0 records are
    // dropped. The same recorder is reused after stop.
    s.channels = 0x2;
    QVERIFY(recorder.start(s));
    recorder.takeBatch(batch);
    recorder.stop();
    recorder.waitForWriter();
    QCOMPARE(peerFrames(s.path), QStringList({"5010 1 R CF00400 X D 1 04", "7000 1 R CF00400 X D 1 05"}));
}

void TestTrafficLog::recorderReportsFailedWrites()
{
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("no /dev/full");
    TrafficRecorder recorder;
    QSignalSpy finished(&recorder, &TrafficRecorder::finished);
    TrafficRecorder::Settings s;
    // Writes to /dev/full fail with "no space left", so the first flushed chunk must fail.
    s.path = "/dev/full";
    QVERIFY(recorder.start(s));
    // Each pass sends one full chunk and waits for the writer, up to 10 passes, until the failure
    // stops the recording.
    for (int n = 0; n < 10 && recorder.isRecording(); ++n) {
        MonitorFeed::Batch b;
        for (int i = 0; i < TrafficRecorder::ChunkFrames; ++i)
            b.records[0].append(record(0x18FEF100 + quint32(i), quint32(n * 100000 + i), false, 0, "12345678"));
        recorder.takeBatch(b);
        recorder.waitForWriter();
    }
    QVERIFY(!recorder.isRecording()); // the full disk ended it by itself
    recorder.waitForWriter();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!finished.at(0).at(1).toBool());
    // On failure the flag is false and the third argument carries an error message.
    QVERIFY(!finished.at(0).at(2).toString().isEmpty());
}

void TestTrafficLog::recorderCannotCreateFile()
{
    TrafficRecorder recorder;
    TrafficRecorder::Settings s;
    s.path = "/nonexistent-folder/x.blf";
    QString error;
    // Start fails at once when the file cannot be created, and fills the error text.
    QVERIFY(!recorder.start(s, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!recorder.isRecording());
}

void TestTrafficLog::blfPlaysSequentially()
{
    TestSupport::ScopedWorkDir dir;
    // The uppercase ".BLF" extension must still be played as BLF.
    const QString path = dir.filePath("play.BLF");
    // The generator script prints nothing on success.
    QCOMPARE(runPython({SourceScript, path}), QString());
    PlaybackPlayer player;
    QSignalSpy sent(&player, &PlaybackPlayer::sendData);
    QSignalSpy finished(&player, &PlaybackPlayer::finished);
    QSignalSpy count(&player, &PlaybackPlayer::lineCountKnown);
    PlaybackPlayer::Settings s;
    s.path = path;
    s.framesPerTick = 3;
    player.start(s);
    // With three frames per tick, the first tick sends frames 1 to 3 and reports that the file has
    // four.
    player.doFileSendTimeout();
    QCOMPARE(sent.count(), 3);
    QCOMPARE(count.count(), 1);
    QCOMPARE(count.at(0).at(0).toInt(), 4);
    player.doFileSendTimeout();
    QCOMPARE(sent.count(), 4);
    // The third tick finds no frames left and finishes; an empty finished message means no error.
    player.doFileSendTimeout();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QString());
    QVERIFY(!player.isPlaying());

    QList<int> channels;
    QList<CanBusData> frames;
    for (const QList<QVariant> &args : sent) {
        channels << args.at(0).toInt();
        frames << args.at(1).value<CanBusData>();
    }
    // Recorded channels 1 and 2 (python-can's 0 and 1) play on 0 and 1, channel 3 on 1.
    QCOMPARE(channels, QList<int>({0, 1, 0, 1}));
    QCOMPARE(frames.at(0).canid, 0x18FEF100u);
    QCOMPARE(frames.at(0).frameType, CanBusTypes::ExtendedFrame);
    QCOMPARE(frames.at(0).data, QByteArray::fromHex("0102030405060708"));
    QCOMPARE(frames.at(1).canid, 0x123u);
    QCOMPARE(frames.at(1).frameType, CanBusTypes::StandardFrame);
    QCOMPARE(frames.at(1).data, QByteArray::fromHex("AABB"));
    QCOMPARE(frames.at(2).frameFormat, CanBusTypes::RemoteFrame);
    QCOMPARE(frames.at(3).data, QByteArray::fromHex("025003"));

    // A chosen channel overrides the recorded one; loop play starts over at the end.
    sent.clear();
    // Channel index 2 sends every frame on channel 1, whatever the recorded channel.
    s.channelIndex = 2;
    s.playType = PlaybackPlayer::LoopPlay;
    s.framesPerTick = 10;
    QSignalSpy loops(&player, &PlaybackPlayer::loopCompleted);
    player.start(s);
    player.doFileSendTimeout(); // all four, then the end: the next tick starts over
    QCOMPARE(loops.count(), 1);
    QCOMPARE(sent.count(), 4);
    for (const QList<QVariant> &args : sent)
        QCOMPARE(args.at(0).toInt(), 1);
    player.stop();

    // A damaged file says so.
    QByteArray bytes = TestSupport::readFile(path);
    // Dropping the last 20 bytes cuts into the file's last object, so reading it must fail.
    bytes.truncate(bytes.size() - 20);
    QVERIFY(TestSupport::writeFile(dir.filePath("cut.blf"), bytes));
    s.path = dir.filePath("cut.blf");
    s.playType = PlaybackPlayer::SequentialPlay;
    finished.clear();
    player.start(s);
    // Ticks run until the player stops, up to five, so the test ends even if playback does not.
    for (int i = 0; i < 5 && player.isPlaying(); ++i)
        player.doFileSendTimeout();
    QCOMPARE(finished.count(), 1);
    // The error message names the damaged file.
    QVERIFY(finished.at(0).at(0).toString().contains(QStringLiteral("cut.blf")));
}

void TestTrafficLog::blfTimedPlayFollowsWholeGaps()
{
    TestSupport::ScopedWorkDir dir;
    const QString path = dir.filePath("play.blf");
    QCOMPARE(runPython({SourceScript, path}), QString());
    PlaybackPlayer player;
    qint64 nowUs = 7000000;
    // The clock returns microseconds; the player reads nowUs through the reference, so advancing
    // it moves time forward.
    player.setClock([&nowUs] { return nowUs; });
    QSignalSpy sent(&player, &PlaybackPlayer::sendData);
    PlaybackPlayer::Settings s;
    s.path = path;
    s.playType = PlaybackPlayer::TimedPlay;
    player.start(s);
    // The timer's interval shows how long the player waits before the next frame is due.
    QTimer *timer = player.findChild<QTimer *>("playTimer");
    player.doFileSendTimeout(); // the first frame at once, the second 250 ms later
    QCOMPARE(sent.count(), 1);
    QCOMPARE(timer->interval(), 250);
    nowUs += 250000;
    player.doFileSendTimeout();
    QCOMPARE(sent.count(), 2);
    // The file's second gap is 1250 ms. It is kept as one interval, not capped or split.
    QCOMPARE(timer->interval(), 1250); // a gap of more than a second is played whole
    nowUs += 1250000;
    player.doFileSendTimeout();
    QCOMPARE(sent.count(), 3);
    QVERIFY(timer->interval() <= 1); // the last frame is due 1 ms later
    nowUs += 1500; // late: due frames go at once
    // 1500 µs after the last tick, the 1 ms gap is already over, so this tick sends the frame and
    // ends playback.
    player.doFileSendTimeout();
    QCOMPARE(sent.count(), 4);
    QVERIFY(!player.isPlaying());
}

QTEST_GUILESS_MAIN(TestTrafficLog)
#include "test_trafficlog.moc"
