/*
 * Plays the tester side of an ISO-TP exchange: request() sends a single or first frame through the
 * writer callback, then runs a local event loop until onFrame(), fed with bus frames from outside,
 * moves the state to Done or Failed, or the timeout ends it. A server flow control sets block size
 * and STmin, after which sendNextConsecutive emits consecutive frames, at once when STmin is zero,
 * otherwise through cfTimer. Multi-frame answers are acknowledged with a flow control that sets no
 * block limit and no gap, and their sequence numbers and padding are checked. Each request clears
 * the error first and leaves the state at Idle when it returns.
 */
#include "isotptester.h"

#include <QEventLoop>

// cfTimer is single-shot, so each consecutive frame schedules the next; the clock starts here, so
// the recorded send times are microseconds since construction.
IsoTpTester::IsoTpTester(quint32 requestId, quint32 responseId, Writer w, QObject *parent)
    : QObject(parent), reqId(requestId), rspId(responseId), writer(std::move(w))
{
    cfTimer.setSingleShot(true);
    cfTimer.setTimerType(Qt::PreciseTimer);
    connect(&cfTimer, &QTimer::timeout, this, &IsoTpTester::sendNextConsecutive);
    clock.start();
}

// Pads only up to 8 bytes and leaves longer frames alone; the frame is taken by value, so padding
// never alters the caller's array.
void IsoTpTester::write(QByteArray frame)
{
    if (padding)
        while (frame.size() < 8)
            frame.append(char(*padding));
    writer(reqId, frame);
}

// The first failure text of a request wins; stopping cfTimer prevents further consecutive frames
// after a failure.
void IsoTpTester::fail(const QString &why)
{
    if (state != State::Failed)
        error = why;
    state = State::Failed;
    cfTimer.stop();
}

// Each failing branch returns through the comma operator: fail() runs, then false is returned.
// With server padding the frame must be 8 bytes with every byte from used onward equal to the pad,
// e.g. 30 00 00 AA AA AA AA AA for pad AA; without it the length must equal used exactly.
bool IsoTpTester::checkServerFrameLength(const QByteArray &data, int used)
{
    if (serverPadding) {
        if (data.size() != 8)
            return fail(QStringLiteral("server frame not padded: %1").arg(QString::fromLatin1(data.toHex()))),
                   false;
        for (int i = used; i < 8; ++i)
            if (quint8(data.at(i)) != *serverPadding)
                return fail(
                           QStringLiteral("wrong padding byte in %1").arg(QString::fromLatin1(data.toHex()))),
                       false;
    } else if (data.size() != used) {
        return fail(QStringLiteral("unexpected frame length %1 (used %2)").arg(data.size()).arg(used)), false;
    }
    return true;
}

std::optional<QByteArray> IsoTpTester::request(const QByteArray &payload, int timeoutMs)
{
    error.clear();
    rxPayload.clear();
    txPayload = payload;
    // Up to 7 bytes fit a single frame, whose first byte is the length.
    if (payload.size() <= 7) {
        state = State::WaitResponse;
        write(QByteArray(1, char(payload.size())) + payload);
    } else {
        state = State::WaitFlowControl;
        txOffset = 6;
        txSn = 0;
        QByteArray ff;
        // The first frame carries a 12-bit length and 6 payload bytes: 20 bytes gives 10 14 and
        // txOffset 6.
        ff.append(char(0x10 | ((payload.size() >> 8) & 0x0F)));
        ff.append(char(payload.size() & 0xFF));
        ff.append(payload.left(6));
        write(ff);
    }
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    // onFrame never quits the loop itself, so this zero-interval timer checks the state on every
    // pass of the event loop.
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (state == State::Done || state == State::Failed)
            loop.quit();
    });
    timeout.start(timeoutMs);
    poll.start(0);
    loop.exec();
    // Stops a pending consecutive frame from going out after the request has returned.
    cfTimer.stop();
    if (state == State::Done) {
        state = State::Idle;
        return rxPayload;
    }
    // Neither Done nor Failed when the loop ends means the timeout fired.
    if (state != State::Failed)
        error = QStringLiteral("timeout");
    state = State::Idle;
    return std::nullopt;
}

