#ifndef MONITORFORMAT_H
#define MONITORFORMAT_H

#include "can/canbusdata.h"
#include "can/monitorrecord.h"

#include <QDateTime>
#include <QStringList>

class QAbstractItemModel;
class QTextStream;

// Texts of the monitor tables and the event log, and the formats they are saved in.
namespace MonitorFormat
{

constexpr int CanColumnCount = 8;
constexpr int DataColumn = 7;
constexpr int EventColumnCount = 4;
constexpr int EventTextColumn = 3;
constexpr int NumberDigits = 6;
// Horizontally and vertically centred (0x84).
constexpr Qt::Alignment CentredCell = Qt::AlignHCenter | Qt::AlignVCenter;

const QStringList &canHeaders();
const QList<int> &canColumnWidths();
const QStringList &eventHeaders();
const QList<int> &eventColumnWidths();

// "yyyy-MM-ddThh:mm:ss.zzz".
QString timeText(const QDateTime &time);
// Row number, 6 decimal digits, zero-filled.
QString numberText(int number);

QString directionText(bool sent);                         // "发送" / "接收"
QString idText(quint32 canid);                            // "0x" + 8 upper-case digits
QString frameTypeText(CanBusTypes::FrameType type);       // "标准帧" for 0, "扩展帧" otherwise
QString frameFormatText(CanBusTypes::FrameFormat format); // "数据帧" for 0, "远程帧" otherwise
QString lengthText(int length);                           // hexadecimal, no padding
QString dataText(const QByteArray &data);                 // "XX " per byte, trailing blank kept

// Saved monitor tables: CSV when the name ends in ".csv" (case-sensitive), tab-aligned text otherwise.
bool isCsvFileName(const QString &fileName);
// The header line of the eight columns.
void writeCanHeader(QTextStream &out, bool csv);
// One line per row with its non-empty cells; the stream is flushed every few hundred rows and at the end.
void writeCanRows(QTextStream &out, const MonitorRecord *rows, int count, bool csv);
// Header and rows into a file (UTF-8). False with the reason when the file cannot be written whole.
bool writeCanFile(const QString &fileName, const MonitorRecord *rows, int count, QString *errorText = nullptr);
// Event log: every header and cell followed by a tab, the header aligned over the time column.
void writeEventModel(QTextStream &out, const QAbstractItemModel *model);

} // namespace MonitorFormat

#endif // MONITORFORMAT_H
