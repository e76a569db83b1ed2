/*
 * A test CAN-helper plug-in that hands out queued frames first in, first out. addItems fills the
 * queue, pendingCount reports its length, and takeItem removes one entry per call into its three
 * out-parameters. Once the queue is empty, takeItem returns false and leaves the out-parameters
 * untouched.
 */
#ifndef ORNCANSAMPLE_H
#define ORNCANSAMPLE_H

#include "pluginhost/ornplugininterfaces.h"

#include <QObject>
#include <QQueue>

// A CAN-helper plug-in for the tests: items are queued by addItems and taken by the program.
class OrnCanSample : public QObject, public OrnCANInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OrnCANInterface_iid)
    Q_INTERFACES(OrnCANInterface)
public:
    const char *pluginName() const override { return "OrnCANPlugin sample"; }
    int pendingCount() override { return items.size(); }
    bool takeItem(int &channel, int &canid, quint64 &data) override
    {
        if (items.isEmpty())
            return false;
        const Item item = items.dequeue();
        channel = item.channel;
        canid = item.canid;
        data = item.data;
        return true;
    }
    Q_INVOKABLE void addItems(int count)
    {
        // Item i gets channel i % 2, id 0x100 + i and data i, so addItems(3) queues (0, 0x100, 0),
        // (1, 0x101, 1) and (0, 0x102, 2).
        for (int i = 0; i < count; ++i)
            items.enqueue({i % 2, 0x100 + i, quint64(i)});
    }

private:
    struct Item {
        int channel;
        int canid;
        quint64 data;
    };
    QQueue<Item> items;
};

#endif // ORNCANSAMPLE_H
