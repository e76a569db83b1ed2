// OTA transfer rate of the simulated ECU over the virtual bus (the program's CAN device on the
// server side, a Qt virtualcan tester on the other), and the server's CPU time per MiB.
//   bench_ota [image KiB, default 256] [port] 2>/dev/null
// BENCH_OTA_SKIP_DEFAULTS=1 skips the slow runs with the default STmin of 10 ms.
#include "can/canbusdevice.h"
#include "can/canframetext.h"
#include "isotptester.h"
#include "mainwindow/mainwindow.h"
#include "features/ecufeaturehub.h"
#include "modules/ecufeaturemodules/ecufeatureassemble.h"

#include <QApplication>
#include <QCanBus>
#include <QCanBusDevice>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <memory>

namespace
{
// Tester requests go out on RequestId and the simulated ECU answers on ResponseId. The two 29-bit
// IDs differ only in their two low bytes being swapped, and both are above 0x7FF, which is why
// every frame the tester writes is marked extended.
constexpr quint32 RequestId = 0x18DAF4F9;
constexpr quint32 ResponseId = 0x18DAF9F4;

// Counts only the calling thread's CPU time, so time spent on other threads of the process is left
// out. For example, tv_sec 2 and tv_nsec 500000000 give 2.5.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The generator is seeded with 1234, so every run and every invocation sends the same bytes and
// results stay comparable.
QByteArray makeImage(int bytes)
{
    QByteArray image(bytes, Qt::Uninitialized);
    QRandomGenerator rng(1234);
    for (int i = 0; i < bytes; ++i)
        image[i] = char(rng.bounded(256));
    return image;
}

// click() is used on the OTA box because it toggles the box and emits clicked, which setChecked
// does not. Since it toggles, configuring the same dialog twice would switch OTA back off, so each
// caller does it once on a freshly built dialog.
void configure(EcuFeatureAssemble &dlg, int blockSize, int stMin)
{
    dlg.findChild<QSpinBox *>(QStringLiteral("streamCountSpinBox"))->setValue(blockSize);
    dlg.findChild<QSpinBox *>(QStringLiteral("streamIntervalSpinBox"))->setValue(stMin);
    dlg.findChild<QCheckBox *>(QStringLiteral("autoSlaveFileCheckBox"))->setChecked(true);
    dlg.findChild<QCheckBox *>(QStringLiteral("otaFuncCheckBox"))->click();
}

// Download, transfer and exit; returns the seconds of the transfer or a negative value on failure.
double flash(IsoTpTester &tester, const QByteArray &image)
{
    // The reply must have at least four bytes. Bytes 2 and 3 are read as a big-endian length that
    // includes the two leading bytes (0x36 and the counter) of each transfer request.
    const std::optional<QByteArray> dl =
        tester.request(QByteArray::fromHex("3400440000000000") + QByteArray::fromHex("00040000"));
    if (!dl || dl->size() < 4)
        return -1;
    // Example: reply bytes 2 and 3 of 0x04 and 0x02 give 1026 - 2 = 1024 image bytes per request,
    // so a 256 KiB image takes 256 requests.
    const int chunk = ((quint8(dl->at(2)) << 8) | quint8(dl->at(3))) - 2;
    // Timing starts after the download request, so only the transfer requests fall inside the
    // measured seconds.
    QElapsedTimer t;
    t.start();
    // The block counter starts at 1 and goes up by one per request. Being a quint8, it wraps from
    // 255 to 0.
    quint8 counter = 1;
    for (int offset = 0; offset < image.size(); offset += chunk) {
        const QByteArray req =
            QByteArray(1, '\x36') + QByteArray(1, char(counter++)) + image.mid(offset, chunk);
        // Each request waits up to 60000 ms. The last chunk is shorter when the image size is not
        // a multiple of chunk, because mid() returns only what remains.
        const std::optional<QByteArray> a = tester.request(req, 60000);
        if (!a || a->isEmpty() || a->at(0) != char(0x76)) {
            std::fprintf(stderr, "transfer failed at %d: %s\n", offset, qPrintable(tester.lastError()));
            return -1;
        }
    }
    // The clock stops before the exit request, which is sent but not timed. If that request fails,
    // the whole run still counts as failed.
    const double seconds = t.nsecsElapsed() / 1e9;
    if (!tester.request(QByteArray::fromHex("37")))
        return -1;
    return seconds;
}

// Connects the CanBusDevice straight to a bare EcuFeatureAssemble, without a main window.
// Channel-0 frames go to the feature hub and the dialog's sendData goes back out through
// device.write, while a Qt virtualcan device on the same port plays the tester.
void busRun(const char *label, int blockSize, int stMin, const QByteArray &image, quint16 port)
{
    EcuFeatureAssemble dlg;
    configure(dlg, blockSize, stMin);
    CanBusDevice device(QStringLiteral("./ControlCAN.dll"));
    device.setVirtualBusAddress(QHostAddress::LocalHost, port);
    if (!device.open(CanBusDevice::VirtualCanType, 0)) {
        std::fprintf(stderr, "device: %s\n", qPrintable(device.errorString()));
        return;
    }
    // Sums the receive handler's CPU over every batch of the run. It is captured by reference,
    // which is sound only while dlg and device, the connection's ends, are locals that die before
    // it.
    double serverCpu = 0;
    QObject::connect(&device, &CanBusDevice::detailedData, &dlg, [&](int channel, QList<CanBusData> &frames) {
        const double t0 = threadCpuSeconds();
        // Only channel 0 reaches the hub, but the CPU of every batch is counted, including the
        // channel check.
        if (channel == 0)
            for (const CanBusData &f : frames)
                dlg.featureHub()->canDataEntry(f);
        serverCpu += threadCpuSeconds() - t0;
    });
    QObject::connect(&dlg, &EcuFeatureAssemble::sendData, &device, [&](int ch, CanBusData f) {
        device.write(ch, f.canid, f.data, f.frameType, f.frameFormat, f.sendType);
    });
    // The peer uses the same port given to setVirtualBusAddress, so both ends share one virtual
    // bus.
    std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port)));
    if (!peer || !peer->connectDevice()) {
        std::fprintf(stderr, "peer did not connect\n");
        return;
    }
    QElapsedTimer wait;
    wait.start();
    // Runs the event loop for 200 ms before the first request, so pending connection work on both
    // ends is processed first.
    while (wait.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCanBusDevice *p = peer.get();
    IsoTpTester tester(RequestId, ResponseId, [p](quint32 id, const QByteArray &d) {
        QCanBusFrame f(id, d);
        f.setExtendedFrameFormat(true);
        p->writeFrame(f);
    });
    // Drains every available frame, since one framesReceived can stand for several. Using tester
    // as the context drops the connection when tester, declared after peer, is destroyed before
    // it.
    QObject::connect(p, &QCanBusDevice::framesReceived, &tester, [p, &tester] {
        while (p->framesAvailable()) {
            const QCanBusFrame f = p->readFrame();
            tester.onFrame(f.frameId(), f.payload());
        }
    });
    const double seconds = flash(tester, image);
    if (seconds <= 0) {
        std::printf("%-40s failed\n", label);
        return;
    }
    // Example: a 256 KiB image is 0.25 MiB, so 0.05 s of handler CPU prints 0.2 s/MiB.
    const double mib = image.size() / (1024.0 * 1024.0);
    std::printf("%-40s %8d bytes in %8.2f s = %10.0f bytes/s; server handler CPU %.3f s/MiB\n", label,
                int(image.size()), seconds, image.size() / seconds, serverCpu / mib);
    std::fflush(stdout);
    device.close();
}

