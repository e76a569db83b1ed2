/*
 * Runs a list of request entries one after another against an ECU, using ISO 15765-2 framing on
 * classic 8-byte CAN frames, and moves on only when the positive answer to the request in flight
 * arrives. startSequences clears all transfer state and calls sequencesSend. That call builds the
 * request, opens an optional answer file and sends the first segment. A long request then waits in
 * WaitingFlowControl until handleFlowControl starts sendTimer, whose ticks send consecutive frames
 * from sendCache. Received frames enter eolCanRecvDataEntry, are filtered by responseIdValues and
 * dispatched by PCI type; single frames and reassembled long answers meet in handleAnswer, which
 * advances, stops or keeps waiting.
 */
#include "features/eolsequencerunner.h"

#include "can/canframetext.h"
#include "features/eolsequence.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcEol, "kestrel.eol")

namespace
{
// Channel number passed with every sendData emission.
constexpr int FeatureChannel = 0;
constexpr int ClassicFrameBytes = 8;
// A single-frame PCI byte keeps its length in the low nibble, so at most 7 payload bytes fit after
// it.
constexpr int SingleFrameMaxPayload = 7;
// A first frame spends two bytes on the PCI and the 12-bit length, leaving 6 payload bytes.
constexpr int FirstFramePayload = 6;
constexpr int ConsecutivePayload = 7;
constexpr int MinFirstFrameLength = 8; // shorter messages travel as single frames
// Consecutive-frame PCI: high nibble 2, low nibble the wrapping sequence number.
constexpr quint8 ConsecutiveBase = 0x20;
constexpr quint8 FlowStatusContinue = 0x0;
constexpr quint8 FlowStatusWait = 0x1;
constexpr quint8 FlowStatusOverflow = 0x2;
// A negative answer reads 7F, the rejected SID, then the NRC; a positive answer's SID is the
// request SID plus 0x40.
constexpr quint8 NegativeResponseSid = 0x7F;
constexpr quint8 PositiveResponseOffset = 0x40;
constexpr quint8 ResponsePending = 0x78;
constexpr int SavedHeaderBytes = 3; // positive-response SID and two DID bytes precede saved data
// Only this many payload bytes are shown in the request trace, however long the request is.
constexpr int LoggedPayloadBytes = 64;
constexpr int LongestSeparationMs = 0x7F; // for reserved STmin values
constexpr quint8 SuppressPositiveBit = 0x80;
// Services whose second byte is a sub-function that may carry the suppress-positive-answer bit.
constexpr quint8 SubFunctionServices[] = {0x10, 0x11, 0x27, 0x28, 0x29, 0x2C, 0x31,
                                          0x3E, 0x83, 0x84, 0x85, 0x86, 0x87};
// Our flow control for long answers: continue, no block limit, 20 ms between frames.
const char FlowControlToEcu[] = {0x30, 0x00, 0x14};

const char *const WaitingAnswerFormat = "状态: 等待 ( %1 ) 的应答…";
const char *const WaitingNegativeFormat = "状态: 等待 ( %1 ) 的应答… (不要求肯定应答)";
const char *const WaitingFlowControlFormat = "状态: 等待 ( %1 ) 的流控帧…";
const char *const SendingFormat = "状态: 发送 ( %1 ) 的连续帧…";
const char *const PendingFormat = "状态: ( %1 ) ECU 请求延时应答 (NRC 78)，等待应答…";
const char *const FinishedFormat = "状态: EOL报文执行完成! ( 共 %1 条 )";
const char *const StoppedFormat = "状态: ( %1 ) %2，执行停止!";
const char *const NothingToRunText = "状态: 没有可执行的报文!";
const char *const UserStoppedText = "状态: EOL执行已停止";
const char *const NegativeFormat = "否定应答 %1";
const char *const EmptyRequestText = "没有可发送的数据";
const char *const TooLongFormat = "请求长 %1 字节，超过 %2 字节";
const char *const OverflowText = "ECU 流控帧报告缓冲区溢出";
const char *const InvalidFlowFormat = "ECU 流控帧无效 (%1)";
const char *const WrongSequenceFormat = "应答连续帧序号错误 (收到 %1，应为 %2)";
const char *const ShortConsecutiveFormat = "应答连续帧只有 %1 个数据字节，应有 %2 个";
const char *const WriteFileFormat = "无法写入文件 %1：%2";
const char *const StartedEventFormat = "EOL：开始执行 ( %1 )";
const char *const FinishedEventText = "EOL：报文执行完成";
const char *const StoppedEventFormat = "EOL：( %1 ) %2，执行停止";
const char *const SavedEventFormat = "EOL：( %1 ) 数据 %2 字节已保存到 %3";

// Thin wrapper so trace lines share the hex formatting used elsewhere for frames.
QString hexText(const QByteArray &bytes)
{
    return CanFrameText::toHexText(bytes);
}
} // namespace

