/*
 * Builds a modal wizard with one check box per registered feature item, where an item may stand
 * for a tab page in one of two tab widgets. Callers fill a static list first, through addItem or
 * addStandardItems for the fixed table. The constructor swaps that list into the wizard, so items
 * must be registered before it is built, and the static list is empty afterwards. Each box's state
 * is restored from the INI array saved by the last accepted wizard, matched by item text. accept
 * writes the boxes back and emits itemsDisabled with the unchecked pages, which run's handler
 * removes from both tab widgets.
 */
#include "modules/productwizard/productwizard.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QSettings>
#include <QTabWidget>
#include <QTextCodec>
#include <QVBoxLayout>
#include <QWizardPage>

#include <memory>

namespace
{

const char SettingsFile[] = "Configs/ProductWizard.ini";
const char SettingsGroup[] = "ProductWizard";
const char ItemsArray[] = "items";
const char TextKey[] = "text";
const char CheckedKey[] = "checked";

// One row of the fixed feature table: canTools picks which of the two tab widgets holds the page,
// and tab is its index there at the time addStandardItems runs.
struct StandardItem {
    bool checked;
    const char *text;
    bool canTools; // else the feature hub
    int tab;
};
// The order here is the order of the check boxes and of the saved array. The text is also the key
// that matches saved choices, so renaming an entry loses its remembered state.
const StandardItem StandardItems[] = {
    {true, "启用CAN播放功能", true, 2},   {true, "启用CAN升级功能", true, 3},
    {true, "启用BLF转ASC功能", true, 4},  {false, "启用DBC转CSV功能", true, 5},
    {true, "启用消贷锁车功能", false, 0}, {true, "启用疲劳驾驶功能", false, 1},
    {true, "启用ECU OTA功能", false, 2},  {true, "启用条件触发功能", false, 3},
};

// The caller owns the returned object, and every caller wraps it in a unique_ptr. UTF-8 is set
// because the saved item texts are not Latin-1.
QSettings *openSettings()
{
    auto *settings = new QSettings(ProductWizard::settingsPath(), QSettings::IniFormat);
    settings->setIniCodec(QTextCodec::codecForName("UTF-8"));
    return settings;
}

} // namespace

// One list shared by all calls and created on first use; each wizard's constructor empties it by
// swapping.
QList<ProductWizard::Item> &ProductWizard::registered()
{
    static QList<Item> items;
    return items;
}

// The icon and tool tip are copied when given. A null pointer gives an empty icon or string, and
// the constructor then leaves that property unset on the box.
void ProductWizard::addItem(bool checked, const QString &text, QObject *page, const QIcon *icon,
                            const QString *toolTip)
{
    registered().append({checked, text, page, icon ? *icon : QIcon(), toolTip ? *toolTip : QString()});
}

QList<QWizard::WizardButton> ProductWizard::wizardLayout()
{
    return {QWizard::Stretch, QWizard::FinishButton, QWizard::CancelButton};
}

// Tab indexes are read at call time, so this must run before any tab of either container is
// removed, or the indexes will have shifted. A missing container or tab still registers the item,
// with a null page: the box shows, but the item never yields a page to remove.
void ProductWizard::addStandardItems(QTabWidget *canTools, QTabWidget *featureHub)
{
    for (const StandardItem &item : StandardItems) {
        QTabWidget *container = item.canTools ? canTools : featureHub;
        QWidget *page = container ? container->widget(item.tab) : nullptr;
        if (!page)
            qWarning() << "feature wizard: no tab" << item.tab << "for" << QString::fromUtf8(item.text);
        addItem(item.checked, QString::fromUtf8(item.text), page);
    }
}

// Each page is looked up in every container, so a widget found in both is removed from both. Pages
// that are not widgets, and null containers, are skipped.
void ProductWizard::removeTabs(const QList<QObject *> &pages, const QList<QTabWidget *> &containers)
{
    for (QObject *page : pages) {
        auto *widget = qobject_cast<QWidget *>(page);
        if (!widget)
            continue;
        for (QTabWidget *container : containers) {
            const int index = container ? container->indexOf(widget) : -1;
            if (index >= 0)
                container->removeTab(index); // the page object lives on, hidden
        }
    }
}

