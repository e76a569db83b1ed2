#include "testecu.h"
#include "testsupport.h"

#include <QCanBusDevice>
#include <QCanBusFrame>

namespace
{
// ISO 15765-2 protocol control information (high nibble of the first byte).
constexpr quint8 PciSingle = 0x0;
constexpr quint8 PciFirst = 0x1;
constexpr quint8 PciConsecutive = 0x2;
constexpr quint8 PciFlowControl = 0x3;
constexpr quint8 FsContinue = 0x0;
constexpr quint8 FsWait = 0x1;
constexpr int CanFrameBytes = 8;
constexpr int MaxLength = 4095;

// ISO 14229-1 negative response codes.
constexpr quint8 NrcServiceNotSupported = 0x11;
constexpr quint8 NrcSubFunctionNotSupported = 0x12;
constexpr quint8 NrcIncorrectLength = 0x13;
constexpr quint8 NrcRequestSequenceError = 0x24;
constexpr quint8 NrcRequestOutOfRange = 0x31;
constexpr quint8 NrcSecurityAccessDenied = 0x33;
constexpr quint8 NrcInvalidKey = 0x35;
constexpr quint8 NrcResponsePending = 0x78;
constexpr quint8 NrcNotInActiveSession = 0x7F;
constexpr quint8 SuppressPositiveResponse = 0x80;

// STmin as a delay: 0..127 ms, F1..F9 are 100..900 us, reserved values mean 127 ms.
int stMinToMs(quint8 st)
{
    if (st <= 0x7F)
        return st;
    if (st >= 0xF1 && st <= 0xF9)
        return 1;
    return 0x7F;
}

quint16 word(const QByteArray &b, int at)
{
    return quint16((quint8(b.at(at)) << 8) | quint8(b.at(at + 1)));
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}
} // namespace

TestEcu::TestEcu(const Transport &transport, Writer w, QObject *parent)
    : QObject(parent), tp(transport), writer(std::move(w)), flowControlTimer(this), txTimer(this)
{
    flowControlTimer.setSingleShot(true);
    txTimer.setSingleShot(true);
    txTimer.setTimerType(Qt::PreciseTimer);
    connect(&flowControlTimer, &QTimer::timeout, this, [this] {
        flowControlPending = false;
        sendFrame(bytes({0x30, tp.blockSize, tp.stMin}));
        ++flowControlsSent;
    });
    connect(&txTimer, &QTimer::timeout, this, &TestEcu::sendNextConsecutive);
}

void TestEcu::onFrame(quint32 canid, const QByteArray &data)
{
    if (canid != tp.requestId)
        return;
    framesReceived << data;
    if (data.isEmpty())
        return;
    switch (quint8(data.at(0)) >> 4) {
    case PciSingle:
        handleSingle(data);
        break;
    case PciFirst:
        handleFirst(data);
        break;
    case PciConsecutive:
        handleConsecutive(data);
        break;
    case PciFlowControl:
        handleFlowControl(data);
        break;
    default:
        transportErrors << QStringLiteral("unknown PCI %1").arg(quint8(data.at(0)), 2, 16, QLatin1Char('0'));
        break;
    }
}

void TestEcu::abortReception(const QString &why)
{
    transportErrors << why;
    receiving = false;
    flowControlPending = false;
    flowControlTimer.stop();
    rxMessage.clear();
}

void TestEcu::handleSingle(const QByteArray &data)
{
    const int length = quint8(data.at(0)) & 0x0F;
    if (length == 0 || length > 7 || length > data.size() - 1) {
        transportErrors << QStringLiteral("invalid single frame %1").arg(QString::fromLatin1(data.toHex()));
        return;
    }
    if (receiving)
        abortReception(QStringLiteral("single frame during a segmented request"));
    serve(data.mid(1, length));
}

void TestEcu::handleFirst(const QByteArray &data)
{
    if (data.size() < CanFrameBytes) {
        transportErrors << QStringLiteral("first frame of %1 bytes").arg(data.size());
        return;
    }
    const int length = ((quint8(data.at(0)) & 0x0F) << 8) | quint8(data.at(1));
    if (length < CanFrameBytes) {
        transportErrors << QStringLiteral("first frame announcing %1 bytes").arg(length);
        return;
    }
    if (receiving)
        abortReception(QStringLiteral("first frame during a segmented request"));
    receiving = true;
    rxLength = length;
    rxMessage = data.mid(2, 6);
    rxSn = 0;
    rxBlockCount = 0;
    sendFlowControl();
}

