// CPU per received channel-0 frame in the lock controller: frames the lock logic does not
// listen to (the bus's ordinary traffic) and frames it handles, for each maker logic, against
// the same loop with no lock logic chosen; and the feature hub's path with OTA and triggers on,
// with and without the lock in front of it (the order the hub offers frames in).
//   bench_locks [frames, default 2000000]
#include "can/canframetext.h"
#include "features/ecufeaturehub.h"
#include "features/lockcontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstdio>

namespace
{
struct Case {
    const char *label;
    const char *vendor;
    QVector<CanBusData> frames;
};

double nsPerFrame(LockController &c, const QVector<CanBusData> &frames, int count)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i)
        c.receiveCanData(frames.at(i % frames.size()));
    return double(t.nsecsElapsed()) / count;
}

QVector<CanBusData> trafficFrames()
{
    // Engine speed, vehicle speed, a diagnostic request and other ECUs' broadcasts.
    return {CanFrameText::buildFrame(0x0CF00400, QByteArray::fromHex("F07D7D00000F0F7D")),
            CanFrameText::buildFrame(0x18FEF100, QByteArray::fromHex("FF00320000000000")),
            CanFrameText::buildFrame(0x18DAF4F9, QByteArray::fromHex("0210020000000000")),
            CanFrameText::buildFrame(0x18FEEE00, QByteArray::fromHex("7D7D7D7DFFFFFFFF")),
            CanFrameText::buildFrame(0x7E0, QByteArray::fromHex("0322F19000000000"))};
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false"));
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 2000000;

    const QVector<CanBusData> traffic = trafficFrames();
    // Frames on the default receive identifier 18FF011C: handed to the logic every time.
    const QVector<CanBusData> lockFrames = {
        CanFrameText::buildFrame(0x18FF011C, QByteArray::fromHex("0000000000000000")),
        CanFrameText::buildFrame(0x18FF011C, QByteArray::fromHex("1122334455667788"))};

    std::printf("%-48s %10s\n", "case", "ns/frame");
    const char *vendors[] = {"DEFAULT", "WEICHAI", "YUCHAI", "KANGMINGSI", "MAN"};
    for (const char *vendor : vendors) {
        LockController c;
        c.setEcuLockLogics(QStringLiteral("BOSCH"), QString::fromLatin1(vendor));
        c.setSettings(LockSettings());
        c.controlStateChanged(true, true, true);
        nsPerFrame(c, traffic, count / 10); // warm up
        const double other = nsPerFrame(c, traffic, count);
        const QString label =
            QStringLiteral("lock on (%1), frame not for the lock").arg(QLatin1String(vendor));
        std::printf("%-48s %10.1f\n", qPrintable(label), other);
        if (QByteArray(vendor) != "DEFAULT") {
            const double handled = nsPerFrame(c, lockFrames, count / 20);
            const QString l2 =
                QStringLiteral("lock on (%1), frame on a lock identifier").arg(QLatin1String(vendor));
            std::printf("%-48s %10.1f\n", qPrintable(l2), handled);
        }
        c.controlStateChanged(false, false, false);
    }

    // The hub with OTA and four trigger conditions on, alone and behind the lock logic.
    EcuFeatureHub hub;
    IsoTpServerConfig transport;
    transport.requestIds = QStringList{QStringLiteral("18DA00F9"), QStringLiteral("000007E0")};
    transport.responseId = 0x18DAF900;
    hub.setOtaConfig(transport, OtaUdsConfig());
    QVector<CondTrigRule> rules;
    for (int n = 1; n <= 4; ++n) {
        CondTrigRule r;
        r.number = n;
        r.canid = 0x18FF0017u + quint32(n << 8);
        r.pattern = QStringLiteral("01XX");
        rules << r;
    }
    hub.setCondTrigRules(rules);
    hub.setFeatureEnabled(FTypeEcuOta, true);
    hub.setFeatureEnabled(FTypeCondTrigs, true);
    LockController lock;
    lock.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("WEICHAI"));
    lock.controlStateChanged(true, true, true);
    const CanBusData engine = traffic.first();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i)
        hub.canDataEntry(engine);
    const double hubOnly = double(t.nsecsElapsed()) / count;
    t.restart();
    for (int i = 0; i < count; ++i) {
        lock.receiveCanData(engine);
        hub.canDataEntry(engine);
    }
    const double withLock = double(t.nsecsElapsed()) / count;
    std::printf("%-48s %10.1f\n", "hub, OTA and triggers on, lock off", hubOnly);
    std::printf("%-48s %10.1f\n", "hub, OTA and triggers on, lock on (WEICHAI)", withLock);
    return 0;
}