// Writes the traffic-log lines collected while a frame was handled, after its answers went out.
class EolSequenceRunner::LogFlush
{
public:
    // The runner is only pointed to, not owned; the guard lives on the stack of a handler.
    explicit LogFlush(EolSequenceRunner *r) : runner(r) {}
    // Runs at scope end, on early returns too, so TX lines added by answers sent inside the
    // handler are written together with the RX line that caused them.
    ~LogFlush() { runner->flushLog(); }

private:
    EolSequenceRunner *runner;
};

// Timers, file and log are parented to this object; the metatype registrations let the status,
// frame and config types cross queued connections between threads.
EolSequenceRunner::EolSequenceRunner(QObject *parent)
    : QObject(parent), log(QString(), this), readDataFile(this), sendTimer(this), blockWaitTimer(this),
      answerWaitTimer(this)
{
    // Children (log, file, timers) move with this object when it is moved to the traffic thread.
    qRegisterMetaType<CanBusData>("CanBusData");
    qRegisterMetaType<EolRunStatus>("EolRunStatus");
    qRegisterMetaType<EolRunnerConfig>("EolRunnerConfig");
    // Precise timing keeps separation times of a few milliseconds from being coarsened by the
    // default timer type.
    sendTimer.setTimerType(Qt::PreciseTimer);
    blockWaitTimer.setSingleShot(true);
    // A fixed interval, so a later start() without an argument always waits this long.
    blockWaitTimer.setInterval(FlowControlWaitMs);
    connect(&sendTimer, &QTimer::timeout, this, &EolSequenceRunner::doSendCacheTimeout);
    connect(&blockWaitTimer, &QTimer::timeout, this, &EolSequenceRunner::doBlockWaitTimeout);
    answerWaitTimer.setSingleShot(true);
    answerWaitTimer.setInterval(SuppressedAnswerWaitMs);
    connect(&answerWaitTimer, &QTimer::timeout, this, &EolSequenceRunner::doSuppressedAnswerTimeout);
    connect(&log, &DiagnosticLog::writeFailed, this, &EolSequenceRunner::logWriteFailed);
    // Applying the default config fills responseIdValues, so answers are accepted before the
    // dialog pushes any settings.
    setConfig(EolRunnerConfig());
}

EolSequenceRunner::~EolSequenceRunner() = default;

void EolSequenceRunner::setConfig(const EolRunnerConfig &config)
{
    cfg = config;
    // Identifiers are parsed once here, so each received frame is checked with an integer lookup
    // instead of text formatting.
    responseIdValues = usableResponseIds(config.responseIds);
}

void EolSequenceRunner::setLogDirectory(const QString &programDir)
{
    log.setProgramDir(programDir);
}

EolRunStatus EolSequenceRunner::status() const
{
    // A snapshot; entry is empty when runIndex is outside the list.
    EolRunStatus s;
    s.state = runState;
    s.index = runIndex;
    s.count = entries.size();
    s.entry = entryText(runIndex);
    s.message = statusMessage;
    return s;
}

// ---- framing ---------------------------------------------------------------------------------

bool EolSequenceRunner::isResponseId(quint32 canid, const QStringList &responseIds)
{
    // Text comparison kept for callers and tests; reception filters with responseIdValues, which
    // holds the same matches.
    return responseIds.contains(CanFrameText::canIdText(canid, true), Qt::CaseSensitive);
}

QVector<quint32> EolSequenceRunner::usableResponseIds(const QStringList &responseIds)
{
    QVector<quint32> ids;
    for (const QString &part : responseIds) {
        bool ok = false;
        // Parsing alone would accept "7E8" as 0x7E8; the round-trip check then compares it with
        // the 8-digit text and drops it, as it drops lower-case entries.
        const quint32 id = part.toUInt(&ok, 16);
        // Exactly the 8-digit upper-case text of the identifier, as received identifiers are written.
        if (ok && CanFrameText::canIdText(id, true) == part && !ids.contains(id))
            ids << id;
    }
    return ids;
}

