/*
 * Answers UDS diagnostic requests for an OTA update as a simulated ECU and saves the downloaded
 * image. singleDataHandle takes a payload that starts with a length byte followed by the service
 * ID, while multipleRequestHandle takes a request that starts with the service ID. Both build the
 * positive answer, or return an empty array when there is to be no answer, and report events as
 * they go. A request download resets the block counter and, with autoSave, opens a timestamped
 * file; transfer data blocks are then checked for sequence and appended, and transfer exit closes
 * the file. setConfig precomputes the identifier, address and key values these handlers compare
 * against.
 */
#include "features/otaudsserver.h"

#include "can/canframetext.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>

// Per-request traces are debug messages, off unless QT_LOGGING_RULES asks for them.
Q_LOGGING_CATEGORY(lcOtaUds, "kestrel.ota.uds", QtInfoMsg)

const char *const OtaUdsServer::UpdatePacketPathFormat = "./Record/ORN-OTA-UPDATEPACKET-%1.bin";

namespace
{
// Each positive answer is the service ID plus PositiveOffset, so 0x10 is answered as 0x50.
constexpr quint8 SidSessionControl = 0x10;
constexpr quint8 SidEcuReset = 0x11;
constexpr quint8 SidReadDataById = 0x22;
constexpr quint8 SidSecurityAccess = 0x27;
constexpr quint8 SidWriteDataById = 0x2E;
constexpr quint8 SidRoutineControl = 0x31;
constexpr quint8 SidRequestDownload = 0x34;
constexpr quint8 SidTransferData = 0x36;
constexpr quint8 SidTransferExit = 0x37;
constexpr quint8 SidTesterPresent = 0x3E;
constexpr quint8 PositiveOffset = 0x40;
// A negative answer is 7F, followed by the service ID and a response code.
constexpr quint8 NegativeResponse = 0x7F;
constexpr quint8 WrongBlockSequenceCounter = 0x73;
constexpr quint8 SuppressPositiveResponse = 0x80;
constexpr quint8 LengthFormat = 0x20; // request-download answer: 2-byte maxNumberOfBlockLength
const QByteArray SessionTiming = QByteArray::fromHex("003201F4"); // P2 50 ms, P2* 0x01F4
const char *const PacketTimeFormat = "yyyy-MM-dd hh-mm-ss";
const char *const RecordDir = "./Record";

QString hexOf(const QByteArray &bytes, int count)
{
    return QString::fromLatin1(bytes.left(count).toHex().toUpper());
}

// Blanks are removed before parsing, and text that does not parse as hex yields 0.
quint32 hexValue(const QString &text)
{
    bool ok = false;
    const quint32 value = QString(text).remove(QLatin1Char(' ')).toUInt(&ok, 16);
    return ok ? value : 0;
}

QByteArray bytesOf(std::initializer_list<quint8> list)
{
    QByteArray out;
    for (quint8 b : list)
        out.append(char(b));
    return out;
}
} // namespace

OtaUdsServer::OtaUdsServer(QObject *parent) : QObject(parent)
{
    // Applies a default config so the derived values are set before the first request arrives.
    setConfig(OtaUdsConfig());
}

OtaUdsServer::~OtaUdsServer()
{
    // Finishes any image still open when the server is destroyed.
    updatePacketFile.close();
}

void OtaUdsServer::setConfig(const OtaUdsConfig &config)
{
    cfg = config;
    continueDid = hexValue(cfg.continueDidText);
    continueAddr = hexValue(cfg.continueAddrText);
    seedBytes = CanFrameText::parseHexBytes(cfg.seedText);
    keyBytes = CanFrameText::parseHexBytes(cfg.keyText);
    bool ok = false;
    // Parsed separately from keyBytes: the single-frame path compares this number, while the
    // multi-frame path compares keyBytes.
    const qulonglong key = QString(cfg.keyText).remove(QLatin1Char(' ')).toULongLong(&ok, 16);
    // An empty or longer-than-4-byte key text can never match a 4-byte key.
    keyValid = ok && key <= 0xFFFFFFFFull;
    keyValue = keyValid ? quint32(key) : 0;
}

void OtaUdsServer::report(const QString &text)
{
    // Empty texts are dropped, so callers can pass a text without checking it first.
    if (!text.isEmpty())
        emit eventInfo(text);
}

