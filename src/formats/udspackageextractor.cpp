/*
 * Rebuilds an update image from a capture file. Each line is read, decoded as GBK text, and
 * reduced by lineData to its data bytes. A State object turns those bytes into image bytes,
 * tracking the expected block counter and consecutive-frame index across lines. The image bytes
 * are written to the output after every line. A sequence break goes to the caller's handler, which
 * decides whether to go on. Progress is reported in bytes of input read.
 */
#include "formats/udspackageextractor.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>

namespace
{
constexpr quint8 TransferData = 0x36;
constexpr quint8 FirstConsecutive = 0x21;
constexpr quint8 LastConsecutive = 0x2F;
constexpr int FirstFramePayload = 6; // service, counter and 4 image bytes
constexpr int ConsecutivePayload = 7;
// Lines are decoded with this codec; when it is not available, Latin-1 is used instead.
const char InputCodec[] = "GBK";

QString hex2(quint8 v)
{
    return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
}
} // namespace

QString UdsPackageExtractor::outputPath(const QString &srcPath, const QString &dstDir)
{
    // Only the text after the last '/' is kept; with no '/' lastIndexOf gives -1, so the whole
    // path is kept: "logs/a.csv" with "out" gives "out/a.csv-UDS_UPG.bin".
    return QStringLiteral("%1/%2-UDS_UPG.bin")
        .arg(dstDir, srcPath.mid(srcPath.lastIndexOf(QLatin1Char('/')) + 1));
}

QByteArray UdsPackageExtractor::lineData(const QString &line)
{
    static const QRegularExpression hexOnly(QStringLiteral("^[0-9a-fA-F]+$"));
    // Comma-separated lines are tried first; a line with fewer than two comma fields is tried as
    // an ASC receive line, then as a tab-separated line.
    QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() < 2) {
        const bool ascReceive =
            (line.contains(QLatin1String(" Rx ")) || line.contains(QLatin1String("\tRx "))) &&
            line.contains(QLatin1String(" d "));
        if (ascReceive) {
            // The data starts after " d ", the DLC digit and its blank.
            const int start = line.indexOf(QLatin1String(" d ")) + 5;
            // The data ends at "ID = ", else at "//", else at the line end; when that end lies
            // before start, the single field is empty and nothing is found.
            int end = line.indexOf(QLatin1String("ID = "), start);
            if (end < 0)
                end = line.indexOf(QLatin1String("//"), start);
            if (end < 0)
                end = line.size();
            fields = QStringList{start <= end ? line.mid(start, end - start) : QString()};
        } else {
            fields = line.split(QLatin1Char('\t'));
            if (fields.size() < 2)
                return QByteArray();
        }
    }
    // Fields are searched from the last one back, and the last field that has a blank and is all
    // hex once blanks are removed wins: "1,0x7E0,10 82 36 01" gives the bytes 10 82 36 01. A field
    // without a blank, such as a single data byte, is never taken.
    for (int i = fields.size() - 1; i >= 0; --i) {
        const QString &field = fields.at(i);
        if (!field.contains(QLatin1Char(' ')))
            continue;
        QString compact = field;
        compact.remove(QLatin1Char(' '));
        if (!hexOnly.match(compact).hasMatch())
            continue;
        return QByteArray::fromHex(compact.toLatin1());
    }
    return QByteArray();
}

