/*
 * Shows a text in a reusable, non-modal message box kept in the caller's guarded pointer, creating
 * the box only when none exists.
 */
#include "mainwindow/noticebox.h"

QMessageBox *NoticeBox::show(QPointer<QMessageBox> &box, QWidget *parent, QMessageBox::Icon icon,
                             const QString &title, const QString &text, const QString &objectName)
{
    if (!box) {
        box = new QMessageBox(parent);
        // Closing then only hides the box, so the pointer keeps it for reuse.
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        if (!objectName.isEmpty())
            box->setObjectName(objectName);
    }
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(text);
    box->setModal(false);
    box->show();
    return box;
}