QByteArray OtaUdsServer::blockSizeAnswer(int announced) const
{
    // Only the low 12 bits of the length are sent; for example, announced 0x102 gives 74 20 01 02.
    return bytesOf({quint8(SidRequestDownload + PositiveOffset), LengthFormat,
                    quint8((announced >> 8) & 0x0F), quint8(announced & 0xFF)});
}

void OtaUdsServer::openUpdatePacket()
{
    // Any file left open by an earlier download is finished first, and storageFailed is reset so
    // that a failure in this download is reported again.
    closeUpdatePacket();
    storageFailed = false;
    QDir().mkpath(QLatin1String(RecordDir));
    const QString stamp = QDateTime::currentDateTime().toString(QLatin1String(PacketTimeFormat));
    // The file is opened for appending, so two downloads started within the same second write into
    // one file.
    updatePacketFile.setFileName(QString::fromLatin1(UpdatePacketPathFormat).arg(stamp));
    // The transfer goes on without saving, but the user must not believe the image was stored.
    if (!updatePacketFile.open(QIODevice::ReadWrite | QIODevice::Append))
        reportStorageFailure(tr("OTA功能：升级包无法保存：%1\n%2"));
}

void OtaUdsServer::reportStorageFailure(const QString &format)
{
    if (storageFailed) // once per download
        return;
    storageFailed = true;
    const QString text =
        format.arg(QDir::toNativeSeparators(updatePacketFile.fileName()), updatePacketFile.errorString());
    qCWarning(lcOtaUds).noquote() << text;
    emit storageException(text);
}

void OtaUdsServer::closeUpdatePacket()
{
    if (!updatePacketFile.isOpen())
        return;
    // Closing writes what is still buffered; a full disk shows here at the latest.
    updatePacketFile.close();
    if (updatePacketFile.error() != QFileDevice::NoError)
        reportStorageFailure(tr("OTA功能：升级包保存不完整：%1\n%2"));
}

void OtaUdsServer::storeBlock(const char *data, qint64 size)
{
    // Nothing is written when saving is off, when the file failed to open, or when the block holds
    // no data.
    if (!updatePacketFile.isOpen() || size <= 0)
        return;
    // Buffered: the data reach the disk in large writes, never with a flush per block.
    if (updatePacketFile.write(data, size) != size)
        reportStorageFailure(tr("OTA功能：升级包保存不完整：%1\n%2"));
}

OtaUdsServer::BlockCheck OtaUdsServer::checkBlock(quint8 counter)
{
    if (!downloadActive) // no download announced: answered as before, the data stored as they come
        return BlockCheck::Store;
    // expectedBlock wraps as a quint8: after block 0xFF, the next expected counter is 0x00.
    if (counter == expectedBlock) {
        expectedBlock = quint8(expectedBlock + 1);
        anyBlockAccepted = true;
        return BlockCheck::Store;
    }
    // The anyBlockAccepted guard stops counter 0 from counting as a repeat right after a download
    // request, while expectedBlock is still 1.
    if (anyBlockAccepted && counter == quint8(expectedBlock - 1))
        return BlockCheck::Repeat; // the tester did not get our answer and sent the block again
    return BlockCheck::OutOfSequence;
}

QByteArray OtaUdsServer::transferDataAnswer(quint8 counter, const char *data, qint64 size)
{
    switch (checkBlock(counter)) {
    case BlockCheck::Store:
        storeBlock(data, size);
        break;
    case BlockCheck::Repeat:
        qCDebug(lcOtaUds, "TransferData block 0x%02X repeated, answered without storing it again", counter);
        break;
    case BlockCheck::OutOfSequence: {
        const QString text = tr("传输数据块序号错误(%1，应为 %2)")
                                 .arg(counter, 2, 16, QLatin1Char('0'))
                                 .arg(expectedBlock, 2, 16, QLatin1Char('0'))
                                 .toUpper();
        qCWarning(lcOtaUds).noquote() << text;
        report(text);
        // A block out of sequence is not stored and does not advance the counter. For example,
        // when 03 is expected and 05 arrives, the answer is 7F 36 73.
        return bytesOf({NegativeResponse, SidTransferData, WrongBlockSequenceCounter});
    }
    }
    // Stored and repeated blocks get the same positive answer: 76 followed by the counter.
    const QByteArray answer = bytesOf({quint8(SidTransferData + PositiveOffset), counter});
    report(tr("传输数据(%1)").arg(hexOf(answer, 2)));
    return answer;
}

