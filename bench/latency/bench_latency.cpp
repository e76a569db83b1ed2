// The simulated ECU's answer times on the bus while the window is busy: the real main window, shown,
// with the OTA server on and both channels loaded with 7400 frames/s each (a flood process), against
// a tester process that speaks the virtual bus's line protocol directly (TCP_NODELAY, no batching of
// its own), so the times are the ECU's, not the tester's.
//
// 1. request -> answer on the bus: single-frame requests (tester present) and multi-frame requests
//    (first frame -> flow control, last consecutive frame -> answer): median, 99th percentile, maximum;
// 2. an OTA download of 256 KiB with BS 8 / STmin 0 and with BS 0, honouring the server's flow control;
// 3. timed playback of a capture on channel 1 while the monitor scrolls: pacing error of each frame
//    against the file's clock, measured by a recorder process.
//
//   bench_latency [kib=256] [requests=2000]
//
// The program's process is this one; the flood, tester and recorder are child processes of the same
// binary (--flood, --tester, --recorder).

#if __has_include("can/canbusdevice.h")
#include "can/canbusdevice.h"
#else
#include "canbus/canbusdevice.h"
#endif
#include "mainwindow/mainwindow.h"
#include "modules/canbusoperation/canbusoperation.h"
#include "modules/ecufeaturemodules/ecufeatureassemble.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace
{
// The tester sends every request on this identifier; the shown code never checks an identifier on
// the request side.
constexpr quint32 RequestId = 0x18DAF4F9;
// Only frames with this identifier count as ECU answers; the flood's and the playback's frames on
// the same channel are skipped by Tester::receiveFrom.
constexpr quint32 ResponseId = 0x18DAF9F4;
// Frames per second on each channel. runFlood paces by this number, and main prints it.
constexpr int FramesPerSecond = 7400;
// Capture frames carry this value in their top byte and their index in the low 24 bits, so the
// recorder can match each arrival to its line in the capture.
constexpr quint32 PlaybackIdBase = 0x1A000000;

// ---------------------------------------------------------------- the virtual bus, spoken directly

class BusLine
{
public:
    // Connects over TCP to the bus on localhost and joins channel iface by sending
    // "connect:can<iface>". Returns false if the connection is not made within 3 s. The join line
    // is not acknowledged.
    bool open(quint16 port, int iface)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(3000))
            return false;
        // Turns off Nagle's algorithm so each flushed frame leaves at once. Otherwise small writes
        // could be held back and add to the measured times.
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        name = QByteArray("can") + QByteArray::number(iface);
        socket.write("connect:" + name + "\n");
        socket.flush();
        return true;
    }
    void write(quint32 id, const QByteArray &data, bool flush = true)
    {
        // One frame per line, as "<name>:<decimal id>#X#<hex data>". With flush false, frames
        // collect in the socket until flush() is called; the flood uses this to send a backlog in
        // one go.
        socket.write(name + ":" + QByteArray::number(id) + "#X#" + data.toHex() + "\n");
        if (flush)
            socket.flush();
    }
    void flush() { socket.flush(); }
    // The next frame, waiting at most timeoutMs.
    bool read(quint32 *id, QByteArray *data, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            // A line already buffered from an earlier readAll is returned without waiting, so
            // several frames that arrived together are handed out one by one.
            const int nl = buffer.indexOf('\n');
            if (nl >= 0) {
                const QByteArray line = buffer.left(nl);
                buffer.remove(0, nl + 1);
                const QList<QByteArray> parts = line.split('#');
                // Lines without exactly three '#'-separated fields are dropped and the loop goes
                // on. The first field is read as a decimal id and becomes 0 if it is not a number.
                if (parts.size() != 3)
                    continue;
                *id = parts.at(0).toUInt();
                *data = QByteArray::fromHex(parts.at(2));
                return true;
            }
            // The time left is counted from the start of this call, so waits for several partial
            // reads share one timeout.
            const qint64 left = timeoutMs - t.elapsed();
            if (left <= 0)
                return false;
            // Checks bytesAvailable first so that data the socket already holds is taken without
            // blocking.
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(left)))
                return false;
            buffer += socket.readAll();
        }
    }
    // Drops everything received so far, including a partial line in the buffer.
    // waitForReadyRead(0) lets pending socket data in without blocking.
    void discard()
    {
        socket.waitForReadyRead(0);
        socket.readAll();
        buffer.clear();
    }