// The wizard is a stack object inside the inner block, so it is destroyed before window is shown
// or the loop is told to exit. With the accept preset, accept() is never called, so nothing is
// saved, and the disabled pages come from the remembered or registered states. An unset variable
// or any other value shows the wizard.
bool ProductWizard::run(QWidget *window, QTabWidget *canTools, QTabWidget *featureHub)
{
    addStandardItems(canTools, featureHub);
    bool accepted = false;
    {
        ProductWizard wizard(QStringLiteral("Kestrel"), wizardLayout(), window);
        connect(&wizard, &ProductWizard::itemsDisabled, &wizard,
                [canTools, featureHub](const QList<QObject *> &pages) {
                    removeTabs(pages, {canTools, featureHub});
                });
        // Trimmed and lowered, so " Accept " also matches; an unset variable gives an empty array.
        const QByteArray preset = qgetenv(PresetAnswerEnv).trimmed().toLower();
        if (preset == "accept") {
            emit wizard.itemsDisabled(wizard.uncheckedPages());
            accepted = true;
        } else if (preset != "refuse") {
            accepted = wizard.exec() != 0;
        }
    }
    if (accepted) {
        window->show();
    } else {
        qInfo() << "feature wizard refused: the program ends";
        QCoreApplication::exit(0);
    }
    return accepted;
}

QString ProductWizard::settingsPath()
{
    return QString::fromLatin1(SettingsFile);
}

ProductWizard::ProductWizard(const QString &title, const QList<QWizard::WizardButton> &layout,
                             QWidget *parent)
    : QWizard(parent)
{
    // The swap leaves registered() empty, so a later wizard starts with no items unless more are
    // registered.
    items.swap(registered()); // each wizard takes the items registered for it
    setObjectName(QStringLiteral("productWizard"));
    setWindowTitle(title);
    setOption(QWizard::NoBackButtonOnStartPage);
    setButtonText(QWizard::FinishButton, QStringLiteral("完成"));
    setButtonText(QWizard::CancelButton, QStringLiteral("取消"));
    setButtonLayout(layout);

    // The choices of the last accepted wizard, by item text; the registered state otherwise.
    QHash<QString, bool> remembered;
    {
        std::unique_ptr<QSettings> settings(openSettings());
        settings->beginGroup(QLatin1String(SettingsGroup));
        // A missing file or group gives n == 0, and then every box falls back to its registered
        // state. If a text appears twice in the file, the later entry wins.
        const int n = settings->beginReadArray(QLatin1String(ItemsArray));
        for (int i = 0; i < n; ++i) {
            settings->setArrayIndex(i);
            remembered.insert(settings->value(QLatin1String(TextKey)).toString(),
                              settings->value(QLatin1String(CheckedKey)).toBool());
        }
        settings->endArray();
        settings->endGroup();
    }

    auto *page = new QWizardPage(this);
    page->setTitle(QStringLiteral("功能选择"));
    page->setSubTitle(QStringLiteral("勾选要启用的功能；未勾选的功能页将不显示。"));
    auto *column = new QVBoxLayout(page);
    // boxes is filled in items order, so index i in both lists refers to the same item;
    // uncheckedPages and accept rely on that.
    for (int i = 0; i < items.size(); ++i) {
        const Item &item = items.at(i);
        auto *box = new QCheckBox(item.text, page);
        box->setObjectName(QStringLiteral("itemCheckBox%1").arg(i));
        // A text found in the file takes its saved state. A new item whose text is not in the file
        // takes its registered checked flag.
        box->setChecked(remembered.value(item.text, item.checked));
        if (!item.icon.isNull())
            box->setIcon(item.icon);
        if (!item.toolTip.isEmpty())
            box->setToolTip(item.toolTip);
        column->addWidget(box);
        boxes.append(box);
    }
    column->addStretch(1);
    addPage(page);
}

// page is a QPointer, so a page destroyed since registration reads as null and is skipped.
QList<QObject *> ProductWizard::uncheckedPages() const
{
    QList<QObject *> pages;
    for (int i = 0; i < items.size(); ++i) {
        if (!boxes.at(i)->isChecked() && items.at(i).page)
            pages.append(items.at(i).page);
    }
    return pages;
}

// remove(QString()) inside the group clears the whole group first, so entries for items that are
// no longer registered are dropped. A failed write only warns: the pages are still announced and
// the dialog still closes.
void ProductWizard::accept()
{
    std::unique_ptr<QSettings> settings(openSettings());
    settings->beginGroup(QLatin1String(SettingsGroup));
    settings->remove(QString());
    settings->beginWriteArray(QLatin1String(ItemsArray), items.size());
    for (int i = 0; i < items.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(QLatin1String(TextKey), items.at(i).text);
        settings->setValue(QLatin1String(CheckedKey), boxes.at(i)->isChecked());
    }
    settings->endArray();
    settings->endGroup();
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qWarning() << "feature wizard: choices not saved to" << settingsPath() << settings->status();
    emit itemsDisabled(uncheckedPages());
    QWizard::accept();
}
