#include "can/ipcmessagereassembler.h"

#include "can/ipcmessagecodec.h"

#include <QDebug>

#include <cstring>
#include <limits>

namespace
{

// Hex dumps in log lines stop here; a full 1 MiB buffer would make one unreadable line.
constexpr int MaxLoggedBytes = 256;

QByteArray hexForLog(const QByteArray &bytes)
{
    QByteArray hex = bytes.left(MaxLoggedBytes).toHex().toUpper();
    if (bytes.size() > MaxLoggedBytes)
        hex += "... (" + QByteArray::number(bytes.size()) + " bytes)";
    return hex;
}

} // namespace

IpcMessageReassembler::IpcMessageReassembler(const QByteArray &key) : key(key) {}

void IpcMessageReassembler::append(const QByteArray &bytes)
{
    const int take = qMin(bytes.size(), qMax(0, room()));
    if (take < bytes.size()) {
        dropped += bytes.size() - take;
        qWarning() << "[IPCMonitor] Buffer full, dropped" << bytes.size() - take << "bytes";
    }
    buffer.append(bytes.constData(), take);
}

bool IpcMessageReassembler::isIdle() const
{
    return buffer.isEmpty() || buffer == key;
}

void IpcMessageReassembler::dropAll(const char *what)
{
    qDebug().noquote() << "[IPCMonitor]" << what << hexForLog(buffer);
    dropped += buffer.size();
    buffer.clear();
    idlePolls = 0;
}

void IpcMessageReassembler::discardRest(const char *why)
{
    if (!isIdle())
        dropAll(why);
    buffer.clear();
}

QList<QByteArray> IpcMessageReassembler::poll()
{
    QList<QByteArray> messages;
    if (key.isEmpty()) {
        buffer.clear();
        return messages;
    }
    const int keyLength = key.size();
    // Work on a moving head and compact once at the end: cutting each message out in place would
    // move the whole buffer once per message.
    int head = 0;
    // No key starts at or after this position (searched already in this poll).
    int keyFreeFrom = std::numeric_limits<int>::max();
    auto findKey = [&](int from) {
        if (from >= keyFreeFrom)
            return -1;
        const int at = buffer.indexOf(key, from);
        if (at < 0)
            keyFreeFrom = from;
        return at;
    };
    // The key stays in front of what follows the message just cut.
    auto keepKeyBefore = [&](int end) {
        head = end - keyLength;
        std::memcpy(buffer.data() + head, key.constData(), size_t(keyLength));
    };

    bool cleared = false;
    auto keyAt = [&](int pos) {
        return buffer.size() - pos >= keyLength &&
               std::memcmp(buffer.constData() + pos, key.constData(), size_t(keyLength)) == 0;
    };
    while (head < buffer.size()) {
        const int at = keyAt(head) ? head : findKey(head);
        if (at < 0) {
            // No key: part of one may still come (a key split across reads), so wait a while.
            if (++idlePolls > IdlePollLimit) {
                buffer.remove(0, head);
                dropAll("Timeout Message:");
                cleared = true;
            }
            break;
        }
        if (at > head) {
            qDebug().noquote() << "[IPCMonitor] Garbage before key dropped:"
                               << hexForLog(buffer.mid(head, at - head));
            dropped += at - head;
            head = at;
        }
        const int start = head + keyLength;
        const int next = findKey(start);
        if (next == start) {
            head = start; // empty message: the old key goes
            continue;
        }
        if (next > start) {
            // Delimited by the next key: the message is what lies between, whole or short.
            messages.append(buffer.mid(start, next - start));
            keepKeyBefore(next);
            idlePolls = 0;
            continue;
        }
        if (buffer.size() == start) {
            idlePolls = 0; // a lone key waits silently for its message
            break;
        }
        int total = 0;
        const IpcMessageCodec::Length length = IpcMessageCodec::messageLength(buffer, start, &total);
        if (length == IpcMessageCodec::Length::Invalid &&
            !key.startsWith(QByteArray::fromRawData(buffer.constData() + start, buffer.size() - start))) {
            buffer.remove(0, head);
            dropAll("Invalid message length, dropped:");
            cleared = true;
            break;
        }
        if (length == IpcMessageCodec::Length::Known && buffer.size() - start >= total) {
            messages.append(buffer.mid(start, total));
            keepKeyBefore(start + total);
            idlePolls = 0;
            continue;
        }
        // The rest of the message (or of the next key) has not arrived yet.
        if (++idlePolls > IdlePollLimit) {
            buffer.remove(0, head);
            dropAll("Incomplete message dropped:");
            cleared = true;
        }
        break;
    }
    if (!cleared)
        buffer.remove(0, qMin(head, buffer.size()));
    return messages;
}