private:
    QTcpSocket socket;
    QByteArray name;
    QByteArray buffer;
};

// Samples in milliseconds, kept in arrival order; text() sorts a copy.
struct Stats {
    std::vector<double> ms;
    QString text() const
    {
        if (ms.empty())
            return QStringLiteral("no samples");
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        // The quantile index is floor(q·n), capped at n−1. With 2000 samples the median is element
        // 1000 and the 99th percentile is element 1980.
        auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
        return QStringLiteral("median %1 ms, 99th %2 ms, max %3 ms (%4 samples)")
            .arg(at(0.5), 0, 'f', 2)
            .arg(at(0.99), 0, 'f', 2)
            .arg(v.back(), 0, 'f', 2)
            .arg(v.size());
    }
};

// ---------------------------------------------------------------- child processes

int runFlood(quint16 port, int seconds)
{
    // One connection per channel, can0 and can1, so both channels carry the same load.
    BusLine lines[2];
    if (!lines[0].open(port, 0) || !lines[1].open(port, 1))
        return 1;
    static const quint32 ids[] = {0x0CF00400, 0x18FEF100, 0x18FEEE00, 0x18FEF200, 0x0C000003, 0x18FECA00};
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    while (clock.elapsed() < seconds * 1000) {
        // The number of frames due per channel since the start, computed from nanoseconds before
        // dividing. After 0.5 s this is 3700, and any shortfall is sent in the next pass, so the
        // rate does not depend on the sleep.
        const qint64 due = clock.nsecsElapsed() * FramesPerSecond / 1000000000;
        for (; sent < due; ++sent) {
            for (int ch = 0; ch < 2; ++ch) {
                QByteArray data = QByteArray::fromHex("0102030405060708");
                // The low byte of the counter goes in the first data byte, so consecutive frames
                // differ.
                data[0] = char(sent);
                // The identifier cycles through the six bases (shifted by one on channel 1), plus
                // sent mod 4. This gives 24 identifiers per channel.
                lines[ch].write(ids[(sent + ch) % 6] + quint32(sent % 4), data, false);
            }
        }
        lines[0].flush();
        lines[1].flush();
        // The flood never uses what the bus sends back, so each pass throws it away rather than
        // letting it pile up.
        for (int ch = 0; ch < 2; ++ch)
            lines[ch].discard();
        QThread::usleep(500);
    }
    return 0;
}

// One ISO-TP request and its answer with the server's flow control honoured.
struct Tester {
    BusLine bus;
    // Set to −1 and not read by any of the shown methods.
    int stMinOverride = -1;

    // Frames with any other identifier are skipped, and every skipped frame uses up part of the
    // same timeout. Returns false once the time runs out.
    bool receiveFrom(quint32 want, QByteArray *data, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        quint32 id = 0;
        while (t.elapsed() < timeoutMs) {
            if (!bus.read(&id, data, int(timeoutMs - t.elapsed())))
                return false;
            if (id == want)
                return true;
        }
        return false;
    }

