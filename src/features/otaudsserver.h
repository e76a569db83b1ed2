#ifndef OTAUDSSERVER_H
#define OTAUDSSERVER_H

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>


// Service parameters of the simulated ECU, pushed by the OTA tab whenever one of its fields changes.
struct OtaUdsConfig {
    QString continueDidText = QStringLiteral("F080");         // DID answered with the continue address
    QString continueAddrText = QStringLiteral("00000000");    // 32-bit hex continue address
    QString versionText = QStringLiteral("A0BMUC6F5D11BT30"); // answered for every other DID
    QString seedText = QStringLiteral("3C 9A 51 E7");         // seed bytes, hex pairs
    QString keyText = QStringLiteral("B4 0D 6F 28");          // expected key, hex pairs
    bool securityCheck = false;                               // compare the received key
    int blockSize = 1024;                                     // block length of the download answer
    bool autoSave = false;                                    // store TransferData bytes in a file
};

// A permissive UDS (ISO 14229) server for an update session: unknown services get a generic positive
// answer, a wrong key gets no answer. The one negative answer is for TransferData out of sequence
// during a download: a repeat of the previous block is answered positively and not stored again, any
// other block counter gets 7F 36 73 (wrongBlockSequenceCounter), so the stored image is exactly what
// the tester sent. Requests come either as a single frame (PCI byte first) or reassembled (service
// identifier first); the two paths answer a few services differently.
class OtaUdsServer : public QObject
{
    Q_OBJECT
public:
    // Name of the update packet file, %1 = local time "yyyy-MM-dd hh-mm-ss".
    static const char *const UpdatePacketPathFormat;

    explicit OtaUdsServer(QObject *parent = nullptr);
    ~OtaUdsServer() override;

    void setConfig(const OtaUdsConfig &config);
    const OtaUdsConfig &config() const { return cfg; }

    // Answer to a single frame; d[0] is the single-frame PCI, d[1] the SID. Empty: no answer.
    QByteArray singleDataHandle(const QByteArray &frameData);
    // Answer to a complete multi-frame request; R[0] is the SID. Empty: no answer.
    QByteArray multipleRequestHandle(const QByteArray &request);

    bool packetFileOpen() const { return updatePacketFile.isOpen(); }
    QString packetFilePath() const { return updatePacketFile.fileName(); }

signals:
    // One line for the event log.
    void eventInfo(const QString &text);
    // A rejected key; the text is meant for the user.
    void securityException(const QString &text);
    // The update packet cannot be stored (file not opened, a write failed); the text is for the user.
    void storageException(const QString &text);

private:
    enum class BlockCheck { Store, Repeat, OutOfSequence };

    QByteArray blockSizeAnswer(int announced) const;
    void openUpdatePacket();
    void closeUpdatePacket();
    void storeBlock(const char *data, qint64 size);
    // Says once per download that the packet is not (completely) stored; format takes path and reason.
    void reportStorageFailure(const QString &format);
    BlockCheck checkBlock(quint8 counter);
    QByteArray transferDataAnswer(quint8 counter, const char *data, qint64 size);
    void startDownload();
    void report(const QString &text);

    OtaUdsConfig cfg;
    // cfg's texts as the values the services compare and answer
    quint32 continueDid = 0;
    quint32 continueAddr = 0;
    QByteArray seedBytes;
    QByteArray keyBytes;
    bool keyValid = false; // the key text is one hex number of at most 4 bytes
    quint32 keyValue = 0;

    QFile updatePacketFile;
    bool storageFailed = false;   // reported once per download
    bool downloadActive = false;  // between RequestDownload and TransferExit
    bool anyBlockAccepted = false;
    quint8 expectedBlock = 1;     // block sequence counter of the next TransferData
};

#endif // OTAUDSSERVER_H
