#ifndef OVERVIEWDATADELEGATE_H
#define OVERVIEWDATADELEGATE_H

#include <QStyledItemDelegate>

// Paints a data cell of the overview with the bytes that changed recently in the highlight colour
// (the model's highlight mask role); other cells as usual.
class OverviewDataDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

#endif // OVERVIEWDATADELEGATE_H