bool UdsPackageExtractor::State::feed(const QByteArray &frame, QByteArray *out, QString *breakText)
{
    // Lines without data leave the state untouched and are not breaks.
    if (frame.isEmpty())
        return true;
    const auto byte = [&frame](int i) { return quint8(frame.at(i)); };
    const quint8 b0 = byte(0);
    // The high nibble of the first byte is the ISO-TP frame kind: 1 first frame, 0 single frame, 2
    // consecutive frame.
    const bool firstFrame = (b0 & 0xF0) == 0x10;
    const bool transferFirstFrame = firstFrame && frame.size() >= 4 && byte(2) == TransferData;
    const bool singleTransfer = (b0 & 0xF0) == 0x00 && frame.size() >= 3 && byte(1) == TransferData;

    // A first frame counts only when its block counter equals the expected one; its image bytes
    // start after the two length bytes, the service and the counter.
    if (transferFirstFrame && byte(3) == expectedBlock) {
        out->append(frame.mid(4));
        // The 12-bit ISO-TP length minus the bytes this frame carried: "10 82 36 01 ..." gives
        // 0x082 = 130, so 124 bytes remain, needing 18 consecutive frames of up to 7.
        remaining = (((b0 & 0x0F) << 8) | byte(1)) - FirstFramePayload;
        qDebug() << "data.toHex()" << frame.toHex() << "packetid" << expectedBlock << "packetlen"
                 << remaining;
        // The counter is 8 bits, so after block 0xFF the next expected block is 0x00.
        ++expectedBlock;
        expectedConsecutive = FirstConsecutive;
        return true;
    }
    // The length nibble counts service, counter and data; it is capped at the bytes present after
    // the length byte. "05 36 07 AA BB CC" gives length 5 and appends AA BB CC.
    if (singleTransfer && frame.size() >= 3 && byte(2) == expectedBlock) {
        // A short last block travels as a single frame: length, service, counter, data.
        const int length = qMin<int>(b0 & 0x0F, frame.size() - 1);
        if (length >= 2)
            out->append(frame.mid(3, length - 2));
        ++expectedBlock;
        expectedConsecutive = 0;
        remaining = 0;
        return true;
    }
    if (expectedConsecutive != 0 && b0 == expectedConsecutive && remaining > 0) {
        qDebug() << "index" << hex2(b0) << ".toHex()" << frame.toHex();
        // At most the remaining bytes are taken, so the padding of the last frame is not appended.
        out->append(frame.mid(1, qMin(remaining, ConsecutivePayload)));
        remaining -= ConsecutivePayload;
        // Indexes run 0x21 to 0x2F, then 0x20, 0x21 and on.
        expectedConsecutive = expectedConsecutive == LastConsecutive ? 0x20 : quint8(expectedConsecutive + 1);
        return true;
    }
    const bool consecutive = (b0 & 0xF0) == 0x20;
    // A break is a block still in progress meeting a consecutive frame with another index or a
    // TransferData first frame whose counter differs from the expected one (a matching one was
    // taken above). The state is left as it was, so later lines are still checked against the same
    // expectations.
    if (expectedConsecutive != 0 && remaining >= 1 && (consecutive || transferFirstFrame)) {
        qWarning() << "err: data.toHex()" << frame.toHex() << "packetid" << expectedBlock << "packetlen"
                   << remaining << "frameid" << hex2(expectedConsecutive);
        if (breakText)
            *breakText =
                QStringLiteral("产生异常，CAN 数据为( %1 ) 包序号( %2 ) 帧序号( %3 )\n选择 [ Cancel ] "
                               "按钮则退出本次转换")
                    .arg(QString::fromLatin1(frame.toHex().toUpper()), hex2(expectedBlock),
                         hex2(expectedConsecutive));
        return false;
    }
    // Frames arriving while no block is in progress are also ignored here.
    return true; // flow control, other services, frames of other requests
}

bool UdsPackageExtractor::extract(const QString &inPath, const QString &outPath, const Progress &progress,
                                  const BreakHandler &onBreak, ConversionReport *report)
{
    QFile in(inPath);
    if (!in.open(QIODevice::ReadOnly)) {
        qWarning() << "cannot open" << inPath;
        if (report)
            report->fail(ConversionReport::InputUnreadable, inPath, in.errorString());
        return false;
    }
    QFile out(outPath);
    // The failure reason is left to openOutput and the report; the input file closes with its
    // QFile.
    if (!ConversionReport::openOutput(out, report))
        return false;
    QTextCodec *codec = QTextCodec::codecForName(InputCodec);
    const qint64 total = in.size();
    qint64 done = 0;
    if (progress)
        progress(0, total);
    State state;
    QByteArray image;
    bool writeOk = true;
    while (!in.atEnd()) {
        // readLine keeps the line end; "\n" and then "\r" are cut so CRLF lines match too.
        QByteArray raw = in.readLine();
        if (raw.endsWith('\n'))
            raw.chop(1);
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = codec ? codec->toUnicode(raw) : QString::fromLatin1(raw);
        // One byte is added back for the cut line end, so a CRLF line counts one byte short; the
        // qMin below keeps progress within total.
        done += raw.size() + 1;
        QString breakText;
        const bool ok = state.feed(lineData(line), &image, &breakText);
        if (!image.isEmpty()) {
            // A short write marks writeOk false for good, yet reading goes on so the remaining
            // lines are still checked.
            writeOk = out.write(image) == image.size() && writeOk;
            image.clear();
        }
        if (progress)
            progress(qMin(done, total), total);
        // Extraction stops only when a handler exists and returns false; otherwise the break is
        // passed over and the next line is read.
        if (!ok && onBreak && !onBreak(breakText)) {
            // Taken before closing: a stop on the last line still counts as reaching the end, so
            // true is returned and no Stopped reason is reported.
            const bool atEnd = in.atEnd();
            out.close();
            in.close();
            if (!ConversionReport::checkOutput(out, writeOk, report))
                return false;
            if (!atEnd && report)
                report->fail(ConversionReport::Stopped, inPath,
                             breakText.left(breakText.indexOf(QLatin1Char('\n'))));
            return atEnd;
        }
    }
    out.close();
    if (progress)
        progress(total, total);
    return ConversionReport::checkOutput(out, writeOk, report);
}
