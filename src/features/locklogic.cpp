/*
 * Implements the LockLogic helpers that every maker logic shares: text normalisation and the
 * matching that tests received frames against the configured fields. It also provides the send
 * path, which turns a data field into at most eight bytes and hands them to the context.
 */
#include "features/locklogic.h"

#include "can/canframetext.h"

namespace
{
constexpr int MaxFrameBytes = 8;
constexpr int CanidDigits = 8;
} // namespace

QString LockLogic::compact(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        // Every white space character is dropped, inner ones too: "DF FF" becomes "DFFF", ready to
        // match the unspaced received payload.
        if (!ch.isSpace())
            out.append(ch);
    }
    return out;
}

bool LockLogic::sameCanid(const QString &canid, const QString &fieldText)
{
    // A text comparison, not a numeric one: "18ff011c" equals a field reading " 18FF011C ", but
    // not "018FF011C", although both parse to the same number.
    return canid.compare(fieldText.trimmed(), Qt::CaseInsensitive) == 0;
}

std::optional<quint32> LockLogic::receiveId(const QString &fieldText)
{
    const QString t = fieldText.trimmed();
    // The text must be exactly eight characters, so any text that also parses as hex fits a
    // quint32 and has the same form as a received identifier.
    if (t.size() != CanidDigits)
        return std::nullopt;
    bool ok = false;
    const quint32 id = t.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return id;
}

bool LockLogic::containsPattern(const QString &data, const QString &patternText)
{
    return data.contains(compact(patternText), Qt::CaseInsensitive);
}

QString LockLogic::lockedAtPowerOnText(int speedLimit, int passiveLockRpm)
{
    // Example with passiveLockRpm 800: a limit of 799 (the passive marker) is shown as 800, and a
    // limit of 1200 is shown as 1200.
    const int shown = speedLimit == passiveLockRpm - 1 ? passiveLockRpm : speedLimit;
    return QStringLiteral("已锁车 - 限速%1rpm").arg(shown);
}

void LockLogic::sendHexFrame(const QString &canidText, const QString &dataText)
{
    ctx.sendLockFrame(canidText, CanFrameText::parseHexBytes(dataText).left(MaxFrameBytes));
}

void LockLogic::appendReceiveId(QVector<quint32> &ids, LockFrameField field) const
{
    const std::optional<quint32> id = receiveId(settings()[field]);
    // Duplicates are skipped: with the default form every receive identifier is 18FF011C, so
    // several fields add only one entry.
    if (id && !ids.contains(*id))
        ids.append(*id);
}