void TestEcu::sendFlowControl()
{
    if (tp.flowControlDelayMs > 0) {
        flowControlPending = true;
        flowControlTimer.start(tp.flowControlDelayMs);
        return;
    }
    sendFrame(bytes({0x30, tp.blockSize, tp.stMin}));
    ++flowControlsSent;
}

void TestEcu::handleConsecutive(const QByteArray &data)
{
    if (!receiving) {
        transportErrors << QStringLiteral("consecutive frame outside a request");
        return;
    }
    if (flowControlPending) {
        abortReception(QStringLiteral("consecutive frame before our flow control"));
        return;
    }
    const quint8 sn = quint8(data.at(0)) & 0x0F;
    const quint8 expected = (rxSn + 1) & 0x0F;
    if (sn != expected) {
        abortReception(QStringLiteral("sequence number %1, expected %2").arg(sn).arg(expected));
        return;
    }
    const int need = qMin(7, rxLength - int(rxMessage.size()));
    if (data.size() - 1 < need) {
        abortReception(QStringLiteral("consecutive frame of %1 bytes, %2 needed").arg(data.size()).arg(need));
        return;
    }
    rxSn = sn;
    rxMessage.append(data.mid(1, need));
    if (rxMessage.size() >= rxLength) {
        receiving = false;
        serve(rxMessage);
        return;
    }
    if (tp.blockSize > 0 && ++rxBlockCount == tp.blockSize) {
        rxBlockCount = 0;
        if (tp.blockFlowControls)
            sendFlowControl();
    }
}

void TestEcu::handleFlowControl(const QByteArray &data)
{
    if (txState != TxState::WaitFlowControl || data.size() < 3)
        return;
    const quint8 fs = quint8(data.at(0)) & 0x0F;
    if (fs == FsWait)
        return;
    if (fs != FsContinue) {
        transportErrors << QStringLiteral("tester flow status %1").arg(fs);
        txState = TxState::Idle;
        return;
    }
    txBlockSize = quint8(data.at(1));
    txBlockSent = 0;
    txState = TxState::Sending;
    txTimer.start(stMinToMs(quint8(data.at(2))));
}

void TestEcu::sendFrame(QByteArray data)
{
    if (tp.padding) {
        while (data.size() < CanFrameBytes)
            data.append(char(*tp.padding));
    }
    framesSent << data;
    writer(tp.responseId, data);
}

void TestEcu::respond(const QByteArray &response)
{
    if (response.isEmpty() || response.size() > MaxLength)
        return;
    responses << response;
    if (response.size() <= 7) {
        sendFrame(QByteArray(1, char(response.size())) + response);
        return;
    }
    txTimer.stop();
    txMessage = response;
    sendFrame(bytes({0x10 | (response.size() >> 8), response.size() & 0xFF}) + response.left(6));
    txOffset = 6;
    txSn = 0;
    txState = TxState::WaitFlowControl;
}

void TestEcu::sendNextConsecutive()
{
    if (txState != TxState::Sending)
        return;
    txSn = (txSn + 1) & 0x0F;
    const QByteArray chunk = txMessage.mid(txOffset, 7);
    txOffset += chunk.size();
    sendFrame(QByteArray(1, char(0x20 | txSn)) + chunk);
    if (txOffset >= txMessage.size()) {
        txState = TxState::Idle;
        return;
    }
    if (txBlockSize > 0 && ++txBlockSent == txBlockSize) {
        txState = TxState::WaitFlowControl;
        return;
    }
    txTimer.start(txTimer.interval());
}

QByteArray TestEcu::negative(quint8 sid, quint8 nrc) const
{
    return bytes({0x7F, sid, nrc});
}