// The real program's path: the main window's receive queue (one batch per refresh tick) in front
// of the feature hub, and its send path behind it.
void windowRun(const char *label, int blockSize, int stMin, const QByteArray &image, quint16 port)
{
    // The bus here is opened by the window's own switch button, and no handler CPU is measured;
    // only the transfer rate is printed.
    MainWindow window;
    window.canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, port);
    configure(*window.ecuFeatureAssemble(), blockSize, stMin);
    window.findChild<QPushButton *>(QStringLiteral("accSwitchButton"))->click();
    // The click is expected to have opened the device by the time it returns; otherwise the run is
    // abandoned.
    if (!window.canBusDevice()->isOpen()) {
        std::fprintf(stderr, "window did not open the bus\n");
        return;
    }
    std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port)));
    if (!peer || !peer->connectDevice())
        return;
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCanBusDevice *p = peer.get();
    IsoTpTester tester(RequestId, ResponseId, [p](quint32 id, const QByteArray &d) {
        QCanBusFrame f(id, d);
        f.setExtendedFrameFormat(true);
        p->writeFrame(f);
    });
    QObject::connect(p, &QCanBusDevice::framesReceived, &tester, [p, &tester] {
        while (p->framesAvailable()) {
            const QCanBusFrame f = p->readFrame();
            tester.onFrame(f.frameId(), f.payload());
        }
    });
    const double seconds = flash(tester, image);
    if (seconds <= 0)
        std::printf("%-40s failed\n", label);
    else
        std::printf("%-40s %8d bytes in %8.2f s = %10.0f bytes/s\n", label, int(image.size()), seconds,
                    image.size() / seconds);
    std::fflush(stdout);
    // Clicks the switch once more after the results are printed, the counterpart of the click that
    // opened the bus, so it is not timed.
    window.findChild<QPushButton *>(QStringLiteral("accSwitchButton"))->click();
}