// Example: a 10-byte payload gets 10 0A in front; the first 8 bytes (PCI plus 6 data bytes) are
// returned and the last 4 go to rest. A 5-byte payload becomes 05 plus 5 bytes, leaving rest
// empty.
QByteArray EolSequenceRunner::firstSegment(const QByteArray &payload, QByteArray *rest)
{
    const int length = payload.size();
    QByteArray message = payload;
    if (length <= SingleFrameMaxPayload) {
        message.prepend(char(length));
    } else {
        // Lengths above 0xFFF lose their high bits here; sequencesSend rejects requests longer
        // than MaxRequestLength before this is reached.
        message.prepend(char(length & 0xFF));
        message.prepend(char(0x10 | ((length >> 8) & 0x0F)));
    }
    if (rest)
        *rest = message.mid(ClassicFrameBytes);
    return message.left(ClassicFrameBytes);
}

quint8 EolSequenceRunner::nextSequence(quint8 pci)
{
    // The counter starts at 0x20, so the first consecutive frame is 0x21; after 0x2F the sum is
    // 0x30, which wraps to 0x20.
    const quint8 next = quint8(pci + 1);
    return next == 0x30 ? ConsecutiveBase : next;
}

// Examples: STmin 0x14 gives 20 ms, 0xF5 gives 1 ms, and 0x80 or 0xFA give 127 ms.
int EolSequenceRunner::separationMs(quint8 stMin)
{
    if (stMin >= 0x01 && stMin <= 0x7F)
        return stMin;
    if (stMin == 0x00 || (stMin >= 0xF1 && stMin <= 0xF9))
        return 1;               // no gap, or 100 to 900 microseconds: the shortest timer step
    return LongestSeparationMs; // reserved values ask for the longest separation
}

QByteArray EolSequenceRunner::padded(const QByteArray &data)
{
    QByteArray frame = data;
    // Data of 8 bytes or more is returned unchanged.
    if (frame.size() < ClassicFrameBytes)
        frame.append(ClassicFrameBytes - frame.size(), '\0');
    return frame;
}

bool EolSequenceRunner::suppressesPositiveAnswer(const QByteArray &request)
{
    // Example: 3E 80 has bit 7 set and 0x3E is listed, so true; 22 F1 90 has the bit set in its
    // second byte but 0x22 is not listed, so false.
    if (request.size() < 2 || !(quint8(request.at(1)) & SuppressPositiveBit))
        return false;
    for (quint8 sid : SubFunctionServices) {
        if (quint8(request.at(0)) == sid)
            return true;
    }
    return false;
}

// ---- run ------------------------------------------------------------------------------------------

bool EolSequenceRunner::running() const
{
    // Idle, Finished and Stopped count as not running; frames arriving then are still logged but
    // not acted on.
    return runState == EolRunState::WaitingFlowControl || runState == EolRunState::SendingConsecutive ||
           runState == EolRunState::WaitingAnswer;
}

QString EolSequenceRunner::entryText(int index) const
{
    return index >= 0 && index < entries.size() ? entries.at(index) : QString();
}

void EolSequenceRunner::setState(EolRunState state, const QString &message)
{
    runState = state;
    statusMessage = message;
    emit statusChanged(status());
}

void EolSequenceRunner::resetTransfer()
{
    // Stopping every timer first ensures no tick or timeout from the previous request acts on the
    // new state.
    sendTimer.stop();
    blockWaitTimer.stop();
    answerWaitTimer.stop();
    sendCache.clear();
    sendSequence = ConsecutiveBase;
    blockSize = 0;
    blockLeft = 0;
    receiving = false;
    rxBuffer.clear();
    remainingLength = 0;
    // An answer file opened with truncation is closed here without any answer data written to it.
    if (readDataFile.isOpen())
        readDataFile.close();
}

void EolSequenceRunner::startSequences(const QStringList &list, int startIndex)
{
    // Guard declared first so its flush runs after every frame this call sends.
    LogFlush flush(this);
    resetTransfer();
    entries = list;
    runIndex = startIndex;
    // An out-of-range start or an empty entry stops at once without sending; a negative start is
    // shown as index 0.
    if (startIndex < 0 || startIndex >= entries.size() || entries.at(startIndex).isEmpty()) {
        runIndex = qMax(0, startIndex);
        setState(EolRunState::Stopped, tr(NothingToRunText));
        return;
    }
    // The started event is emitted only for a valid start.
    emit eventInfo(tr(StartedEventFormat).arg(entries.at(startIndex)));
    sequencesSend(runIndex);
}

