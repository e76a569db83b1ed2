#ifndef TESTECU_H
#define TESTECU_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QCanBusDevice;

// An ECU for end-to-end tests of diagnostic testers, written from ISO 15765-2 (transport on classic
// CAN, normal addressing) and ISO 14229-1 (a few services). It is strict where the standards are:
//
// Transport: single frames with a length the frame carries; first frames of 8 bytes announcing
// at least 8 bytes; consecutive frames checked for their sequence number and length; a flow
// control (continue, BS, STmin) after the first frame and, with BS > 0, after every BS consecutive
// frames. A flow control may be held back for a while (as an ECU busy with its buffer would): a
// consecutive frame that arrives before it went out is a protocol error and the request is
// dropped. Answers are segmented with the tester's block size and separation time honoured.
//
// Services: 0x10 session control, 0x27 security access (fixed seed and key), 0x22 read and 0x2E
// write data by identifier (write needs an unlocked extended session), 0x31 routine control
// (routines listed as slow first answer "response pending" 0x78), 0x3E tester present; anything
// else gets the negative answer "service not supported".
class TestEcu : public QObject
{
    Q_OBJECT
public:
    using Writer = std::function<void(quint32 canid, const QByteArray &data)>;

    struct Transport {
        quint32 requestId = 0;
        quint32 responseId = 0;
        quint8 blockSize = 0;                         // BS of our flow controls
        quint8 stMin = 0;                             // STmin of our flow controls
        int flowControlDelayMs = 0;                   // time before each flow control goes out; 0: at once
        bool blockFlowControls = true;                // false: only the first frame gets a flow control
        std::optional<quint8> padding = quint8(0xAA); // fill of short frames; none sends them short
    };

    TestEcu(const Transport &transport, Writer writer, QObject *parent = nullptr);

    // Every frame seen on the bus.
    void onFrame(quint32 canid, const QByteArray &data);

    // ---- service data ----
    QMap<quint16, QByteArray> dids; // readable and writable identifiers
    QByteArray seed = QByteArray::fromHex("3C9A51E7");
    QByteArray key = QByteArray::fromHex("B40D6F28");
    QList<quint16> slowRoutines; // answered with 0x78 first
    int pendingAnswerMs = 20;    // time from 0x78 to the final answer

    // ---- what happened ----
    QList<QByteArray> requests;       // complete requests, SID first
    QList<QByteArray> responses;      // complete answers, SID first
    QList<QByteArray> framesReceived; // frames on the request identifier, as received
    QList<QByteArray> framesSent;     // frames we sent, as sent
    QStringList transportErrors;      // what the transport refused
    int flowControlsSent = 0;

    quint8 session() const { return activeSession; }
    bool unlocked() const { return securityUnlocked; }

private:
    void handleSingle(const QByteArray &data);
    void handleFirst(const QByteArray &data);
    void handleConsecutive(const QByteArray &data);
    void handleFlowControl(const QByteArray &data);
    void sendFlowControl();
    void sendFrame(QByteArray data);
    void respond(const QByteArray &response);
    void sendNextConsecutive();
    void abortReception(const QString &why);
    void serve(const QByteArray &request);
    QByteArray negative(quint8 sid, quint8 nrc) const;

    Transport tp;
    Writer writer;

    // reception
    bool receiving = false;
    bool flowControlPending = false;
    QByteArray rxMessage;
    int rxLength = 0;
    quint8 rxSn = 0;
    int rxBlockCount = 0;
    QTimer flowControlTimer;

    // transmission
    enum class TxState { Idle, WaitFlowControl, Sending };
    TxState txState = TxState::Idle;
    QByteArray txMessage;
    int txOffset = 0;
    quint8 txSn = 0;
    int txBlockSize = 0;
    int txBlockSent = 0;
    QTimer txTimer;

    // service state
    quint8 activeSession = 0x01;
    bool securityUnlocked = false;
    bool seedSent = false;
};

// A TestEcu on can0 of the virtual bus at 127.0.0.1:port, as another program on the bus would be
// (a Qt virtualcan device; standard identifiers up to 0x7FF, extended above).
struct TestEcuOnBus {
    std::unique_ptr<QCanBusDevice> peer;
    std::unique_ptr<TestEcu> ecu;

    TestEcuOnBus();
    ~TestEcuOnBus();
    // False when the peer could not join the bus.
    bool open(quint16 port, const TestEcu::Transport &transport);
};

#endif // TESTECU_H
