#include "protocols/isotpserver.h"

#include "can/canframetext.h"

#include <QLoggingCategory>

// Per-frame traces are debug messages, off unless QT_LOGGING_RULES asks for them.
Q_LOGGING_CATEGORY(lcIsoTp, "kestrel.ota.isotp", QtInfoMsg)

namespace
{
constexpr int ClassicFrameBytes = 8;
constexpr int RequestIdDigits = 8;       // request ids are compared as 8 upper-case hex digits
constexpr int SingleFrameMaxPayload = 7; // a single frame carries up to 7 bytes after its PCI
constexpr int FirstFramePayload = 6;     // a first frame carries 6 bytes after its 2 PCI bytes
constexpr int ConsecutivePayload = 7;    // a consecutive frame carries 7 bytes after its PCI
constexpr int MaxMessageLength = 0xFFF;  // 12-bit first-frame length
constexpr int MinFirstFrameLength = 8;   // shorter messages must be sent as single frames
constexpr quint8 FlowControlPci = 0x30;  // flow control, continue to send
constexpr quint8 ConsecutiveBase = 0x20; // consecutive frame PCI, sequence number in the low nibble
constexpr quint8 ConsecutiveLast = 0x2F;
constexpr quint8 TransferDataSid = 0x36;
constexpr int TxIntervalMs = 1;
} // namespace

IsoTpServer::IsoTpServer(QObject *parent) : QObject(parent)
{
    txTimer.setInterval(TxIntervalMs);
    txTimer.setTimerType(Qt::PreciseTimer);
    connect(&txTimer, &QTimer::timeout, this, &IsoTpServer::doTxUdsDataTimeout);
}

bool IsoTpServer::isRequestId(quint32 canid, const QStringList &requestIds)
{
    return requestIds.contains(CanFrameText::canIdText(canid, true), Qt::CaseSensitive);
}

QVector<quint32> IsoTpServer::requestIdValues(const QStringList &texts)
{
    QVector<quint32> values;
    for (const QString &part : texts) {
        if (isRequestIdText(part)) {
            const quint32 id = part.toUInt(nullptr, 16);
            if (!values.contains(id))
                values.append(id);
        }
    }
    return values;
}

void IsoTpServer::setConfig(const IsoTpServerConfig &config)
{
    cfg = config;
    requestIds = requestIdValues(config.requestIds);
}