// Server work alone: frames handed over synchronously, no bus, no event loop in between.
void directCpu(int mibCount, bool logged)
{
    // STmin 0 and block size 8 are used, as in the fastest bus run.
    EcuFeatureAssemble dlg;
    configure(dlg, 8, 0);
    QList<CanBusData> answers;
    QObject::connect(&dlg, &EcuFeatureAssemble::sendData, &dlg, [&](int, CanBusData f) { answers << f; });
    const QByteArray block = makeImage(1024);
    QList<QByteArray> frames; // one TransferData request of 1026 bytes as ISO-TP frames
    const QByteArray req = QByteArray::fromHex("3601") + block;
    // The request is 2 + 1024 = 1026 bytes. The first frame holds its first 6 bytes, followed by
    // 146 consecutive frames of up to 7 bytes (the last one 5), for 147 frames per request.
    frames << (QByteArray::fromHex("1402") + req.left(6));
    quint8 sn = 0;
    for (int off = 6; off < req.size(); off += 7) {
        // Sequence numbers run 1..15 then 0, kept in the low nibble under 0x20.
        sn = (sn + 1) & 0x0F;
        frames << (QByteArray(1, char(0x20 | sn)) + req.mid(off, 7));
    }
    // Request download as a single frame opens the update packet file, so writing it is measured too.
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(RequestId, QByteArray::fromHex("0734004400000000")));
    // Each request carries 1024 image bytes, so 1024 requests make one MiB. The frame list is
    // built once and replayed with the same counter byte every time.
    const int requests = mibCount * 1024;
    const double t0 = threadCpuSeconds();
    for (int r = 0; r < requests; ++r)
        for (const QByteArray &f : qAsConst(frames))
            dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(RequestId, f));
    const double cpu = threadCpuSeconds() - t0;
    // answers holds every frame the dialog sent during the whole function, including those
    // answering the single-frame download request.
    std::printf("%-40s %d MiB: %.3f s CPU = %.3f s/MiB (%zu frames out)\n",
                logged ? "server only, per-frame log line on" : "server only, logs off", mibCount, cpu,
                cpu / mibCount, size_t(answers.size()));
    std::fflush(stdout);
}
// Channel 0 also carries the truck's other traffic: every frame passes the OTA and trigger checks
// before being found to be for neither.
void otherTrafficCpu(int frameCount)
{
    EcuFeatureAssemble dlg;
    configure(dlg, 8, 0);
    // Sets trigger condition IDs 18FF1017 to 18FF4017 for n = 1..4. None equals 0x0CF00400, so
    // each injected frame is checked and matches nothing.
    for (int n = 1; n <= 4; ++n)
        dlg.findChild<QLineEdit *>(QStringLiteral("cond%1CanidLineEdit").arg(n))
            ->setText(QStringLiteral("18FF%1017").arg(n));
    dlg.findChild<QCheckBox *>(QStringLiteral("condTrigCheckBox"))->click();
    const CanBusData frame = CanFrameText::buildFrame(0x0CF00400, QByteArray::fromHex("F0FFFF3C00FFFFFF"));
    const double t0 = threadCpuSeconds();
    for (int i = 0; i < frameCount; ++i)
        dlg.featureHub()->canDataEntry(frame);
    const double cpu = threadCpuSeconds() - t0;
    // Example: 0.4 s of CPU over 200000 frames prints 2.00 us/frame.
    std::printf("%-40s %d frames: %.3f s CPU = %.2f us/frame\n", "other traffic, OTA and triggers on",
                frameCount, cpu, cpu * 1e6 / frameCount);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Turns off the program's own log categories, Qt's CAN bus categories and every info message,
    // so logging does not add to the measured times.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false\nqt.canbus*=false\n*.info=false"));
    const int kib = argc > 1 ? QByteArray(argv[1]).toInt() : 256;
    // A port of 0, or an argument toUInt cannot parse, means choose one. The probe listens on a
    // port the system picks, and that port is free again once the probe is destroyed at the end of
    // the block.
    quint16 port = argc > 2 ? quint16(QByteArray(argv[2]).toUInt()) : 0;
    if (port == 0) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QTemporaryDir work;
    // Every run works inside a temporary directory removed at exit, so written files such as the
    // update packet file, and the relative ./ControlCAN.dll path, resolve there.
    QDir::setCurrent(work.path());
    const QByteArray image = makeImage(kib * 1024);
    std::printf("OTA transfer of %d KiB over the virtual bus (port %u)\n", kib, unsigned(port));
    // Only the variable's presence is tested, so any value skips the default runs.
    const bool withDefaults = !qEnvironmentVariableIsSet("BENCH_OTA_SKIP_DEFAULTS");
    otherTrafficCpu(200000);
    directCpu(4, false);
    QLoggingCategory::setFilterRules(
        QStringLiteral("kestrel.ota.isotp.warning=true\nqt.canbus*=false\n*.info=false"));
    directCpu(1, true);
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false\nqt.canbus*=false\n*.info=false"));
    // All bus and window runs use the same port, one after another.
    busRun("device bridge: STmin 0 ms, BS 8", 8, 0, image, port);
    windowRun("main window: STmin 0 ms, BS 8", 8, 0, image, port);
    windowRun("main window: STmin 0 ms, BS 256 (sent 0)", 256, 0, image, port);
    if (withDefaults) {
        busRun("device bridge: defaults (STmin 10, BS 8)", 8, 10, image, port);
        windowRun("main window: defaults (STmin 10, BS 8)", 8, 10, image, port);
    }
    return 0;
}