void OtaUdsServer::startDownload()
{
    if (cfg.autoSave)
        openUpdatePacket();
    downloadActive = true;
    anyBlockAccepted = false;
    // Each download starts counting at block 1.
    expectedBlock = 1;
}

QByteArray OtaUdsServer::singleDataHandle(const QByteArray &d)
{
    const int n = d.size();
    // Bytes past the end read as 0, so the trace can index freely; needs() decides whether a
    // request is long enough to answer.
    auto at = [&](int i) { return i < n ? quint8(d.at(i)) : quint8(0); };
    qCDebug(lcOtaUds, "[SingleData] slen:0x%02X, sid:0x%02X, data[2](%02X%02X%02X)", at(0), at(1), at(2),
            at(3), at(4));
    // A request shorter than the bytes its service reads gets no answer.
    auto needs = [&](int lastIndex) { return lastIndex < n; };
    // Byte 0 is the length and byte 1 the service ID, so a single byte gets no answer.
    if (!needs(1))
        return {};

    const quint8 sid = at(1);
    QByteArray answer;
    switch (sid) {
    case SidSessionControl:
        if (!needs(2))
            return {};
        // Echoes the session type and appends the fixed timing bytes.
        answer = bytesOf({quint8(sid + PositiveOffset), at(2)}) + SessionTiming;
        report(tr("诊断会话控制(%1)").arg(hexOf(answer, 2)));
        return answer;
    case SidEcuReset:
        if (!needs(2))
            return {};
        answer = bytesOf({quint8(sid + PositiveOffset), at(2)});
        report(tr("重启 ECU(%1)").arg(hexOf(answer, 2)));
        return answer;
    case SidReadDataById: {
        if (!needs(3))
            return {};
        answer = bytesOf({quint8(sid + PositiveOffset), at(2), at(3)});
        // The identifier is taken from bytes 2 and 3, most significant byte first; for example, 12
        // 34 gives 0x1234.
        const quint32 did = quint32(at(2)) * 256 + at(3);
        if (did == continueDid) {
            const quint32 addr = continueAddr;
            // The continue identifier is answered with the four-byte address, most significant
            // byte first; any other identifier is answered with the version text.
            answer += bytesOf({quint8(addr >> 24), quint8(addr >> 16), quint8(addr >> 8), quint8(addr)});
        } else {
            answer += cfg.versionText.toUtf8();
        }
        return answer;
    }
    case SidSecurityAccess: {
        if (!needs(2))
            return {};
        const quint8 sub = at(2);
        // Odd sub-functions are seed requests and get the configured seed bytes; even ones carry a
        // key.
        if (sub & 0x01) {
            answer = bytesOf({quint8(sid + PositiveOffset), sub}) + seedBytes;
            report(tr("安全访问(%1)").arg(hexOf(answer, 6)));
            return answer;
        }
        // With the check off, every key is accepted.
        if (cfg.securityCheck) {
            if (!needs(6))
                return {};
            // The key is taken from bytes 3 to 6, most significant byte first, and compared with
            // the number setConfig parsed.
            const quint32 key = quint32(at(3)) << 24 | quint32(at(4)) << 16 | quint32(at(5)) << 8 | at(6);
            const quint32 mkey = keyValue;
            qCDebug(lcOtaUds, "key:0x%08X, mkey:0x%08X", key, mkey);
            // When the key text was not a valid 4-byte value, keyValid is false and every key is
            // rejected.
            if (!keyValid || key != mkey) {
                const QString text = QStringLiteral("OTA功能：KEY: %1, MKEY: %2\t")
                                         .arg(key, 8, 16, QLatin1Char('0'))
                                         .arg(mkey, 8, 16, QLatin1Char('0'))
                                         .toUpper();
                qCWarning(lcOtaUds).noquote() << "OTA功能：Security access exception:" << text;
                emit securityException(text);
                report(tr("安全访问(%1)").arg(QString()));
                // A rejected key gets no answer at all, only the exception signal and the event.
                return {};
            }
        }
        answer = bytesOf({quint8(sid + PositiveOffset), sub});
        report(tr("安全访问(%1)").arg(hexOf(answer, 6)));
        return answer;
    }
    case SidWriteDataById:
        if (!needs(3))
            return {};
        return bytesOf({quint8(sid + PositiveOffset), at(2), at(3)});
    case SidRoutineControl:
        if (!needs(4))
            return {};
        answer = bytesOf({quint8(sid + PositiveOffset), at(2), at(3), at(4), 0x00});
        report(tr("例程控制(%1)").arg(hexOf(answer, 4)));
        return answer;
    case SidRequestDownload:
        // There is no length check: any request download starts a download, even one with no
        // parameters.
        startDownload();
        answer = blockSizeAnswer(cfg.blockSize);
        report(tr("请求下载(%1)").arg(hexOf(answer, 1)));
        return answer;
    case SidTransferData: {
        if (!needs(2))
            return {};
        // The length byte counts the service ID and the counter, so the data are slen - 2 bytes,
        // capped by what the frame holds. For example, 05 36 01 AA BB CC DD gives 3 data bytes. A
        // count of zero or less stores nothing but is still answered.
        const int count = qMin(int(at(0)) - 2, n - 3);
        return transferDataAnswer(at(2), d.constData() + 3, count);
    }
    case SidTransferExit:
        // Turning off sequence checking means that later transfer data blocks are answered without
        // a check, and they are not stored once the file is closed.
        downloadActive = false;
        closeUpdatePacket();
        answer = bytesOf({quint8(sid + PositiveOffset)});
        report(tr("请求传输退出(%1)").arg(hexOf(answer, 1)));
        return answer;
    case SidTesterPresent:
        // Only the exact sub-function 0x80 suppresses the answer.
        if (!needs(2) || at(2) == SuppressPositiveResponse)
            return {};
        return bytesOf({quint8(sid + PositiveOffset), at(2)});
    default:
        // Any other service gets a positive answer that echoes byte 2.
        if (!needs(2))
            return {};
        return bytesOf({quint8(sid + PositiveOffset), at(2)});
    }
}

