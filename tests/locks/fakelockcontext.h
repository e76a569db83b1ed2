#ifndef FAKELOCKCONTEXT_H
#define FAKELOCKCONTEXT_H

#include "can/canframetext.h"
#include "features/locklogic.h"

#include <QList>
#include <QStringList>

#include <map>

// A lock logic's world as a plain record: settings to edit, frames and events to read, timers
// as (running, interval) pairs, and a scripted random source.
struct FakeLockContext : LockLogicContext {
    struct Sent {
        QString canid;
        QByteArray data;
    };
    struct TimerState {
        bool running = false;
        int interval = 0;
        int starts = 0;
    };

    LockSettings s;
    bool powered = true;
    int status = 0;
    int step = 0;
    QList<Sent> sent;
    QStringList events;
    QList<int> maxRpms;
    std::map<LockTimer, TimerState> timers;
    QStringList stateContents;
    QStringList terminalIds;
    int terminalClears = 0;
    QList<quint32> randoms; // consumed in order; 0 when empty
    int randomCalls = 0;

    const LockSettings &settings() const override { return s; }
    void sendLockFrame(const QString &canidText, const QByteArray &data) override
    {
        if (powered)
            sent.append({canidText, data});
    }
    void reportEvent(const QString &text) override { events << text; }
    void reportMaxRpm(int rpm) override { maxRpms << rpm; }
    void startTimer(LockTimer t, int ms) override
    {
        TimerState &ts = timers[t];
        ts.running = true;
        ts.interval = ms;
        ++ts.starts;
    }
    void stopTimer(LockTimer t) override { timers[t].running = false; }
    void setTimerInterval(LockTimer t, int ms) override { timers[t].interval = ms; }
    int timerInterval(LockTimer t) const override
    {
        const auto it = timers.find(t);
        return it == timers.end() ? 0 : it->second.interval;
    }
    int lockStatus() const override { return status; }
    void setLockStatus(int v) override { status = v; }
    int handshakeStep() const override { return step; }
    void setHandshakeStep(int v) override { step = v; }
    void writeStateContent(const QString &text) override { stateContents << text; }
    void writeTerminalId(const QString &text) override { terminalIds << text; }
    void clearTerminalIds() override
    {
        ++terminalClears;
        status = 0;
    }
    quint32 random32() override
    {
        ++randomCalls;
        return randoms.isEmpty() ? 0 : randoms.takeFirst();
    }

    // Nibbles as the logics draw them: each the top four bits of a random number.
    void queueNibbles(const QByteArray &nibbles)
    {
        for (const char n : nibbles)
            randoms << (quint32(quint8(n) & 0xF) << 28 | 0x0ABCDEF);
    }
    QByteArray lastData() const { return sent.isEmpty() ? QByteArray() : sent.last().data; }
    QString lastEvent() const { return events.isEmpty() ? QString() : events.last(); }
    void clearRecords()
    {
        sent.clear();
        events.clear();
        maxRpms.clear();
    }
};

#endif // FAKELOCKCONTEXT_H
