/*
 * Checks that the candidate exists and passes the driver probe before the target is touched, then
 * copies it through a QSaveFile and commits. errorText must be non-null, since every failure path
 * writes to it.
 */
#include "modules/pluginselection/driverfileupdate.h"

#include "can/controlcanlibrary.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

bool DriverFileUpdate::replace(const QString &candidatePath, const QString &driverFile, QString *errorText)
{
    if (!QFileInfo(candidatePath).isFile()) {
        *errorText = QStringLiteral("文件不存在");
        return false;
    }
    QString why;
    if (!ControlCanDevice::probe(candidatePath, &why)) {
        *errorText = why;
        return false;
    }
    QFile in(candidatePath);
    if (!in.open(QIODevice::ReadOnly)) {
        *errorText = in.errorString();
        return false;
    }
    QSaveFile out(driverFile);
    // With the direct-write fallback off, a target that cannot be replaced by rename makes the
    // commit fail instead of being overwritten in place.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) {
        *errorText = out.errorString();
        return false;
    }
    while (!in.atEnd()) {
        // Copied in 1 MiB chunks. On a read or write failure, cancelWriting discards the partial
        // copy and leaves the target as it was.
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            *errorText = in.errorString();
            out.cancelWriting();
            return false;
        }
        if (out.write(chunk) != chunk.size()) {
            *errorText = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    if (!out.commit()) {
        *errorText = out.errorString();
        return false;
    }
    return true;
}