QByteArray OtaUdsServer::multipleRequestHandle(const QByteArray &r)
{
    const int n = r.size();
    // The request has no length byte and starts with the service ID; at least two bytes are needed
    // for any answer.
    if (n < 2)
        return {};
    auto at = [&](int i) { return i < n ? quint8(r.at(i)) : quint8(0); };
    const quint8 sid = at(0);
    QByteArray answer;
    switch (sid) {
    case SidSecurityAccess: {
        // The event shows at most the first ten request bytes.
        const QString event = tr("安全访问(%1)").arg(hexOf(r, 10));
        if (cfg.securityCheck) {
            // Compared byte by byte with the parsed key text, so the lengths must match as well.
            const QByteArray key = r.mid(2);
            const QByteArray &mkey = keyBytes;
            if (key != mkey) {
                qCWarning(lcOtaUds) << "key" << key.toHex().toUpper() << "mkey" << mkey.toHex().toUpper();
                const QString text = QStringLiteral("OTA功能：\nKEY: %1\nMKEY: %2\t")
                                         .arg(QString::fromLatin1(key.toHex().toUpper()),
                                              QString::fromLatin1(mkey.toHex().toUpper()));
                qCWarning(lcOtaUds).noquote() << "OTA功能：Security access exception:" << text;
                emit securityException(text);
                report(event);
                return {};
            }
        }
        answer = bytesOf({quint8(sid + PositiveOffset), at(1)});
        report(event);
        return answer;
    }
    case SidWriteDataById:
        return bytesOf({quint8(sid + PositiveOffset), at(1), at(2)});
    case SidRoutineControl:
        answer = bytesOf({quint8(sid + PositiveOffset), at(1), at(2), at(3), 0x00});
        report(tr("例程控制(%1)").arg(hexOf(answer, 4)));
        return answer;
    case SidRequestDownload:
        qCDebug(lcOtaUds) << "blksize" << cfg.blockSize;
        startDownload();
        // Announces two more than blockSize, unlike the single-frame path.
        answer = blockSizeAnswer(cfg.blockSize + 2);
        report(tr("请求下载(%1)").arg(hexOf(answer, 1)));
        return answer;
    case SidTransferData:
        // The counter is in byte 1 and the data start at byte 2.
        return transferDataAnswer(at(1), r.constData() + 2, n - 2);
    default:
        // Any other service gets a positive answer that echoes byte 1.
        return bytesOf({quint8(sid + PositiveOffset), at(1)});
    }
}
