#ifndef IPCMESSAGEREASSEMBLER_H
#define IPCMESSAGEREASSEMBLER_H

#include <QByteArray>
#include <QList>

// Cuts the collector's byte stream into messages. Every message starts with the key; a message ends
// at the next key or, when no key follows yet, once all the bytes its header announces are there, so
// a message split across reads is delivered whole. The key of the last message stays at the head of
// the buffer, so bytes that follow it without a key of their own are read as the next message.
// Bytes without any key are dropped after more than IdlePollLimit polls, as is a message still
// incomplete by then; a message whose header announces an impossible record is dropped at once.
class IpcMessageReassembler
{
public:
    // Most bytes held at once; a reader takes no more than room() from its socket.
    static constexpr int MaxBufferBytes = 1 << 20;
    static constexpr int IdlePollLimit = 200;

    explicit IpcMessageReassembler(const QByteArray &key);

    int room() const { return MaxBufferBytes - buffer.size(); }
    // Bytes beyond room() are dropped and counted.
    void append(const QByteArray &bytes);

    // One poll step: every message that can be cut now, in stream order.
    QList<QByteArray> poll();
    // Called when the connection is gone: what is left can never complete.
    void discardRest(const char *why);

    // Nothing to do until more bytes arrive: empty, or the key alone.
    bool isIdle() const;
    const QByteArray &pending() const { return buffer; }
    qint64 droppedBytes() const { return dropped; }

private:
    void dropAll(const char *what);

    QByteArray key;
    QByteArray buffer;
    int idlePolls = 0;
    qint64 dropped = 0;
};

#endif // IPCMESSAGEREASSEMBLER_H
