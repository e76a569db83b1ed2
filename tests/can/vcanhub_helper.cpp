// Test helper: opens Qt's own virtualcan device on can0 of the given port, so this process hosts
// the hub, prints "ready" and then keeps the bus until it is killed.
//   vcanhub_helper PORT
#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const uint port = args.value(1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        std::fprintf(stderr, "usage: vcanhub_helper PORT\n");
        return 2;
    }
    QString error;
    QCanBusDevice *device = QCanBus::instance()->createDevice(
        QStringLiteral("virtualcan"), QStringLiteral("tcp://127.0.0.1:%1/can0").arg(port), &error);
    if (!device || !device->connectDevice()) {
        std::fprintf(stderr, "cannot open virtualcan: %s\n", qPrintable(error));
        return 1;
    }
    QObject::connect(device, &QCanBusDevice::stateChanged, [](QCanBusDevice::CanBusDeviceState state) {
        if (state == QCanBusDevice::ConnectedState) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    if (device->state() == QCanBusDevice::ConnectedState) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    return app.exec();
}
