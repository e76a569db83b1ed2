/*
 * Collects the outcome of one conversion: the first failure recorded wins and later ones are
 * ignored, while each warning is logged, counted and kept up to MaxKeptWarnings. openOutput and
 * checkOutput wrap opening and writing an output file, logging each problem and recording the
 * matching failure kind with the file's error text. failureText and warningsText turn the record
 * into messages for the user.
 */
#include "formats/conversionreport.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

void ConversionReport::fail(Failure failure, const QString &path, const QString &detail)
{
    // The first failure is the one reported; later ones are usually its consequences.
    if (failed())
        return;
    failureKind = failure;
    failurePath = path;
    failureDetail = detail;
}

void ConversionReport::warn(const QString &text)
{
    qWarning().noquote() << text;
    // count keeps growing past the cap so warningsText can state the full total.
    if (kept.size() < MaxKeptWarnings)
        kept.append(text);
    ++count;
}

QString ConversionReport::failureText() const
{
    QString text;
    switch (failureKind) {
    case NoFailure:
        return QString();
    case InputUnreadable:
        text = QStringLiteral("无法读取输入文件 %1").arg(failurePath);
        break;
    case InputDamaged:
        text = QStringLiteral("输入文件 %1 已损坏").arg(failurePath);
        break;
    case OutputFolder:
        text = QStringLiteral("无法创建输出目录 %1").arg(failurePath);
        break;
    case OutputUnopenable:
        text = QStringLiteral("无法创建输出文件 %1").arg(failurePath);
        break;
    case OutputUnwritable:
        text = QStringLiteral("写入输出文件 %1 失败").arg(failurePath);
        break;
    case Stopped:
        text = QStringLiteral("已按要求停止");
        break;
    }
    // Any detail follows the main text after a full-width colon.
    if (!failureDetail.isEmpty())
        text += QStringLiteral("：") + failureDetail;
    return text;
}

QString ConversionReport::warningsText(int shown) const
{
    if (count == 0)
        return QString();
    // With shown = 5 and 12 warnings, five lines are listed plus a summary line giving 12.
    QStringList lines = kept.mid(0, shown);
    if (count > lines.size())
        lines << QStringLiteral("……共 %1 条提醒").arg(count);
    return lines.join(QLatin1Char('\n'));
}

namespace
{
// Why a folder could not be made: the nearest part of its path that exists says it.
QString folderFailure(const QString &folder)
{
    QFileInfo existing(folder);
    // Walks up through parent folders until one exists, stopping at the root or where a path is
    // its own parent.
    while (!existing.exists() && !existing.isRoot() && existing.absoluteFilePath() != existing.absolutePath())
        existing = QFileInfo(existing.absolutePath());
    if (existing.exists() && !existing.isDir())
        return QStringLiteral("%1 不是目录").arg(existing.absoluteFilePath());
    if (existing.exists() && !existing.isWritable())
        return QStringLiteral("没有在 %1 中创建目录的权限").arg(existing.absoluteFilePath());
    return QStringLiteral("路径无效");
}
} // namespace

bool ConversionReport::openOutput(QFile &file, ConversionReport *report)
{
    const QString folder = QFileInfo(file.fileName()).absolutePath();
    // mkpath is tried only when the folder is not already a directory.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        qWarning() << "cannot create" << folder;
        if (report)
            report->fail(OutputFolder, folder, folderFailure(folder));
        return false;
    }
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    qWarning() << "cannot open" << file.fileName() << file.errorString();
    if (report)
        report->fail(OutputUnopenable, file.fileName(), file.errorString());
    return false;
}

bool ConversionReport::checkOutput(QFile &file, bool writesOk, ConversionReport *report)
{
    // The caller's own write results and the file's error state must both be clean.
    if (writesOk && file.error() == QFileDevice::NoError)
        return true;
    qWarning() << "cannot write" << file.fileName() << file.errorString();
    if (report)
        report->fail(OutputUnwritable, file.fileName(), file.errorString());
    return false;
}
