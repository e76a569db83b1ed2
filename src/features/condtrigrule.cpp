/*
 * Turns a stored condition into a rule and reads its trigger file once, when the rule is armed.
 */
#include "features/condtrigrule.h"

#include "can/canframetext.h"

bool CondTrigRule::isArmed(const CondTrigCondition &condition)
{
    return !condition.condCanid.trimmed().isEmpty();
}

CondTrigRule CondTrigRule::arm(int number, const CondTrigCondition &condition)
{
    CondTrigRule rule;
    rule.number = number;
    rule.canid = CanFrameText::parseCanId(condition.condCanid.trimmed());
    rule.pattern = QString(condition.condData).remove(QLatin1Char(' '));
    rule.trigPath = condition.trigPath;
    // condTrigDataEntry treats an empty readError as a readable file. So a failed read with an
    // empty errorString gets "?" instead.
    if (!CondTrigMatcher::readFile(rule.trigPath, &rule.frames, &rule.readError) && rule.readError.isEmpty())
        rule.readError = QStringLiteral("?");
    return rule;
}