    // Sends req with ISO-TP framing and returns the reassembled answer. Returns nullopt on a
    // timeout, a frame that is not flow control where one is expected, or an answer that is
    // neither a single frame nor a first frame.
    std::optional<QByteArray> request(const QByteArray &req, int timeoutMs = 2000)
    {
        QByteArray frame;
        if (req.size() <= 7) {
            bus.write(RequestId, QByteArray(1, char(req.size())) + req);
        } else {
            // First frame: 0x1 in the high nibble, then the length in 12 bits, then the first 6
            // bytes. A 1026-byte request starts 0x14 0x02. Requests must therefore be at most 4095
            // bytes.
            bus.write(RequestId, QByteArray(1, char(0x10 | (req.size() >> 8))) + char(req.size() & 0xFF) +
                                     req.left(6));
            int offset = 6;
            quint8 sn = 1;
            while (offset < req.size()) {
                // A flow control frame is awaited before each block. Its block size (byte 1)
                // limits how many consecutive frames follow, and 0 means all the rest. Its STmin
                // byte is not read, so frames are sent back to back.
                if (!receiveFrom(ResponseId, &frame, timeoutMs) || (quint8(frame.at(0)) & 0xF0) != 0x30)
                    return std::nullopt;
                const int bs = quint8(frame.at(1));
                for (int n = 0; offset < req.size() && (bs == 0 || n < bs); ++n) {
                    // Sequence numbers run 1 to 15, then 0, 1, and so on, through the 0x0F mask. A
                    // 13-byte request sends 6 bytes in the first frame and 7 in one frame numbered
                    // 1.
                    bus.write(RequestId, QByteArray(1, char(0x20 | (sn++ & 0x0F))) + req.mid(offset, 7));
                    offset += 7;
                }
            }
        }
        if (!receiveFrom(ResponseId, &frame, timeoutMs) || frame.isEmpty())
            return std::nullopt;
        const quint8 pci = quint8(frame.at(0));
        // A single-frame answer has its length in the first byte.
        if (pci < 0x08)
            return frame.mid(1, pci);
        if ((pci & 0xF0) != 0x10)
            return std::nullopt;
        // Example: a first frame 0x10 0x14 announces 20 bytes. It carries 6 of them, and two
        // consecutive frames bring 14 more. left(total) cuts the padding of the last frame.
        // Sequence numbers of incoming frames are not checked.
        const int total = ((pci & 0x0F) << 8) | quint8(frame.at(1));
        QByteArray answer = frame.mid(2);
        // Flow control with block size 0 and STmin 0 asks the ECU to send every remaining frame
        // without waiting for the tester.
        bus.write(RequestId, QByteArray::fromHex("3000000000000000"));
        while (answer.size() < total) {
            if (!receiveFrom(ResponseId, &frame, timeoutMs))
                return std::nullopt;
            answer += frame.mid(1);
        }
        return answer.left(total);
    }
};

