#ifndef ISOTPSERVER_H
#define ISOTPSERVER_H

#include "can/canbusdata.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>
#include <optional>

// Transport settings of the simulated ECU, pushed by the OTA tab whenever one of its fields changes.
struct IsoTpServerConfig {
    QStringList requestIds;        // exact 8-digit upper-case identifier texts
    quint32 responseId = 0;        // the one response identifier
    std::optional<quint8> padding; // fill byte for short frames; none keeps them short
    int blockSize = 8;             // BS of our flow-control frames (low 8 bits are sent)
    int separationMs = 10;         // STmin of our flow-control frames (low 8 bits are sent)
};

// Server side of ISO 15765-2 on classic 8-byte CAN frames: accepts single frames and
// reassembles first/consecutive frames (answering with flow control after the first frame and
// after every BS consecutive frames), then segments the answer into a single frame or a first frame
// followed by consecutive frames paced by a 1 ms timer once the tester's flow control arrives.
class IsoTpServer : public QObject
{
    Q_OBJECT
public:
    // A single frame as received (PCI byte first); returns the answer or nothing.
    using SingleHandler = std::function<QByteArray(const QByteArray &frameData)>;
    // A complete reassembled request (service identifier first); returns the answer or nothing.
    using RequestHandler = std::function<QByteArray(const QByteArray &request)>;

    explicit IsoTpServer(QObject *parent = nullptr);

    void setConfig(const IsoTpServerConfig &config);
    const IsoTpServerConfig &config() const { return cfg; }
    void setSingleHandler(SingleHandler handler) { singleHandler = std::move(handler); }
    void setRequestHandler(RequestHandler handler) { requestHandler = std::move(handler); }

    // True when the identifier, as 8 upper-case hex digits, is one of the listed texts.
    static bool isRequestId(quint32 canid, const QStringList &requestIds);
    // The identifiers the listed texts can match (parts that are not 8 upper-case digits match none).
    static QVector<quint32> requestIdValues(const QStringList &requestIds);
    // True when a part of the list can ever match: exactly 8 upper-case hex digits.
    static bool isRequestIdText(const QString &part);
    // A frame of the simulated ECU: identifier, optional padding up to 8 bytes, extended above 0xFFFF.
    static CanBusData buildFrame(quint32 canid, QByteArray data, std::optional<quint8> padding);

    // Entry for every received frame; frames not addressed to the server are ignored.
    void receive(const CanBusData &frame);
    // Segments and sends an answer on the given identifier.
    void sendResponse(quint32 canid, const QByteArray &response);
    // Sends one frame with the configured padding; empty data sends nothing.
    void sendFrame(quint32 canid, const QByteArray &data);

    bool requestInProgress() const { return rxTotal != 0; }
    bool transmitPending() const { return !txBuffer.isEmpty(); }
    bool timerActive() const { return txTimer.isActive(); }

public slots:
    // One consecutive frame of the pending answer per tick.
    void doTxUdsDataTimeout();

signals:
    void frameReady(const CanBusData &frame);
    // A consecutive frame out of sequence; the text is meant for the user.
    void sequenceException(const QString &text);

private:
    struct MultiResult {
        bool flowControl = false;
        QByteArray bytes;
    };
    MultiResult multipleDataHandle(quint8 pci, const QByteArray &data);
    QByteArray flowControlFrame() const;

    IsoTpServerConfig cfg;
    QVector<quint32> requestIds; // cfg.requestIds as values, matched for every received frame
    SingleHandler singleHandler;
    RequestHandler requestHandler;

    // receive state
    QByteArray rxBuffer;
    quint32 rxTotal = 0;
    quint8 rxSid = 0;
    quint8 rxExpected = 0;
    quint8 rxBlockCount = 0;

    // transmit state
    QByteArray txBuffer;
    quint8 txSequence = 0x20;
    QTimer txTimer{this};
};

#endif // ISOTPSERVER_H
