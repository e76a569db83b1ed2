#ifndef EOLSEQUENCERUNNER_H
#define EOLSEQUENCERUNNER_H

#include "can/canbusdata.h"
#include "platform/diagnosticlog.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>

// Settings of the tester, pushed by the sequence dialog whenever one of its fields changes.
struct EolRunnerConfig {
    quint32 requestId = 0x0CFF7C21; // requests are sent on this identifier
    // Answers are taken from these identifiers, compared as exactly 8 upper-case hex digits
    // (an entry written otherwise, e.g. "7E8", never matches).
    QStringList responseIds{QStringLiteral("18FF7225")};
};
Q_DECLARE_METATYPE(EolRunnerConfig)

enum class EolRunState {
    Idle,               // nothing started yet
    WaitingFlowControl, // a long request waits for the ECU's flow control
    SendingConsecutive, // consecutive frames go out at the ECU's separation time
    WaitingAnswer,      // the request is out, its answer has not come
    Finished,           // the last entry was answered
    Stopped,            // a negative answer or an error ended the run, or it was stopped
};

// What the run is doing, for the dialog's status bar.
struct EolRunStatus {
    EolRunState state = EolRunState::Idle;
    int index = -1; // the entry in flight
    int count = 0;  // entries in the run's list
    QString entry;
    QString message; // one line for the status bar
};
Q_DECLARE_METATYPE(EolRunStatus)

// The tester of the EOL sequences: runs the entries of a list one after another against an ECU,
// UDS requests over ISO 15765-2 on classic CAN frames (normal addressing, frames padded with 00).
//
// Each entry becomes a request (single frame, or first frame plus consecutive frames paced by the
// ECU's separation time and, when the ECU announces a block size, one block per flow control).
// The next entry goes out when the positive answer to the one in flight arrives; a negative
// answer or an error ends the run. Long answers are received with the flow control 30 00 14;
// an entry's "FOP_W_" file receives the answer's data after the SID and the two DID bytes.
// Every frame sent and every frame taken from a response identifier goes to the traffic log
// "<program folder>/Record/<day>/EOLConfigTable.log" after the frame has been handled.
//
// Widget-free; settings come in through setConfig, frames through eolCanRecvDataEntry, frames
// leave through sendData (channel 0), the state through statusChanged.
class EolSequenceRunner : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *LogName = "EOLConfigTable";
    // How long a block of consecutive frames waits for the ECU's next flow control (N_Bs) before
    // the rest is sent without further flow control, as for an ECU that announces a block size
    // but sends only the first flow control.
    static constexpr int FlowControlWaitMs = 1000;
    // How long a request that asks for no positive answer (sub-function bit 7 set, as the tester
    // present 3E 80) waits for a negative one before the next entry goes out (P2 of the ECU).
    static constexpr int SuppressedAnswerWaitMs = 50;

    explicit EolSequenceRunner(QObject *parent = nullptr);
    ~EolSequenceRunner() override;

    void setConfig(const EolRunnerConfig &config);
    EolRunnerConfig config() const { return cfg; }
    // The traffic log goes to "<programDir>/Record/..."; empty: the program's folder.
    void setLogDirectory(const QString &programDir);
    DiagnosticLog &trafficLog() { return log; }

    // Starts a run at entries[startIndex]; anything still running is dropped first (no frames of
    // the old request go out afterwards, its answer file is closed).
    void startSequences(const QStringList &entries, int startIndex);
    // Ends the run in progress.
    void stopSequences();
    // Entry for every received channel-0 frame.
    void eolCanRecvDataEntry(const CanBusData &frame);

    EolRunStatus status() const;
    bool readFileOpen() const { return readDataFile.isOpen(); }
    bool consecutivePending() const { return !sendCache.isEmpty(); }
    bool sendTimerActive() const { return sendTimer.isActive(); }
    bool flowControlWaitActive() const { return blockWaitTimer.isActive(); }
    bool suppressedAnswerWaitActive() const { return answerWaitTimer.isActive(); }
    int sendIntervalMs() const { return sendTimer.interval(); }

    // ---- framing, shared with the tests ----
    // True when the identifier, as 8 upper-case hex digits, is one of the texts.
    static bool isResponseId(quint32 canid, const QStringList &responseIds);
    // Identifiers of the texts that can ever match (exactly 8 upper-case hex digits).
    static QVector<quint32> usableResponseIds(const QStringList &responseIds);
    // First frame of a request (single frame when it is shorter than 8 bytes, otherwise a first
    // frame with the 12-bit length); what does not fit goes to rest. Unpadded.
    static QByteArray firstSegment(const QByteArray &payload, QByteArray *rest);
    // The PCI after this one: 0x21 ... 0x2F, 0x20, 0x21 ...
    static quint8 nextSequence(quint8 pci);
    // Milliseconds between consecutive frames for a flow control's STmin byte.
    static int separationMs(quint8 stMin);
    // Zero padding to 8 bytes.
    static QByteArray padded(const QByteArray &data);
    // True when the request's sub-function asks the ECU not to send a positive answer.
    static bool suppressesPositiveAnswer(const QByteArray &request);

public slots:
    // One consecutive frame of the request per tick.
    void doSendCacheTimeout();
    // The ECU's flow control after a block did not come.
    void doBlockWaitTimeout();
    // No negative answer to a request that wants no positive one: the next entry goes out.
    void doSuppressedAnswerTimeout();

signals:
    void sendData(int chanel, CanBusData canData);
    void statusChanged(EolRunStatus status);
    // One line for the event log (run started, finished, stopped, data saved).
    void eventInfo(QString info);
    // The traffic log cannot be written; said once until it works again.
    void logWriteFailed(QString text);

private:
    struct PendingLine {
        qint64 when; // milliseconds since the epoch
        QByteArray tag;
        QByteArray data;
    };
    class LogFlush;

    void sequencesSend(int index);
    void sendSequenceData(quint32 canid, const QByteArray &data);
    void requestSent();
    void sendMessage(quint32 canid, const QByteArray &data);
    void handleFlowControl(const QByteArray &data);
    void handleFirstFrame(const QByteArray &data);
    void handleConsecutiveFrame(const QByteArray &data);
    void handleAnswer(const QByteArray &payload);
    void advance();
    void finishRun();
    void stopRun(const QString &reason);
    void resetTransfer();
    void setState(EolRunState state, const QString &message);
    bool running() const;
    QString entryText(int index) const;
    void flushLog();

    EolRunnerConfig cfg;
    QVector<quint32> responseIdValues;
    DiagnosticLog log;
    QVector<PendingLine> pendingLog;

    // run
    QStringList entries;
    int runIndex = 0;
    quint8 inflightSid = 0;
    bool inflightSuppressed = false; // the request in flight wants no positive answer
    qint8 expectedSid = 0;           // SID of the last answer minus 0x40
    EolRunState runState = EolRunState::Idle;
    QString statusMessage;
    QFile readDataFile;

    // request transmission
    QTimer sendTimer;
    QTimer blockWaitTimer;
    QTimer answerWaitTimer;
    QByteArray sendCache;
    quint8 sendSequence = 0x20;
    int blockSize = 0; // consecutive frames per flow control; 0: all
    int blockLeft = 0;

    // answer reception
    bool receiving = false;
    QByteArray rxBuffer;
    qint64 remainingLength = 0;
    quint8 rxSequence = 0x20;
};

#endif // EOLSEQUENCERUNNER_H