void TestEcu::serve(const QByteArray &request)
{
    requests << request;
    const quint8 sid = quint8(request.at(0));
    switch (sid) {
    case 0x10: { // DiagnosticSessionControl
        if (request.size() != 2)
            return respond(negative(sid, NrcIncorrectLength));
        const quint8 sub = quint8(request.at(1)) & 0x7F;
        if (sub < 0x01 || sub > 0x03)
            return respond(negative(sid, NrcSubFunctionNotSupported));
        activeSession = sub;
        securityUnlocked = false; // a session change locks the ECU again
        seedSent = false;
        if (!(quint8(request.at(1)) & SuppressPositiveResponse))
            respond(bytes({0x50, sub, 0x00, 0x32, 0x01, 0xF4}));
        return;
    }
    case 0x27: { // SecurityAccess
        if (request.size() < 2)
            return respond(negative(sid, NrcIncorrectLength));
        if (activeSession == 0x01)
            return respond(negative(sid, NrcNotInActiveSession));
        const quint8 sub = quint8(request.at(1)) & 0x7F;
        if (sub & 1) { // requestSeed, optional data record ignored
            seedSent = !securityUnlocked;
            return respond(bytes({0x67, sub}) + (securityUnlocked ? QByteArray(seed.size(), '\0') : seed));
        }
        if (!seedSent)
            return respond(negative(sid, NrcRequestSequenceError));
        seedSent = false;
        if (request.mid(2) != key)
            return respond(negative(sid, NrcInvalidKey));
        securityUnlocked = true;
        return respond(bytes({0x67, sub}));
    }
    case 0x22: { // ReadDataByIdentifier, one or more identifiers
        if (request.size() < 3 || (request.size() - 1) % 2)
            return respond(negative(sid, NrcIncorrectLength));
        QByteArray answer(1, char(0x62));
        for (int at = 1; at < request.size(); at += 2) {
            const quint16 did = word(request, at);
            if (!dids.contains(did))
                return respond(negative(sid, NrcRequestOutOfRange));
            answer += request.mid(at, 2) + dids.value(did);
        }
        return respond(answer);
    }
    case 0x2E: { // WriteDataByIdentifier
        if (request.size() < 4)
            return respond(negative(sid, NrcIncorrectLength));
        const quint16 did = word(request, 1);
        if (!dids.contains(did))
            return respond(negative(sid, NrcRequestOutOfRange));
        if (!securityUnlocked)
            return respond(negative(sid, NrcSecurityAccessDenied));
        dids[did] = request.mid(3);
        return respond(QByteArray(1, char(0x6E)) + request.mid(1, 2));
    }
    case 0x31: { // RoutineControl
        if (request.size() < 4)
            return respond(negative(sid, NrcIncorrectLength));
        const QByteArray positive = QByteArray(1, char(0x71)) + request.mid(1, 3) + QByteArray(1, '\0');
        if (slowRoutines.contains(word(request, 2))) {
            respond(negative(sid, NrcResponsePending));
            QTimer::singleShot(pendingAnswerMs, this, [this, positive] { respond(positive); });
            return;
        }
        return respond(positive);
    }
    case 0x3E: { // TesterPresent
        if (request.size() != 2)
            return respond(negative(sid, NrcIncorrectLength));
        if ((quint8(request.at(1)) & 0x7F) != 0)
            return respond(negative(sid, NrcSubFunctionNotSupported));
        if (!(quint8(request.at(1)) & SuppressPositiveResponse))
            respond(bytes({0x7E, 0x00}));
        return;
    }
    default:
        respond(negative(sid, NrcServiceNotSupported));
    }
}

TestEcuOnBus::TestEcuOnBus() = default;

TestEcuOnBus::~TestEcuOnBus()
{
    ecu.reset(); // before the device it writes to
}

bool TestEcuOnBus::open(quint16 port, const TestEcu::Transport &transport)
{
    peer = TestSupport::qtPeer(port, 0);
    if (!peer)
        return false;
    QCanBusDevice *p = peer.get();
    ecu.reset(new TestEcu(transport, [p](quint32 id, const QByteArray &data) {
        QCanBusFrame frame(id, data);
        frame.setExtendedFrameFormat(id > 0x7FF);
        p->writeFrame(frame);
    }));
    TestEcu *e = ecu.get();
    QObject::connect(p, &QCanBusDevice::framesReceived, e, [p, e] {
        while (p->framesAvailable()) {
            const QCanBusFrame f = p->readFrame();
            e->onFrame(f.frameId(), f.payload());
        }
    });
    return true;
}
