#ifndef CANUPGRADESESSION_H
#define CANUPGRADESESSION_H

#include "can/canbusdata.h"

#include <QFileSystemWatcher>
#include <QObject>

// The tool side of one terminal upgrade: builds the request, answers the device's acknowledgements
// with the next data packet or the finish message, and reports state, progress and failures.
// The messages it produces go through the broadcast transport, which the owner drives. The file is
// read once when the device accepts the request; packets come from memory, and a file that changes
// on disk meanwhile ends the upgrade (reported by a watcher, never checked per packet).
class CanUpgradeSession : public QObject
{
    Q_OBJECT
public:
    enum Family { S32Family, SimcomFamily };
    enum class Phase { Idle, Requesting, Transferring, Complete, Failed };

    explicit CanUpgradeSession(QObject *parent = nullptr);

    static bool isAnswerId(quint32 canid);

    // Reads the file (S32: whole file for the checksum) and emits the request. On failure (file not
    // readable, version not Latin-1 or longer than 255) returns false with the message for the user
    // and sends nothing.
    bool start(quint8 purpose, const QString &path, const QString &version, int packetLen,
               QString *errorText);
    // User stop, bus stop or failure: closes the file; later answers are ignored.
    void stop();
    // One answer from the device (identifiers other than the four answer ids are ignored).
    void handleFrame(const CanBusData &frame);

    Phase phase() const { return currentPhase; }
    bool isRunning() const { return currentPhase != Phase::Idle; }
    Family family() const { return currentFamily; }
    qint64 fileSize() const { return requestedSize; }

    static const QString StateStarting;
    static const QString StateTransferring;
    static const QString StateComplete;
    static const QString StateFailed;

signals:
    // A message for the broadcast transport.
    void messageReady(quint32 canid, const QByteArray &data);
    // State text; failure texts are shown in red, all others in blue.
    void stateChanged(const QString &text, bool failure);
    void progressChanged(qint64 value, qint64 maximum);
    // The upgrade ended in failure; the owner returns to idle and shows the text in a warning box.
    void failed(const QString &text);

private:
    struct Transfer {
        bool open = false; // the content is loaded and packets are being sent
        QByteArray content;
        qint64 size = 0;
        qint64 totalPackets = 0;
        quint16 packetIndex = 0;
        qint64 offset = 0;
        QByteArray packet;
    };

    void requestAnswer(Transfer &t, bool accepted, quint8 code, quint32 packetId);
    void sendNextPacket(Transfer &t, quint32 packetId);
    QByteArray nextChunk(const Transfer &t) const;
    void fail(const QString &text, Transfer *t);
    void close(Transfer &t);
    void doFileChanged(const QString &changedPath);

    Transfer s32;
    Transfer simcom;
    QFileSystemWatcher watcher{this};
    Phase currentPhase = Phase::Idle;
    Family currentFamily = S32Family;
    QString path;
    int packetLen = 128;
    qint64 requestedSize = 0;
};

#endif // CANUPGRADESESSION_H
