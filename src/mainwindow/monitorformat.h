#ifndef MONITORFORMAT_H
#define MONITORFORMAT_H

#include "can/canbusdata.h"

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
// "hh:mm:ss.zzz" of a time of day in ms.
QString timeOfDayText(int msOfDay);
// Row number, 6 decimal digits, zero-filled.
QString numberText(int number);

QString directionText(bool sent);                         // "发送" / "接收"
QString idText(quint32 canid);                            // "0x" + 8 upper-case digits
QString frameTypeText(CanBusTypes::FrameType type);       // "标准帧" for 0, "扩展帧" otherwise
QString frameFormatText(CanBusTypes::FrameFormat format); // "数据帧" for 0, "远程帧" otherwise
QString lengthText(int length);                           // hexadecimal, no padding
QString dataText(const QByteArray &data);                 // "XX " per byte, trailing blank kept

// The eight cell texts of a monitor row.
QStringList canRowTexts(int number, const QString &time, bool sent, const CanBusData &frame);

// Saved monitor tables: CSV when the name ends in ".csv" (case-sensitive), tab-aligned text otherwise.
bool isCsvFileName(const QString &fileName);
// Header of all columns that have one, then one line per row with the non-empty cells.
void writeCanModel(QTextStream &out, const QAbstractItemModel *model, bool csv);
// The same in parts: the header line, then rows [first, first + count); the stream is flushed per row.
void writeCanHeader(QTextStream &out, const QAbstractItemModel *model, bool csv);
void writeCanRows(QTextStream &out, const QAbstractItemModel *model, bool csv, int first, int count);
// Event log: every header and cell followed by a tab, the header aligned over the time column.
void writeEventModel(QTextStream &out, const QAbstractItemModel *model);

} // namespace MonitorFormat

#endif // MONITORFORMAT_H
