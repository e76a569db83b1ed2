#ifndef ISOTPTESTER_H
#define ISOTPTESTER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

// The tester's side of ISO 15765-2 (classic CAN, normal addressing) and a few ISO 14229 requests,
// written from the standards for end-to-end checks: segmentation with the server's block size and
// STmin honoured, flow control for multi-frame answers, sequence-number checks.
class IsoTpTester : public QObject
{
    Q_OBJECT
public:
    using Writer = std::function<void(quint32 canid, const QByteArray &data)>;

    IsoTpTester(quint32 requestId, quint32 responseId, Writer writer, QObject *parent = nullptr);

    // Tester frames padded to 8 bytes with this byte; none sends minimal lengths.
    void setPadding(std::optional<quint8> pad) { padding = pad; }
    // Server frames must have exactly this padding (8 bytes of it) or be unpadded.
    void expectServerPadding(std::optional<quint8> pad) { serverPadding = pad; }

    // Feed every frame seen on the bus.
    void onFrame(quint32 canid, const QByteArray &data);

    // Sends a request and waits for the answer (empty optional: no answer within timeoutMs).
    std::optional<QByteArray> request(const QByteArray &payload, int timeoutMs = 5000);

    QString lastError() const { return error; }
    int flowControlsReceived() const { return fcCount; }
    QList<qint64> consecutiveSendTimesUs() const { return cfTimes; }

private:
    enum class State {
        Idle,
        WaitFlowControl,
        SendingConsecutive,
        WaitResponse,
        ReceivingConsecutive,
        Done,
        Failed
    };
    void write(QByteArray frame);
    void sendNextConsecutive();
    void fail(const QString &why);
    bool checkServerFrameLength(const QByteArray &data, int used);

    quint32 reqId;
    quint32 rspId;
    Writer writer;
    std::optional<quint8> padding;
    std::optional<quint8> serverPadding;

    State state = State::Idle;
    QByteArray txPayload;
    int txOffset = 0;
    quint8 txSn = 0;
    int blockSize = 0;
    int blockSent = 0;
    int stMinUs = 0;
    QTimer cfTimer;

    QByteArray rxPayload;
    int rxLength = 0;
    quint8 rxSn = 0;
    QString error;
    int fcCount = 0;
    QElapsedTimer clock;
    QList<qint64> cfTimes;
};

#endif // ISOTPTESTER_H
