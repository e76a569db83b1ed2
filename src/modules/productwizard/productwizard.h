#ifndef PRODUCTWIZARD_H
#define PRODUCTWIZARD_H

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWizard>

class QCheckBox;
class QTabWidget;

// The feature wizard: one check box per optional feature, each standing for a tab page of the CAN
// tools or the feature hub. Items are registered (addItem) before the wizard is built; on "完成" the
// pages of unchecked items are announced (itemsDisabled) and the choices are kept for the next start
// in "Configs/ProductWizard.ini". "取消" ends with result 0 and keeps nothing.
class ProductWizard : public QWizard
{
    Q_OBJECT
public:
    // Registers an item for the next wizard; the wizard takes the registered items when it is built.
    static void addItem(bool checked, const QString &text, QObject *page, const QIcon *icon = nullptr,
                        const QString *toolTip = nullptr);
    // The wizard's buttons: "完成" and "取消" on the right.
    static QList<QWizard::WizardButton> wizardLayout();

    // The program's eight items, in order, from the CAN tools' tabs (playback 2, upgrade 3, BLF 4,
    // DBC 5) and the feature hub's tabs (lock 0, fatigue 1, OTA 2, condition triggers 3) as they are now.
    static void addStandardItems(QTabWidget *canTools, QTabWidget *featureHub);
    // Takes the tabs whose pages are listed out of the containers; the pages stay alive.
    static void removeTabs(const QList<QObject *> &pages, const QList<QTabWidget *> &containers);

    static QString settingsPath();

    // The window's start (loadProductWizard): registers the standard items, runs the wizard modally,
    // takes the unchecked items' tabs out of both containers and shows window when accepted. A refused
    // wizard ends the program (the event loop exits with 0). Returns whether it was accepted.
    // KESTREL_WIZARD=accept takes the remembered (or start) choices without showing the wizard, and
    // KESTREL_WIZARD=refuse refuses it: for unattended starts and the tests of the main window.
    static bool run(QWidget *window, QTabWidget *canTools, QTabWidget *featureHub);
    static constexpr char PresetAnswerEnv[] = "KESTREL_WIZARD";

    ProductWizard(const QString &title, const QList<QWizard::WizardButton> &layout,
                  QWidget *parent = nullptr);

    QList<QCheckBox *> itemCheckBoxes() const { return boxes; }

    void accept() override;

signals:
    void itemsDisabled(const QList<QObject *> &pages);

private:
    QList<QObject *> uncheckedPages() const;

    struct Item {
        bool checked;
        QString text;
        QPointer<QObject> page;
        QIcon icon;
        QString toolTip;
    };
    static QList<Item> &registered();

    QList<Item> items;
    QList<QCheckBox *> boxes;
};

#endif // PRODUCTWIZARD_H