void EolSequenceRunner::stopSequences()
{
    LogFlush flush(this);
    const bool wasRunning = running();
    resetTransfer();
    // Stopping a runner that is not running clears its transfer state without changing the status.
    if (wasRunning)
        setState(EolRunState::Stopped, tr(UserStoppedText));
}

void EolSequenceRunner::stopRun(const QString &reason)
{
    // The transfer is reset before the status is emitted, so a listener reacting to Stopped sees
    // no timers still active.
    resetTransfer();
    const QString head = EolSequence::entryHead(entryText(runIndex));
    qCWarning(lcEol).noquote() << "run stopped at" << runIndex << head << reason;
    emit eventInfo(tr(StoppedEventFormat).arg(head, reason));
    setState(EolRunState::Stopped, tr(StoppedFormat).arg(head, reason));
}

void EolSequenceRunner::finishRun()
{
    qCWarning(lcEol) << "ExecutionSequences finished" << runIndex;
    resetTransfer();
    emit eventInfo(tr(FinishedEventText));
    setState(EolRunState::Finished, tr(FinishedFormat).arg(entries.size()));
}

void EolSequenceRunner::sequencesSend(int index)
{
    // Checks run in order: build errors, empty payload, length limit, then the answer file; each
    // failure stops the run before any frame is sent.
    const QString entry = entryText(index);
    const EolSequence::Request request = EolSequence::buildRequest(entry);
    qCWarning(lcEol).noquote() << "sidIdentify" << EolSequence::entryHead(entry) << "data("
                               << request.payload.size() << ")"
                               << request.payload.left(LoggedPayloadBytes).toHex().toUpper();
    if (!request.ignoredParts.isEmpty())
        qCWarning(lcEol) << "parts neither hex nor file, not sent:" << request.ignoredParts;
    if (!request.ok()) {
        stopRun(request.error);
        return;
    }
    if (request.payload.isEmpty()) {
        stopRun(tr(EmptyRequestText));
        return;
    }
    if (request.payload.size() > EolSequence::MaxRequestLength) {
        stopRun(tr(TooLongFormat).arg(request.payload.size()).arg(EolSequence::MaxRequestLength));
        return;
    }
    if (!request.writePath.isEmpty()) {
        readDataFile.setFileName(request.writePath);
        // Opened before the request goes out, so the answer can never arrive before there is a
        // file to hold it.
        if (!readDataFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            stopRun(tr(WriteFileFormat).arg(request.writePath, readDataFile.errorString()));
            return;
        }
    }
    // The first payload byte is the SID every answer is matched against.
    inflightSid = quint8(request.payload.at(0));
    // Decided before sending, because requestSent reads it for single and multi-frame requests
    // alike.
    inflightSuppressed = suppressesPositiveAnswer(request.payload);
    sendSequenceData(cfg.requestId, request.payload);
}

void EolSequenceRunner::sendSequenceData(quint32 canid, const QByteArray &data)
{
    QByteArray rest;
    const QByteArray first = firstSegment(data, &rest);
    sendMessage(canid, first);
    // A single frame completes the request at once; otherwise the rest waits for the ECU's flow
    // control.
    if (rest.isEmpty()) {
        requestSent();
        return;
    }
    const QString head = EolSequence::entryHead(entryText(runIndex));
    sendCache = rest;
    // Reset so the first consecutive frame carries 0x21.
    sendSequence = ConsecutiveBase;
    setState(EolRunState::WaitingFlowControl, tr(WaitingFlowControlFormat).arg(head));
}

void EolSequenceRunner::sendMessage(quint32 canid, const QByteArray &data)
{
    // Nothing is sent or logged for empty data.
    if (data.isEmpty())
        return;
    const QByteArray bytes = padded(data);
    const CanBusData frame = CanFrameText::buildFrame(canid, bytes);
    emit sendData(FeatureChannel, frame);
    qCDebug(lcEol).noquote() << "sendMessage" << CanFrameText::canIdText(canid) << hexText(bytes);
    // The log gets the padded bytes as they went on the bus; the line is written by the next
    // LogFlush.
    pendingLog.append({QDateTime::currentMSecsSinceEpoch(), QByteArrayLiteral("TX"), bytes});
}