void IsoTpTester::sendNextConsecutive()
{
    if (state != State::SendingConsecutive)
        return;
    // txSn starts at 0, so the first consecutive frame is 21 and the one after 2F is 20.
    txSn = (txSn + 1) & 0x0F;
    QByteArray cf;
    cf.append(char(0x20 | txSn));
    cf.append(txPayload.mid(txOffset, 7));
    txOffset += 7;
    cfTimes << clock.nsecsElapsed() / 1000;
    write(cf);
    ++blockSent;
    if (txOffset >= txPayload.size()) {
        state = State::WaitResponse;
        return;
    }
    // A block size of 0 means no limit, so only the end of the payload stops sending.
    if (blockSize != 0 && blockSent >= blockSize) {
        state = State::WaitFlowControl;
        return;
    }
    // With STmin 0 the whole block is sent by recursion before returning; otherwise the gap is
    // rounded up to whole milliseconds, 100 us giving 1 ms.
    if (stMinUs == 0)
        sendNextConsecutive();
    else
        cfTimer.start((stMinUs + 999) / 1000);
}

void IsoTpTester::onFrame(quint32 canid, const QByteArray &data)
{
    // Frames on other identifiers and empty frames are ignored, not treated as failures.
    if (canid != rspId || data.isEmpty())
        return;
    const quint8 pci = quint8(data.at(0));
    switch (pci >> 4) {
    case 0x3: { // flow control
        if (state != State::WaitFlowControl) {
            fail(QStringLiteral("unexpected flow control"));
            return;
        }
        if (data.size() < 3) {
            fail(QStringLiteral("short flow control"));
            return;
        }
        if (!checkServerFrameLength(data, 3))
            return;
        ++fcCount;
        const quint8 fs = pci & 0x0F;
        // Wait status keeps the state so a later flow control can continue; it still counts in
        // fcCount.
        if (fs == 1)
            return; // wait
        if (fs != 0) {
            fail(QStringLiteral("flow status %1").arg(fs));
            return;
        }
        blockSize = quint8(data.at(1));
        const quint8 st = quint8(data.at(2));
        // 0x00 to 0x7F are milliseconds, F1 to F9 are 100 to 900 us, any other value is taken as
        // 127 ms: F3 gives 300 us, 0x80 gives 127000.
        stMinUs = st <= 0x7F ? st * 1000 : (st >= 0xF1 && st <= 0xF9) ? (st - 0xF0) * 100 : 127000;
        blockSent = 0;
        state = State::SendingConsecutive;
        sendNextConsecutive();
        return;
    }
    case 0x0: { // single frame answer
        if (state != State::WaitResponse) {
            fail(QStringLiteral("unexpected single frame"));
            return;
        }
        const int len = pci & 0x0F;
        if (len == 0 || len > 7 || data.size() < 1 + len) {
            fail(QStringLiteral("bad single frame"));
            return;
        }
        if (!checkServerFrameLength(data, 1 + len))
            return;
        rxPayload = data.mid(1, len);
        state = State::Done;
        return;
    }
    case 0x1: { // first frame answer
        if (state != State::WaitResponse || data.size() != 8) {
            fail(QStringLiteral("unexpected first frame"));
            return;
        }
        rxLength = (pci & 0x0F) << 8 | quint8(data.at(1));
        // A length under 8 would have fitted a single frame.
        if (rxLength < 8) {
            fail(QStringLiteral("first frame length below 8"));
            return;
        }
        rxPayload = data.mid(2, 6);
        rxSn = 0;
        state = State::ReceivingConsecutive;
        // Answers with continue, no block limit and no STmin; write() pads it when padding is set.
        write(QByteArray::fromHex("300000"));
        return;
    }
    case 0x2: { // consecutive frame answer
        if (state != State::ReceivingConsecutive) {
            fail(QStringLiteral("unexpected consecutive frame"));
            return;
        }
        rxSn = (rxSn + 1) & 0x0F;
        if ((pci & 0x0F) != rxSn) {
            fail(QStringLiteral("sequence number %1, expected %2").arg(pci & 0x0F).arg(rxSn));
            return;
        }
        // Takes only what is still missing: for rxLength 20, the first frame gives 6, frame 21
        // gives 7, frame 22 takes the last 7 and completes it.
        const int take = qMin(7, rxLength - rxPayload.size());
        if (data.size() < 1 + take || !checkServerFrameLength(data, 1 + take))
            return;
        rxPayload += data.mid(1, take);
        if (rxPayload.size() >= rxLength)
            state = State::Done;
        return;
    }
    default:
        // Reports the protocol byte as two hex digits.
        fail(QStringLiteral("unknown frame type %1").arg(pci, 2, 16));
    }
}
