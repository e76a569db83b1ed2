/*
 * Holds an IsoTpServer and an OtaUdsServer wired so single frames and reassembled requests reach
 * the UDS layer, and gathers every frame the transport emits and all event and exception texts
 * into lists for tests to inspect. feed() re-pushes both configs before each frame, so a test may
 * change cfg or ucfg between frames without calling push itself; drain() steps the transmit timer
 * by hand.
 */
#ifndef OTARIG_H
#define OTARIG_H

#include "can/canframetext.h"
#include "protocols/isotpserver.h"
#include "features/otaudsserver.h"

#include <QList>
#include <QStringList>

// The OTA server's transport and service layer wired together without the dialog.
struct OtaRig {
    IsoTpServer tp;
    OtaUdsServer uds;
    IsoTpServerConfig cfg;
    OtaUdsConfig ucfg;
    QList<CanBusData> sent;
    QStringList events;
    QStringList exceptions;

    OtaRig()
    {
        // Two request identifiers and one response identifier; feed() defaults to the second
        // request identifier.
        cfg.requestIds = QStringList{QStringLiteral("18DBFFF9"), QStringLiteral("18DAF4F9")};
        cfg.responseId = 0x18DAF9F4;
        tp.setSingleHandler([this](const QByteArray &d) { return uds.singleDataHandle(d); });
        tp.setRequestHandler([this](const QByteArray &r) { return uds.multipleRequestHandle(r); });
        QObject::connect(&tp, &IsoTpServer::frameReady, [this](const CanBusData &f) { sent << f; });
        QObject::connect(&tp, &IsoTpServer::sequenceException, [this](const QString &t) { exceptions << t; });
        QObject::connect(&uds, &OtaUdsServer::eventInfo, [this](const QString &t) { events << t; });
        QObject::connect(&uds, &OtaUdsServer::securityException,
                         [this](const QString &t) { exceptions << t; });
        QObject::connect(&uds, &OtaUdsServer::storageException, [this](const QString &t) { exceptions << t; });
        push();
    }

    // The settings as the OTA tab pushes them when a field changes.
    void push()
    {
        tp.setConfig(cfg);
        uds.setConfig(ucfg);
    }
    void feed(const QByteArray &data, quint32 canid = 0x18DAF4F9)
    {
        push();
        tp.receive(CanFrameText::buildFrame(canid, data));
    }
    void feedHex(const char *hex, quint32 canid = 0x18DAF4F9) { feed(QByteArray::fromHex(hex), canid); }
    // Runs the consecutive-frame timer until the pending answer has been sent.
    void drain()
    {
        // The guard caps the loop at 10000 steps so a transmission that never ends cannot hang the
        // test; one further step runs after transmitPending turns false.
        for (int guard = 0; guard < 10000 && tp.transmitPending(); ++guard)
            tp.doTxUdsDataTimeout();
        tp.doTxUdsDataTimeout();
    }
};

// Shorthand for building expected byte arrays from hex text.
inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

#endif // OTARIG_H