void EolSequenceRunner::requestSent()
{
    const QString head = EolSequence::entryHead(entryText(runIndex));
    if (inflightSuppressed) {
        // Only a negative answer may come; without one the next entry follows after P2.
        answerWaitTimer.start();
        setState(EolRunState::WaitingAnswer, tr(WaitingNegativeFormat).arg(head));
        return;
    }
    setState(EolRunState::WaitingAnswer, tr(WaitingAnswerFormat).arg(head));
}

void EolSequenceRunner::doSuppressedAnswerTimeout()
{
    LogFlush flush(this);
    // Ignores a timeout that is no longer current, for example after a pending answer cleared the
    // suppression.
    if (runState != EolRunState::WaitingAnswer || !inflightSuppressed)
        return;
    qCWarning(lcEol) << "no negative answer within" << SuppressedAnswerWaitMs << "ms to entry" << runIndex
                     << "(positive answer suppressed)";
    // No positive answer will come, so there is no data for the answer file.
    if (readDataFile.isOpen())
        readDataFile.close();
    advance();
}

// Example: a 20-byte request sends 6 bytes in its first frame, leaving 14; two ticks send 21 with
// 7 bytes and 22 with 7 bytes, then the request is complete.
void EolSequenceRunner::doSendCacheTimeout()
{
    LogFlush flush(this);
    if (sendCache.isEmpty()) {
        sendTimer.stop();
        return;
    }
    sendSequence = nextSequence(sendSequence);
    const int n = qMin(ConsecutivePayload, int(sendCache.size()));
    QByteArray frame;
    frame.append(char(sendSequence));
    frame.append(sendCache.constData(), n);
    sendCache.remove(0, n);
    sendMessage(cfg.requestId, frame);

    if (sendCache.isEmpty()) {
        sendTimer.stop();
        requestSent();
        return;
    }
    const QString head = EolSequence::entryHead(entryText(runIndex));
    // With blockSize 0 the decrement is skipped, so the whole rest goes out without pausing; with
    // blockSize 2 sending pauses after every second frame.
    if (blockSize > 0 && --blockLeft == 0) {
        // The ECU asked for a pause after this many frames: the next block waits for its flow control.
        sendTimer.stop();
        blockWaitTimer.start();
        setState(EolRunState::WaitingFlowControl, tr(WaitingFlowControlFormat).arg(head));
    }
}

void EolSequenceRunner::doBlockWaitTimeout()
{
    LogFlush flush(this);
    // Does nothing if a flow control already arrived or the run was reset before this fired.
    if (runState != EolRunState::WaitingFlowControl || sendCache.isEmpty())
        return;
    // An ECU that announced a block size but sends no further flow control (it takes the frames
    // anyway): the rest goes out at the agreed pace without waiting again.
    qCWarning(lcEol) << "no flow control within" << FlowControlWaitMs << "ms after a block of" << blockSize
                     << "frames; sending the remaining" << sendCache.size() << "bytes without blocks";
    blockSize = 0;
    blockLeft = 0;
    // Restarts with the interval from the last flow control.
    sendTimer.start();
    setState(EolRunState::SendingConsecutive,
             tr(SendingFormat).arg(EolSequence::entryHead(entryText(runIndex))));
}

// ---- receive --------------------------------------------------------------------------------------