bool IsoTpServer::isRequestIdText(const QString &part)
{
    if (part.size() != RequestIdDigits)
        return false;
    for (const QChar ch : part) {
        if (!((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) ||
              (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'))))
            return false;
    }
    return true;
}

CanBusData IsoTpServer::buildFrame(quint32 canid, QByteArray data, std::optional<quint8> padding)
{
    if (padding) {
        while (data.size() < ClassicFrameBytes)
            data.append(char(*padding));
    }
    return CanFrameText::buildFrame(canid, data);
}

void IsoTpServer::receive(const CanBusData &frame)
{
    if (!requestIds.contains(frame.canid))
        return;
    qCDebug(lcIsoTp) << "[ecuOtaDataEntry] reqCanids" << cfg.requestIds << "canid"
                     << CanFrameText::canIdText(frame.canid) << "data" << CanFrameText::toHexText(frame.data);
    if (frame.data.isEmpty())
        return;

    const quint8 pci = quint8(frame.data.at(0));
    if (pci == FlowControlPci) {
        // The tester's block size and separation time are not used: frames go out every tick.
        if (!txBuffer.isEmpty())
            txTimer.start();
        return;
    }
    if (pci < 0x08) {
        const QByteArray answer = singleHandler ? singleHandler(frame.data) : QByteArray();
        if (!answer.isEmpty())
            sendResponse(cfg.responseId, answer);
        return;
    }
    if (pci < 0x10 || pci > ConsecutiveLast)
        return; // reserved single-frame lengths, flow-control variants and other frame types

    const MultiResult result = multipleDataHandle(pci, frame.data);
    if (result.bytes.isEmpty())
        return;
    if (result.flowControl)
        sendFrame(cfg.responseId, result.bytes);
    else
        sendResponse(cfg.responseId, result.bytes);
}

QByteArray IsoTpServer::flowControlFrame() const
{
    QByteArray fc;
    fc.append(char(FlowControlPci));
    fc.append(char(quint8(cfg.blockSize)));
    fc.append(char(quint8(cfg.separationMs)));
    return fc;
}

IsoTpServer::MultiResult IsoTpServer::multipleDataHandle(quint8 pci, const QByteArray &data)
{
    MultiResult result;
    if ((pci & 0xF0) == 0x10) {
        if (data.size() < 3) {
            qCWarning(lcIsoTp) << "first frame too short, ignored:" << CanFrameText::toHexText(data);
            return result;
        }
        const quint32 total = quint32(pci & 0x0F) * 256 + quint8(data.at(1));
        if (total < MinFirstFrameLength) {
            // Lengths below 8 belong in a single frame; 0 would announce a length beyond 4095.
            qCWarning(lcIsoTp) << "first frame with length" << total << "ignored";
            return result;
        }
        rxSid = quint8(data.at(2));
        rxExpected = ConsecutiveBase;
        rxTotal = total;
        rxBuffer = data.mid(2, FirstFramePayload);
        qCDebug(lcIsoTp, "[MultipleData] slen:0x%02X, sid:0x%02X(%02X), dataLen:%d", pci, rxSid,
                data.size() > 3 ? quint8(data.at(3)) : 0, int(rxTotal));
        rxBlockCount = quint8(cfg.blockSize);
        result.flowControl = true;
        result.bytes = flowControlFrame();
        return result;
    }

    // Consecutive frame.
    if (rxTotal == 0) {
        // No request in progress: nothing to add to and nothing to answer.
        qCDebug(lcIsoTp, "consecutive frame 0x%02X outside a request ignored", pci);
        return result;
    }
    const quint8 expected = rxExpected == ConsecutiveLast ? ConsecutiveBase : quint8(rxExpected + 1);
    rxExpected = expected;
    if (pci == expected) {
        const int room = int(rxTotal) - rxBuffer.size();
        const int take = qMin(room, qMin(int(data.size()) - 1, ConsecutivePayload));
        if (take > 0)
            rxBuffer.append(data.constData() + 1, take);
    } else {
        QString text = QStringLiteral("OTA功能：SLEN:(");
        for (int i = 0; i < ClassicFrameBytes; ++i) {
            if (i)
                text += QLatin1Char(' ');
            // Bytes the frame does not carry are shown as "--".
            text += i < data.size()
                        ? QStringLiteral("%1").arg(quint8(data.at(i)), 2, 16, QLatin1Char('0')).toUpper()
                        : QStringLiteral("--");
        }
        text += QStringLiteral("), MSLEN:%1\t").arg(expected, 2, 16, QLatin1Char('0')).toUpper();
        qCWarning(lcIsoTp).noquote() << "OTA功能：Consecutive frame exception:" << text;
        rxExpected = pci; // follow the tester from here on
        emit sequenceException(text);
    }

    const bool complete = rxBuffer.size() >= int(rxTotal);
    if (!complete) {
        // Every segmented request, whatever its service, gets the next flow control after each
        // block of BS consecutive frames: a tester that honours the block size waits for it.
        if (rxBlockCount != 0) {
            --rxBlockCount;
            if (rxBlockCount == 0) {
                rxBlockCount = quint8(cfg.blockSize);
                result.flowControl = true;
                result.bytes = flowControlFrame();
            }
        }
        return result;
    }

    const QByteArray request = rxBuffer.left(int(rxTotal));
    rxTotal = 0;
    rxBuffer.clear();
    const QByteArray shown = rxSid == TransferDataSid ? request.left(2) : request;
    qCDebug(lcIsoTp, " SID_(%s) dataLen:%d", shown.toHex().toUpper().constData(), int(request.size()));
    result.bytes = requestHandler ? requestHandler(request) : QByteArray();
    return result;
}

void IsoTpServer::sendResponse(quint32 canid, const QByteArray &response)
{
    const int length = response.size();
    if (length == 0)
        return;
    if (length > MaxMessageLength) {
        qCWarning(lcIsoTp) << "answer of" << length << "bytes exceeds the 12-bit length, not sent";
        return;
    }
    QByteArray message = response;
    if (length <= SingleFrameMaxPayload) {
        message.prepend(char(length));
    } else {
        message.prepend(char(length & 0xFF));
        message.prepend(char(0x10 | ((length >> 8) & 0x0F)));
    }
    sendFrame(canid, message.left(ClassicFrameBytes));
    if (message.size() <= ClassicFrameBytes)
        return; // a single frame leaves an answer still being segmented untouched
    // A new segmented answer replaces the pending one and waits for the tester's flow control.
    txTimer.stop();
    txBuffer = message.mid(ClassicFrameBytes);
    txSequence = ConsecutiveBase;
}

void IsoTpServer::sendFrame(quint32 canid, const QByteArray &data)
{
    if (data.isEmpty())
        return;
    emit frameReady(buildFrame(canid, data, cfg.padding));
}

void IsoTpServer::doTxUdsDataTimeout()
{
    if (txBuffer.isEmpty()) {
        txTimer.stop();
        return;
    }
    txSequence = quint8(txSequence + 1);
    if (txSequence == 0x30)
        txSequence = ConsecutiveBase;
    const int n = qMin(int(txBuffer.size()), ConsecutivePayload);
    QByteArray frame;
    frame.append(char(txSequence));
    frame.append(txBuffer.constData(), n);
    txBuffer.remove(0, n);
    sendFrame(cfg.responseId, frame);
}