void latencies(Tester &tester, int count)
{
    Stats single, flowControl, multiAnswer;
    // Fixed seeds make every run use the same pauses of 2 to 5 ms. The pauses keep requests from
    // lining up with the flood's pacing.
    QRandomGenerator rng(7);
    QByteArray frame;
    QElapsedTimer t;
    for (int i = 0; i < count; ++i) {
        QThread::usleep(2000 + rng.bounded(3000));
        // Times run from the tester's write to the first frame seen with ResponseId.
        t.start();
        tester.bus.write(RequestId, QByteArray::fromHex("023E000000000000"));
        if (tester.receiveFrom(ResponseId, &frame, 2000))
            single.ms.push_back(t.nsecsElapsed() / 1e6);
        QThread::usleep(2000 + rng.bounded(3000));
        // WriteDataByIdentifier of 10 bytes: first frame -> flow control, consecutive frame -> answer.
        t.start();
        tester.bus.write(RequestId, QByteArray::fromHex("100D2EF190010203"));
        // Without the flow control the consecutive frame is not sent, and this round adds no
        // multi-frame samples.
        if (!tester.receiveFrom(ResponseId, &frame, 2000))
            continue;
        flowControl.ms.push_back(t.nsecsElapsed() / 1e6);
        t.start();
        // The one consecutive frame (sequence 1) completes the 13 bytes announced by the first
        // frame.
        tester.bus.write(RequestId, QByteArray::fromHex("2104050607080900"));
        if (tester.receiveFrom(ResponseId, &frame, 2000))
            multiAnswer.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("  single frame -> answer:            %s\n", qPrintable(single.text()));
    std::printf("  first frame -> flow control:        %s\n", qPrintable(flowControl.text()));
    std::printf("  last consecutive frame -> answer:   %s\n", qPrintable(multiAnswer.text()));
    std::fflush(stdout);
}

void flash(Tester &tester, int kib, const char *label)
{
    // 256 KiB of seeded random bytes, the same image on every run.
    QByteArray image(kib * 1024, Qt::Uninitialized);
    QRandomGenerator rng(1234);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(rng.bounded(256));
    const std::optional<QByteArray> dl = tester.request(QByteArray::fromHex("34004400000000") +
                                                        QByteArray::fromHex("0000040000"));
    if (!dl || dl->size() < 4) {
        std::printf("  %s: request download failed\n", label);
        return;
    }
    // Bytes 2 and 3 of the download answer form a 16-bit length. Two are kept back for the 0x36
    // byte and the counter. Example: 0x04 0x02 gives 1026, so the chunk is 1024 and 256 KiB takes
    // 256 requests. The counter is a quint8 and so goes from 255 to 0.
    const int chunk = ((quint8(dl->at(2)) << 8) | quint8(dl->at(3))) - 2;
    QElapsedTimer t;
    t.start();
    quint8 counter = 1;
    // The last chunk is shorter when the image is not a multiple of the chunk, because mid stops
    // at the end.
    for (int offset = 0; offset < image.size(); offset += chunk) {
        const QByteArray req = QByteArray(1, '\x36') + char(counter++) + image.mid(offset, chunk);
        const std::optional<QByteArray> a = tester.request(req, 2000);
        // Each transfer answer must begin with 0x76, or the run stops and reports the offset.
        if (!a || a->isEmpty() || a->at(0) != char(0x76)) {
            std::printf("  %s: transfer failed at byte %d\n", label, offset);
            return;
        }
    }
    // The rate covers only the transfer requests. The download request and the closing 0x37
    // request are outside the timing. Example: 262144 bytes in 2.62 s gives 100.1 kB/s.
    const double seconds = t.nsecsElapsed() / 1e9;
    tester.request(QByteArray::fromHex("37"));
    std::printf("  %s: %d KiB in %.2f s = %.1f kB/s\n", label, kib, seconds, image.size() / seconds / 1000.0);
    std::fflush(stdout);
}

int runTester(quint16 port, int requests, int kib, int blockSize)
{
    Tester tester;
    if (!tester.bus.open(port, 0))
        return 1;
    QThread::msleep(100);
    // A requests count of 0 skips the latency rounds. blockSize only names the run; the block size
    // the ECU uses is set in the window by setOta.
    if (requests > 0)
        latencies(tester, requests);
    if (kib > 0)
        flash(tester, kib, qPrintable(QStringLiteral("OTA download, BS %1 / STmin 0").arg(blockSize)));
    return 0;
}

int runRecorder(quint16 port, int count, const QString &offsetsPath)
{
    BusLine bus;
    if (!bus.open(port, 1))
        return 1;
    QFile f(offsetsPath);
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    // One millisecond value per line, in capture order; it must hold at least count lines.
    std::vector<qint64> fileMs;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty())
            fileMs.push_back(line.toLongLong());
    // main waits for this line before it starts playback, so frame 0 is not missed. startChild
    // does not print it.
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<qint64> arrivalNs(size_t(count), -1);
    QElapsedTimer clock;
    clock.start();
    int got = 0;
    quint32 id = 0;
    QByteArray data;
    // The 20 s limit applies to each read, and any frame restarts it, including the flood's. The
    // loop therefore ends on all frames counted or on 20 s of silence on the channel.
    while (got < count && bus.read(&id, &data, 20000)) {
        if ((id & 0xFF000000u) != PlaybackIdBase)
            continue;
        const quint32 index = id & 0xFFFFFF;
        // Only the first arrival of each index is counted, and indices outside the capture are
        // ignored.
        if (index < quint32(count) && arrivalNs[index] < 0) {
            arrivalNs[index] = clock.nsecsElapsed();
            ++got;
        }
    }
    Stats error;
    for (int i = 1; i < count; ++i) {
        if (arrivalNs[size_t(i)] < 0 || arrivalNs[0] < 0)
            continue;
        // Both the play times and the file times are taken relative to frame 0. Example: frame i
        // arrives 130 ms after frame 0 while the file says 128 ms, so its error is 2 ms. Frames
        // not received are left out.
        const double played = (arrivalNs[size_t(i)] - arrivalNs[0]) / 1e6;
        error.ms.push_back(std::abs(played - double(fileMs[size_t(i)] - fileMs[0])));
    }
    std::sort(error.ms.begin(), error.ms.end());
    // The 95th percentile is element floor(0.95·n). With 1499 errors this is element 1424.
    const double p95 = error.ms.empty() ? 0 : error.ms[size_t(0.95 * double(error.ms.size()))];
    std::printf("  timed playback, %d of %d frames: pacing error %s; 95th %.2f ms\n", got, count,
                qPrintable(error.text()), p95);
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------- the program's side

bool waitFor(QProcess &child, int timeoutMs)
{
    // The ECU being measured runs in this process, so the wait runs the event loop instead of
    // blocking. Returns false if the child is still running after timeoutMs.
    QEventLoop loop;
    QObject::connect(&child, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (child.state() != QProcess::NotRunning)
        loop.exec();
    return child.state() == QProcess::NotRunning;
}

void startChild(QProcess &child, const QStringList &args)
{
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setReadChannel(QProcess::StandardOutput);
    // Child output reaches stdout only while this process handles events, as in settle or waitFor.
    // The lambda holds a reference, so child must outlive its output.
    QObject::connect(&child, &QProcess::readyReadStandardOutput, &child, [&child] {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine();
            if (line != "ready\n")
                std::fputs(line.constData(), stdout);
        }
        std::fflush(stdout);
    });
    // The child is this same binary, started with a mode flag.
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForStarted();
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    // Keeps handling events, in slices of at most 10 ms, so the window and the bus keep working
    // during the pause.
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void setOta(MainWindow &window, bool on, int blockSize)
{
    EcuFeatureAssemble *features = window.ecuFeatureAssemble();
    auto *box = features->findChild<QCheckBox *>(QStringLiteral("otaFuncCheckBox"));
    // Turns OTA off first. The block size and interval are then set while it is off, and the final
    // click always turns it on. With on false it stays off.
    if (box->isChecked())
        box->click();
    features->findChild<QSpinBox *>(QStringLiteral("streamCountSpinBox"))->setValue(blockSize);
    features->findChild<QSpinBox *>(QStringLiteral("streamIntervalSpinBox"))->setValue(0);
    features->findChild<QCheckBox *>(QStringLiteral("autoSlaveFileCheckBox"))->setChecked(true);
    if (on)
        box->click();
}

QString writeCapture(const QString &dir, int count, QString *offsetsPath)
{
    // Gaps of 1 to 20 ms (and now and then several frames in one millisecond), as a real trace has.
    QRandomGenerator rng(99);
    QByteArray asc = "date Sat Dec 12 05:30:45.250 pm 2026\nbase hex  timestamps absolute\n";
    QByteArray offsets;
    qint64 ms = 1000;
    for (int i = 0; i < count; ++i) {
        // Each step has a 1 in 8 chance of a 0 ms gap; otherwise the gap is 1 to 20 ms. The clock
        // starts at 1000 ms.
        ms += rng.bounded(8) == 0 ? 0 : 1 + rng.bounded(20);
        const double seconds = ms / 1000.0;
        // Each line holds seconds with 6 decimals, channel 1, and the identifier in upper-case hex
        // followed by 'x'. The identifier is PlaybackIdBase plus the frame index.
        asc += QByteArray("   ") + QByteArray::number(seconds, 'f', 6) + " 1  " +
               QByteArray::number(PlaybackIdBase + quint32(i), 16).toUpper() +
               "x       Rx   d 8 01 02 03 04 05 06 07 08\n";
        // The same times in whole milliseconds, for the recorder.
        offsets += QByteArray::number(ms) + "\n";
    }
    const QString path = dir + QStringLiteral("/capture.asc");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(asc);
    *offsetsPath = dir + QStringLiteral("/offsets.txt");
    QFile o(*offsetsPath);
    o.open(QIODevice::WriteOnly);
    o.write(offsets);
    return path;
}

} // namespace

int main(int argc, char *argv[])
{
    // Child modes are chosen by a flag in argv[1] and read their arguments by position without
    // checks. Any other first argument, such as a number, selects the window run.
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--flood") {
        QCoreApplication app(argc, argv);
        return runFlood(quint16(atoi(argv[2])), atoi(argv[3]));
    }
    if (mode == "--tester") {
        QCoreApplication app(argc, argv);
        return runTester(quint16(atoi(argv[2])), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    }
    if (mode == "--recorder") {
        QCoreApplication app(argc, argv);
        return runRecorder(quint16(atoi(argv[2])), atoi(argv[3]), QString::fromLocal8Bit(argv[4]));
    }

    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nkestrel.playback.warning=false"));
    const int kib = argc > 1 ? atoi(argv[1]) : 256;
    const int requests = argc > 2 ? atoi(argv[2]) : 2000;
    QTemporaryDir work;
    // Files the window writes during the run land in the temporary directory, which is removed on
    // exit.
    QDir::setCurrent(work.path());
    QTcpServer probe;
    // Listening on port 0 lets the system pick a free local port. It is closed again at once so
    // the bus can use it.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();

    MainWindow window;
    window.canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, port);
    window.resize(1280, 900);
    settle(300); // the window shows itself
    window.findChild<QPushButton *>(QStringLiteral("accSwitchButton"))->click();
    if (!window.canBusDevice()->isOpen()) {
        std::fprintf(stderr, "the bus did not open\n");
        return 1;
    }
    setOta(window, true, 8);
    std::printf("main window shown, OTA on, both channels flooded at %d frames/s each\n", FramesPerSecond);
    std::fflush(stdout);

    QProcess flood;
    // The flood runs for 600 s, longer than every test, and is killed at the end.
    startChild(flood, {QStringLiteral("--flood"), QString::number(port), QStringLiteral("600")});
    // Gives the flood a second to reach its rate before anything is measured.
    settle(1000);

    QProcess tester;
    startChild(tester, {QStringLiteral("--tester"), QString::number(port), QString::number(requests),
                        QString::number(kib), QStringLiteral("8")});
    waitFor(tester, 600000);

    setOta(window, true, 256); // sent as BS 0
    QProcess tester0;
    // A requests count of 0 skips the latency rounds, so this tester only repeats the download.
    startChild(tester0, {QStringLiteral("--tester"), QString::number(port), QStringLiteral("0"),
                         QString::number(kib), QStringLiteral("0")});
    waitFor(tester0, 600000);

    // Timed playback on channel 1 while channel 0's monitor scrolls.
    const int frames = 1500;
    QString offsetsPath;
    const QString capture = writeCapture(work.path(), frames, &offsetsPath);
    QProcess recorder;
    startChild(recorder, {QStringLiteral("--recorder"), QString::number(port), QString::number(frames), offsetsPath});
    // Returns when the recorder prints its ready line or after 5 s.
    recorder.waitForReadyRead(5000);
    settle(200);
    CanBusOperation *tools = window.canBusOperation();
    tools->findChild<QComboBox *>(QStringLiteral("playTypeComboBox"))->setCurrentIndex(1);
    tools->findChild<QComboBox *>(QStringLiteral("channelComboBox"))->setCurrentIndex(2);
    tools->findChild<QLineEdit *>(QStringLiteral("filepathLineEdit"))->setText(capture);
    tools->findChild<QPushButton *>(QStringLiteral("playButton"))->click();
    waitFor(recorder, 120000);

    flood.kill();
    flood.waitForFinished();
    // The same button as at the start, clicked a second time.
    window.findChild<QPushButton *>(QStringLiteral("accSwitchButton"))->click();
    return 0;
}