void EolSequenceRunner::eolCanRecvDataEntry(const CanBusData &frame)
{
    // Filtered before the guard, so frames from other identifiers are neither logged nor trigger a
    // flush.
    if (!responseIdValues.contains(frame.canid))
        return;
    LogFlush flush(this);
    pendingLog.append({QDateTime::currentMSecsSinceEpoch(), QByteArrayLiteral("RX"), frame.data});
    qCWarning(lcEol).noquote() << "[eolCanRecvDataEntry] rspCanids" << cfg.responseIds.join(QLatin1Char(';'))
                               << "canid" << CanFrameText::canIdText(frame.canid) << "data"
                               << hexText(frame.data);
    if (frame.data.isEmpty() || !running())
        return;
    const quint8 b0 = quint8(frame.data.at(0));
    // 0x00 is an empty single frame and values above 0x7F are no valid PCI; 0x40 to 0x7F reach the
    // default branch.
    if (b0 == 0x00 || b0 > 0x7F)
        return;
    switch (b0 & 0xF0) {
    // Example: 03 62 F1 90 00 00 00 00 has length 3 and yields the answer 62 F1 90.
    case 0x00: {
        // Single frame: the length is the low nibble, 1 to 7, and must be carried by the frame.
        const int length = b0 & 0x0F;
        if (length > SingleFrameMaxPayload || length > frame.data.size() - 1) {
            qCWarning(lcEol) << "single frame with length" << length << "in" << frame.data.size()
                             << "bytes ignored";
            return;
        }
        receiving = false; // a single frame ends any answer in reception
        handleAnswer(frame.data.mid(1, length));
        break;
    }
    case 0x10:
        handleFirstFrame(frame.data);
        break;
    case 0x20:
        handleConsecutiveFrame(frame.data);
        break;
    case 0x30:
        handleFlowControl(frame.data);
        break;
    default:
        break; // reserved frame types
    }
}

void EolSequenceRunner::handleFlowControl(const QByteArray &data)
{
    if (runState != EolRunState::WaitingFlowControl || sendCache.isEmpty())
        return; // not expected now: the request is complete or its frames are already going out
    if (data.size() < 3) {
        qCWarning(lcEol) << "flow control with" << data.size() << "bytes ignored";
        return;
    }
    const quint8 flowStatus = quint8(data.at(0)) & 0x0F;
    const QString head = EolSequence::entryHead(entryText(runIndex));
    // Wait only extends the pause between blocks; while the first flow control is awaited no timer
    // runs, so nothing is restarted.
    if (flowStatus == FlowStatusWait) {
        if (blockWaitTimer.isActive())
            blockWaitTimer.start(); // the ECU asks for more time
        return;
    }
    if (flowStatus == FlowStatusOverflow) {
        stopRun(tr(OverflowText));
        return;
    }
    if (flowStatus != FlowStatusContinue) {
        stopRun(tr(InvalidFlowFormat).arg(hexText(data.left(3))));
        return;
    }
    blockWaitTimer.stop();
    // Example: 30 02 0A gives two frames per block and 10 ms between frames.
    blockSize = quint8(data.at(1));
    blockLeft = blockSize;
    const int interval = separationMs(quint8(data.at(2)));
    qCWarning(lcEol) << "Consecutive frame interval(ms)" << interval << "block size" << blockSize;
    sendTimer.start(interval);
    setState(EolRunState::SendingConsecutive, tr(SendingFormat).arg(head));
}

void EolSequenceRunner::handleFirstFrame(const QByteArray &data)
{
    // Answers arrive only after the request is complete, so a first frame in any other state is
    // not one.
    if (runState != EolRunState::WaitingAnswer)
        return; // the request is not complete yet: this is no answer to it
    if (data.size() < ClassicFrameBytes) {
        // A first frame always fills the frame; a shorter one is malformed.
        qCWarning(lcEol) << "first frame of" << data.size() << "bytes ignored";
        return;
    }
    // Example: 10 14 62 F1 90 ... announces 0x014 = 20 bytes; 6 arrive here and 14 remain for two
    // consecutive frames.
    const int total = (quint8(data.at(0)) & 0x0F) * 256 + quint8(data.at(1));
    if (total < MinFirstFrameLength) {
        qCWarning(lcEol) << "first frame announcing" << total << "bytes ignored";
        return;
    }
    const quint8 sid = quint8(data.at(2));
    // A long negative answer is accepted here regardless of its service; handleAnswer checks the
    // rejected SID.
    if (sid != NegativeResponseSid && quint8(sid - PositiveResponseOffset) != inflightSid) {
        qCWarning(lcEol, "long answer of service 0x%02X while 0x%02X is in flight ignored", sid, inflightSid);
        return;
    }
    expectedSid = qint8(sid - PositiveResponseOffset);
    qCWarning(lcEol) << "Total length" << total << "Valid data length" << total - SavedHeaderBytes;
    receiving = true;
    rxBuffer = data.mid(2, FirstFramePayload);
    remainingLength = total - FirstFramePayload;
    rxSequence = ConsecutiveBase;
    // Sent on the request identifier; the ECU may now send all its consecutive frames 20 ms apart.
    sendMessage(cfg.requestId, QByteArray(FlowControlToEcu, sizeof FlowControlToEcu));
}

void EolSequenceRunner::handleConsecutiveFrame(const QByteArray &data)
{
    // The caller passes non-empty data, so reading the PCI below is in range.
    if (!receiving || remainingLength <= 0)
        return; // no long answer in reception: a stray frame
    const quint8 pci = quint8(data.at(0));
    const quint8 expected = nextSequence(rxSequence);
    // Any gap or repeat in the sequence ends the run rather than letting a corrupted answer
    // through.
    if (pci != expected) {
        stopRun(tr(WrongSequenceFormat)
                    .arg(pci, 2, 16, QLatin1Char('0'))
                    .arg(expected, 2, 16, QLatin1Char('0'))
                    .toUpper());
        return;
    }
    // The last frame may carry padding; only the bytes still owed are copied.
    const int n = int(qMin<qint64>(remainingLength, ConsecutivePayload));
    if (data.size() - 1 < n) {
        stopRun(tr(ShortConsecutiveFormat).arg(data.size() - 1).arg(n));
        return;
    }
    rxSequence = pci;
    rxBuffer.append(data.constData() + 1, n);
    remainingLength -= n;
    if (remainingLength > 0)
        return;
    receiving = false;
    handleAnswer(rxBuffer);
}

void EolSequenceRunner::handleAnswer(const QByteArray &payload)
{
    if (payload.isEmpty())
        return;
    const quint8 sid = quint8(payload.at(0));
    const QString head = EolSequence::entryHead(entryText(runIndex));
    if (sid == NegativeResponseSid) {
        expectedSid = qint8(NegativeResponseSid - PositiveResponseOffset);
        // The second byte is the SID the ECU rejected; an answer to another service leaves the run
        // waiting.
        if (payload.size() >= 2 && quint8(payload.at(1)) != inflightSid) {
            qCWarning(lcEol) << "negative answer for another service ignored:" << hexText(payload);
            return;
        }
        if (payload.size() >= 3 && quint8(payload.at(2)) == ResponsePending) {
            // The ECU needs more time; its answer follows (a positive one too, even when suppressed).
            answerWaitTimer.stop();
            inflightSuppressed = false;
            if (runState == EolRunState::WaitingAnswer)
                setState(EolRunState::WaitingAnswer, tr(PendingFormat).arg(head));
            return;
        }
        stopRun(tr(NegativeFormat).arg(hexText(payload)));
        return;
    }
    // Example: 0x62 minus 0x40 gives 0x22, which matches a 22 request in flight.
    expectedSid = qint8(sid - PositiveResponseOffset);
    qCWarning(lcEol, "Index: %d sid %02X asid %02X", runIndex, quint8(expectedSid), inflightSid);
    if (quint8(expectedSid) != inflightSid) {
        qCWarning(lcEol) << "answer of another service ignored:" << hexText(payload.left(8));
        return;
    }
    // A matching answer that arrives while frames are still being sent is ignored, so the run does
    // not advance early.
    if (runState != EolRunState::WaitingAnswer) {
        qCWarning(lcEol) << "positive answer before the request was complete ignored";
        return;
    }
    answerWaitTimer.stop();
    if (readDataFile.isOpen()) {
        // Example: 62 F1 90 41 42 saves only 41 42.
        const QByteArray data = payload.mid(SavedHeaderBytes);
        const QString path = readDataFile.fileName();
        const bool written = readDataFile.write(data) == data.size();
        readDataFile.close();
        // A short write or a device error on close both stop the run, reporting the file name
        // captured before closing.
        if (!written || readDataFile.error() != QFileDevice::NoError) {
            stopRun(tr(WriteFileFormat).arg(path, readDataFile.errorString()));
            return;
        }
        emit eventInfo(tr(SavedEventFormat).arg(head).arg(data.size()).arg(path));
    }
    advance();
}

void EolSequenceRunner::advance()
{
    // The run finishes after the last entry; otherwise the next entry is sent at once.
    if (runIndex + 1 >= entries.size()) {
        finishRun();
        return;
    }
    ++runIndex;
    sequencesSend(runIndex);
}

void EolSequenceRunner::flushLog()
{
    if (pendingLog.isEmpty())
        return;
    for (const PendingLine &line : qAsConst(pendingLog))
        log.writeLogFileAt(QLatin1String(LogName), line.tag, line.data, line.when);
    pendingLog.clear();
}
